/*
 * Turns a grammar file into metadata attributes handed to the host's sink, behind a
 * reference-counted plug-in object. The factory checks the type id and allocates an instance; a
 * query for the path or URL interface then puts the matching entry into the import slot, so a host
 * queries before it imports. A URL is decoded to a path first, after which both entries share
 * importPath, which opens a trace and log, checks the file and has the engine read it. Imports on
 * several threads share two mutexes and the one-time libxml2 set-up.
 */
#include "pallimet.h"

#include <atomic>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/xmlschemastypes.h>

#include "dvgrammar.h"
#include "fileutil.h"
#include "grammarmgr.h"
#include "log.h"
#include "logfile.h"
#include "strutil.h"
#include "structurereader.h"
#include "trace.h"

namespace {

const char kSource[] = "Pallimet/pallimet";
const char kLogFileName[] = "Pallimet.trc";
// Counts the terminating zero, so the longest path is 1023 bytes, both for a plain path and for
// one decoded from a URL.
constexpr size_t kPathBufferSize = 1024;
constexpr size_t kVersionBufferSize = 20;

// The table pointer must stay the first field, because hosts reach the table by reading the start
// of the instance. The factory id is kept for unregistering, and the count is atomic so that
// threads may add and release references at once.
struct ImporterInstance {
    PALLIMET_INTERFACE *table;
    PLUGIN_UUID factory;
    std::atomic<uint32_t> references;
};

/* The engine's trace counts its users without atomicity: set-up and tear-down take turns. */
std::mutex traceMutex;
std::mutex logFileMutex;


PLUGIN_UUID uuidOf(const char *text)
{
    PLUGIN_UUID uuid{};
    PluginUuidFromString(&uuid, text);
    return uuid;
}

// Traces go to standard error with a line feed added, which leaves standard output to the host.
RC traceToStandardError(void *, const char *format, va_list arguments)
{
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    return 0;
}

/* The trace, the log and its file destination of one call. */
class CallLog {
public:
    // Starts the trace first, so that later failures can be traced. After a failure the members
    // hold whatever was made so far, and the destructor cleans up from there.
    RC open()
    {
        TRACE_PARAMS params{nullptr, TRACE_LEVEL_FATAL, traceToStandardError, nullptr};
        {
            std::lock_guard<std::mutex> lock(traceMutex);
            RC rc = TraceInit(nullptr, &params);
            if (rc != 0)
                return rc;
            // Set only after TraceInit succeeded, so that the destructor ends no trace this call
            // did not start.
            traceActive = true;
        }
        RC rc = LogCreate(&log);
        if (rc == 0)
            rc = LogSetSeverityMask(log, LOG_MASK_SEVERITIES);
        // A log file that cannot be made leaves the import without one.
        if (rc == 0 && openLogFile() == 0)
            rc = LogAttachDest(log, destination);
        return rc == 0 ? 0 : TRACE_RC(rc);
    }

    // The log goes before the destination attached to it, and the trace goes last because a
    // failing LogDestDestroy is still traced.
    ~CallLog()
    {
        if (log)
            LogDestroy(log);
        if (destination && LogDestDestroy(destination) != 0)
            TRACE_DESTROY_FAILED(destination, "LogDestDestroy");
        if (traceActive) {
            std::lock_guard<std::mutex> lock(traceMutex);
            TraceTerminate(nullptr);
        }
    }

    LOG *log = nullptr;

private:
    /* Makes the log file anew and opens the destination on the descriptor that made it: the
    ** name is never opened again, where another user may have put a file of theirs since.
    ** Calls on other threads make it one after another, so that each finds at the name only a
    ** file of its own process. */
    RC openLogFile()
    {
        std::lock_guard<std::mutex> lock(logFileMutex);
        char path[PATH_MAX];
        int descriptor = -1;
        RC rc = TraceCreateUserFile("pallimet", kLogFileName, path, sizeof path, &descriptor);
        if (rc == 0)
            rc = LogDestFileCreateOnDescriptor(&destination, 0, descriptor);
        if (rc == 0)
            rc = LogDestOpen(destination, path);
        return rc;
    }

    LOGDEST *destination = nullptr;
    bool traceActive = false;
};

/* One attribute taken from a grammar query. */
struct GrammarAttribute {
    // A row of the table below: the sink's key, the engine function that reads the value, and
    // whether it is handed over as an array.
    const char *key;
    RC (*query)(GRAMMAR *, HSTRING *);
    bool asArray;
};

// Attributes reach the host in this order, and another one needs only another row.
const GrammarAttribute kGrammarAttributes[] = {
    {"kMDItemAuthors", GrammarQueryAuthor, true},
    {"kMDItemDescription", GrammarQueryDescription, false},
    {"kMDItemEmailAddresses", GrammarQueryEmail, true},
    {"kMDItemTitle", GrammarQueryName, false},
    {GrammarUtiMetadataKey, GrammarQueryUTI, false},
    {GrammarFileExtensionMetadataKey, GrammarQueryFileExtension, false},
};

// Writes three fixed attributes, then one for each table row that has a value. The first failing
// query ends it, but what was already written stays with the host.
RC writeAttributes(GRAMMAR *grammar, const char *version, const PALLIMET_ATTRIBUTES *attributes)
{
    attributes->set_string(attributes->context, "kMDItemVersion", version);
    attributes->set_string(attributes->context, "kMDItemCreator", "Quilvar");
    attributes->set_string(attributes->context, "kMDItemContentType",
                           GrammarDocumentTypeIdentifier);
    for (const GrammarAttribute &attribute : kGrammarAttributes) {
        HSTRING value = nullptr;
        RC rc = attribute.query(grammar, &value);
        const char *text = nullptr;
        if (rc == 0 && value)
            rc = StringQueryUTF8String(value, &text);
        if (rc != 0)
            return TRACE_RC(rc);
        // A missing or empty value leaves its key out entirely.
        if (!text || !*text)
            continue;
        // The whole text becomes a single element: an author field "X, Y" arrives as one entry,
        // not as two.
        if (attribute.asArray)
            attributes->set_string_array(attributes->context, attribute.key, &text, 1);
        else
            attributes->set_string(attributes->context, attribute.key, text);
    }
    return 0;
}

/* Reads the grammar at path and writes its attributes; a file that is no grammar writes
** nothing. */
void importGrammar(const char *path, LOG *log, const PALLIMET_ATTRIBUTES *attributes)
{
    HSTRING pathString = nullptr;
    GRAMMARMANAGER *manager = nullptr;
    GRAMMAR *grammar = nullptr;
    RC rc = StringCreateFromUtf8String(&pathString, nullptr, path);
    if (rc == 0)
        rc = GrammarManagerCreate(&manager);
    if (rc == 0)
        rc = GrammarCreate(&grammar, manager, 0);
    char version[kVersionBufferSize] = "";
    // The result of the read is deliberately kept out of rc, which stands for the set-up alone: a
    // file that is no grammar just skips writeAttributes and is not traced as an error at the end.
    if (rc == 0 && GrammarReadFromFile(grammar, version, pathString, log, false) == 0 &&
        writeAttributes(grammar, version, attributes) != 0)
        TRACE_RC(RC_NOT_FOUND);
    // Clean-up also runs after a set-up that stopped halfway, hence the null checks. The grammar
    // is unregistered and destroyed while its manager still exists.
    if (grammar) {
        GrammarManagerUnregisterGrammar(manager, nullptr, grammar);
        GrammarDestroy(grammar);
    }
    if (manager)
        GrammarManagerDestroy(manager);
    if (pathString)
        StringDestroy(pathString);
    if (rc != 0)
        TRACE_RC(rc);
}

/* Tells the host why the import answers false. */
bool fail(const PALLIMET_ATTRIBUTES *attributes, const char *reason)
{
    if (attributes && attributes->set_failure)
        attributes->set_failure(attributes->context, reason);
    return false;
}

/* Why path is no file to read a grammar from: empty for a regular file this user may read.
** A named pipe or device is refused without being opened, so it never blocks. */
std::string refusalOf(const char *path)
{
    unsigned type = 0;
    // The descriptor serves only as a test and is closed at once. O_NOCTTY keeps a terminal from
    // becoming the controlling terminal of the process.
    const int fd = FileOpenRegular(path, O_RDONLY | O_NOCTTY, &type);
    if (fd >= 0) {
        close(fd);
        return std::string();
    }
    // A type other than regular explains the refusal by itself; when it is still 0 or regular,
    // errno gives the reason.
    if (type != 0 && !S_ISREG(type))
        return std::string("'") + path + "' is a " + FileTypeName(type) + ", not a file";
    return std::generic_category().message(errno);
}

// Order matters: the trace is opened before the path is checked so that a refusal can be traced,
// and the null test precedes strlen and refusalOf. Once the file has passed, the answer is true
// whatever importGrammar meets.
bool importPath(const char *path, const PALLIMET_ATTRIBUTES *attributes)
{
    // libxml2 sets up its globals and schema types once, before threads race to do so.
    static std::once_flag xmlReady;
    std::call_once(xmlReady, [] {
        xmlInitParser();
        xmlSchemaInitTypes();
    });
    CallLog callLog;
    if (callLog.open() != 0)
        return fail(attributes, "Error setting up the trace and log");
    if (!path || strlen(path) >= kPathBufferSize) {
        TraceFatal(nullptr, kSource, __LINE__, "Error getting file system representation");
        return fail(attributes, "Error getting file system representation");
    }
    const std::string refusal = refusalOf(path);
    if (!refusal.empty()) {
        TraceFatal(nullptr, kSource, __LINE__, "Error reading file '%s': %s", path, refusal.c_str());
        return fail(attributes, refusal.c_str());
    }
    importGrammar(path, callLog.log, attributes);
    return true;
}

/* The path of a "file:" URL ("file:///p", "file://localhost/p", "file:/p"), percent-decoded
** into buffer; false for any other URL, a bad escape, a zero byte or a path too long. */
bool pathOfFileUrl(const char *url, char (&buffer)[kPathBufferSize])
{
    if (!url || strncmp(url, "file:", 5) != 0)
        return false;
    const char *rest = url + 5;
    if (strncmp(rest, "//", 2) == 0) {
        rest += 2;
        if (strncmp(rest, "localhost", 9) == 0)
            rest += 9;
        if (*rest != '/')
            return false;
    }
    if (*rest != '/')
        return false;
    size_t length = 0;
    // The end is looked for in the undecoded text, so %3F becomes a question mark within the path
    // and does not end it.
    for (const char *c = rest; *c && *c != '?' && *c != '#'; ++c) {
        char byte = *c;
        if (byte == '%') {
            const int high = PluginHexDigitValue(c[1]);
            // The second digit is read only when the first is valid; with a percent sign at the
            // very end c[1] is the terminator, and c[2] would lie beyond it.
            const int low = high < 0 ? -1 : PluginHexDigitValue(c[2]);
            if (low < 0)
                return false;
            // "%41" gives 4 << 4 | 1 = 65, the letter A. A decoded zero is refused because it
            // would cut the path short.
            byte = static_cast<char>(high << 4 | low);
            if (byte == 0)
                return false;
            c += 2;
        }
        // Keeps one byte free for the terminator.
        if (length + 1 >= kPathBufferSize)
            return false;
        buffer[length++] = byte;
    }
    buffer[length] = 0;
    return true;
}

ImporterInstance *instanceOf(void *instance)
{
    return static_cast<ImporterInstance *>(instance);
}

} // namespace

extern "C" {

void *MetadataImporterPluginFactory(void *, PLUGIN_UUID typeId)
{
    const PLUGIN_UUID importerType = uuidOf(PALLIMET_IMPORTER_TYPE_ID);
    if (!PluginUuidEqual(&typeId, &importerType))
        return nullptr;
    return AllocMetadataImporterPluginType(uuidOf(PALLIMET_FACTORY_ID));
}

void *AllocMetadataImporterPluginType(PLUGIN_UUID factory)
{
    // Each instance has a table of its own because a query writes to the import slot; with a
    // shared table, one instance's query would change what another imports.
    auto *table = new PALLIMET_INTERFACE{nullptr, MetadataImporterQueryInterface,
                                         MetadataImporterPluginAddRef,
                                         MetadataImporterPluginRelease, nullptr};
    auto *instance = new ImporterInstance{table, factory, {1}};
    PluginRegisterFactoryInstance(&factory);
    return instance;
}

void DeallocMetadataImporterPluginType(void *instance)
{
    ImporterInstance *importer = instanceOf(instance);
    // Copied out first, since the instance is gone by the time it is unregistered.
    const PLUGIN_UUID factory = importer->factory;
    delete importer->table;
    delete importer;
    PluginUnregisterFactoryInstance(&factory);
}

// Answers with the same instance for every interface it knows. There is one import slot, so the
// latest path or URL query decides what it takes; a query for the base interface leaves it as it
// was.
int32_t MetadataImporterQueryInterface(void *instance, PLUGIN_UUID interfaceId, void **out)
{
    ImporterInstance *importer = instanceOf(instance);
    const PLUGIN_UUID pathInterface = uuidOf(PALLIMET_PATH_INTERFACE_ID);
    const PLUGIN_UUID urlInterface = uuidOf(PALLIMET_URL_INTERFACE_ID);
    const PLUGIN_UUID baseInterface = uuidOf(PALLIMET_BASE_INTERFACE_ID);
    if (PluginUuidEqual(&interfaceId, &pathInterface))
        importer->table->importer = GetMetadataForFile;
    else if (PluginUuidEqual(&interfaceId, &urlInterface))
        importer->table->importer = GetMetadataForURL;
    else if (!PluginUuidEqual(&interfaceId, &baseInterface)) {
        *out = nullptr;
        return PLUGIN_E_NOINTERFACE;
    }
    // The caller now owns this reference and must release it, besides the one from the factory.
    MetadataImporterPluginAddRef(instance);
    *out = instance;
    return 0;
}

uint32_t MetadataImporterPluginAddRef(void *instance)
{
    return ++instanceOf(instance)->references;
}

uint32_t MetadataImporterPluginRelease(void *instance)
{
    // The count is taken from the decrement itself and not read again: of two threads releasing
    // together, only one sees 0 and frees the instance.
    const uint32_t count = --instanceOf(instance)->references;
    if (count == 0)
        DeallocMetadataImporterPluginType(instance);
    return count;
}

bool GetMetadataForFile(void *, const PALLIMET_ATTRIBUTES *attributes, const char *,
                        const char *path)
{
    return importPath(path, attributes);
}

bool GetMetadataForURL(void *, const PALLIMET_ATTRIBUTES *attributes, const char *,
                       const char *url)
{
    char path[kPathBufferSize];
    if (!pathOfFileUrl(url, path)) {
        // importPath is not reached here, so this branch opens a trace of its own; if that fails,
        // the host still gets the reason.
        CallLog callLog;
        if (callLog.open() == 0)
            TraceFatal(nullptr, kSource, __LINE__, "Error getting file system representation");
        return fail(attributes, "Error getting file system representation");
    }
    return importPath(path, attributes);
}

} // extern "C"

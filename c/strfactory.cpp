/*
** strutil: string factories, their converter entries and the process-wide module.
**
** A factory keeps its entries in a vector of records sorted by name (strcmp), so that entry
** addresses, and with them universal names, stay put while the vector grows. The code-page
** folders are checked and walked with std::filesystem; installing copies with FileCopy.
*/
#include <unicode/putil.h>
#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/uset.h>

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "fileutil.h"
#include "strutilint.h"

// Opens ICU converters on demand, caches them by name in factories, and uses them to decode and
// encode text and answer questions about encodings. Calls resolve their factory first (null means
// a shared default made on first use), fetch the named entry, lock it, and pass its converter to
// decodeBytes or encodeUnits. Conversions between byte encodings pivot through UTF-16. Before
// that, StringFactoryInit points ICU at its data folders and collects the converter files found
// there; factories created afterwards start with those names as unopened entries. The rest hands
// out string records, from the heap or from slabs, and replaces unprintable units.
static const char kSource[] = "c/strutil";

// Both ENCODING_ISO_8859_1 and ENCODING_NATIVE point at this one array.
// StringFactoryConvertCharBufferToCharBuffer compares encodings by address, so converting between
// these two is a plain byte copy; separate literals could send the same bytes through two ICU
// conversions.
static const char kIso88591[] = "ISO_8859-1:1987";
const char *const ENCODING_UTF_8 = "UTF-8";
const char *const ENCODING_UTF_16 = "UTF-16";
// The native names spell out little-endian order, which fits the code's use of UCCHAR arrays as
// UTF-16 only on a little-endian host.
const char *const ENCODING_UTF_16_NATIVE = "UTF-16LE";
const char *const ENCODING_UTF_32 = "UTF-32";
const char *const ENCODING_UTF_32_NATIVE = "UTF-32LE";
const char *const ENCODING_ISO_8859_1 = kIso88591;
const char *const ENCODING_ISO_8859_2 = "ISO_8859-2:1987";
const char *const ENCODING_NATIVE = kIso88591;
// Null works as the invalid encoding because StringFactoryQueryConverter refuses it and
// StringEncodingIsValid answers false for it.
const char *const ENCODING_INVALID = nullptr;

struct _STRINGFACTORYMODULE {
    // Starts at one for the creator, so a single StringFactoryTerminate frees a module nobody else
    // counted.
    int32_t references = 1;
    std::string userFolder;             /* with the U_ICUDATA_NAME component; empty: none */
    std::vector<std::string> installed; /* base names of converter files, in the order found */
};

namespace fs = std::filesystem;

namespace {

// Read without a lock once set; g_defaultFactoryLock is taken just to create it. That lock is held
// while StringFactoryCreate takes g_moduleLock, so code holding g_moduleLock must not resolve a
// null factory.
std::atomic<STRINGFACTORY *> g_defaultFactory{nullptr};
std::mutex g_defaultFactoryLock;
std::mutex g_moduleLock; /* guards the current module and its names */
STRINGFACTORYMODULE *g_currentModule = nullptr;
// Set when the first StringFactoryInit succeeds and left set by StringFactoryTerminate. A failed
// init leaves it false, so the next call tries again.
bool g_initialised = false;

/* ENCODING_TYPE by ICU converter type (UConverterType 0 to 32). */
const ENCODING_TYPE kEncodingTypes[] = {
    ENCODING_TYPE_BYTE,      ENCODING_TYPE_TWO_BYTE,  ENCODING_TYPE_MULTIBYTE,
    ENCODING_TYPE_BYTE,      ENCODING_TYPE_UTF8,      ENCODING_TYPE_TWO_BYTE,
    ENCODING_TYPE_TWO_BYTE,  ENCODING_TYPE_FOUR_BYTE, ENCODING_TYPE_FOUR_BYTE,
    ENCODING_TYPE_BYTE,      ENCODING_TYPE_BYTE,      ENCODING_TYPE_MULTIBYTE,
    ENCODING_TYPE_MULTIBYTE, ENCODING_TYPE_MULTIBYTE, ENCODING_TYPE_MULTIBYTE,
    ENCODING_TYPE_MULTIBYTE, ENCODING_TYPE_MULTIBYTE, ENCODING_TYPE_MULTIBYTE,
    ENCODING_TYPE_MULTIBYTE, ENCODING_TYPE_MULTIBYTE, ENCODING_TYPE_MULTIBYTE,
    ENCODING_TYPE_MULTIBYTE, ENCODING_TYPE_MULTIBYTE, ENCODING_TYPE_BYTE,
    ENCODING_TYPE_BYTE,      ENCODING_TYPE_BYTE,      ENCODING_TYPE_BYTE,
    ENCODING_TYPE_BYTE,      ENCODING_TYPE_BYTE,      ENCODING_TYPE_TWO_BYTE,
    ENCODING_TYPE_FOUR_BYTE, ENCODING_TYPE_BYTE,      ENCODING_TYPE_BYTE,
};
// The table is indexed by ICU's type number, so its order matters as much as its length. The
// assertion catches a lost or extra initializer, not two swapped ones.
static_assert(sizeof kEncodingTypes / sizeof kEncodingTypes[0] == 33);

// StringFactoryQueryAvailableCodepageCount leaves this name out of its listing.
const char kCompoundText[] = "x11-compound-text";

struct Lookup {
    bool found;
    size_t index; /* the entry found, else where the name belongs */
};

// Binary search that serves both lookup and insertion. With entries "ISO-8859-1" and "UTF-8", the
// name "UTF-16" gives found = false and index 1, the place where inserting it keeps the order.
// Names are compared byte by byte, so "utf-8" and "UTF-8" are different entries. The index holds
// just until the next insertion, so search and use belong under one lock.
Lookup findEntry(const STRINGFACTORY *factory, const char *name)
{
    auto &entries = factory->converters;
    auto at = std::lower_bound(entries.begin(), entries.end(), name,
                               [](const std::unique_ptr<CODEPAGE_CONVERTER> &entry,
                                  const char *sought) { return entry->name < sought; });
    return {at != entries.end() && (*at)->name == name, size_t(at - entries.begin())};
}

/* The entry under name, made unopened when there is none. Caller holds the factory's lock. */
CODEPAGE_CONVERTER *entryFor(STRINGFACTORY *factory, const char *name)
{
    Lookup at = findEntry(factory, name);
    if (at.found)
        return factory->converters[at.index].get();
    auto entry = std::make_unique<CODEPAGE_CONVERTER>();
    entry->name = name;
    // Inserting at the index from findEntry keeps the vector sorted, which the binary search
    // depends on. The vector moves its unique_ptrs, not the entries, so pointers handed out
    // earlier stay good.
    auto inserted = factory->converters.insert(factory->converters.begin() + ptrdiff_t(at.index),
                                               std::move(entry));
    return inserted->get();
}

/* ICU's IANA name for the encoding, or the name itself when ICU has none. */
const char *universalName(const char *encoding)
{
    // The result belongs to ICU or is the caller's own pointer. Callers that hand it out go
    // through entryFor first, whose entry keeps its own copy of the name.
    UErrorCode status = U_ZERO_ERROR;
    const char *standard = ucnv_getStandardName(encoding, "IANA", &status);
    return U_SUCCESS(status) && standard ? standard : encoding;
}

/* Resolves factory and hands out the entry of encoding with its converter open; the caller
** locks it with OptionalLock(lockOf(factory, entry)). */
RC openEntry(STRINGFACTORY *&factory, const char *encoding, CODEPAGE_CONVERTER **entry)
{
    // The factory is a reference parameter so that a null one is replaced in the caller too; the
    // caller's lockOf(factory, entry) then works on the factory that owns the entry.
    RC rc = StringFactoryResolve(factory, &factory);
    if (!rc)
        rc = StringFactoryQueryConverter(factory, encoding, entry);
    return rc ? TRACE_RC(rc) : 0;
}

// Makes room for count bytes in total without changing the used count. ByteBufferAdd also counts
// the added bytes as used, so the old count is put back, even when it fails. With 10 used, 16
// allocated and 20 wanted, it adds 20 - 10 = 10. The subtraction can't wrap: the early return
// leaves used <= allocated < count.
RC reserveBytes(BYTEBUFFER *buffer, uint64_t count)
{
    if (buffer->cAllocatedEntries >= count)
        return 0;
    uint64_t used = buffer->cUsedEntries;
    RC rc = ByteBufferAdd(buffer, count - used, nullptr);
    buffer->cUsedEntries = used;
    return rc ? TRACE_RC(rc) : 0;
}

/* Stores bytes into a caller's buffer with a zero byte after them. */
RC storeBytes(BYTEBUFFER *target, const void *bytes, uint64_t count)
{
    RC rc = reserveBytes(target, count + 1);
    if (rc)
        return TRACE_RC(rc);
    if (count)
        memcpy(target->pEntries, bytes, count);
    // The zero byte lies past the used count, so the buffer reads as a C string while its length
    // stays that of the data.
    target->pEntries[count] = 0;
    target->cUsedEntries = count;
    return 0;
}

/* Decodes a byte buffer in encoding into units; RC_CONVERT_STRING is not traced. */
RC decodeBuffer(STRINGFACTORY *factory, const char *encoding, const BYTEBUFFER *source,
                std::u16string &units)
{
    CODEPAGE_CONVERTER *entry;
    RC rc = openEntry(factory, encoding, &entry);
    if (rc)
        return TRACE_RC(rc);
    // The entry is locked for the whole decode because a converter carries state that decodeBytes
    // resets and then changes.
    OptionalLock lock(lockOf(factory, entry));
    return decodeBytes(entry->converter, reinterpret_cast<const char *>(source->pEntries),
                       source->cUsedEntries, units, 0);
}

/* Adds the base name of a converter file to the module's names. */
void addInstalledName(STRINGFACTORYMODULE *module, const fs::path &file)
{
    // The stem drops the last extension: "ibm-943.cnv" becomes "ibm-943", the name later used to
    // open the converter.
    std::string name = file.stem().string();
    if (!name.empty()) {
        // The lock isn't held by the caller, so StringFactoryInit and StringFactoryInstallEncoding
        // must call this before or without taking g_moduleLock; std::mutex can't be locked twice
        // by one thread.
        std::lock_guard<std::mutex> lock(g_moduleLock);
        module->installed.push_back(name);
    }
}

/* Appends the U_ICUDATA_NAME component to folder, checks that folder (creating it when asked)
** and lists the converter files in it. No folder: nothing to do. */
RC checkIcuDataPath(STRINGFACTORYMODULE *module, const char *folder, bool create, std::string *path)
{
    if (!folder)
        return 0;
    fs::path dir = fs::path(folder) / U_ICUDATA_NAME;
    *path = dir.string();
    std::error_code error;
    // A missing folder, or one that couldn't be created, is traced but isn't an error: the
    // function returns 0 with no names added. Failing to read a folder that exists does return
    // RC_FILE_READ.
    if (!fs::exists(dir, error)) {
        if (!create)
            TraceFatal(nullptr, kSource, __LINE__, "Missing ICU resource path '%s'", path->c_str());
        else if (!fs::create_directories(dir, error))
            TraceFatal(nullptr, kSource, __LINE__, "Error creating ICU resource path '%s'",
                       path->c_str());
        if (!fs::is_directory(dir, error))
            return 0;
    }
    // The error_code forms don't throw. Failure to open or to advance sets error and ends the
    // loop, and the check after it tells that apart from a normal end. Names added before the
    // failure stay in the module.
    fs::directory_iterator items(dir, error);
    for (; !error && items != fs::directory_iterator(); items.increment(error))
        if (items->path().extension() == ".cnv")
            addInstalledName(module, items->path());
    if (error) {
        TraceFatal(nullptr, kSource, __LINE__, "Error reading ICU resource path '%s': %s",
                   path->c_str(), error.message().c_str());
        return TRACE_RC(RC_FILE_READ);
    }
    return 0;
}

/* ICU's data directory text: the folders that are given, joined by ":". */
std::string dataDirectory(const char *resourceFolder, const char *userFolder)
{
    // "/a" and "/b" give "/a:/b", and a single folder gives no separator. With neither, the text
    // is empty and StringFactoryInit leaves ICU's data directory alone. The folders go in as
    // passed, without the U_ICUDATA_NAME component that checkIcuDataPath appends.
    std::string text = resourceFolder ? resourceFolder : "";
    if (resourceFolder && userFolder)
        text += ':';
    if (userFolder)
        text += userFolder;
    return text;
}

} // namespace

// An entry made by entryFor alone may never have been opened, so converter can be null here.
CODEPAGE_CONVERTER::~CODEPAGE_CONVERTER()
{
    if (converter)
        ucnv_close(converter);
}

/* ---- shared with the other files of the module ---- */

ENCODING_TYPE EncodingTypeOf(UConverter *converter)
{
    // ICU reports -1 for an unsupported converter, and a newer ICU may know types beyond the
    // table; both ends are checked before indexing and give ENCODING_TYPE_UNKNOWN.
    int icuType = ucnv_getType(converter);
    return icuType >= 0 && icuType < int(sizeof kEncodingTypes / sizeof kEncodingTypes[0])
               ? kEncodingTypes[icuType]
               : ENCODING_TYPE_UNKNOWN;
}

// A given factory passes through unchanged and gains no reference. For null, the default is
// created once by double-checked locking: the acquire load pairs with the release store, so a
// thread that sees the pointer also sees the finished factory. The second load can be relaxed
// because the mutex already orders it. If creation fails, nothing is stored and the next call
// tries again.
RC StringFactoryResolve(STRINGFACTORY *factory, STRINGFACTORY **resolved)
{
    if (!factory) {
        factory = g_defaultFactory.load(std::memory_order_acquire);
        if (!factory) {
            std::lock_guard<std::mutex> lock(g_defaultFactoryLock);
            factory = g_defaultFactory.load(std::memory_order_relaxed);
            if (!factory) {
                RC rc = StringFactoryCreate(&factory, nullptr, 0);
                if (rc)
                    return TRACE_RC(rc);
                g_defaultFactory.store(factory, std::memory_order_release);
            }
        }
    }
    *resolved = factory;
    return 0;
}

void StringFactoryAddReference(STRINGFACTORY *factory)
{
    // Relaxed order is enough since the caller must already hold a reference, which keeps the
    // factory alive during the call.
    factory->references.fetch_add(1, std::memory_order_relaxed);
}

// Finds the entry under the exact name given and opens its converter if that hasn't happened yet,
// as with installed names. Aliases aren't merged: "utf8" and "UTF-8" get an entry and a converter
// each. The converter comes back shared and unlocked, so the caller must take lockOf(factory,
// entry) before using it.
RC StringFactoryQueryConverter(STRINGFACTORY *factory, const char *encoding,
                               CODEPAGE_CONVERTER **entry)
{
    if (!encoding)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = StringFactoryResolve(factory, &factory);
    if (rc)
        return TRACE_RC(rc);
    return GUARD_MEMORY({
        OptionalLock lock(lockOf(factory));
        Lookup at = findEntry(factory, encoding);
        CODEPAGE_CONVERTER *found = at.found ? factory->converters[at.index].get() : nullptr;
        if (!found || !found->converter) {
            UErrorCode status = U_ZERO_ERROR;
            // The converter is opened before entryFor is called, so a name ICU rejects leaves no
            // new entry behind. An empty name isn't passed to ICU and takes the same error path.
            UConverter *converter = *encoding ? ucnv_open(encoding, &status) : nullptr;
            if (!converter || U_FAILURE(status)) {
                if (converter)
                    ucnv_close(converter);
                TraceFatal(nullptr, kSource, __LINE__,
                           "Error creating code page converter for encoding '%s'", encoding);
                return TRACE_RC(RC_OPEN_ICU_CONVERTER);
            }
            try {
                found = entryFor(factory, encoding);
            } catch (...) {
                // Until it is stored in the entry, nothing else owns the converter; it is closed
                // here before the exception goes on to GUARD_MEMORY.
                ucnv_close(converter);
                throw;
            }
            found->converter = converter;
        }
        *entry = found;
        return RC(0);
    });
}

// Decodes into out from position at, replacing what lay beyond it; on failure out is cut back to
// at, so the text before it survives. The caller must have sole use of the converter.
RC decodeBytes(UConverter *converter, const char *bytes, uint64_t length, std::u16string &out,
               size_t at)
{
    if (length >= INT32_MAX) {
        out.resize(at);
        return RC_CONVERT_STRING;
    }
    // One unit per byte plus the terminator is the first guess, so 5 bytes get room for 6 units.
    // If the text needs more, ICU returns the full length and the second pass uses exactly that
    // plus one. The check above keeps length + 1 within int32_t.
    size_t room = size_t(length) + 1;
    for (int attempt = 0; attempt < 2; attempt++) {
        out.resize(at + room);
        UErrorCode status = U_ZERO_ERROR;
        // Each attempt starts from the initial state, so a retry doesn't inherit state from the
        // pass that overflowed.
        ucnv_resetToUnicode(converter);
        int32_t written = ucnv_toUChars(converter, out.data() + at, int32_t(room), bytes,
                                        int32_t(length), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && written < INT32_MAX) {
            room = size_t(written) + 1;
            continue;
        }
        if (U_FAILURE(status))
            break;
        // Trims the spare room and the terminator, leaving just the decoded units after at.
        out.resize(at + size_t(written));
        return 0;
    }
    out.resize(at);
    return RC_CONVERT_STRING;
}

/* The running parse's copy of entry's converter, made on first use; null when no parse runs,
** or while a character pass holds the entry (its callback is the pass's). */
static UConverter *parseConverter(STRINGFACTORY *factory, CODEPAGE_CONVERTER *entry,
                                  const char *name)
{
    STRING_PARSE *parse = t_stringParse;
    if (!parse)
        return nullptr;
    // A copy made earlier in this parse is reused without taking the entry's lock. A name, if
    // given, is noted so that decodeWithNamedEntry can find the copy directly next time.
    for (STRING_PARSE::CONVERTER &kept : parse->converters)
        if (kept.entry == entry) {
            if (name)
                kept.name = name;
            return kept.own;
        }
    // Cloning reads the shared converter, so it needs the entry's lock, and passes is checked
    // under that same lock. Null isn't an error: both callers then fall back to decoding with the
    // shared converter under its lock.
    OptionalLock lock(lockOf(factory, entry));
    if (entry->passes > 0)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UConverter *own = ucnv_clone(entry->converter, &status);
    if (U_FAILURE(status) || !own)
        return nullptr;
    try {
        parse->converters.push_back({factory, entry, name, own});
    } catch (const std::bad_alloc &) {
        // The list didn't take the clone, so it is closed here; otherwise it would leak.
        ucnv_close(own);
        return nullptr;
    }
    return own;
}

RC decodeWithEntry(STRINGFACTORY *factory, CODEPAGE_CONVERTER *entry, const char *bytes,
                   uint64_t length, std::u16string &out)
{
    if (UConverter *own = parseConverter(factory, entry, nullptr))
        return decodeBytes(own, bytes, length, out, 0);
    OptionalLock lock(lockOf(factory, entry));
    return decodeBytes(entry->converter, bytes, length, out, 0);
}

RC decodeWithNamedEntry(STRINGFACTORY *factory, const char *name, const char *bytes,
                        uint64_t length, std::u16string &out)
{
    // A hit skips both the factory lookup and the locks, which helps when one parse decodes many
    // short texts in the same encoding. The factory must match too, since two factories can hold
    // entries of the same name.
    if (STRING_PARSE *parse = t_stringParse)
        for (const STRING_PARSE::CONVERTER &kept : parse->converters)
            if (kept.name == name && kept.factory == factory)
                return decodeBytes(kept.own, bytes, length, out, 0);
    CODEPAGE_CONVERTER *entry;
    RC rc = StringFactoryQueryConverter(factory, name, &entry);
    if (rc)
        return TRACE_RC(rc);
    if (UConverter *own = parseConverter(factory, entry, name))
        return decodeBytes(own, bytes, length, out, 0);
    OptionalLock lock(lockOf(factory, entry));
    return decodeBytes(entry->converter, bytes, length, out, 0);
}

RC encodeUnits(UConverter *converter, const UChar *units, size_t count, std::string &out)
{
    // Allows for count + 10 units at the converter's maximum size plus a terminator: 5 units at 3
    // bytes give 15 * 3 + 1 = 46. The extra 10 leaves room for escape or shift sequences. The
    // product is formed in 64 bits and capped at INT32_MAX before it is narrowed for ICU.
    uint64_t room = (uint64_t(count) + 10) * uint64_t(ucnv_getMaxCharSize(converter)) + 1;
    if (count >= INT32_MAX)
        return RC_CONVERT_STRING;
    for (int attempt = 0; attempt < 2; attempt++) {
        room = std::min<uint64_t>(room, INT32_MAX);
        out.resize(room);
        UErrorCode status = U_ZERO_ERROR;
        ucnv_resetFromUnicode(converter);
        int32_t written =
            ucnv_fromUChars(converter, out.data(), int32_t(room), units, int32_t(count), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && written < INT32_MAX) {
            // ICU has reported the full length needed, so the second attempt has exactly enough
            // room, terminator included.
            room = uint64_t(written) + 1;
            continue;
        }
        if (U_FAILURE(status))
            break;
        out.resize(size_t(written));
        return 0;
    }
    out.clear();
    return RC_CONVERT_STRING;
}

/* Makes room for count entries of a caller's array of UTF-16 units; a zeroed record becomes
** such an array. */
RC reserveUnits(DYNAMIC_ARRAY *array, size_t count)
{
    if (!array->pEntries && array->ctEntrySize == 0)
        DynamicArrayInit(array, sizeof(UCCHAR));
    // An array with another entry size can't hold UTF-16 units and is refused. The bound on count
    // keeps the narrowing to int32_t below exact.
    if (array->ctEntrySize != sizeof(UCCHAR) || count > INT32_MAX)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (size_t(array->cAllocatedEntries) >= count)
        return 0;
    // As in reserveBytes, the used count is saved and restored because adding entries raises it.
    int32_t used = array->cUsedEntries;
    RC rc = DynamicArrayAdd(array, int32_t(count) - used, nullptr);
    array->cUsedEntries = used;
    return rc ? TRACE_RC(rc) : 0;
}

RC storeUnits(DYNAMIC_ARRAY *target, const std::u16string &units)
{
    RC rc = reserveUnits(target, units.size() + 1);
    if (rc)
        return TRACE_RC(rc);
    // Copies the terminator as well, which c_str() guarantees; the used count set next leaves it
    // out.
    memcpy(target->pEntries, units.c_str(), (units.size() + 1) * sizeof(UCCHAR));
    target->cUsedEntries = int32_t(units.size());
    return 0;
}

/* ---- module ---- */

RC StringFactoryInit(STRINGFACTORYMODULE **module, const char *resourceFolder,
                     const char *userFolder)
{
    // The first successful call sets ICU up and makes its module the current one. Later calls get
    // a module of their own with no names and no user folder, so installing through it is refused.
    // The data directory is set before u_init, because ICU must know it before loading data.
    // g_moduleLock is taken after the folder checks, since addInstalledName locks it itself.
    return GUARD_MEMORY({
        auto made = std::make_unique<_STRINGFACTORYMODULE>();
        if (g_initialised) {
            *module = made.release();
            return RC(0);
        }
        std::string directories = dataDirectory(resourceFolder, userFolder);
        if (!directories.empty())
            u_setDataDirectory(directories.c_str());
        UErrorCode status = U_ZERO_ERROR;
        u_init(&status);
        if (U_FAILURE(status))
            return TRACE_RC(RC_INIT_ICU);
        std::string resourcePath;
        RC rc = checkIcuDataPath(made.get(), resourceFolder, false, &resourcePath);
        if (!rc)
            rc = checkIcuDataPath(made.get(), userFolder, true, &made->userFolder);
        if (rc)
            return TRACE_RC(rc);
        std::lock_guard<std::mutex> lock(g_moduleLock);
        g_currentModule = made.get();
        g_initialised = true;
        *module = made.release();
        return RC(0);
    });
}

RC StringFactoryTerminate(STRINGFACTORYMODULE *module)
{
    if (!module || --module->references > 0)
        return 0;
    {
        std::lock_guard<std::mutex> lock(g_moduleLock);
        // Clearing the pointer before the delete keeps later factories from reading names out of a
        // freed module.
        if (g_currentModule == module)
            g_currentModule = nullptr;
    }
    delete module;
    return 0;
}

RC StringFactoryInstallEncoding(STRINGFACTORYMODULE *module, HSTRING path)
{
    if (!module)
        module = g_currentModule;
    // The user folder is empty unless init was given one, and it is the copy's destination, so
    // there is nowhere to install without it.
    if (!module || module->userFolder.empty() || !path)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const char *text;
    RC rc = StringQueryUTF8String(path, &text);
    if (rc)
        return TRACE_RC(rc);
    // Copies the file under its own file name into the user folder, then records its base name. A
    // path ending in a separator has no file name and gives RC_BASE_NAME. Factories that already
    // exist aren't changed; the name shows up in those created later.
    return GUARD_MEMORY({
        fs::path source(text);
        if (source.filename().empty())
            return TRACE_RC(RC_BASE_NAME);
        fs::path target = fs::path(module->userFolder) / source.filename();
        HSTRING targetPath;
        RC rc = StringCreateFromUtf8String(&targetPath, nullptr, target.c_str());
        if (rc)
            return TRACE_RC(rc);
        rc = FileCopy(targetPath, path);
        StringDestroy(targetPath);
        if (rc)
            return TRACE_RC(rc);
        addInstalledName(module, target);
        return RC(0);
    });
}

/* ---- factory lifetime ---- */

RC StringFactoryCreate(STRINGFACTORY **factory, STRINGFACTORYMODULE *module, uint32_t flags)
{
    // No other thread can see the new factory yet, so entryFor runs without the factory's lock;
    // g_moduleLock is held because the module's names are read. A base name present in both
    // folders yields one entry, since entryFor returns the existing one. Without any module the
    // factory starts empty.
    return GUARD_MEMORY({
        auto made = std::make_unique<_STRINGFACTORY>();
        made->threadSafe = !(flags & STRINGFACTORY_NO_MUTEX);
        made->pool = (flags & STRINGFACTORY_STRING_POOL) != 0;
        std::lock_guard<std::mutex> lock(g_moduleLock);
        if (!module)
            module = g_currentModule;
        if (module)
            for (const std::string &name : module->installed)
                entryFor(made.get(), name.c_str());
        *factory = made.release();
        return RC(0);
    });
}

RC StringFactoryCreateReference(STRINGFACTORY **reference, STRINGFACTORY *factory)
{
    if (!factory)
        return TRACE_RC(RC_INVALID_PARAMETER);
    StringFactoryAddReference(factory);
    *reference = factory;
    return 0;
}

RC StringFactoryDestroy(STRINGFACTORY *factory)
{
    if (!factory)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The release half publishes each thread's last changes, and the acquire half lets the thread
    // that drops the last reference see them before it destroys the factory.
    if (factory->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return 0;
    // Pooled records may live in the slabs, so they are destroyed before the delete gives the slab
    // memory back.
    for (HSTRING pooled : factory->pooled)
        StringFactoryFreeString(pooled);
    delete factory; /* every string of its slabs is gone: each held a reference */
    return 0;
}

// Turns pooling off and frees the idle records. The list is swapped out under the lock and freed
// after it is released. Strings still in use keep their slab slots, and new ones come from the
// heap.
void StringFactoryEndPool(STRINGFACTORY *factory)
{
    std::vector<HSTRING> pooled;
    {
        OptionalLock lock(lockOf(factory));
        factory->pool = false;
        pooled.swap(factory->pooled);
    }
    for (HSTRING string : pooled)
        StringFactoryFreeString(string);
}

/* ---- string records ---- */

/* Slabs grow from a few records (the pool of a small log) to this many. */
const size_t kLargestSlab = 256;

// Allocates raw bytes without constructing any record. Poisoning makes AddressSanitizer report
// access to a slot before StringFactoryNewString hands it out.
STRING_SLAB::STRING_SLAB(size_t count)
    : bytes(new unsigned char[count * sizeof(_STRING)]), slots(count)
{
    ASAN_POISON_MEMORY_REGION(bytes.get(), slots * sizeof(_STRING));
}

STRING_SLAB::~STRING_SLAB()
{
    // The memory must be unpoisoned before the allocator gets it back, or later users of the same
    // addresses would trigger false reports. A slab that was moved from has no bytes and is
    // skipped.
    if (bytes)
        ASAN_UNPOISON_MEMORY_REGION(bytes.get(), slots * sizeof(_STRING));
}

// Tries the sources in order: the heap when there is no pool, then an idle pooled record, then the
// next unused slot of the last slab. It takes no lock, while StringFactoryEndPool changes the same
// fields under lockOf(factory). A pooled record comes back as it was left, without being
// constructed again.
HSTRING StringFactoryNewString(STRINGFACTORY *factory)
{
    if (!factory->pool)
        return new _STRING;
    if (!factory->pooled.empty()) {
        HSTRING string = factory->pooled.back();
        factory->pooled.pop_back();
        return string;
    }
    // Just the last slab can have free slots. Sizes double from 8: 8, 16, 32, 64, 128, 256, then
    // stay at 256.
    if (factory->slabs.empty() || factory->slabs.back().used == factory->slabs.back().slots) {
        const size_t slots =
            factory->slabs.empty() ? 8 : std::min(kLargestSlab, factory->slabs.back().slots * 2);
        factory->slabs.emplace_back(slots);
    }
    STRING_SLAB &slab = factory->slabs.back();
    void *slot = slab.bytes.get() + slab.used * sizeof(_STRING);
    ASAN_UNPOISON_MEMORY_REGION(slot, sizeof(_STRING));
    HSTRING string = new (slot) _STRING;
    // Tells StringFactoryFreeString that this record must not be passed to delete.
    string->inSlab = true;
    // Counted after construction. The count doesn't go down when a record is freed, so a freed
    // slot isn't handed out again; its memory returns with the slab.
    ++slab.used;
    return string;
}

void StringFactoryFreeString(HSTRING string)
{
    if (!string->inSlab) {
        delete string;
        return;
    }
    // The destructor releases what the record owns, while the slot itself belongs to the slab.
    string->~_STRING();
    ASAN_POISON_MEMORY_REGION(string, sizeof(_STRING)); /* a use after release still shows */
}

int CompareStrings(const void *a, const void *b)
{
    // Null is handled before strcmp, which needs two real strings, and sorts ahead of any string.
    if (!a)
        return -1;
    if (!b)
        return 1;
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

/* ---- queries ---- */

RC StringFactoryQueryEncodingType(STRINGFACTORY *factory, const char *encoding, ENCODING_TYPE *type)
{
    CODEPAGE_CONVERTER *entry;
    RC rc = openEntry(factory, encoding, &entry);
    if (rc)
        return TRACE_RC(rc);
    OptionalLock lock(lockOf(factory, entry));
    *type = EncodingTypeOf(entry->converter);
    return 0;
}

RC StringFactoryQueryUniversalEncodingString(STRINGFACTORY *factory, const char **universal,
                                             const char *encoding)
{
    if (!encoding)
        return RC_INVALID_PARAMETER;
    if (!*encoding)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = StringFactoryResolve(factory, &factory);
    if (rc)
        return TRACE_RC(rc);
    // Adds an unopened entry under the IANA name if needed, so the returned text belongs to the
    // factory and lasts as long as it does.
    return GUARD_MEMORY({
        const char *name = universalName(encoding);
        OptionalLock lock(lockOf(factory));
        *universal = entryFor(factory, name)->name.c_str();
        return RC(0);
    });
}

RC StringFactoryQueryAvailableCodepageCount(STRINGFACTORY *factory, int32_t *count)
{
    RC rc = StringFactoryResolve(factory, &factory);
    if (rc)
        return TRACE_RC(rc);
    OptionalLock lock(lockOf(factory));
    if (!factory->codepagesListed) {
        // Set before the walk, so a listing cut short by lack of memory isn't repeated. The count
        // covers the factory's whole list, including installed names and any alias opened earlier.
        factory->codepagesListed = true;
        try {
            for (int32_t i = 0, n = ucnv_countAvailable(); i < n; i++) {
                const char *name = universalName(ucnv_getAvailableName(i));
                if (strcmp(name, kCompoundText) != 0)
                    entryFor(factory, name);
            }
        } catch (const std::bad_alloc &) {
            TRACE_RC(RC_OUT_OF_MEMORY); /* the listing ends with the entries made so far */
        }
    }
    *count = int32_t(factory->converters.size());
    return 0;
}

RC StringFactoryQueryAvailableCodepageByIndex(STRINGFACTORY *factory, const char **name,
                                              int32_t index)
{
    RC rc = StringFactoryResolve(factory, &factory);
    if (rc)
        return TRACE_RC(rc);
    OptionalLock lock(lockOf(factory));
    // Indexes follow the sorted order, so an entry added between two calls shifts those after it.
    // This call doesn't build the listing; ask for the count first.
    if (index < 0 || size_t(index) >= factory->converters.size()) {
        TraceFatal(nullptr, kSource, __LINE__, "Error querying code page '%d'", index);
        return TRACE_RC(RC_OUT_OF_RANGE);
    }
    *name = factory->converters[size_t(index)]->name.c_str();
    return 0;
}

/* Hands out a byte count of the encoding's converter: least or most bytes per character. */
static RC queryCharSize(STRINGFACTORY *factory, const char *encoding, bool most, int32_t *bytes)
{
    CODEPAGE_CONVERTER *entry;
    RC rc = openEntry(factory, encoding, &entry);
    if (rc)
        return TRACE_RC(rc);
    OptionalLock lock(lockOf(factory, entry));
    *bytes = most ? ucnv_getMaxCharSize(entry->converter) : ucnv_getMinCharSize(entry->converter);
    return 0;
}

RC StringFactoryQueryMinBytesPerChar(STRINGFACTORY *factory, const char *encoding, int32_t *bytes)
{
    RC rc = queryCharSize(factory, encoding, false, bytes);
    return rc ? TRACE_RC(rc) : 0;
}

RC StringFactoryQueryMaxBytesPerChar(STRINGFACTORY *factory, const char *encoding, int32_t *bytes)
{
    // Answered without a factory or converter. ICU counts bytes per UTF-16 unit, while a four-byte
    // UTF-8 character comes from two units, so its figure would be too low per character. Other
    // spellings such as "utf8" still go to ICU.
    if (encoding && strcmp(encoding, "UTF-8") == 0) {
        *bytes = MaxUTF8BytesPerChar();
        return 0;
    }
    RC rc = queryCharSize(factory, encoding, true, bytes);
    return rc ? TRACE_RC(rc) : 0;
}

int32_t MaxUTF8BytesPerChar(void)
{
    return 4;
}

RC StringFactoryQueryPrintableChars(STRINGFACTORY *factory, const char *encoding, bool *printable)
{
    CODEPAGE_CONVERTER *entry;
    RC rc = openEntry(factory, encoding, &entry);
    if (rc)
        return TRACE_RC(rc);
    char bytes[256];
    for (int i = 0; i < 256; i++)
        bytes[i] = char(i);
    // One unit for each of the 256 byte values plus the terminator. An encoding that takes two
    // bytes per unit yields about half as many and ends in RC_CONVERT_STRING, leaving printable
    // untouched.
    UChar units[257];
    UErrorCode status = U_ZERO_ERROR;
    int32_t written;
    {
        OptionalLock lock(lockOf(factory, entry));
        ucnv_resetToUnicode(entry->converter);
        written = ucnv_toUChars(entry->converter, units, 257, bytes, 256, &status);
    }
    /* Flag i must belong to byte i: one unit per byte value, no more, no fewer. */
    if (U_FAILURE(status) || written != 256)
        return RC_CONVERT_STRING;
    for (int i = 0; i < 256; i++)
        printable[i] = u_isprint(units[i]);
    return 0;
}

RC StringFactoryQueryEncodingCanRepresentString(STRINGFACTORY *factory, const char *encoding,
                                                HSTRING string, bool *canRepresent)
{
    const UCCHAR *text;
    int32_t length;
    RC rc = StringQueryUnicodeString(string, &text, &length);
    if (!rc)
        rc = StringFactoryQueryEncodingCanRepresentUnicodeString(factory, encoding, text, length,
                                                                 canRepresent);
    return rc ? TRACE_RC(rc) : 0;
}

// Tests the text against the set of characters the converter can map, so nothing is converted.
// Null text with length 0 counts as representable. On failure canRepresent is left as it was.
RC StringFactoryQueryEncodingCanRepresentUnicodeString(STRINGFACTORY *factory, const char *encoding,
                                                       const UCCHAR *text, int32_t length,
                                                       bool *canRepresent)
{
    if (!text && length != 0)
        return TRACE_RC(RC_INVALID_PARAMETER);
    CODEPAGE_CONVERTER *entry;
    RC rc = openEntry(factory, encoding, &entry);
    if (rc)
        return TRACE_RC(rc);
    USet *set = uset_openEmpty();
    if (!set)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    UErrorCode status = U_ZERO_ERROR;
    {
        OptionalLock lock(lockOf(factory, entry));
        // The lock covers just the reading of the converter; the set is local, so the test runs
        // without it.
        ucnv_getUnicodeSet(entry->converter, set, UCNV_ROUNDTRIP_AND_FALLBACK_SET, &status);
    }
    if (U_SUCCESS(status))
        *canRepresent = text ? uset_containsAllCodePoints(set, asUChars(text), length) : true;
    uset_close(set);
    return U_FAILURE(status) ? TRACE_RC(RC_CONVERT_STRING) : 0;
}

// Looks at the factory's entries alone and opens nothing. A name counts once it was installed,
// listed, opened or returned as a universal name, spelled exactly so.
bool StringEncodingIsValid(const char *encoding, STRINGFACTORY *factory)
{
    if (!encoding)
        return false;
    RC rc = StringFactoryResolve(factory, &factory);
    if (rc) {
        TRACE_RC(rc);
        return false;
    }
    OptionalLock lock(lockOf(factory));
    return findEntry(factory, encoding).found;
}

/* ---- conversions ---- */

RC StringFactoryConvertCharBufferToCharBuffer(STRINGFACTORY *factory, const char *targetEncoding,
                                              BYTEBUFFER *target, const char *sourceEncoding,
                                              const BYTEBUFFER *source)
{
    if (!target || !source)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Compares addresses, not text, and two nulls also count as equal. Equal names at different
    // addresses go through the full conversion below.
    if (targetEncoding == sourceEncoding) {
        if (target == source)
            return 0;
        RC rc = storeBytes(target, source->pEntries, source->cUsedEntries);
        return rc ? TRACE_RC(rc) : 0;
    }
    if (source->cUsedEntries == 0) {
        target->cUsedEntries = 0;
        return 0;
    }
    return GUARD_MEMORY({
        /* Both converters first (source, then target), then one entry at a time: the text
        ** pivots through UTF-16 as ICU's own two-converter conversion does. */
        CODEPAGE_CONVERTER *from, *to;
        RC rc = openEntry(factory, sourceEncoding, &from);
        if (!rc)
            rc = openEntry(factory, targetEncoding, &to);
        if (rc)
            return TRACE_RC(rc);
        std::u16string pivot;
        std::string bytes;
        {
            OptionalLock lock(lockOf(factory, from));
            rc = decodeBytes(from->converter, reinterpret_cast<const char *>(source->pEntries),
                             source->cUsedEntries, pivot, 0);
        }
        if (!rc) {
            // The first entry's lock is already released here. Holding both could deadlock with a
            // thread converting the other way, or with itself when both names lead to one entry.
            OptionalLock lock(lockOf(factory, to));
            rc = encodeUnits(to->converter, pivot.data(), pivot.size(), bytes);
        }
        if (rc)
            return rc;
        rc = storeBytes(target, bytes.data(), bytes.size());
        return rc ? TRACE_RC(rc) : 0;
    });
}

// Decodes into a growable array and, if asked, replaces unprintable units before storing. An empty
// source sets the count to 0 and needs no converter, so even an unknown encoding succeeds.
RC StringFactoryConvertCharBufferToUnicodeBuffer(STRINGFACTORY *factory, const char *encoding,
                                                 const BYTEBUFFER *source, UCCHAR substitute,
                                                 bool replaceUnprintable, DYNAMIC_ARRAY *target)
{
    if (!source || !target)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (source->cUsedEntries == 0) {
        target->cUsedEntries = 0;
        return 0;
    }
    return GUARD_MEMORY({
        std::u16string units;
        RC rc = decodeBuffer(factory, encoding, source, units);
        if (rc)
            return rc == RC_CONVERT_STRING ? rc : TRACE_RC(rc);
        if (replaceUnprintable)
            UnicodeReplaceUnprintable(reinterpret_cast<UCCHAR *>(units.data()),
                                      int32_t(units.size()), substitute);
        rc = storeUnits(target, units);
        return rc ? TRACE_RC(rc) : 0;
    });
}

// Writes to a plain array that must hold one unit more than the source has bytes: 5 bytes need 6
// units. A result longer than the byte count gives RC_CONVERT_STRING before anything is copied.
// Unlike the buffer version, this one replaces unprintable units on each call; count may be null.
RC StringFactoryConvertCharBufferToUnicode(STRINGFACTORY *factory, const char *encoding,
                                           const BYTEBUFFER *source, UCCHAR substitute,
                                           UCCHAR *target, int32_t *count)
{
    if (!source || !target)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return GUARD_MEMORY({
        std::u16string units;
        RC rc = decodeBuffer(factory, encoding, source, units);
        if (rc)
            return rc == RC_CONVERT_STRING ? rc : TRACE_RC(rc);
        if (units.size() > source->cUsedEntries) /* the caller has length + 1 units */
            return RC(RC_CONVERT_STRING);
        memcpy(target, units.c_str(), (units.size() + 1) * sizeof(UCCHAR));
        UnicodeReplaceUnprintable(target, int32_t(units.size()), substitute);
        if (count)
            *count = int32_t(units.size());
        return RC(0);
    });
}

RC StringFactoryConvertUnicodeToChars(STRINGFACTORY *factory, const char *encoding,
                                      const DYNAMIC_ARRAY *source, uint32_t unused,
                                      BYTEBUFFER *target)
{
    (void)unused;
    if (!source || !target || source->cUsedEntries < 0)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The bytes are built in a local string under the entry's lock and stored after it is
    // released, so a failed conversion leaves target as it was.
    return GUARD_MEMORY({
        CODEPAGE_CONVERTER *entry;
        RC rc = openEntry(factory, encoding, &entry);
        if (rc)
            return TRACE_RC(rc);
        std::string bytes;
        {
            OptionalLock lock(lockOf(factory, entry));
            rc = encodeUnits(entry->converter, static_cast<const UChar *>(source->pEntries),
                             size_t(source->cUsedEntries), bytes);
        }
        if (rc)
            return rc;
        rc = storeBytes(target, bytes.data(), bytes.size());
        return rc ? TRACE_RC(rc) : 0;
    });
}

namespace {

// The values index the choices array in UnicodeReplaceUnprintable, so their order must match it.
enum class Printing : uint8_t { Kept, Space, Substituted };

Printing printingOf(UChar32 unit)
{
    // Whitespace is tested first because some controls are both: a tab becomes a space, while a
    // zero unit isn't whitespace and is substituted. Surrogates have a category of their own and
    // count as defined, so both halves of a pair are kept.
    if (u_isWhitespace(unit))
        return Printing::Space;
    if (u_isISOControl(unit) || !u_isdefined(unit))
        return Printing::Substituted;
    return Printing::Kept;
}

} // namespace

void UnicodeReplaceUnprintable(UCCHAR *text, int32_t count, UCCHAR substitute)
{
    /* Latin-1 units, most of any text a hex view shows, are looked up in a table. */
    static const auto latin1 = [] {
        // Filled once, on the first call; C++ makes initialization of a local static thread-safe.
        std::array<Printing, 256> table{};
        for (UChar32 unit = 0; unit < 256; ++unit)
            table[size_t(unit)] = printingOf(unit);
        return table;
    }();
    for (int32_t i = 0; i < count; i++) {
        const UChar32 unit = text[i];
        const Printing printing = unit < 256 ? latin1[size_t(unit)] : printingOf(unit);
        // Follows the order of Printing: 0 keeps the unit, 1 gives a space, 2 the substitute. Each
        // unit is replaced by exactly one, so the length doesn't change.
        const UCCHAR choices[] = {text[i], u' ', substitute}; /* indexed: no branch to miss */
        text[i] = choices[size_t(printing)];
    }
}

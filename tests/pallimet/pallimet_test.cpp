// The importer plug-in as a host sees it: the built library loaded with dlopen.
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "envvar.h"
#include "fifowatch.h"
#include "pallimet.h"

namespace fs = std::filesystem;

namespace {

using Attributes = std::map<std::string, std::vector<std::string>>;

// Collects what one import hands to its callbacks, so a test can compare it afterwards. Single
// strings and lists both land in values as vectors, so arrays remembers which keys came as a list.
// order gets an entry per callback, so a key written twice shows up twice there, although values
// keeps only the last content. Use a new Recorder for each import, since nothing clears it.
struct Recorder {
    Attributes values;
    std::vector<std::string> order;
    bool arrayKey(const std::string &key) const { return arrays.count(key) != 0; }
    std::map<std::string, bool> arrays;
    std::string failure;
};

// The context is the Recorder that import() placed in the sink. The text is copied into a
// std::string, so value may not be null and need not outlive the call.
void recordString(void *context, const char *key, const char *value)
{
    auto *recorder = static_cast<Recorder *>(context);
    recorder->values[key] = {value};
    recorder->order.push_back(key);
}

// Copies the count strings from values to values + count, so the list needs no terminating null. A
// count of zero still records the key, with an empty vector.
void recordArray(void *context, const char *key, const char *const *values, size_t count)
{
    auto *recorder = static_cast<Recorder *>(context);
    recorder->values[key] = std::vector<std::string>(values, values + count);
    recorder->order.push_back(key);
    recorder->arrays[key] = true;
}

// Keeps only the latest reason. An empty failure therefore means that no reason, or an empty one,
// was reported.
void recordFailure(void *context, const char *reason)
{
    static_cast<Recorder *>(context)->failure = reason;
}

// Loads the library once for the suite and gives each test its own folder, which is also its
// TMPDIR. Tests reach the plug-in only through symbols looked up by name and through the function
// table of an instance, as a host would. The count of live instances belongs to the loaded library
// and not to a test, so a test that keeps a reference upsets the zero counts expected by later
// ones.
class Plugin : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Has to be read before the first SetUp: temp_directory_path follows TMPDIR, which SetUp
        // changes. Asked later, it could name the folder of an earlier test, which TearDown has
        // removed.
        baseFolder = fs::temp_directory_path();
        handle = dlopen(QUILVAR_PALLIMET_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }

    // F must match the exported function's real signature, because the cast from dlsym's untyped
    // address checks nothing. A missing name fails the test but still returns null to the caller.
    template <typename F> F symbol(const char *name)
    {
        auto function = reinterpret_cast<F>(dlsym(handle, name));
        EXPECT_NE(function, nullptr) << name;
        return function;
    }

    void SetUp() override
    {
        // A failed assertion in SetUpTestSuite does not by itself keep the tests from running, so
        // each one checks the handle again before dlsym uses it.
        ASSERT_NE(handle, nullptr);
        // The process id separates test programs running at the same time, and the test name
        // separates tests within one program. Leftovers under the same name are removed before the
        // folder is made.
        folder = baseFolder / ("pallimet-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()
                                                 ->current_test_info()
                                                 ->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        setenv("TMPDIR", folder.c_str(), 1);
        factory = symbol<void *(*)(void *, PLUGIN_UUID)>("MetadataImporterPluginFactory");
        parse = symbol<bool (*)(PLUGIN_UUID *, const char *)>("PluginUuidFromString");
        count = symbol<uint32_t (*)(const PLUGIN_UUID *)>("PluginQueryFactoryInstanceCount");
    }

    void TearDown() override { fs::remove_all(folder); }

    PLUGIN_UUID libraryUuid(const char *text)
    {
        PLUGIN_UUID value{};
        EXPECT_TRUE(parse(&value, text));
        return value;
    }

    uint32_t liveInstances()
    {
        const PLUGIN_UUID id = libraryUuid(PALLIMET_FACTORY_ID);
        return count(&id);
    }

    // An instance begins with a pointer to its function table, so its address is read as a pointer
    // to a table pointer and followed once.
    static PALLIMET_INTERFACE *table(void *instance)
    {
        return *static_cast<PALLIMET_INTERFACE **>(instance);
    }

    /* Imports location through the interface named; the instance is released again. */
    bool import(const std::string &location, Recorder &recorder,
                const char *interfaceId = PALLIMET_PATH_INTERFACE_ID)
    {
        // The query has to come before the call, because a new instance has a null importer entry
        // until a path or URL interface is asked for. Creation and query each add one reference,
        // so both Release calls are needed to bring the live count back down.
        void *instance = factory(nullptr, libraryUuid(PALLIMET_IMPORTER_TYPE_ID));
        EXPECT_NE(instance, nullptr);
        void *importer = nullptr;
        EXPECT_EQ(table(instance)->QueryInterface(instance, libraryUuid(interfaceId), &importer),
                  0);
        const PALLIMET_ATTRIBUTES sink{recordString, recordArray, &recorder, recordFailure};
        const bool result = table(instance)->importer(importer, &sink,
                                                      GrammarDocumentTypeIdentifier,
                                                      location.c_str());
        table(instance)->Release(importer);
        table(instance)->Release(instance);
        return result;
    }

    std::string write(const std::string &name, const std::string &text)
    {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    static inline void *handle = nullptr;
    static inline fs::path baseFolder;
    fs::path folder;
    void *(*factory)(void *, PLUGIN_UUID) = nullptr;
    bool (*parse)(PLUGIN_UUID *, const char *) = nullptr;
    uint32_t (*count)(const PLUGIN_UUID *) = nullptr;
};

std::string corpus(const char *name)
{
    return std::string(QUILVAR_CORPUS_GRAMMARS) + "/" + name;
}

/* The value of an XPath expression over file, read by xmllint. */
std::string xpath(const std::string &file, const std::string &expression)
{
    // The expression stands inside string('...')-style shell quoting and the file name in single
    // quotes too, so neither may contain a single quote. XPath's string() takes the first matching
    // node and gives an empty text when there is none.
    const std::string command = "xmllint --xpath 'string(" + expression + ")' '" + file + "'";
    FILE *pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[512];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    pclose(pipe);
    // Removes the one line break that xmllint prints after the value; further ones would belong to
    // the value and stay.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

TEST_F(Plugin, FactoryMakesImportersOnlyForTheImporterType)
{
    // Both identifiers are well formed but name an interface and the factory itself, so the
    // refusal depends on the type asked for. The zero count then shows that a refused request
    // leaves no instance behind.
    EXPECT_EQ(factory(nullptr, libraryUuid(PALLIMET_PATH_INTERFACE_ID)), nullptr);
    EXPECT_EQ(factory(nullptr, libraryUuid(PALLIMET_FACTORY_ID)), nullptr);
    EXPECT_EQ(liveInstances(), 0u);
    void *instance = factory(nullptr, libraryUuid(PALLIMET_IMPORTER_TYPE_ID));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(liveInstances(), 1u);
    EXPECT_EQ(table(instance)->reserved, nullptr);
    EXPECT_EQ(table(instance)->importer, nullptr);
    EXPECT_EQ(table(instance)->Release(instance), 0u);
    EXPECT_EQ(liveInstances(), 0u);
}

TEST_F(Plugin, InterfacesAnswerAndCountReferences)
{
    void *instance = factory(nullptr, libraryUuid(PALLIMET_IMPORTER_TYPE_ID));
    ASSERT_NE(instance, nullptr);
    PALLIMET_INTERFACE *interface = table(instance);
    // Starts as a non-null address, so the check below proves that the failed query cleared it.
    void *out = &out;
    EXPECT_EQ(interface->QueryInterface(instance, libraryUuid(PALLIMET_FACTORY_ID), &out),
              PLUGIN_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(interface->AddRef(instance), 2u); // the failed query added none
    // countAfter includes the query's reference and the extra AddRef. The count is 2 before the
    // loop; the first case goes to 3 by the query, 4 by AddRef and back to 3 by Release, so each
    // case leaves one more reference: 3, 4, then 5.
    struct Case {
        const char *id;
        bool setsImporter;
        uint32_t countAfter;
    } cases[] = {{PALLIMET_BASE_INTERFACE_ID, false, 4},
                 {PALLIMET_PATH_INTERFACE_ID, true, 5},
                 {PALLIMET_URL_INTERFACE_ID, true, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // Remembered because the base interface must leave the entry as it was, while the path and
        // URL interfaces fill it in.
        FNPALLIMET_IMPORT before = interface->importer;
        EXPECT_EQ(interface->QueryInterface(instance, libraryUuid(c.id), &out), 0);
        EXPECT_EQ(out, instance);
        if (c.setsImporter)
            EXPECT_NE(interface->importer, nullptr);
        else
            EXPECT_EQ(interface->importer, before);
        EXPECT_EQ(interface->AddRef(instance), c.countAfter); // the query's and this one
        EXPECT_EQ(interface->Release(instance), c.countAfter - 1);
    }
    EXPECT_EQ(interface->importer,
              symbol<FNPALLIMET_IMPORT>("GetMetadataForURL")); // the last query decides
    // Five references are left after the cases, so these releases return 4, 3, 2 and 1. The
    // instance must still be alive then, and only the sixth-from-creation reference dropped below
    // ends it.
    for (uint32_t left = 4; left > 0; --left)
        EXPECT_EQ(interface->Release(instance), left);
    EXPECT_EQ(liveInstances(), 1u);
    EXPECT_EQ(interface->Release(instance), 0u);
    EXPECT_EQ(liveInstances(), 0u);
}

// Takes the expected values from xmllint, a second reader of the same files, so the corpus can
// change without edits here. Only the creator and the content type are fixed texts.
TEST_F(Plugin, CorpusGrammarsGiveTheirOwnAttributesInOrder)
{
    for (const char *name : {"png.grammar", "zip.grammar", "bmp.grammar", "elf64.grammar"}) {
        SCOPED_TRACE(name);
        const std::string file = corpus(name);
        Recorder recorder;
        ASSERT_TRUE(import(file, recorder));
        const std::string grammar = "/gfmt/grammar/";
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"kMDItemVersion", xpath(file, "/gfmt/@version")},
            {"kMDItemCreator", "Quilvar"},
            {"kMDItemContentType", "application/x-quilvar-grammar"},
            {"kMDItemAuthors", xpath(file, grammar + "@author")},
            {"kMDItemDescription", xpath(file, grammar + "description")},
            {"kMDItemEmailAddresses", xpath(file, grammar + "@email")},
            {"kMDItemTitle", xpath(file, grammar + "@name")},
            {"QuilvarGrammarUTI", xpath(file, grammar + "@uti")},
            {"QuilvarGrammarFileExtension", xpath(file, grammar + "@fileextension")},
        };
        std::vector<std::string> keys;
        for (const auto &[key, value] : expected) {
            // xpath() gives an empty text for an absent attribute or element, and the importer
            // must then write no key. Skipping it here keeps keys equal to the exact sequence
            // expected, so an extra, missing or misplaced key fails the comparison with order.
            if (value.empty())
                continue;
            keys.push_back(key);
            EXPECT_EQ(recorder.values[key], std::vector<std::string>{value}) << key;
        }
        EXPECT_EQ(recorder.order, keys);
        EXPECT_TRUE(recorder.arrayKey("kMDItemAuthors"));
        EXPECT_TRUE(recorder.arrayKey("kMDItemEmailAddresses"));
        EXPECT_FALSE(recorder.arrayKey("kMDItemTitle"));
    }
}

// Has no author, description, uti or fileextension, so of the nine keys the corpus test knows,
// five remain.
const char kSmallGrammar[] =
    "<?xml version=\"1.0\"?>\n<gfmt version=\"2.1\">\n"
    "<grammar name=\"Tiny\" start=\"id:1\" email=\"a@b.invalid\">\n"
    "<structure name=\"Root\" id=\"1\"><number name=\"N\" id=\"2\" length=\"1\"/></structure>\n"
    "</grammar>\n</gfmt>\n";

TEST_F(Plugin, MissingValuesWriteNoAttribute)
{
    Recorder recorder;
    ASSERT_TRUE(import(write("tiny.grammar", kSmallGrammar), recorder));
    EXPECT_EQ(recorder.order,
              (std::vector<std::string>{"kMDItemVersion", "kMDItemCreator", "kMDItemContentType",
                                        "kMDItemEmailAddresses", "kMDItemTitle"}));
    EXPECT_EQ(recorder.values["kMDItemVersion"], std::vector<std::string>{"2.1"});
}

// A document that cannot be read as a grammar still counts as a successful import: the answer is
// true, with no attribute and no failure reason. The truncated cases begin like a real grammar, so
// nothing read before the break may reach the recorder.
TEST_F(Plugin, FilesThatAreNoGrammarAnswerTrueWithoutAttributes)
{
    const std::string png = std::string(QUILVAR_CORPUS_GRAMMARS) + "/png.grammar";
    std::ifstream source(png);
    const std::string text((std::istreambuf_iterator<char>(source)), {});
    // Nested entities that grow when expanded: a is 10 letters, b ten times a (100), c eight times
    // b (800) and d ten times c, so the name would be 8000 letters long.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE gfmt [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><gfmt><grammar name=\"&d;\"/></gfmt>";
    // Opens 20000 nested structures and closes none, which tries the reader's handling of depth as
    // well as of a missing end.
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "<structure name=\"s\" id=\"1\">";
    // The cut in a tag keeps 7 characters from the first match and so ends in "<struct". The
    // binary case passes its length of 16, because the zero bytes would otherwise end the string
    // after 8.
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"text.txt", "just some words\n"},
        {"empty.grammar", ""},
        {"truncated.grammar", text.substr(0, text.size() / 2)},
        {"cut-in-tag.grammar", text.substr(0, text.find("<structure") + 7)},
        {"binary.grammar", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"entities.grammar", laughs},
        {"deep.grammar", "<?xml version=\"1.0\"?><gfmt><grammar name=\"x\">" + deep},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        EXPECT_TRUE(import(write(c.name, c.text), recorder));
        EXPECT_TRUE(recorder.order.empty());
        EXPECT_EQ(recorder.failure, "");
    }
}

// What the host hands over may be any kind of file: what is no regular file this user may read
// is refused with the reason, and a named pipe without a writer (directly or through a link)
// or a device is never opened, so the import returns.
TEST_F(Plugin, WhatCannotBeReadIsRefusedWithTheReason)
{
    const std::string fifo = (folder / "pipe.grammar").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = (folder / "link.grammar").string();
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    // The reason for the link quotes the link's own path but gives the kind of its target, so the
    // kind is found by following the link. A missing file gives just the system's message, without
    // the path.
    const struct {
        std::string location;
        std::string reason;
    } cases[] = {
        {fifo, "'" + fifo + "' is a named pipe, not a file"},
        {link, "'" + link + "' is a named pipe, not a file"},
        {"/dev/zero", "'/dev/zero' is a character device, not a file"},
        {folder.string(), "'" + folder.string() + "' is a folder, not a file"},
        {(folder / "missing.grammar").string(), "No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.location);
        FifoWatch watch(fifo);
        Recorder recorder;
        EXPECT_FALSE(import(c.location, recorder));
        EXPECT_FALSE(watch.sawAReader());
        EXPECT_TRUE(recorder.order.empty());
        EXPECT_EQ(recorder.failure, c.reason);
    }
}

TEST_F(Plugin, UrlsArePercentDecodedAndLongLocationsRefused)
{
    const std::string file = write("with space%.grammar", kSmallGrammar);
    std::string encoded;
    // Encodes just the two characters of this name that need it, giving "with%20space%25.grammar".
    // A percent sign left as it is would be taken for the start of an escape.
    for (char c : file)
        encoded += c == ' ' ? std::string("%20") : c == '%' ? std::string("%25") : std::string(1, c);
    // The slash and 1023 letters make 1024 bytes, one more than is accepted. Cut to 1023 bytes it
    // passes that check, but its single component of 1022 letters exceeds the file system's limit
    // for a name, hence the different reason.
    const std::string longPath = "/" + std::string(1023, 'a');
    const std::string unrepresentable = "Error getting file system representation";
    // In the case with the broken escape, the last 10 characters, "25.grammar", are dropped and
    // "%2" is added. The URL then ends in "space%%2", where neither percent sign is followed by
    // two hex digits.
    const struct {
        std::string location;
        const char *interface;
        bool result;
        bool attributes;
        std::string reason;
    } cases[] = {
        {"file://" + encoded, PALLIMET_URL_INTERFACE_ID, true, true, ""},
        {"file://localhost" + encoded, PALLIMET_URL_INTERFACE_ID, true, true, ""},
        {"file:" + encoded, PALLIMET_URL_INTERFACE_ID, true, true, ""},
        {"http://example.invalid/x.grammar", PALLIMET_URL_INTERFACE_ID, false, false, unrepresentable},
        {"file://" + encoded.substr(0, encoded.size() - 10) + "%2", PALLIMET_URL_INTERFACE_ID,
         false, false, unrepresentable},
        {"file://" + longPath, PALLIMET_URL_INTERFACE_ID, false, false, unrepresentable},
        {longPath, PALLIMET_PATH_INTERFACE_ID, false, false, unrepresentable},
        // 1023 bytes are taken; then the system finds no such file.
        {longPath.substr(0, 1023), PALLIMET_PATH_INTERFACE_ID, false, false, "File name too long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.location.substr(0, 80));
        Recorder recorder;
        EXPECT_EQ(import(c.location, recorder, c.interface), c.result);
        EXPECT_EQ(!recorder.order.empty(), c.attributes);
        EXPECT_EQ(recorder.failure, c.reason);
    }
}

// A link at the log's name is replaced, never followed; the log is made anew for each call.
TEST_F(Plugin, LogFileIsPrivateAndNeverFollowsALink)
{
    // Holds a known text, so anything written through the link would show as a change.
    const fs::path target = folder / "victim";
    std::ofstream(target) << "keep me";
    fs::create_symlink(target, folder / "Pallimet.trc");
    ScopedEnvVar noRuntimeFolder("XDG_RUNTIME_DIR", nullptr);
    Recorder recorder;
    EXPECT_TRUE(import(write("notes.grammar", "<notes/>\n"), recorder));
    std::ifstream victim(target);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(victim)), {}), "keep me");
    // The link is no file the importer made: it stays, and the log goes into a private folder.
    EXPECT_TRUE(fs::is_symlink(folder / "Pallimet.trc"));
    const fs::path own = folder / ("pallimet-" + std::to_string(getuid())) / "Pallimet.trc";
    struct stat status {};
    // lstat does not follow a link, so a link at this name would fail the regular file check
    // instead of passing for its target.
    ASSERT_EQ(lstat(own.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    std::ifstream log(own);
    EXPECT_NE(std::string((std::istreambuf_iterator<char>(log)), {}).find("Error in grammar reading"),
              std::string::npos);
}

// Two hundred calls on eight threads at once: all answer, and LeakSanitizer finds nothing kept.
TEST_F(Plugin, ThreadsImportAtOnce)
{
    const std::string file = corpus("png.grammar");
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    // t is captured by value because the loop goes on changing it; the rest is shared by
    // reference. Each thread adds only to its own element of good, so no lock is needed, and join
    // comes before the vector is read.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                Recorder recorder;
                // Adds 1 only when the import succeeds and the title is right, so 25 in each of
                // the eight places means that all 200 calls gave the proper result.
                good[t] += import(file, recorder) && recorder.values["kMDItemTitle"] ==
                                                         std::vector<std::string>{"PNG"};
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(good, std::vector<int>(8, 25));
    EXPECT_EQ(liveInstances(), 0u);
}

} // namespace

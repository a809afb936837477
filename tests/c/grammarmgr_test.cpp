// Grammar manager: registration and the file-name index, look-ups by file name, type
// identifier and extension, unique IDs, the grammar schema, and concurrent look-ups.
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "grammarmgr.h"
#include "ownedstring.h"
#include "recordinglog.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace {

// Owns one grammar manager for the length of a test. Its methods turn the C calls into checked
// ones: they expect code 0, then hand back the out value, so a test reads as a list of results. A
// test that expects another code calls the C function directly. Copying is ruled out because two
// copies would destroy the same pointer. The tests declare it before their Grammar objects, so
// those give up their references first and the manager goes last.
class Manager {
public:
    // EXPECT is used because googletest's ASSERT macros return from the function, which a
    // constructor does not allow.
    Manager() { EXPECT_EQ(GrammarManagerCreate(&m_manager), 0); }
    ~Manager() { EXPECT_EQ(GrammarManagerDestroy(m_manager), 0); }
    Manager(const Manager &) = delete;
    Manager &operator=(const Manager &) = delete;
    // Lets a Manager stand wherever a C function takes the plain pointer. The pointer is lent: the
    // destructor still releases it.
    operator GRAMMARMANAGER *() const { return m_manager; }

    int32_t count() const
    {
        // Starting at -1 keeps a call that writes nothing from looking like an empty index, whose
        // count is 0.
        int32_t count = -1;
        EXPECT_EQ(GrammarManagerQueryGrammarCount(m_manager, &count), 0);
        return count;
    }
    // Null with code 0 is the normal answer for an unknown type identifier, so callers compare the
    // pointer and leave the code to this method.
    GRAMMAR *byUti(const char *uti) const
    {
        OwnedString text(uti);
        GRAMMAR *found = nullptr;
        EXPECT_EQ(GrammarManagerQueryGrammarByUTI(m_manager, text.get(), &found), 0);
        return found;
    }
    GRAMMAR *byExtension(const char *extension) const
    {
        OwnedString text(extension);
        GRAMMAR *found = nullptr;
        EXPECT_EQ(GrammarManagerQueryGrammarByFileExtension(m_manager, text.get(), &found), 0);
        return found;
    }
    GRAMMAR *byFileName(const std::string &fileName, const char *location = nullptr) const
    {
        OwnedString name(fileName), where(location ? location : "");
        GRAMMAR *found = nullptr;
        // A text is built for the location in either case, but it is passed on only if the caller
        // gave one. The look-up then sees null for "no referring file", not an empty path.
        EXPECT_EQ(GrammarManagerQueryGrammarByFileName(m_manager, name.get(), location ? where.get() : nullptr,
                                                       &found),
                  0);
        return found;
    }
    // Serves for a first registration, for a new name and for registering again; the tests below
    // differ only in what was registered before.
    void add(GRAMMAR *grammar, const std::string &fileName) const
    {
        OwnedString name(fileName);
        EXPECT_EQ(GrammarManagerRegisterGrammar(m_manager, name.get(), grammar), 0);
    }
    // Without a file name the call passes null and withdraws the grammar altogether, so a look-up
    // by type identifier stops finding it too.
    void remove(GRAMMAR *grammar, const char *fileName = nullptr) const
    {
        OwnedString name(fileName ? fileName : "");
        EXPECT_EQ(GrammarManagerUnregisterGrammar(m_manager, fileName ? name.get() : nullptr, grammar), 0);
    }

private:
    GRAMMARMANAGER *m_manager = nullptr;
};

// A grammar made without a manager, with a type identifier and extensions; one reference.
class Grammar {
public:
    // The null manager means that nothing is registered until a test calls Manager::add. Each
    // setting is made only when its argument is given, so Grammar(nullptr, "jpg jpeg") has an
    // extension and no type identifier set.
    explicit Grammar(const char *uti = nullptr, const char *extension = nullptr)
    {
        EXPECT_EQ(GrammarCreate(&m_grammar, nullptr, 0), 0);
        if (uti) {
            OwnedString text(uti);
            EXPECT_EQ(GrammarSetUTI(m_grammar, text.get()), 0);
        }
        if (extension) {
            OwnedString text(extension);
            EXPECT_EQ(GrammarSetFileExtension(m_grammar, text.get()), 0);
        }
    }
    // Gives back the reference from GrammarCreate. What a registration holds is given back by
    // Manager::remove, which is why the tests call both.
    ~Grammar() { GrammarDestroy(m_grammar); }
    Grammar(const Grammar &) = delete;
    Grammar &operator=(const Grammar &) = delete;
    operator GRAMMAR *() const { return m_grammar; }

private:
    GRAMMAR *m_grammar = nullptr;
};

// Stands in for an application's query callback: it answers with a prepared file name and code and
// records what it was asked. The object itself is the callback's context, so it must outlive the
// look-ups made while it is set.
struct CallbackAnswer {
    // An empty path makes the callback answer with a null file name; the code is returned whatever
    // the path is.
    explicit CallbackAnswer(std::string answered, RC code = 0) : path(std::move(answered)), rc(code) {}
    std::string path;
    RC rc = 0;
    std::string askedUti, askedExtension;
    // The string handed out by answer() stays owned by this object, which frees it on destruction.
    // Look-ups only borrow it.
    HSTRING kept = nullptr;
    ~CallbackAnswer() { StringDestroy(kept); }
    static RC answer(void *context, HSTRING uti, HSTRING extension, HSTRING *fileName)
    {
        auto *self = static_cast<CallbackAnswer *>(context);
        self->askedUti = uti ? StringGetUtf8String(uti) : "<none>";
        self->askedExtension = extension ? StringGetUtf8String(extension) : "<none>";
        // Created on the first call and reused afterwards. Creating it again on a second call, as
        // with byUti followed by byExtension, would lose the first string.
        if (!self->kept && !self->path.empty())
            StringCreateFromUtf8String(&self->kept, nullptr, self->path.c_str());
        *fileName = self->kept;
        return self->rc;
    }
};


// Checked query for valid indexes. The out-of-range cases need another code and call the C
// function themselves.
GRAMMAR *atIndex(GRAMMARMANAGER *manager, int32_t index)
{
    GRAMMAR *grammar = nullptr;
    EXPECT_EQ(GrammarManagerQueryGrammarByIndex(manager, index, &grammar), 0);
    return grammar;
}

} // namespace

TEST(GrammarManagerRegistration, SecondFileNameReplacesTheFirst)
{
    Manager manager;
    Grammar grammar("public.png");
    manager.add(grammar, "/grammars/a.grammar");
    manager.add(grammar, "/grammars/b.grammar");
    // Two names were given in turn but the index holds one entry, because the second name took the
    // place of the first.
    EXPECT_EQ(manager.count(), 1);
    EXPECT_EQ(atIndex(manager, 0), static_cast<GRAMMAR *>(grammar));
    // One removal is enough after two calls of add: the count falls to 0 and the type identifier
    // is no longer found.
    manager.remove(grammar);
    EXPECT_EQ(manager.count(), 0);
    EXPECT_EQ(manager.byUti("public.png"), nullptr);
}

TEST(GrammarManagerRegistration, NameTakenByAnotherGrammarMovesToIt)
{
    Manager manager;
    Grammar first("first"), second("second");
    manager.add(first, "/g/shared.grammar");
    manager.add(second, "/g/shared.grammar");
    // The count follows file names, not grammars: two grammars are registered here, but one name
    // is shared between them.
    EXPECT_EQ(manager.count(), 1);
    EXPECT_EQ(atIndex(manager, 0), static_cast<GRAMMAR *>(second));
    EXPECT_EQ(manager.byUti("first"), static_cast<GRAMMAR *>(first)); // still registered, unnamed
    // Both need a removal, although the index lists only the second one.
    manager.remove(first);
    manager.remove(second);
}

TEST(GrammarManagerRegistration, CountsOnlyNamedGrammarsInFileNameOrder)
{
    Manager manager;
    GRAMMAR *unnamed = nullptr;
    ASSERT_EQ(GrammarCreate(&unnamed, manager, 0), 0); // registered without a name
    Grammar x, y;
    manager.add(x, "/g/x.grammar");
    manager.add(y, "/g/y.grammar");
    EXPECT_EQ(manager.count(), 2);
    // Collecting the two entries in a set makes the check independent of the order in which the
    // index returns them.
    std::set<GRAMMAR *> listed = {atIndex(manager, 0), atIndex(manager, 1)};
    EXPECT_EQ(listed, (std::set<GRAMMAR *>{x, y}));
    GRAMMAR *none = nullptr;
    // With two named grammars the valid indexes are 0 and 1, so -1 and 2 are the nearest values
    // outside on either side.
    EXPECT_EQ(GrammarManagerQueryGrammarByIndex(manager, -1, &none), RC_OUT_OF_RANGE);
    EXPECT_EQ(GrammarManagerQueryGrammarByIndex(manager, 2, &none), RC_OUT_OF_RANGE);
    manager.remove(x);
    manager.remove(y);
    manager.remove(unnamed); // the manager's reference
    // Drops the second reference, the one GrammarCreate gave to the test.
    GrammarDestroy(unnamed);
}

TEST(GrammarManagerRegistration, UnregisteringAFileNameKeepsTheGrammar)
{
    Manager manager;
    Grammar grammar("kept");
    manager.add(grammar, "/g/kept.grammar");
    OwnedString name("/g/kept.grammar");
    // A name with a null grammar removes just the index entry. The next two checks show the
    // difference: the count is 0, yet the type identifier still finds the grammar.
    EXPECT_EQ(GrammarManagerUnregisterGrammar(manager, name.get(), nullptr), 0);
    EXPECT_EQ(manager.count(), 0);
    EXPECT_EQ(manager.byUti("kept"), static_cast<GRAMMAR *>(grammar));
    manager.remove(grammar);
    EXPECT_EQ(manager.byUti("kept"), nullptr);
}

TEST(GrammarManagerRegistration, RegisteringAgainAGrammarHeldOnlyByTheManager)
{
    Manager manager;
    GRAMMAR *grammar = nullptr;
    ASSERT_EQ(GrammarCreate(&grammar, manager, 0), 0);
    OwnedString uti("only.manager");
    ASSERT_EQ(GrammarSetUTI(grammar, uti.get()), 0);
    GrammarDestroy(grammar); // the manager's reference is the only one now
    // The order inside the call matters here: if the old registration were dropped before the new
    // one held the grammar, its last reference would go and the grammar would be freed halfway
    // through.
    manager.add(grammar, "/g/only.grammar");
    EXPECT_EQ(manager.byUti("only.manager"), grammar);
    EXPECT_EQ(manager.count(), 1);
    // This gives up the last reference, so the pointer must not be used afterwards and no
    // GrammarDestroy follows.
    manager.remove(grammar);
}

TEST(GrammarManagerIdentity, UniqueIdsOfItsGrammarsIncreaseByOne)
{
    Manager manager;
    GRAMMAR *a = nullptr, *b = nullptr;
    ASSERT_EQ(GrammarCreate(&a, manager, 0), 0);
    ASSERT_EQ(GrammarCreate(&b, manager, 0), 0);
    // Two grammars and the manager draw from one counter. If the first draw gives n, the others
    // must give n + 1 and n + 2; only the differences are checked, so the counter may start
    // anywhere.
    UNIQUE_ID first = 0, second = 0, third = 0;
    EXPECT_EQ(GrammarCreateUniqueID(a, &first), 0);
    EXPECT_EQ(GrammarCreateUniqueID(b, &second), 0);
    EXPECT_EQ(GrammarManagerQueryUniqueID(manager, &third), 0);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, second + 1);
    // Each grammar has two references, the manager's and the test's, and both must be given back.
    for (GRAMMAR *grammar : {a, b}) {
        manager.remove(grammar);
        GrammarDestroy(grammar);
    }
}

// The grammars made with a manager are freed with it whichever goes first (LeakSanitizer sees
// what a cycle of counted references keeps); a grammar that outlives its manager forgets it.
TEST(GrammarManagerLifetime, ManagerAndItsGrammarsGoInEitherOrder)
{
    for (bool managerFirst : {true, false}) {
        SCOPED_TRACE(managerFirst ? "manager first" : "grammar first");
        GRAMMARMANAGER *manager = nullptr;
        ASSERT_EQ(GrammarManagerCreate(&manager), 0);
        GRAMMAR *kept = nullptr, *dropped = nullptr;
        ASSERT_EQ(GrammarCreate(&kept, manager, 0), 0);
        ASSERT_EQ(GrammarCreate(&dropped, manager, 0), 0);
        GrammarDestroy(dropped); // only the manager holds it now
        if (managerFirst) {
            ASSERT_EQ(GrammarManagerDestroy(manager), 0);
            // Preset to the old pointer, so the null checked below must have been written by the
            // query.
            GRAMMARMANAGER *link = manager;
            ASSERT_EQ(GrammarQueryGrammarManager(kept, &link), 0);
            EXPECT_EQ(link, nullptr);
            UNIQUE_ID first = 0, second = 0;
            EXPECT_EQ(GrammarCreateUniqueID(kept, &first), 0);
            EXPECT_EQ(GrammarCreateUniqueID(kept, &second), 0);
            EXPECT_EQ(second, first + 1) << "its own counter takes over";
            GrammarDestroy(kept);
        } else {
            // The manager still holds both grammars at this point, so destroying it next must free
            // them.
            GrammarDestroy(kept);
            ASSERT_EQ(GrammarManagerDestroy(manager), 0);
        }
    }
}

TEST(GrammarManagerIdentity, NullManagerIsRefused)
{
    TraceCapture trace;
    GRAMMARMANAGER *reference = nullptr;
    int32_t count = 0;
    EXPECT_EQ(GrammarManagerCreateReference(&reference, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(GrammarManagerQueryGrammarCount(nullptr, &count), RC_INVALID_PARAMETER);
    // Each of the two refused calls leaves one trace message.
    EXPECT_EQ(trace.messages().size(), 2u);
}

TEST(GrammarManagerLookup, TypeIdentifierFindsTheFirstRegistered)
{
    Manager manager;
    int calls = 0;
    // Counts its calls and names no file, so a look-up that reaches it finds nothing. A lambda
    // without captures converts to the plain function pointer the C interface takes, hence the
    // counter travels through the context.
    auto callback = [](void *context, HSTRING, HSTRING, HSTRING *fileName) -> RC {
        ++*static_cast<int *>(context);
        *fileName = nullptr;
        return 0;
    };
    EXPECT_EQ(GrammarManagerSetQueryCallback(manager, callback, &calls), 0);
    Grammar older("public.jpeg"), newer("public.jpeg");
    manager.add(older, "/g/older.grammar");
    manager.add(newer, "/g/newer.grammar");
    EXPECT_EQ(manager.byUti("public.jpeg"), static_cast<GRAMMAR *>(older));
    // A registered type identifier is answered without asking the callback.
    EXPECT_EQ(calls, 0);
    manager.add(older, "/g/older.grammar"); // registered again: moves to the end
    EXPECT_EQ(manager.byUti("public.jpeg"), static_cast<GRAMMAR *>(newer));
    EXPECT_EQ(manager.byUti("public.gif"), nullptr);
    // Of all the look-ups so far, just "public.gif" had no registered grammar, so the callback ran
    // once.
    EXPECT_EQ(calls, 1);
    manager.remove(older);
    manager.remove(newer);
}

TEST(GrammarManagerLookup, ExtensionComparesTheWholeText)
{
    Manager manager;
    Grammar grammar(nullptr, "jpg jpeg");
    manager.add(grammar, "/g/jpeg.grammar");
    // The extension setting is one text, not a list of words: "jpg" does not match "jpg jpeg",
    // while the full text does.
    EXPECT_EQ(manager.byExtension("jpg"), nullptr); // no callback: null and 0
    EXPECT_EQ(manager.byExtension("jpg jpeg"), static_cast<GRAMMAR *>(grammar));
    manager.remove(grammar);
}


TEST(GrammarManagerLookup, CallbackNamesTheFileOfAnUnknownGrammar)
{
    TempFolder folder;
    const std::string path = folder.write("png.grammar", "<gfmt/>");
    Manager manager;
    Grammar grammar;
    // The grammar has neither type identifier nor extension, so the look-ups below can reach it
    // only through the file name the callback gives.
    manager.add(grammar, path);
    CallbackAnswer answer(path);
    EXPECT_EQ(GrammarManagerSetQueryCallback(manager, CallbackAnswer::answer, &answer), 0);
    EXPECT_EQ(manager.byUti("public.png"), static_cast<GRAMMAR *>(grammar));
    EXPECT_EQ(answer.askedUti, "public.png");
    EXPECT_EQ(answer.askedExtension, "<none>");
    EXPECT_EQ(manager.byExtension("png"), static_cast<GRAMMAR *>(grammar));
    EXPECT_EQ(answer.askedUti, "<none>");
    EXPECT_EQ(answer.askedExtension, "png");
    manager.remove(grammar);
}

TEST(GrammarManagerLookup, CallbackFailuresAndMissingFiles)
{
    Manager manager;
    CallbackAnswer missing("/nonexistent/folder/x.grammar");
    EXPECT_EQ(GrammarManagerSetQueryCallback(manager, CallbackAnswer::answer, &missing), 0);
    // A callback that names a file which does not exist is no error: byUti expects code 0 and gets
    // null.
    EXPECT_EQ(manager.byUti("public.x"), nullptr);
    CallbackAnswer failing("", RC_CANCELED);
    EXPECT_EQ(GrammarManagerSetQueryCallback(manager, CallbackAnswer::answer, &failing), 0);
    OwnedString uti("public.x");
    // An invalid non-null start value shows that the failing look-up clears its out parameter
    // instead of leaving it alone.
    GRAMMAR *found = reinterpret_cast<GRAMMAR *>(1);
    EXPECT_EQ(GrammarManagerQueryGrammarByUTI(manager, uti.get(), &found), RC_CANCELED);
    EXPECT_EQ(found, nullptr);
}

TEST(GrammarManagerLookup, FileNameIsSoughtBesideTheReferringFileAndInTheDefaultPath)
{
    TempFolder folder;
    std::filesystem::create_directory(folder.file("near"));
    std::filesystem::create_directory(folder.file("installed"));
    const std::string near = folder.write("near/inner.grammar", "<gfmt/>");
    const std::string installed = folder.write("installed/shared.grammar", "<gfmt/>");
    Manager manager;
    Grammar inner, shared;
    manager.add(inner, near);
    manager.add(shared, installed);
    // Only the folder of this path matters for the search; the referring file itself is not
    // created.
    const std::string referring = folder.file("near/outer.grammar");
    EXPECT_EQ(manager.byFileName("inner.grammar", referring.c_str()), static_cast<GRAMMAR *>(inner));
    // The file exists in "installed", but that folder is not searched until it is set as the
    // default path below.
    EXPECT_EQ(manager.byFileName("shared.grammar", referring.c_str()), nullptr);
    OwnedString defaultPath(folder.file("installed"));
    EXPECT_EQ(GrammarManagerSetDefaultGrammarPath(manager, defaultPath.get()), 0);
    HSTRING kept = nullptr;
    EXPECT_EQ(GrammarManagerQueryDefaultGrammarPath(manager, &kept), 0);
    EXPECT_EQ(OwnedString::text(kept), folder.file("installed"));
    EXPECT_EQ(manager.byFileName("shared.grammar", referring.c_str()), static_cast<GRAMMAR *>(shared));
    EXPECT_EQ(manager.byFileName("nowhere.grammar", referring.c_str()), nullptr);
    EXPECT_EQ(GrammarManagerSetDefaultGrammarPath(manager, nullptr), 0);
    // Before this call the variable holds the earlier string, so the null proves that the path was
    // cleared.
    EXPECT_EQ(GrammarManagerQueryDefaultGrammarPath(manager, &kept), 0);
    EXPECT_EQ(kept, nullptr);
    manager.remove(inner);
    manager.remove(shared);
}

TEST(GrammarManagerLookup, TwoSpellingsOfOnePathAreOneEntry)
{
    TempFolder folder;
    // The folder has to exist for "sub/../one.grammar" to be a path the file system can follow.
    std::filesystem::create_directory(folder.file("sub"));
    const std::string path = folder.write("one.grammar", "<gfmt/>");
    Manager manager;
    Grammar grammar;
    manager.add(grammar, folder.file("sub/../one.grammar"));
    EXPECT_EQ(manager.byFileName(path), static_cast<GRAMMAR *>(grammar));
    // A doubled slash and a "." component are a third spelling of the same file.
    EXPECT_EQ(manager.byFileName(folder.path() + "//./one.grammar"), static_cast<GRAMMAR *>(grammar));
    Grammar other;
    manager.add(other, path); // the same file: takes the name over
    EXPECT_EQ(manager.count(), 1);
    EXPECT_EQ(manager.byFileName(folder.file("sub/../one.grammar")), static_cast<GRAMMAR *>(other));
    manager.remove(grammar);
    manager.remove(other);
}

TEST(GrammarManagerRead, FailedReadLeavesNothingRegistered)
{
    TempFolder folder;
    // The text stops inside a tag, so it is not well-formed XML and reading fails in the parser.
    const std::string path = folder.write("broken.grammar", "<gfmt><grammar");
    GRAMMARMANAGER *manager = nullptr;
    ASSERT_EQ(GrammarManagerCreate(&manager), 0);
    OwnedString name(path);
    GRAMMAR *grammar = reinterpret_cast<GRAMMAR *>(1);
    EXPECT_EQ(GrammarManagerReadGrammarFile(manager, nullptr, name.get(), nullptr, &grammar), RC_XML_READ);
    EXPECT_EQ(grammar, nullptr);
    int32_t count = -1;
    EXPECT_EQ(GrammarManagerQueryGrammarCount(manager, &count), 0);
    EXPECT_EQ(count, 0);
    // No grammar holds the manager any more: this frees it, or the leak check reports it.
    EXPECT_EQ(GrammarManagerDestroy(manager), 0);
}

TEST(GrammarManagerSchema, BuiltInSchemaIsParsedOnce)
{
    Manager manager;
    struct _xmlSchema *first = nullptr, *second = nullptr;
    ASSERT_EQ(GrammarManagerQueryGrammarSchema(manager, &first), 0);
    // Without this check two null results would pass as the same schema.
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(GrammarManagerQueryGrammarSchema(manager, &second), 0);
    EXPECT_EQ(first, second);
}

TEST(GrammarManagerSchema, SchemaThatDoesNotParseKeepsTheOneHeld)
{
    TempFolder folder;
    // Well-formed XML, but the element names a type that is declared nowhere. It therefore fails
    // as a schema, not as an XML document.
    const std::string bad = folder.write("bad.xsd", "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                                                    "<xs:element name='a' type='nosuch'/></xs:schema>");
    Manager manager;
    RecordingLog log;
    EXPECT_EQ(GrammarManagerSetLog(manager, log.log), 0);
    OwnedString good(QUILVAR_GRAMMAR_SCHEMA_FILE), broken(bad);
    EXPECT_EQ(GrammarManagerSetGrammarSchema(manager, good.get()), 0);
    struct _xmlSchema *kept = nullptr, *after = nullptr;
    ASSERT_EQ(GrammarManagerQueryGrammarSchema(manager, &kept), 0);
    {
        // The block limits the capture to the one call that is meant to fail.
        TraceCapture trace;
        EXPECT_EQ(GrammarManagerSetGrammarSchema(manager, broken.get()), RC_XML_READ);
        EXPECT_TRUE(trace.contains("Error parsing grammar schema file"));
    }
    ASSERT_EQ(GrammarManagerQueryGrammarSchema(manager, &after), 0);
    // The same pointer before and after shows that the failed call did not replace the schema in
    // use.
    EXPECT_EQ(after, kept);
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages[0].tag, "SCH");
    EXPECT_EQ(log.messages[0].number, 2000);
    EXPECT_EQ(log.messages[0].severity, SEVERITY_ERROR);
    // The log is declared after the manager and so is destroyed before it; detaching it first
    // keeps the manager from holding a log that is gone.
    EXPECT_EQ(GrammarManagerSetLog(manager, nullptr), 0);
}

// Look-ups on several threads while another registers and withdraws grammars: every look-up
// finds the grammars that stay, and unique IDs drawn meanwhile are all distinct.
TEST(GrammarManagerThreads, ConcurrentLookupsSeeStableRegistrations)
{
    TempFolder folder;
    const std::string path = folder.write("stable.grammar", "<gfmt/>");
    Manager manager;
    Grammar stable("public.stable", "stb");
    manager.add(stable, path);
    // Eight grammars are made up front and registered in turn, so the registrar thread spends its
    // time on the index rather than on creating grammars.
    std::vector<Grammar *> churn;
    for (int i = 0; i < 8; ++i)
        churn.push_back(new Grammar("public.churn", "chn"));
    std::atomic<bool> done{false};
    std::atomic<int> misses{0};
    constexpr int kLookers = 4, kIdsPerLooker = 500;
    // One list per thread, sized before the threads start, so drawing IDs needs no lock in the
    // test.
    std::vector<std::vector<UNIQUE_ID>> ids(kLookers);
    std::vector<std::thread> lookers;
    for (int t = 0; t < kLookers; ++t)
        lookers.emplace_back([&, t] {
            OwnedString uti("public.stable"), extension("stb"), name(path);
            for (int i = 0; i < kIdsPerLooker; ++i) {
                GRAMMAR *byUti = nullptr, *byExtension = nullptr, *byName = nullptr;
                GrammarManagerQueryGrammarByUTI(manager, uti.get(), &byUti);
                GrammarManagerQueryGrammarByFileExtension(manager, extension.get(), &byExtension);
                GrammarManagerQueryGrammarByFileName(manager, name.get(), nullptr, &byName);
                // Misses are counted in an atomic and checked once after the join, which keeps
                // 2000 rounds from each reporting a failure.
                if (byUti != stable || byExtension != stable || byName != stable)
                    ++misses;
                UNIQUE_ID id = 0;
                GrammarManagerQueryUniqueID(manager, &id);
                ids[t].push_back(id);
            }
        });
    std::thread registrar([&] {
        for (int round = 0; !done; ++round) {
            // Grammars and names repeat with different periods, so the pairs keep changing: round
            // 8 takes churn[0] again, but with the name "churn2" instead of "churn0".
            Grammar *grammar = churn[round % churn.size()];
            manager.add(*grammar, folder.file("churn" + std::to_string(round % 3)));
            manager.remove(*grammar);
        }
    });
    for (std::thread &looker : lookers)
        looker.join();
    // Set only after the lookers have ended, so registrations keep changing for as long as
    // look-ups run.
    done = true;
    registrar.join();
    EXPECT_EQ(misses, 0);
    std::set<UNIQUE_ID> distinct;
    for (const auto &drawn : ids)
        distinct.insert(drawn.begin(), drawn.end());
    // Four threads drawing 500 IDs each must give 2000 different ones; a single ID drawn twice
    // would make the set smaller.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kLookers * kIdsPerLooker));
    for (Grammar *grammar : churn)
        delete grammar;
    manager.remove(stable);
}

TEST(GrammarManagerRead, FileIsReadOnceAndFoundAgain)
{
    TempFolder folder;
    const std::string path = folder.write("small.grammar", "<?xml version=\"1.0\"?>\n<gfmt version=\"1.24\">"
                                                           "<grammar name=\"Small\" uti=\"org.example.small\">"
                                                           "</grammar></gfmt>\n");
    Manager manager;
    TraceCapture trace;
    // Nothing is registered yet, so this look-up has to read the file.
    GRAMMAR *first = manager.byFileName(path);
    ASSERT_NE(first, nullptr);
    // Found again without reading: the file no longer holds a grammar.
    folder.write("small.grammar", "not a grammar");
    EXPECT_EQ(manager.byFileName(folder.path() + "/./small.grammar"), first);
    EXPECT_EQ(manager.byUti("org.example.small"), first);
    EXPECT_EQ(manager.count(), 1);
    // The look-up gave the test no reference of its own, so the removal is not followed by
    // GrammarDestroy.
    manager.remove(first);
}

// Threads asking at once for a file not yet read get one grammar, read once.
TEST(GrammarManagerThreads, ConcurrentFirstLookupsReadTheFileOnce)
{
    TempFolder folder;
    const std::string path = folder.write("shared.grammar", "<?xml version=\"1.0\"?>\n<gfmt version=\"1.24\">"
                                                            "<grammar name=\"Shared\"/></gfmt>\n");
    Manager manager;
    TraceCapture trace;
    constexpr int kThreads = 4;
    // Each thread writes its own slot, and the vector keeps its size while they run, so no lock is
    // needed.
    std::vector<GRAMMAR *> found(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            OwnedString name(path);
            GrammarManagerQueryGrammarByFileName(manager, name.get(), nullptr, &found[t]);
        });
    for (std::thread &thread : threads)
        thread.join();
    // Without this check the comparison below would also pass if all the look-ups had returned
    // null.
    ASSERT_NE(found[0], nullptr);
    for (GRAMMAR *grammar : found)
        EXPECT_EQ(grammar, found[0]);
    EXPECT_EQ(manager.count(), 1);
    manager.remove(found[0]);
}

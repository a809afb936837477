// The script library: the global group over a Scripts folder of the test's own, grammar
// groups over grammars read from files, the notices, and the shipped sample scripts run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "bytearray.h"
#include "results.h"
#include "scriptrunner.h"
#include "scripttest.h"
#include "shell/CollectionScriptCategory.h"
#include "shell/DiskScriptCategory.h"
#include "shell/GlobalScriptGroup.h"
#include "shell/GrammarScriptGroup.h"
#include "shell/ScriptManager.h"
#include "structure.h"

namespace {

// Fixture whose temporary folder plays the part of the user's Scripts folder. A test puts files
// there or makes scripts in memory with newScript(), then builds a group over the folder with
// group() and checks the tree of categories and scripts, the files on disk and the notices sent
// through services.hub. gtest builds a fresh fixture for each test, so file names and notice
// counts start from nothing. The folder is declared after services and is therefore removed first
// at teardown.
class ScriptLibrary : public testing::Test {
protected:
    QString folder() const { return m_folder.path(); }
    QString file(const QString &name) const { return m_folder.filePath(name); }
    // Each call makes a separate group over the same folder, so a test has to keep the one it got
    // to see the scripts it added.
    NodeRef<GlobalScriptGroup> group() const
    {
        return NodeRef<GlobalScriptGroup>::adopt(new GlobalScriptGroup(folder()));
    }
    // The script exists in memory alone and has no file name yet; addScript() gives it one. Its
    // setName() call already posts a rename notice, which matters to tests that count them.
    static NodeRef<Script> newScript(const QString &name, SCRIPT_TYPE type = SCRIPT_TYPE_GENERIC)
    {
        NodeRef<Script> script = NodeRef<Script>::adopt(new Script);
        script->setName(name);
        script->setType(type);
        script->setLanguage(SCRIPT_LANGUAGE_LUA);
        script->setSource(QStringLiteral("function init() end"));
        return script;
    }
    // Walks the two levels below a group, categories and then their scripts. The cast relies on a
    // category holding nothing but Script nodes. Only the last path component is kept, so files of
    // the same name in different folders show up as equal entries, in category order.
    static QStringList fileNames(GlobalScriptGroup *group)
    {
        QStringList names;
        for (ScriptTreeNode *category : group->children())
            for (ScriptTreeNode *node : category->children())
                names.append(QFileInfo(static_cast<Script *>(node)->fileName()).fileName());
        return names;
    }

    ScriptServices services;
    QTemporaryDir m_folder;
};

// Each file covers one rule of the scan: two plain files, one in a sub-folder, two with a near
// miss of the suffix, two links and one that cannot be parsed. Only the first three may be listed.
TEST_F(ScriptLibrary, ScanLoadsScriptFilesOfTheFolderAndItsSubFoldersInPathOrder)
{
    writeTestFile(file("b.script"), scriptFileText("B", "Generic", "Lua", "x = 1"));
    writeTestFile(file("sub/a.script"), scriptFileText("A", "File", "Python", "y = 2"));
    writeTestFile(file("a.script"), scriptFileText("First", "Generic", "Lua", "z = 3"));
    writeTestFile(file("c.script.bak"), scriptFileText("Backup", "Generic", "Lua", ""));
    writeTestFile(file("d.scripts"), scriptFileText("Other", "Generic", "Lua", ""));
    // The link targets lie in a second temporary folder, so a scan that followed either the file
    // link or the folder link would bring in a script called Linked.
    QTemporaryDir outside;
    writeTestFile(outside.filePath("linked.script"), scriptFileText("Linked", "Generic", "Lua", ""));
    QFile::link(outside.filePath("linked.script"), file("linked.script"));
    QFile::link(outside.path(), file("linkedfolder"));
    // The XML breaks off inside a tag. The scan has to pass over such a file and go on, and must
    // leave its bytes as they are, since they may be a user's damaged work.
    const QByteArray broken = "<script name=\"broken\"><source";
    writeTestFile(file("broken.script"), broken);

    NodeRef<GlobalScriptGroup> global = group();
    // In path order the files are a.script, b.script and sub/a.script. The first two are Generic
    // and the third is File, so the categories come out in that order and the second "a.script" is
    // the one from the sub-folder.
    EXPECT_EQ(fileNames(global.get()), (QStringList{"a.script", "b.script", "a.script"}));
    ASSERT_EQ(global->countOfChildren(), 2);
    EXPECT_EQ(global->objectInChildrenAtIndex(0)->name(), QStringLiteral("Generic"));
    EXPECT_EQ(global->objectInChildrenAtIndex(1)->name(), QStringLiteral("File"));
    EXPECT_EQ(global->objectInChildrenAtIndex(0)->children().first()->name(), QStringLiteral("First"));
    EXPECT_EQ(readBytes(file("broken.script")), broken);
    EXPECT_TRUE(global->scriptFolderScanned());
}

TEST_F(ScriptLibrary, NewScriptsGetFilesOfTheirOwnInsideTheFolder)
{
    NodeRef<GlobalScriptGroup> global = group();
    // The order of the rows counts, as each name is chosen against those handed out before it: the
    // second x becomes x-1, and the empty name becomes unnamed-1 because ".." already took
    // unnamed. Slashes turn into dashes and leading dots are dropped, so "../../etc/passwd" first
    // reads "..-..-etc-passwd" and ends as "-..-etc-passwd", a plain name that cannot lead out of
    // the folder.
    const struct { const char *name; const char *file; } kCases[] = {
        {"x", "x.script"},         {"x", "x-1.script"},    {"x", "x-2.script"},
        {"a/b", "a-b.script"},     {"..", "unnamed.script"}, {"../../etc/passwd", "-..-etc-passwd.script"},
        {".hidden", "hidden.script"}, {"", "unnamed-1.script"},
    };
    for (const auto &c : kCases) {
        // This reference ends with each pass of the loop, so the files written further down also
        // show that the group keeps the scripts alive itself.
        NodeRef<Script> script = newScript(QString::fromUtf8(c.name));
        global->addScript(script.get());
        // The name is settled by addScript() already, ahead of saveUnsavedScripts().
        EXPECT_EQ(script->fileName(), file(QString::fromLatin1(c.file))) << c.name;
    }
    global->saveUnsavedScripts();
    for (const auto &c : kCases)
        EXPECT_TRUE(QFile::exists(file(QString::fromLatin1(c.file)))) << c.file;
    // Eight rows must give exactly eight files: fewer would mean that two scripts share one, more
    // that a save left something behind.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), int(std::size(kCases)));
}

// Entries are matched by file name and not by script name: "two" takes the place of "one" because
// it carries the same path.
TEST_F(ScriptLibrary, AScriptWithAListedFileNameReplacesItsEntry)
{
    NodeRef<GlobalScriptGroup> global = group();
    NodeRef<Script> first = newScript(QStringLiteral("one"));
    global->addScript(first.get());
    NodeRef<Script> second = newScript(QStringLiteral("two"));
    second->setFileName(first->fileName());
    global->addScript(second.get());
    ASSERT_EQ(global->countOfChildren(), 1);
    const QList<ScriptTreeNode *> scripts = global->objectInChildrenAtIndex(0)->children();
    ASSERT_EQ(scripts.size(), 1);
    // Compares pointers, so a copy of the second script, or the first one with new contents, would
    // not pass.
    EXPECT_EQ(scripts.first(), second.get());
}

// Element and Generic scripts land in one category, named after the type that arrived first, here
// Element. Asking for either type has to find that category.
TEST_F(ScriptLibrary, GenericAndElementScriptsShareTheFirstCategory)
{
    NodeRef<GlobalScriptGroup> global = group();
    global->addScript(newScript(QStringLiteral("e"), SCRIPT_TYPE_ELEMENT).get());
    global->addScript(newScript(QStringLiteral("g"), SCRIPT_TYPE_GENERIC).get());
    global->addScript(newScript(QStringLiteral("s"), SCRIPT_TYPE_SELECTION).get());
    global->addScript(newScript(QStringLiteral("r"), SCRIPT_TYPE_PROCESS_RESULTS).get());
    ASSERT_EQ(global->countOfChildren(), 3);
    EXPECT_EQ(global->objectInChildrenAtIndex(0)->name(), QStringLiteral("Element"));
    EXPECT_EQ(global->objectInChildrenAtIndex(0)->countOfChildren(), 2);
    // Results was added after Selection and still stands before it, so categories do not follow
    // the order of arrival.
    EXPECT_EQ(global->objectInChildrenAtIndex(1)->name(), QStringLiteral("Results"));
    EXPECT_EQ(global->objectInChildrenAtIndex(2)->name(), QStringLiteral("Selection"));
    EXPECT_EQ(global->categoryForType(SCRIPT_TYPE_GENERIC), global->objectInChildrenAtIndex(0));
    // A type without scripts has no category, so callers must expect null here.
    EXPECT_EQ(global->categoryForType(SCRIPT_TYPE_FILE), nullptr);
}

TEST_F(ScriptLibrary, RemovingAGlobalScriptDeletesItsFile)
{
    NodeRef<GlobalScriptGroup> global = group();
    NodeRef<Script> script = newScript(QStringLiteral("gone"));
    global->addScript(script.get());
    // The file has to exist before the removal, or its absence afterwards would prove nothing.
    global->saveUnsavedScripts();
    ASSERT_TRUE(QFile::exists(script->fileName()));
    QSignalSpy removed(&services.hub, &AppNotifications::scriptRemoved);
    ScriptCategory *category = global->categoryForType(SCRIPT_TYPE_GENERIC);
    category->removeNode(script.get());
    // The script can still be asked for its path because the test holds a reference of its own;
    // the category has let go of it by now.
    EXPECT_FALSE(QFile::exists(script->fileName()));
    EXPECT_EQ(category->countOfChildren(), 0);
    EXPECT_EQ(removed.count(), 1);
}

TEST_F(ScriptLibrary, AFailingDeletionKeepsTheScriptAndTellsTheUser)
{
    NodeRef<GlobalScriptGroup> global = group();
    NodeRef<Script> script = newScript(QStringLiteral("kept"));
    global->addScript(script.get());
    global->saveUnsavedScripts();
    // fileRemover() hands out a reference to a function that all disk categories share, so the
    // real one is kept here and put back below.
    DiskScriptCategory::FileRemover saved = DiskScriptCategory::fileRemover();
    // Fails without touching the file and fills in the error text, which is how a remover reports
    // its reason.
    DiskScriptCategory::fileRemover() = [](const QString &, QString *error) {
        *error = QStringLiteral("Permission denied");
        return false;
    };
    QSignalSpy removed(&services.hub, &AppNotifications::scriptRemoved);
    ScriptCategory *category = global->categoryForType(SCRIPT_TYPE_GENERIC);
    category->removeNode(script.get());
    // Put back before the first check that can leave the test early; otherwise later tests would
    // run with the failing remover.
    DiskScriptCategory::fileRemover() = saved;
    EXPECT_TRUE(QFile::exists(script->fileName()));
    // The file is deleted first and the node dropped only if that worked. With the node gone and
    // the file still there, the script would come back at the next scan.
    EXPECT_EQ(category->countOfChildren(), 1);
    EXPECT_EQ(removed.count(), 0);
    // Exactly one notice, and it has to carry the remover's own error text.
    ASSERT_EQ(services.sink.notices.size(), 1);
    EXPECT_TRUE(services.sink.notices.first().contains(QStringLiteral("Permission denied")))
        << services.sink.notices.first().toStdString();
}

TEST_F(ScriptLibrary, WrittenFilesReadBackEqualKeepTheirModeAndParseWithPython)
{
    NodeRef<GlobalScriptGroup> global = group();
    // The name has a letter outside ASCII and the characters that XML treats as markup, so it
    // survives only if the writer both encodes and escapes it.
    NodeRef<Script> script = newScript(QStringLiteral("Zählung <&>"), SCRIPT_TYPE_DATA_TYPE);
    script->setSource(QStringLiteral("function parseByteRange() return ']]>' end"));
    script->setDescription(QStringLiteral("zwei\nZeilen"));
    global->addScript(script.get());
    // A script that was just added counts as changed until its first successful save.
    ASSERT_TRUE(script->isChanged());
    ASSERT_TRUE(script->saveToDisk());
    EXPECT_FALSE(script->isChanged());
    // 0640 differs from the 0644 that a usual umask of 022 gives a new file, so a save that
    // replaced the file without carrying the mode over would be noticed.
    ASSERT_EQ(chmod(QFile::encodeName(script->fileName()).constData(), 0640), 0);
    script->setSource(QStringLiteral("-- changed"));
    ASSERT_TRUE(script->saveToDisk());
    struct stat status = {};
    ASSERT_EQ(stat(QFile::encodeName(script->fileName()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    // A second object reads the file, so the comparisons below see what is on disk and not what
    // the first one remembers.
    NodeRef<Script> read = NodeRef<Script>::adopt(new Script);
    ASSERT_TRUE(read->loadFromFile(script->fileName()));
    EXPECT_EQ(read->name(), script->name());
    EXPECT_EQ(read->source(), script->source());
    EXPECT_EQ(read->description(), script->description());
    EXPECT_EQ(read->type(), SCRIPT_TYPE_DATA_TYPE);
    EXPECT_EQ(read->language(), SCRIPT_LANGUAGE_LUA);
    // Loading goes through the same fields as editing but must not leave the script marked as
    // changed, or it would be written back for no reason.
    EXPECT_FALSE(read->isChanged());

    // A parser that shares no code with the library reads the file too, so an error made alike in
    // writing and reading cannot hide. The test needs python3.11 on the search path.
    QProcess python;
    python.start(QStringLiteral("python3.11"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, xml.etree.ElementTree as E\n"
                                 "r = E.parse(sys.argv[1]).getroot()\n"
                                 "s = r.find('source')\n"
                                 "print(r.tag, r.get('type'), s.get('language'), r.get('name'))"),
                  script->fileName()});
    ASSERT_TRUE(python.waitForFinished());
    // One line in the order of the print call: root tag, type, language and name, the name with
    // its entities resolved. trimmed() takes off the newline that print adds.
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
              QStringLiteral("script DataType Lua Zählung <&>"));
}

// Makes the write fail part way by lowering the largest file size the process may write, then
// checks that the earlier file is untouched.
TEST_F(ScriptLibrary, AFailedSaveLeavesTheOldFileByteForByte)
{
    NodeRef<GlobalScriptGroup> global = group();
    NodeRef<Script> script = newScript(QStringLiteral("big"));
    global->addScript(script.get());
    ASSERT_TRUE(script->saveToDisk());
    // The copy is taken after the good save and serves as the reference for the comparison at the
    // end.
    const QString copy = m_folder.filePath(QStringLiteral("copy"));
    ASSERT_TRUE(QFile::copy(script->fileName(), copy));
    // 65536 characters, far above the limit of 4096 bytes set below, so the save cannot fit.
    script->setSource(QString(64 * 1024, QLatin1Char('x')));

    struct rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    small.rlim_cur = 4096;
    // Crossing the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead, and that is the path under test.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is only stored here and checked further down, because the limit holds for the
    // whole process, including any file that the test's own output goes to.
    const bool written = script->saveToDisk();
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, previous);

    EXPECT_FALSE(written);
    // The script must stay marked as changed, so that a later save tries again and the edit is not
    // lost.
    EXPECT_TRUE(script->isChanged());
    // cmp ends with 0 only when both files have the same bytes.
    EXPECT_EQ(QProcess::execute(QStringLiteral("cmp"), {copy, script->fileName()}), 0);
}

TEST_F(ScriptLibrary, NoticesOfAddedRemovedAndRenamedScripts)
{
    NodeRef<GlobalScriptGroup> global = group();
    QSignalSpy added(&services.hub, &AppNotifications::scriptAdded);
    QSignalSpy renamed(&services.hub, &AppNotifications::scriptNameChanged);
    NodeRef<Script> script = newScript(QStringLiteral("n")); // setName posts once
    EXPECT_EQ(renamed.count(), 1);
    global->addScript(script.get());
    EXPECT_EQ(added.count(), 1);
    // Renaming a listed script posts one notice, the same as for the unlisted one above: the count
    // goes from 1 to 2.
    script->setName(QStringLiteral("m"));
    EXPECT_EQ(renamed.count(), 2);
}

// An engine script has one Script wrapper at a time. Asking again for the same handle gives the
// same object while somebody holds it, and the wrapper goes once the last reference does.
TEST_F(ScriptLibrary, AWrapperBelongsToItsEngineScriptAndGoesWithIt)
{
    SCRIPT *handle = nullptr;
    ASSERT_EQ(ScriptCreate(&handle), 0);
    // A QPointer does not keep its object alive and turns null when the object is deleted, so it
    // can watch the wrapper past the inner block.
    QPointer<Script> watched;
    {
        NodeRef<Script> first = Script::scriptForHandle(handle);
        NodeRef<Script> again = Script::scriptForHandle(handle);
        EXPECT_EQ(first.get(), again.get());
        watched = first.get();
    }
    EXPECT_TRUE(watched.isNull()); // no holder but the engine: the pair is let go
    // Losing the wrapper does not use up the test's own hold on the engine script, which it still
    // has to give back.
    EXPECT_EQ(ScriptDestroy(handle), 0);
}

// A change callback that counts the grammar's change notices.
RC countChange(GRAMMAR *, GRAMMAR_CHANGE_DATA *, void *context)
{
    ++*static_cast<int *>(context);
    return 0;
}

TEST_F(ScriptLibrary, GrammarGroupsListCollectionsAndRemovingMarksTheGrammarChanged)
{
    // The File script stands between the two Generic ones, so the group has to gather by type: two
    // categories for three scripts, with g2 as the second entry of Generic.
    GrammarWithScripts grammar(QStringLiteral("Png"),
                               grammarScript(QStringLiteral("g1"), "Generic", 5) +
                                   grammarScript(QStringLiteral("f1"), "File", 6) +
                                   grammarScript(QStringLiteral("g2"), "Generic", 7));
    NodeRef<GrammarScriptGroup> group =
        NodeRef<GrammarScriptGroup>::adopt(new GrammarScriptGroup(grammar.grammar));
    EXPECT_EQ(group->name(), QStringLiteral("Png"));
    ASSERT_EQ(group->countOfChildren(), 2);
    ScriptTreeNode *generic = group->objectInChildrenAtIndex(0);
    EXPECT_EQ(generic->name(), QStringLiteral("Generic"));
    ASSERT_EQ(generic->countOfChildren(), 2);
    EXPECT_EQ(generic->objectInChildrenAtIndex(1)->name(), QStringLiteral("g2"));
    EXPECT_EQ(generic->objectInChildrenAtIndex(1)->parentNode(), generic);

    int changes = 0;
    // Registered after the group was built, so only notices from here on are counted.
    ASSERT_EQ(GrammarAddChangedCallback(grammar.grammar, countChange, &changes), 0);
    generic->removeNode(generic->objectInChildrenAtIndex(0));
    // Asks for at least one notice and not for an exact number, which is no part of the rule.
    EXPECT_GT(changes, 0);
    ASSERT_EQ(generic->countOfChildren(), 1);
    // With g1 gone, g2 moves up from index 1 to 0; positions in a category do not outlast a
    // removal.
    EXPECT_EQ(generic->objectInChildrenAtIndex(0)->name(), QStringLiteral("g2"));

    QSignalSpy added(&services.hub, &AppNotifications::scriptAdded);
    // The first script of a type the group did not have yet adds a third category to Generic and
    // File.
    NodeRef<Script> grammarScript = newScript(QStringLiteral("gr"), SCRIPT_TYPE_GRAMMAR);
    group->addScript(grammarScript.get());
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(group->countOfChildren(), 3);
    EXPECT_NE(group->categoryForType(SCRIPT_TYPE_GRAMMAR), nullptr);
    // Marks the present end of the trace, so the search below cannot hit a line that was written
    // earlier.
    TraceFileMark mark;
    group->addScript(newScript(QStringLiteral("el"), SCRIPT_TYPE_ELEMENT).get()); // refused (11)
    // Still 1: a refused script must not be announced as added.
    EXPECT_EQ(added.count(), 1);
    EXPECT_NE(mark.since().find("('11')"), std::string::npos) << mark.since();
    // The callback holds the address of changes, which goes out of scope before the grammar does,
    // so it has to be taken off first.
    EXPECT_EQ(GrammarRemoveChangedCallback(grammar.grammar, countChange, &changes), 0);
}

TEST_F(ScriptLibrary, GroupsFollowTheOpenGrammarsAndTheirNames)
{
    TestSettings settings;
    QuilvarDocumentController documents(*settings.settings);
    ScriptManager manager(&documents, folder());
    GrammarWithScripts first(QStringLiteral("First")), second(QStringLiteral("Second"));
    QSignalSpy changed(&manager, &ScriptManager::scriptGroupsChanged);
    // With no document open there is just the global group, which keeps index 0 throughout;
    // grammar groups follow it in the order their documents were added.
    EXPECT_EQ(manager.scriptGroups().size(), 1);
    auto *a = new ScriptHostDocument(GrammarDocumentTypeIdentifier, first.grammar);
    auto *b = new ScriptHostDocument(GrammarDocumentTypeIdentifier, second.grammar);
    documents.addDocument(a);
    documents.addDocument(b);
    QList<ScriptGroup *> groups = manager.scriptGroups();
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[1]->name(), QStringLiteral("First"));
    EXPECT_EQ(groups[2]->name(), QStringLiteral("Second"));
    EXPECT_EQ(manager.scriptGroupOfGrammar(second.grammar), groups[2]);
    // One signal for each document added.
    EXPECT_EQ(changed.count(), 2);

    EngineString name = EngineString::fromQString(QStringLiteral("Renamed"));
    ASSERT_EQ(GrammarSetName(first.grammar, name.handle()), 0);
    // The engine call above changes the name, and the notice is sent by hand here. Together they
    // may cause one further signal, 2 to 3.
    emit services.hub.grammarNameChanged(nullptr);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(manager.scriptGroups()[1]->name(), QStringLiteral("Renamed"));

    // The document is taken out of the controller before it is deleted, so the controller never
    // lists a dead one.
    documents.removeDocument(a);
    delete a;
    // The list is fetched anew because the earlier one still names the first grammar's group. The
    // second group has moved from index 2 to 1.
    groups = manager.scriptGroups();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[1]->name(), QStringLiteral("Second"));
    documents.removeDocument(b);
    delete b;
}

TEST_F(ScriptLibrary, AnInstalledFileJoinsTheLibraryOnTheMainThread)
{
    // Without a document controller the manager still serves the global group.
    ScriptManager manager(nullptr, folder());
    // If the folder were scanned only after the file was written, the scan itself would find it
    // and the test would pass without resourceInstalled() doing anything.
    manager.globalScriptGroup()->countOfChildren(); // scanned before the download lands
    const QString installed = writeTestFile(
        QDir(folder()).filePath(QStringLiteral("got.script")),
        scriptFileText(QStringLiteral("Downloaded"), "Selection", "Lua", "-- s"));
    // The join makes sure that the call has returned before the count below, so a count of 0 shows
    // that the other thread did not change the tree itself.
    std::thread([&manager, installed] { manager.resourceInstalled(installed); }).join();
    EXPECT_EQ(manager.globalScriptGroup()->countOfChildren(), 0); // queued to the main thread
    // Runs the call that was queued; until the main thread gets to its events, the new script is
    // not listed.
    QCoreApplication::processEvents();
    ScriptCategory *selection = manager.globalScriptGroup()->categoryForType(SCRIPT_TYPE_SELECTION);
    ASSERT_NE(selection, nullptr);
    ASSERT_EQ(selection->countOfChildren(), 1);
    EXPECT_EQ(selection->objectInChildrenAtIndex(0)->name(), QStringLiteral("Downloaded"));
}

// A sample's file name is the type, the word Script, the language and ".script". A number that is
// no known language, such as 9, ends in "unknown" just as the unknown language does.
TEST(ScriptSamples, FileNamesOfTypesAndLanguages)
{
    EXPECT_EQ(ScriptManager::defaultScriptFileName(SCRIPT_LANGUAGE_UNKNOWN, SCRIPT_TYPE_GENERIC),
              QStringLiteral("GenericScriptunknown.script"));
    EXPECT_EQ(ScriptManager::defaultScriptFileName(SCRIPT_LANGUAGE_PYTHON, SCRIPT_TYPE_DATA_TYPE),
              QStringLiteral("DataTypeScriptPython.script"));
    EXPECT_EQ(ScriptManager::defaultScriptFileName(9, SCRIPT_TYPE_PROCESS_RESULTS),
              QStringLiteral("ProcessResultsScriptunknown.script"));
    TraceFileMark mark;
    // A sample that cannot be found does not give null: the caller gets a script of the wanted
    // type with an empty source, and the trace names the file that was looked for.
    NodeRef<Script> missing =
        ScriptManager::defaultScriptForLanguage(SCRIPT_LANGUAGE_UNKNOWN, SCRIPT_TYPE_GENERIC);
    EXPECT_EQ(missing->source(), QString());
    EXPECT_EQ(missing->type(), SCRIPT_TYPE_GENERIC);
    EXPECT_NE(mark.since().find("GenericScriptunknown.script"), std::string::npos);
}

// Every shipped sample, loaded and run through its entry on small inputs; what it prints
// reaches the log.
class ScriptSampleRuns : public testing::TestWithParam<std::tuple<SCRIPT_TYPE, SCRIPT_LANGUAGE>> {
protected:
    // Joins the log source to the log and the log to the recorder, so what a script prints through
    // source ends up in recorder.messages. A failing ASSERT leaves SetUp early, yet gtest still
    // calls TearDown, hence the null defaults of the handles.
    void SetUp() override
    {
        ASSERT_EQ(LogCreate(&log), 0);
        ASSERT_EQ(LogSetSeverityMask(log, LOG_MASK_ALL | LOG_MASK_SEVERITIES), 0);
        ASSERT_EQ(LogSrcCreate(&source), 0);
        ASSERT_EQ(LogAttachSrc(log, source), 0);
        ASSERT_EQ(LogAttachDest(log, recorder.destination), 0);
        // Eight bytes. From index 4 on they are 1, 0, 0, 0, which gives the selection case its sum
        // of 1, and the file case reports the total of 8.
        const BYTE bytes[] = {0x89, 'P', 'N', 'G', 1, 0, 0, 0};
        ASSERT_EQ(ByteArrayCreate(&array), 0);
        ASSERT_EQ(ByteArrayInsertBytes(array, 0, bytes, sizeof bytes), 0);
        ASSERT_EQ(ByteViewCreate(&view, array), 0);
        ASSERT_EQ(ResultsCreate(&results), 0);
    }
    // Takes things down in reverse, so the view goes before the array it looks at and the source
    // before the log. The recorder is a member and outlives both.
    void TearDown() override
    {
        EXPECT_EQ(ResultsDestroy(results), 0);
        EXPECT_EQ(ByteViewDestroy(view), 0);
        EXPECT_EQ(ByteArrayDestroy(array), 0);
        EXPECT_EQ(LogSrcDestroy(source), 0);
        EXPECT_EQ(LogDestroy(log), 0);
    }
    // Looks at each message by itself, so a text that is spread over two messages is not found.
    bool printed(const QString &text) const
    {
        for (const auto &m : recorder.messages)
            if (QString::fromStdString(m.text).contains(text))
                return true;
        return false;
    }
    std::string messages() const
    {
        std::string all;
        for (const auto &m : recorder.messages)
            all += m.text + "\n";
        return all;
    }

    RecordingDestination recorder;
    LOG *log = nullptr;
    LOGSRC *source = nullptr;
    BYTEARRAY *array = nullptr;
    BYTEVIEW *view = nullptr;
    RESULTS *results = nullptr;
};

TEST_P(ScriptSampleRuns, LoadsAndItsEntryRuns)
{
    const auto [type, language] = GetParam();
    NodeRef<Script> sample = ScriptManager::defaultScriptForLanguage(language, type);
    ASSERT_FALSE(sample->source().isEmpty());
    EXPECT_EQ(sample->type(), type);
    EXPECT_EQ(sample->language(), language);
    EXPECT_FALSE(sample->description().isEmpty());
    // This grammar has no scripts, but it must have a structure with at least one element, since
    // both are fetched by index 0 below.
    GrammarWithScripts grammar(QStringLiteral("Sample"));
    HSTRUCTURE structure = nullptr;
    ASSERT_EQ(GrammarQueryNodeByIndex(grammar.grammar, 0, &structure), 0);
    STRUCTURE_ELEMENT *element = nullptr;
    ASSERT_EQ(StructureQueryElementByIndex(structure, 0, &element), 0);

    // Element scripts go through an engine of their own and not through a runner. The test sets
    // the two variables that the sample reads: offset 2 and 6 bytes left, together the 8 of the
    // test data. The early return skips the runner part.
    if (type == SCRIPT_TYPE_ELEMENT) {
        SCRIPTENGINE *engine = nullptr;
        ASSERT_EQ(ScriptEngineCreateWithScript(&engine, SCRIPT_ENGINE_ENVIRONMENT_APPLICATION,
                                               nullptr, sample->handle(), source, nullptr), 0);
        ASSERT_EQ(ScriptEngineSetInt64Simple(engine, nullptr, "currentOffset", 2), 0);
        ASSERT_EQ(ScriptEngineSetInt64Simple(engine, nullptr, "remainingSize", 6), 0);
        EXPECT_EQ(ScriptEngineEvaluate(engine), 0);
        EXPECT_EQ(ScriptEngineDestroy(engine), 0);
        EXPECT_TRUE(printed(QStringLiteral("Script element at byte 2, 6 bytes left"))) << messages();
        return;
    }
    SCRIPT_RUNNER *runner = nullptr;
    ASSERT_EQ(ScriptRunnerCreate(&runner, sample->handle(), source, nullptr), 0) << messages();
    QString expected;
    switch (type) {
    // No process call here: making and destroying the runner is all it takes for a generic sample
    // to print its greeting.
    case SCRIPT_TYPE_GENERIC:
        expected = QStringLiteral("Hello from a generic");
        break;
    case SCRIPT_TYPE_GRAMMAR:
        EXPECT_EQ(ScriptRunnerProcessOnGrammar(runner, grammar.grammar), 0);
        expected = QStringLiteral("Grammar Sample has 1 structures");
        break;
    case SCRIPT_TYPE_FILE:
        EXPECT_EQ(ScriptRunnerProcessOnByteArray(runner, array), 0);
        expected = QStringLiteral("The file holds 8 bytes");
        break;
    case SCRIPT_TYPE_PROCESS_RESULTS: {
        EngineString name = EngineString::fromQString(QStringLiteral("header"));
        RESULT *result = nullptr;
        // The start of 16 is in bits, so the script has to report 16 / 8 = byte 2.
        ASSERT_EQ(ResultsAddStructureStart(results, view, structure, 16, 0, name.handle(), false,
                                           &result), 0);
        EXPECT_EQ(ScriptRunnerProcessResult(runner, result), 0);
        expected = QStringLiteral("at byte 2");
        break;
    }
    case SCRIPT_TYPE_DATA_TYPE: {
        // A custom element is read inside its structure: the script adds its result there.
        ASSERT_EQ(ResultsAddStructureStart(results, view, structure, 0, 0, nullptr, false, nullptr), 0);
        // Start and length in bits again: 8 and 8 stand for the single byte at index 1.
        const BYTEARRAYRANGE bits = {8, 8};
        // Starts as true so that the false expected below can only come from the call; back starts
        // as false for the same reason. This case leaves expected empty, as it is judged by these
        // flags and not by printed text.
        bool inBits = true;
        EXPECT_EQ(ScriptRunnerProcessDataType(runner, element, &bits, view, results, &inBits), 0)
            << messages();
        EXPECT_FALSE(inBits);
        bool back = false;
        EXPECT_EQ(ScriptRunnerQueryDataTypeBackTranslationImplemented(runner, &back), 0);
        EXPECT_TRUE(back);
        break;
    }
    case SCRIPT_TYPE_SELECTION: {
        // Counted in bytes, unlike the range above: start 4, length 4, so the bytes 1, 0, 0, 0 are
        // summed to 1.
        const BYTEARRAYRANGE range = {4, 4};
        EXPECT_EQ(ScriptRunnerProcessSelection(runner, view, array, &range), 0);
        expected = QStringLiteral("Sum of the 4 selected bytes: 1");
        break;
    }
    default:
        break;
    }
    EXPECT_EQ(ScriptRunnerDestroy(runner), 0);
    // Checked after the runner is gone, so output from any stage of its life counts.
    if (!expected.isEmpty()) {
        EXPECT_TRUE(printed(expected)) << messages();
    }
}

// Seven types by two languages make 14 runs. gtest needs unique names of letters, digits and
// underscores, so each is put together from the type's name and the language's.
INSTANTIATE_TEST_SUITE_P(
    Shipped, ScriptSampleRuns,
    testing::Combine(testing::Values(SCRIPT_TYPE_GENERIC, SCRIPT_TYPE_GRAMMAR, SCRIPT_TYPE_FILE,
                                     SCRIPT_TYPE_PROCESS_RESULTS, SCRIPT_TYPE_ELEMENT,
                                     SCRIPT_TYPE_DATA_TYPE, SCRIPT_TYPE_SELECTION),
                     testing::Values(SCRIPT_LANGUAGE_LUA, SCRIPT_LANGUAGE_PYTHON)),
    [](const auto &info) {
        return std::string(GetScriptTypeName(std::get<0>(info.param))) +
               GetScriptEngineTypeName(std::get<1>(info.param));
    });

// This sample is only loaded and not run; its language is not among those of the runs above.
TEST(ScriptSamples, TheBinaryTemplateSampleIsAnElementTemplate)
{
    NodeRef<Script> sample = ScriptManager::defaultScriptForLanguage(
        SCRIPT_LANGUAGE_BINARY_TEMPLATE, SCRIPT_TYPE_ELEMENT);
    EXPECT_EQ(sample->type(), SCRIPT_TYPE_ELEMENT);
    EXPECT_EQ(sample->language(), SCRIPT_LANGUAGE_BINARY_TEMPLATE);
    EXPECT_TRUE(sample->source().contains(QStringLiteral("struct HEADER")));
}

} // namespace

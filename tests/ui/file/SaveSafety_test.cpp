// Saves as the user makes them: a read-only file is replaced only after the user says so;
// a file another program grew, rewrote, replaced or cut short since it was opened is said to
// have changed and kept;
// the results export keeps what the old file had; the results export and the saved selection
// leave the old file whole, and no temporary file, when the save stops half-way.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "file/SelectionSaver.h"
#include "filesizelimit.h"
#include "file/documenttest.h"
#include "file/parsetest.h"
#include "file/programwindow.h"
#include "shell/DorvaneDocument.h"
#include "waituntil.h"

namespace {

using Answer = DorvaneDocument::ReadOnlyAnswer;

bool sameBytes(const std::string &path, const std::string &bytes)
{
    TempFolder expected;
    return QProcess::execute(QStringLiteral("cmp"),
                             {QString::fromStdString(path),
                              QString::fromStdString(expected.write("expected", bytes))}) == 0;
}

int modeOf(const std::string &path)
{
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

QStringList entries(const std::string &folder)
{
    return QDir(QString::fromStdString(folder))
        .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The document's questions answered by the test, and settings of its own without backups.
struct Answers {
    Answers() : saved(DorvaneDocument::prompts()), previous(Settings::shared())
    {
        Settings::setShared(settings.settings.get());
        Settings::shared()->setValue(QStringLiteral("createBackupFiles"), -1);
        auto &p = DorvaneDocument::prompts();
        p.askOverwriteReadOnly = [this](DorvaneDocument &, const QString &path) {
            asked << path;
            return answer;
        };
        p.chooseSavePath = [this](DorvaneDocument &) { return savePath; };
        p.showError = [this](DorvaneDocument &, const QString &text) { errors << text; };
    }
    ~Answers()
    {
        DorvaneDocument::prompts() = saved;
        Settings::setShared(previous);
    }
    DorvaneDocument::Prompts saved;
    TestSettings settings;
    Settings *previous;
    Answer answer = Answer::Cancel;
    QString savePath;
    QStringList asked, errors;
};

struct ReadOnlyCase {
    const char *name;
    Answer answer;
    bool saved;
    const char *lockedAfter, *copyAfter; // bytes; null: no such file
};

const std::string kOld = "old bytes";
const std::string kNew = "NEW old bytes";

const ReadOnlyCase kReadOnlyCases[] = {
    {"cancel", Answer::Cancel, false, "old bytes", nullptr},
    {"overwrite", Answer::Overwrite, true, "NEW old bytes", nullptr},
    {"save_as", Answer::SaveAs, true, "old bytes", "NEW old bytes"},
};

class ReadOnlySave : public testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlySave, AsksBeforeReplacingTheFile)
{
    const ReadOnlyCase &c = GetParam();
    TempFolder folder;
    Answers answers;
    answers.answer = c.answer;
    answers.savePath = QString::fromStdString(folder.file("copy.bin"));
    const std::string locked = folder.write("locked.bin", kOld);
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    auto document = openDocumentWindow(locked);
    BYTEARRAY *array = document->byteArray();
    const BYTEARRAYRANGE at = {0, 0};
    ASSERT_EQ(ByteArrayStartEditing(array, BYTEARRAY_CHANGE_INSERT, &at), 0);
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, reinterpret_cast<const BYTE *>("NEW "), 4), 0);
    ASSERT_EQ(ByteArrayEndEditing(array), 0);

    EXPECT_EQ(document->save(), c.saved);

    EXPECT_EQ(answers.asked, QStringList{QString::fromStdString(locked)});
    EXPECT_TRUE(sameBytes(locked, c.lockedAfter));
    EXPECT_EQ(modeOf(locked), 0444);
    const std::string copy = folder.file("copy.bin");
    EXPECT_EQ(QFileInfo::exists(QString::fromStdString(copy)), c.copyAfter != nullptr);
    if (c.copyAfter)
        EXPECT_TRUE(sameBytes(copy, c.copyAfter));
    EXPECT_EQ(document->isModified(), !c.saved);
    EXPECT_TRUE(answers.errors.isEmpty()) << answers.errors.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(SaveSafety, ReadOnlySave, testing::ValuesIn(kReadOnlyCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A document whose writer leaves the file to another owner, as a save by a user who may not
// give the new file the old one's owner does.
class OwnerChangingDocument : public DorvaneDocument {
public:
    explicit OwnerChangingDocument(uid_t uid) : DorvaneDocument(QStringLiteral("public.data")), m_uid(uid) {}

protected:
    RC writeToFile(const QString &path) override
    {
        std::ofstream(path.toStdString()) << kNew;
        return ::chown(QFile::encodeName(path).constData(), m_uid, gid_t(-1)) == 0 ? 0 : RC_FILE_OWNER;
    }

private:
    uid_t m_uid;
};

TEST(SaveSafety, AnOwnerThatCouldNotBeKeptIsSaid)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the file to another owner";
    TempFolder folder;
    Answers answers;
    const std::string path = folder.write("theirs.bin", kOld);
    OwnerChangingDocument document(65534);
    EXPECT_TRUE(document.saveToPath(QString::fromStdString(path)));
    EXPECT_EQ(answers.errors,
              QStringList{"The document \"theirs.bin\" was saved, but its owner or group could "
                          "not be kept."});
    OwnerChangingDocument keeping(0);
    answers.errors.clear();
    EXPECT_TRUE(keeping.saveToPath(QString::fromStdString(folder.write("ours.bin", kOld))));
    EXPECT_TRUE(answers.errors.isEmpty());
}

// ---- saves stopped half-way ---------------------------------------------------------------

// A parse of records over a file some 80 KiB long, its results ready to export.
struct ParsedRecords {
    TempFolder folder;
    ParseHost host{folder.write("records.bin", recordBytes(20000))};
    GrammarFile grammar{folder, kRecordsGrammar};
    ParsedRecords()
    {
        host.controller->switchToGrammar(grammar.get(), true);
        EXPECT_TRUE(host.waitForRun());
    }
};

// The parse is made once for the suites that need it.
class WithParsedRecords : public testing::Test {
public:
    static void SetUpTestSuite() { records = std::make_unique<ParsedRecords>(); }
    static void TearDownTestSuite() { records.reset(); }
    static inline std::unique_ptr<ParsedRecords> records;
};

ParsedRecords &parsed()
{
    return *WithParsedRecords::records;
}

// How each kind of save writes path; true when it said it succeeded.
struct SaveKind {
    const char *name;
    std::function<bool(const std::string &path)> save;
};

bool exportResults(const std::string &path)
{
    QString reason;
    return parsed().host.controller->exportResults(QString::fromStdString(path), 1, &reason);
}

bool saveSelection(const std::string &path)
{
    SelectionSaver saver;
    QSignalSpy finished(&saver, &SelectionSaver::finished);
    BYTEARRAYLENGTH length = 0;
    ByteArrayQueryLength(parsed().host.array.get(), &length);
    EXPECT_TRUE(saver.start(parsed().host.array.get(), {BYTEARRAYRANGE{0, length}},
                            QString::fromStdString(path)));
    EXPECT_TRUE(finished.wait(60000));
    return !finished.isEmpty() && finished.at(0).at(0).toInt() == 0;
}

const SaveKind kKinds[] = {
    {"results_export", exportResults},
    {"save_selection", saveSelection},
};

struct Fault {
    const char *name;
    // Makes the old file in a folder of the case's and stops the save; false when it cannot
    // (why says why).
    std::function<bool(const SaveKind &, std::string *folder, std::string *file, std::string *why)>
        run;
};

const Fault kFaults[] = {
    {"file_size_limit",
     [](const SaveKind &kind, std::string *folder, std::string *file, std::string *) {
         *file = *folder + "/old.txt";
         std::ofstream(*file) << kOld;
         EXPECT_FALSE(withFileSizeLimit(3 * 4096, [&] { return kind.save(*file); }));
         return true;
     }},
    {"full_disk",
     [](const SaveKind &kind, std::string *, std::string *file, std::string *why) {
         SmallDisk disk;
         if (!disk.why.empty()) {
             *why = disk.why;
             return false;
         }
         const std::string old = disk.folder.path() + "/old.txt";
         std::ofstream(old) << kOld;
         EXPECT_FALSE(kind.save(old));
         EXPECT_TRUE(sameBytes(old, kOld));
         EXPECT_EQ(entries(disk.folder.path()), QStringList{"old.txt"});
         *file = std::string(); // checked here, before the disk goes
         return true;
     }},
    {"name_too_long",
     [](const SaveKind &kind, std::string *folder, std::string *file, std::string *) {
         *file = *folder + "/" + std::string(250, 'n');
         std::ofstream(*file) << kOld;
         EXPECT_FALSE(kind.save(*file));
         return true;
     }},
};

class SaveStopped : public WithParsedRecords,
                    public testing::WithParamInterface<std::tuple<SaveKind, Fault>> {};

TEST_P(SaveStopped, KeepsEveryByteOfTheOldFileAndLeavesNoTemporary)
{
    const auto &[kind, fault] = GetParam();
    ASSERT_EQ(parsed().host.controller->grammarState(), ParseController::ResultsShown);
    TempFolder temporary;
    std::string folder = temporary.path(), file, why;
    if (!fault.run(kind, &folder, &file, &why))
        GTEST_SKIP() << why;
    if (file.empty())
        return;
    EXPECT_TRUE(sameBytes(file, kOld));
    EXPECT_EQ(entries(folder), QStringList{QFileInfo(QString::fromStdString(file)).fileName()});
}

INSTANTIATE_TEST_SUITE_P(SaveSafety, SaveStopped,
                         testing::Combine(testing::ValuesIn(kKinds), testing::ValuesIn(kFaults)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// The export replaces the old file as every save does: its mode kept, a link followed.
class ResultsExport : public WithParsedRecords {};

TEST_F(ResultsExport, KeepsTheModeAndFollowsALink)
{
    ASSERT_EQ(parsed().host.controller->grammarState(), ParseController::ResultsShown);
    TempFolder folder;
    const std::string real = folder.write("real.txt", kOld);
    ASSERT_EQ(chmod(real.c_str(), 0600), 0);
    const std::string link = folder.file("link.txt");
    ASSERT_EQ(symlink("real.txt", link.c_str()), 0);
    ASSERT_TRUE(exportResults(link));
    EXPECT_EQ(modeOf(real), 0600);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(link)).isSymLink());
    EXPECT_FALSE(sameBytes(real, kOld));
    EXPECT_NE(readFile(real).find("Record"), std::string::npos);
    EXPECT_EQ(entries(folder.path()), (QStringList{"link.txt", "real.txt"}));
}

// ---- a file cut short since it was opened ------------------------------------------------

// The errors the document shows, taken by the test; the earlier prompt comes back after it.
struct ShownErrors {
    ShownErrors() : saved(DorvaneDocument::prompts().showError)
    {
        DorvaneDocument::prompts().showError = [this](DorvaneDocument &, const QString &text) {
            errors << text;
        };
    }
    ~ShownErrors() { DorvaneDocument::prompts().showError = saved; }
    std::function<void(DorvaneDocument &, const QString &)> saved;
    QStringList errors;
};

// What another program does to the file between the open and the save, as a shell command
// over the file's path ($0), and the bytes it leaves there.
struct OtherProgramCase {
    const char *name;
    const char *command;
    std::string left;
    const char *reason; // after "The file changed on disk", filled with the path
};

const size_t kOpened = 16384;
const char kShorter[] = ": it is shorter than when it was opened. '%1' was kept as it is.";
const char kChanged[] = " since it was opened. '%1' was kept as it is.";

const OtherProgramCase kOtherPrograms[] = {
    {"grown", "head -c 5000 /dev/zero | tr '\\0' g >> \"$0\"",
     std::string(kOpened, 'a') + std::string(5000, 'g'), kChanged},
    {"rewritten_in_place",
     "head -c 16384 /dev/zero | tr '\\0' r | dd of=\"$0\" conv=notrunc status=none",
     std::string(kOpened, 'r'), kChanged},
    {"replaced", "head -c 16384 /dev/zero | tr '\\0' p > \"$0.new\" && mv \"$0.new\" \"$0\"",
     std::string(kOpened, 'p'), kChanged},
    {"cut_short", "truncate -s 100 \"$0\"", std::string(100, 'a'), kShorter},
};

class ChangedOnDiskSave : public ProgramWindowTest,
                          public testing::WithParamInterface<OtherProgramCase> {};

// A byte typed in the window of a file that another program then changes: Ctrl+S says that
// the file changed on disk and keeps it as that program left it, with no temporary file beside
// it, and the edit stays unsaved.
TEST_P(ChangedOnDiskSave, SaysSoAndKeepsTheFile)
{
    const OtherProgramCase &c = GetParam();
    ShownErrors shown;
    ReferenceDocument *document = open(std::string(kOpened, 'a'), "data.bin");
    ASSERT_NE(document, nullptr);
    QTest::keyClicks(document->hexView(), QStringLiteral("42"));
    ASSERT_TRUE(document->isModified());
    const QString path = QString::fromStdString(folder.file("data.bin"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sh"),
                                {QStringLiteral("-c"), QString::fromLatin1(c.command), path}),
              0);
    QTest::keyClick(document->hexView(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !shown.errors.isEmpty(); })) << "the save says nothing";
    EXPECT_EQ(shown.errors.join(u'\n').toStdString(),
              (QStringLiteral("Document couldn't be written\n\nThe file changed on disk") +
               QString::fromLatin1(c.reason).arg(path))
                  .toStdString());
    EXPECT_TRUE(sameBytes(path.toStdString(), c.left));
    EXPECT_EQ(entries(folder.path()), QStringList{"data.bin"});
    EXPECT_TRUE(document->isModified());
    EXPECT_TRUE(document->window()->isWindowModified());
    saveScreenshot(document->window(),
                   QStringLiteral("save-of-a-changed-file-%1").arg(QString::fromLatin1(c.name)));
    close(document);
}

INSTANTIATE_TEST_SUITE_P(SaveSafety, ChangedOnDiskSave, testing::ValuesIn(kOtherPrograms),
                         [](const auto &info) { return std::string(info.param.name); });

class OwnSave : public ProgramWindowTest {};

// The program's own save is no change on disk: an edit after it saves with Ctrl+S again.
TEST_F(OwnSave, IsNotTakenForAChangeOnDisk)
{
    ShownErrors shown;
    ReferenceDocument *document = open(std::string(kOpened, 'a'), "data.bin");
    ASSERT_NE(document, nullptr);
    const std::string path = folder.file("data.bin");
    for (const QString &typed : {QStringLiteral("42"), QStringLiteral("43")}) {
        QTest::keyClicks(document->hexView(), typed);
        ASSERT_TRUE(document->isModified());
        QTest::keyClick(document->hexView(), Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return !document->isModified(); }))
            << shown.errors.join(u'\n').toStdString();
    }
    EXPECT_TRUE(sameBytes(path, "BC" + std::string(kOpened - 2, 'a')));
    EXPECT_TRUE(shown.errors.isEmpty()) << shown.errors.join(u'\n').toStdString();
    close(document);
}

} // namespace

// The grammar document on the shared grammar library: its grammars are registered with the
// library's engine manager while the document is open (parses and look-ups find them there),
// and saves into the grammar folder reach the installed-grammars menu once, without the
// notice of an installed grammar.
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "grammar/GrammarDocument.h"
#include "librarytest.h"
#include "shell/AppFolders.h"
#include "shell/EngineString.h"

namespace {

class GrammarDocumentLibrary : public LibraryTest {
protected:
    QStringList installedTitles() const { return titles(manager->installedGrammarsMenuItem()->menu()); }
    // The file name of every grammar the engine manager holds.
    bool registered(GRAMMAR *grammar) const { return manager->grammars().contains(grammar); }

    std::unique_ptr<GrammarManager> manager = scannedManager();
    QTemporaryDir elsewhere;
};

// Save errors are answered with the text kept while it lives.
struct RecordedErrors {
    std::function<void(DorvaneDocument &, const QString &)> saved = DorvaneDocument::prompts().showError;
    QStringList texts;
    RecordedErrors()
    {
        DorvaneDocument::prompts().showError = [this](DorvaneDocument &, const QString &text) {
            texts.append(text);
        };
    }
    ~RecordedErrors() { DorvaneDocument::prompts().showError = saved; }
};

TEST_F(GrammarDocumentLibrary, OpenGrammarsAreTheLibrarysUntilTheDocumentCloses)
{
    const QString path = elsewhere.filePath("mine.grammar");
    writeGrammar(path, "Mine", "org.example.mine", "mine");
    auto document = std::make_unique<GrammarDocument>();
    ASSERT_EQ(document->readFromPath(path), 0);
    GRAMMAR *opened = document->grammar();
    EXPECT_TRUE(registered(opened));
    // A grammar reference to the file, or a look-up by type, finds the open grammar: no
    // second copy is read.
    EXPECT_EQ(manager->grammarForFile(QFileInfo(path).canonicalFilePath()), opened);
    const EngineString uti = EngineString::fromQString("org.example.mine");
    GRAMMAR *found = nullptr;
    ASSERT_EQ(GrammarManagerQueryGrammarByUTI(manager->hGrammarManager(), uti.handle(), &found), 0);
    EXPECT_EQ(found, opened);
    // Opening a file in another folder lists nothing.
    EXPECT_TRUE(installedTitles().isEmpty());
    document.reset();
    EXPECT_FALSE(registered(opened));
    found = nullptr;
    ASSERT_EQ(GrammarManagerQueryGrammarByUTI(manager->hGrammarManager(), uti.handle(), &found), 0);
    EXPECT_EQ(found, nullptr);
}

TEST_F(GrammarDocumentLibrary, ADocumentOutlivingTheLibraryClosesCleanly)
{
    auto document = std::make_unique<GrammarDocument>();
    document->setFileExtension("png");
    manager.reset();
    EXPECT_EQ(GrammarManager::sharedGrammarManager(), nullptr);
    EXPECT_TRUE(document->saveToPath(elsewhere.filePath("late.grammar")));
    document.reset(); // withdraws its grammar from the engine manager it still holds
}

TEST_F(GrammarDocumentLibrary, SavesIntoTheGrammarFolderAreListedOnceWithoutInstalledNotice)
{
    QSignalSpy installed(&notifications, &AppNotifications::grammarInstalled);
    QSignalSpy changed(&notifications, &AppNotifications::installedGrammarsChanged);
    GrammarDocument document;
    document.setFileExtension("png");
    const QString target = grammarFolder() + "/new.grammar";
    ASSERT_TRUE(document.saveToPath(target));
    EXPECT_EQ(installedTitles(), QStringList{"PNG grammar"});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(manager->installedGrammarForUTI("public.png", "").toLocalFile(),
              QFileInfo(target).canonicalFilePath());
    EXPECT_FALSE(document.canInstall()); // already in the grammar folder

    // Saved again under another name: the entry stays as it was until the next scan.
    const EngineString renamed = EngineString::fromQString("Renamed PNG");
    ASSERT_EQ(GrammarSetName(document.grammar(), renamed.handle()), 0);
    ASSERT_TRUE(document.saveToPath(target));
    EXPECT_EQ(installedTitles(), QStringList{"PNG grammar"});
    manager->fillInstalledGrammarMenu();
    manager->waitForScan();
    QCoreApplication::processEvents();
    EXPECT_EQ(installedTitles(), QStringList{"Renamed PNG"});

    // A save anywhere else leaves the list alone.
    const int before = changed.count();
    ASSERT_TRUE(document.saveToPath(elsewhere.filePath("copy.grammar")));
    EXPECT_EQ(changed.count(), before);
    EXPECT_EQ(installedTitles(), QStringList{"Renamed PNG"});
    EXPECT_EQ(installed.count(), 0);
}

TEST_F(GrammarDocumentLibrary, InstallMovesTheFileIntoTheGrammarFolderAndListsIt)
{
    const QString path = elsewhere.filePath("bmp.grammar");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILVAR_TEST_DATA "/grammars/bmp.grammar"), path));
    GrammarDocument document;
    ASSERT_EQ(document.readFromPath(path), 0);
    EXPECT_TRUE(document.canInstall());
    ASSERT_TRUE(document.install());
    const QString installed = grammarFolder() + "/bmp.grammar";
    EXPECT_EQ(document.filePath(), installed);
    EXPECT_FALSE(QFile::exists(path));
    QProcess xmllint;
    xmllint.start("xmllint", {"--noout", "--schema", AppFolders::shareFolder() + "/grammar.xsd", installed});
    ASSERT_TRUE(xmllint.waitForFinished(60000));
    EXPECT_EQ(xmllint.exitCode(), 0) << xmllint.readAllStandardError().toStdString();
    EXPECT_EQ(installedTitles(), QStringList{"BMP"});
    EXPECT_FALSE(document.canInstall());
}

TEST_F(GrammarDocumentLibrary, FailedInstallsKeepTheFileWhereItWas)
{
    const struct {
        const char *name;
        bool folderIsAFile;
        QString error;
    } cases[] = {
        {"unwritable_name", false, QString()},
        {"plain_file_in_place_of_the_folder", true,
         "Error creating grammar folder '" + ResourceInstaller::grammarFolder() + "'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = elsewhere.filePath("gif.grammar");
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUILVAR_TEST_DATA "/grammars/gif.grammar"), path));
        GrammarDocument document;
        ASSERT_EQ(document.readFromPath(path), 0);
        if (c.folderIsAFile) {
            ASSERT_TRUE(QDir(grammarFolder()).removeRecursively());
            writeFile(grammarFolder(), "not a folder");
        } else {
            document.grammarArray()->objectAtIndex(0)->setName(QString(QChar(1))); // cannot be written
        }
        RecordedErrors errors;
        EXPECT_FALSE(document.install());
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_EQ(document.filePath(), path);
        if (!c.error.isEmpty())
            EXPECT_EQ(errors.texts, QStringList{c.error});
        EXPECT_TRUE(installedTitles().isEmpty());
        if (c.folderIsAFile)
            QFile::remove(grammarFolder());
    }
}

} // namespace

// The catalogue shipped in the share folder, read when no catalogue address is set: its formats
// fill File > Online Grammars, an item installs its grammar by copying it from the share folder
// into the grammar folder (with the notices of a download), and a fresh user opening a PNG is
// asked to download the grammar and then to apply it, and sees the fields Python wrote.
#include <QProcess>
#include <QSignalSpy>

#include "grammar/GrammarSuggester.h"
#include "librarytest.h"
#include "shell/MainMenu.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/Settings.h"
#include "suggestionhost.h"
#include "waituntil.h"

namespace
{

// Follows a shipped grammar from the catalogue menu to a parsed document. A manager reads the
// catalogue, its PNG item or a suggested download copies the file into the grammar folder, and the
// manager then lists it as installed. The tests compare the copy byte for byte with this source
// file, and check which local paths are refused. Copying and applying finish some time after the
// call that starts them, so the tests wait for the result before checking it.
const QString kShippedPng = QStringLiteral(QUILVAR_SHARE_FOLDER "/Catalogue/png.grammar");

// A file that cannot be opened gives an empty array, just like an empty file; the tests compare
// the result with the shipped grammar's bytes.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ShippedCatalogue : public LibraryTest
{
  protected:
    // A manager that read the shipped catalogue (no address is set).
    std::unique_ptr<GrammarManager> managerWithShippedCatalogue()
    {
        EXPECT_TRUE(settings.settings->value("GrammarCollectionXML").toString().isEmpty());
        EXPECT_TRUE(settings.settings->value("ShowRemoteGrammars").toBool());
        auto manager = scannedManager();
        // The spy has to exist before the menu is filled, because the signal comes during that
        // call and a later spy would miss it. Its first argument tells whether reading succeeded.
        QSignalSpy finished(manager.get(), &GrammarManager::remoteCatalogueFinished);
        manager->fillGrammarDownloadMenu();
        EXPECT_EQ(finished.size(), 1) << "the shipped catalogue is read at once";
        EXPECT_TRUE(!finished.isEmpty() && finished.at(0).at(0).toBool());
        return manager;
    }
};

TEST_F(ShippedCatalogue, OnlineMenuListsItAndAnItemInstallsByCopying)
{
    auto manager = managerWithShippedCatalogue();
    QAction *online = manager->remoteGrammarsMenuItem();
    ASSERT_TRUE(online->isVisible());
    ASSERT_TRUE(titles(online->menu()).contains("PNG"))
        << titles(online->menu()).join(", ").toStdString();
    // Either key is enough on its own: the type identifier with an empty extension, or the
    // extension with an empty identifier.
    EXPECT_EQ(manager->remoteGrammarForUTI("public.png", ""), QUrl::fromLocalFile(kShippedPng));
    EXPECT_EQ(manager->remoteGrammarForUTI("", "png"), QUrl::fromLocalFile(kShippedPng));
    EXPECT_EQ(online->text(), "On&line Grammars");
    const int png = int(titles(online->menu()).indexOf("PNG"));
    ASSERT_GE(png, 0);
    QAction *item = online->menu()->actions().at(png);
    // Menu positions count from 0 but the numbers shown count from 1, so an item at index 0
    // carries the number 1.
    EXPECT_EQ(item->text(), MainMenu::numberedTitle(png + 1, "PNG")) << "numbered for its key";
    online->menu()->popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(online->menu(), 10000)) << "the menu did not open";
    saveScreenshot(online->menu(), "grammar-library-shipped-catalogue");
    online->menu()->close();

    const QString installed = grammarFolder() + "/png.grammar";
    item->trigger();
    // The trigger only starts the installation, so the file is awaited before its contents are
    // compared.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(installed); })) << "not copied";
    EXPECT_EQ(contents(installed), contents(kShippedPng));
    EXPECT_EQ(notices.titles, QStringList{"Download complete"});
    // The menus are rebuilt after the copy, hence a second wait. Once PNG is in the installed
    // menu, it must be gone from the online one.
    ASSERT_TRUE(waitUntil(
        [&] { return titles(manager->installedGrammarsMenuItem()->menu()).contains("PNG"); }));
    EXPECT_FALSE(titles(online->menu()).contains("PNG"))
        << "an installed format leaves the online menu";
    EXPECT_EQ(manager->installedGrammarForUTI("public.png", ""), QUrl::fromLocalFile(installed));

    // Installing it again finds the copy current.
    manager->installGrammar(QUrl::fromLocalFile(kShippedPng));
    // The first installation left one notice, so a size of 2 means the second attempt has ended;
    // its notice differs because nothing needed copying.
    ASSERT_TRUE(waitUntil([&] { return notices.titles.size() == 2; }));
    EXPECT_EQ(notices.titles.last(), "Download stopped");
}

// Of local files only the shipped catalogue's grammars install; a name leaving the folder is
// refused too.
TEST_F(ShippedCatalogue, LocalFilesElsewhereAreRefused)
{
    auto manager = managerWithShippedCatalogue();
    // Same name and same bytes as the shipped grammar, so only its location can be the reason for
    // the refusal.
    const QString elsewhere = QDir::tempPath() + "/elsewhere/png.grammar";
    writeFile(elsewhere, contents(kShippedPng));
    // The second path begins with the catalogue folder but leaves it through "..", so comparing
    // the start of the path would not be enough. The third lies in the folder but is no grammar.
    for (const QString &path :
         {elsewhere, QStringLiteral(QUILVAR_SHARE_FOLDER "/Catalogue/../grammar.xsd"),
          QStringLiteral(QUILVAR_SHARE_FOLDER "/Catalogue/formats.xml")})
        manager->installGrammar(QUrl::fromLocalFile(path));
    QTest::qWait(100); // before checking that nothing is installed nor announced
    EXPECT_TRUE(QDir(grammarFolder()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    EXPECT_TRUE(notices.titles.isEmpty());
}

// Questions answered as a user would, recorded.
class AnsweringAsker : public GrammarQuestionAsker
{
  public:
    // Answers yes before returning, so the callback runs inside the suggester's own call and no
    // dialog waits for a click.
    void ask(QWidget *, const GrammarQuestion &question,
             std::function<void(bool)> answered) override
    {
        titles.append(question.title);
        messages.append(question.message);
        answered(true);
    }
    QStringList titles, messages;
};

TEST_F(ShippedCatalogue, FreshUserOpeningAPngIsAskedAndThenSeesItsFields)
{
    auto manager = managerWithShippedCatalogue();
    QuilvarDocumentController controller(*settings.settings);
    GrammarSuggester suggester(*settings.settings, *manager, controller);
    AnsweringAsker asker;
    suggester.setAsker(&asker);
    const QString path = QDir::tempPath() + "/fresh.png";
    QProcess python;
    // Writes a complete PNG of 301 by 17 pixels with 8-bit RGB colour: each row is one filter byte
    // and 3 * 301 = 903 zero bytes, 904 in all. Python computes the chunk lengths and checksums,
    // so the file does not depend on the code under test. The -I option keeps the user's Python
    // settings out.
    python.start("/usr/bin/python3.11", {"-I", "-c", R"(
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + bytes(3 * 301) for _ in range(17))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 301, 17, 8, 2, 0, 0, 0))
    + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
)",
                                         path});
    // The exit code is read only once the process has finished within 30 seconds. The image must
    // be complete before the document opens it.
    ASSERT_TRUE(python.waitForFinished(30000) && python.exitCode() == 0)
        << python.readAllStandardError().toStdString();

    HostDocument document(path);
    document.windowForSheet()->show();
    suggester.suggestGrammarForDocument(&document);
    // One call sets off the whole chain: the first question, the copy, the second question and the
    // applying. Waiting for the last step covers them all, and on a timeout the titles show how
    // far it came.
    ASSERT_TRUE(waitUntil([&] { return !document.applied.empty(); }, std::chrono::seconds(10)))
        << asker.titles.join(", ").toStdString();
    EXPECT_EQ(asker.titles, QStringList({"Install grammar?", "Apply installed grammar?"}));
    // value(0) gives an empty string if no question was asked, so the test fails here instead of
    // reading past the list.
    EXPECT_EQ(asker.messages.value(0), "A grammar for this file ships with Quilvar Pro (png.grammar)")
        << "the question shows no path";
    EXPECT_EQ(contents(grammarFolder() + "/png.grammar"), contents(kShippedPng));
    const QStringList lines = document.resultLines();
    // Width and height differ, so swapped fields would be noticed.
    EXPECT_TRUE(lines.contains("Width=301")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("Height=17")) << lines.join('\n').toStdString();
    saveScreenshot(document.windowForSheet(), "grammar-library-shipped-png-parsed");
}

} // namespace

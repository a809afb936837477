// The grammar library: the scan of the grammar folders into the installed menu, grammars
// added by saves and installs, matching by type identifier and extension, the engine's
// look-up, and opening a grammar from the menu.
#include <QFileInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QSignalSpy>

#include "formatsreader.h"
#include "grammar/GrammarManager.h"
#include "librarytest.h"
#include "shell/EngineString.h"
#include "shell/QuilvarDocumentController.h"
#include "waituntil.h"

namespace {

using GrammarManagerTest = LibraryTest;

TEST_F(GrammarManagerTest, ScanListsGrammarsOfBothFoldersAndSubfolders)
{
    writeGrammar(grammarFolder() + "/images/png.grammar", "PNG", "public.png", "png");
    // Neither this file nor the next may be listed: the extension is compared with case, so
    // .Grammar does not count, and the other name ends in .bak.
    writeGrammar(grammarFolder() + "/x.Grammar", "Capital", "", "cap");
    writeGrammar(grammarFolder() + "/x.grammar.bak", "Backup", "", "bak");
    writeGrammar(ResourceInstaller::alternateGrammarFolder() + "/gif.grammar", "GIF", "", "gif");
    // The spy has to exist before the scan, or it would miss the signal it is there to count.
    QSignalSpy changed(&notifications, &AppNotifications::installedGrammarsChanged);
    auto manager = scannedManager();
    // GIF after PNG shows that the order is not alphabetical across folders: the grammar folder
    // comes first, then the alternate one.
    EXPECT_EQ(titles(manager->installedGrammarsMenuItem()->menu()), (QStringList{"PNG", "GIF"}));
    EXPECT_TRUE(manager->installedGrammarsMenuItem()->isVisible());
    EXPECT_EQ(changed.count(), 1); // one rebuild at the end of the scan
}

TEST_F(GrammarManagerTest, SymlinkLoopEndsAndUnreadableGrammarIsSkipped)
{
    writeGrammar(grammarFolder() + "/png.grammar", "PNG", "public.png", "png");
    // One file breaks off in the middle of a tag and the next has no content at all. Neither may
    // stop the scan or appear in the menu.
    writeFile(grammarFolder() + "/broken.grammar", "<gfmt version=\"1.24\"><grammar");
    writeFile(grammarFolder() + "/empty.grammar", "");
    // The link points to the folder that contains it, so the same file can also be reached as
    // loop/png.grammar, loop/loop/png.grammar and so on. The menu must still list it once.
    ASSERT_TRUE(QFile::link(grammarFolder(), grammarFolder() + "/loop"));
    auto manager = scannedManager();
    EXPECT_EQ(titles(manager->installedGrammarsMenuItem()->menu()), QStringList{"PNG"});
}

TEST_F(GrammarManagerTest, GrammarReportedByScanAndSaveIsListedOnce)
{
    const QString path = grammarFolder() + "/png.grammar";
    writeGrammar(path, "PNG", "public.png", "png");
    ASSERT_TRUE(QFile::link(grammarFolder(), QDir::tempPath() + "/grammars-link"));
    auto manager = scannedManager();
    // Created after the scan, so it counts only what the two calls below announce.
    QSignalSpy installed(&notifications, &AppNotifications::grammarInstalled);
    manager->resourceInstalled(path, false);
    // The same file by another spelling, through a link and a "./", so comparing the path strings
    // alone would take it for a second grammar.
    manager->resourceInstalled(QDir::tempPath() + "/grammars-link/./png.grammar", false);
    QFile::remove(QDir::tempPath() + "/grammars-link");
    EXPECT_EQ(titles(manager->installedGrammarsMenuItem()->menu()), QStringList{"PNG"});
    // A grammar that is already listed is not announced again.
    EXPECT_EQ(installed.count(), 0);
}

TEST_F(GrammarManagerTest, InstalledGrammarIsAnnouncedWithItsIdentifierAndExtensions)
{
    // The scan runs before the files are written, so both grammars can reach the menu only through
    // resourceInstalled().
    auto manager = scannedManager();
    QSignalSpy installed(&notifications, &AppNotifications::grammarInstalled);
    writeGrammar(grammarFolder() + "/png.grammar", "PNG", "public.png", "png apng");
    writeGrammar(grammarFolder() + "/raw.grammar", "Raw", "", "");
    manager->resourceInstalled(grammarFolder() + "/png.grammar");
    manager->resourceInstalled(grammarFolder() + "/raw.grammar");
    ASSERT_EQ(installed.count(), 2);
    EXPECT_EQ(installed.at(0).at(0).toMap(),
              (QVariantMap{{"UTI", "public.png"}, {"FileExtension", "png apng"}}));
    // An empty identifier and empty extensions are left out of the map altogether, not passed on
    // as empty strings.
    EXPECT_EQ(installed.at(1).at(0).toMap(), QVariantMap());
    EXPECT_EQ(titles(manager->installedGrammarsMenuItem()->menu()), (QStringList{"PNG", "Raw"}));
}

// A catalogue read from XML, for the matching table.
struct Catalogue {
    // Reads xml into formats, which this object owns and destroys. A failed read is recorded
    // without leaving the constructor, as gtest's ASSERT macros cannot be used in one.
    explicit Catalogue(const char *xml)
    {
        EXPECT_EQ(FormatsReadFromMemory(xml, strlen(xml), nullptr, &formats), 0);
    }
    ~Catalogue() { FormatsDestroy(formats); }
    FORMATS *formats = nullptr;
};

// The order matters. Odd stands before PNG and shares its extension, so an extension match for png
// gives Odd and only the identifier leads to PNG. The last format has an identifier but no
// address.
const char kCatalogue[] = R"(<formats>
  <format><name long="JPEG"/><type uti="public.jpeg" extension="jpg,jpeg"/><grammar url="https://h/jpeg.grammar"/></format>
  <format><name long="Odd"/><type uti="org.odd" extension="png"/><grammar url="https://h/odd.grammar"/></format>
  <format><name long="PNG"/><type uti="public.png" extension="png"/><grammar url="https://h/png.grammar"/></format>
  <format><name long="No grammar"/><type uti="org.none" extension="none"/></format>
</formats>)";

// One query and the address expected for it. An empty uti or extension stands for one not given,
// an empty url for no grammar. name becomes part of the test's name, so it has to be unique and
// made of letters, digits and underscores.
struct MatchCase {
    const char *name, *uti, *extension, *url;
};

// Identifiers are tried across the whole catalogue before any extension. In the first row jpg fits
// the JPEG format at index 0, yet public.png at index 2 wins. In the third no identifier fits, so
// png falls to Odd at index 1, the first with that extension.
const MatchCase kMatches[] = {
    {"identifier_wins_over_earlier_extension", "public.png", "jpg", "https://h/png.grammar"},
    {"identifiers_first_across_the_catalogue", "public.png", "png", "https://h/png.grammar"},
    {"extension_when_no_identifier_matches", "public.unknown", "png", "https://h/odd.grammar"},
    {"extension_alone", "", "jpeg", "https://h/jpeg.grammar"},
    {"extension_case_matters", "", "PNG", ""},
    {"identifier_case_matters", "Public.png", "", ""},
    {"format_without_grammar", "org.none", "", ""},
    {"nothing_given", "", "", ""},
};

class GrammarMatching : public testing::TestWithParam<MatchCase> {};

TEST_P(GrammarMatching, FindsTheFirstFittingFormat)
{
    const MatchCase &c = GetParam();
    Catalogue catalogue(kCatalogue);
    FormatsIndex index;
    index.build(catalogue.formats);
    // An empty QUrl turns into an empty string, so a query with no match and a format without a
    // grammar are both checked against "".
    EXPECT_EQ(GrammarManager::grammarForUTI(c.uti, c.extension, catalogue.formats, index).toString(),
              QString(c.url));
    // Built one format at a time, as installs add them, the index answers the same.
    FormatsIndex grown;
    // Formats are added in catalogue order, so Odd still comes before PNG, as the first fitting
    // format has to win.
    for (int32_t i = 0; i < catalogue.formats->Formats.cUsedEntries; ++i)
        grown.addFormat(catalogue.formats, i);
    EXPECT_EQ(grown.match(c.uti, c.extension), index.match(c.uti, c.extension));
}

INSTANTIATE_TEST_SUITE_P(GrammarManager, GrammarMatching, testing::ValuesIn(kMatches),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(GrammarManagerTest, EngineLooksUpInstalledGrammarsThroughTheCallback)
{
    writeGrammar(grammarFolder() + "/png.grammar", "PNG", "public.png", "png");
    auto manager = scannedManager();
    const EngineString uti = EngineString::fromQString("public.png");
    const EngineString other = EngineString::fromQString("public.gif");
    GRAMMAR *found = nullptr;
    ASSERT_EQ(GrammarManagerQueryGrammarByUTI(manager->hGrammarManager(), uti.handle(), &found), 0);
    ASSERT_TRUE(found);
    HSTRING name = nullptr;
    ASSERT_EQ(GrammarQueryName(found, &name), 0);
    EXPECT_EQ(EngineString::toQString(name), "PNG");
    // The look-up has brought the grammar into the engine's manager, and asking by file gives that
    // same object, not a second copy.
    EXPECT_EQ(manager->grammars(), QList<GRAMMAR *>{found});
    EXPECT_EQ(manager->grammarForFile(grammarFolder() + "/png.grammar"), found);
    // Cleared so that the grammar found before cannot be mistaken for the answer to the next
    // query.
    found = nullptr;
    // An identifier that nobody handles is no error: the call still returns 0 and leaves no
    // grammar.
    ASSERT_EQ(GrammarManagerQueryGrammarByUTI(manager->hGrammarManager(), other.handle(), &found), 0);
    EXPECT_FALSE(found);
}

TEST_F(GrammarManagerTest, ScanRegistersNoGrammarWithTheEngineManager)
{
    writeGrammar(grammarFolder() + "/png.grammar", "PNG", "public.png", "png");
    auto manager = scannedManager();
    // The scan only lists grammars. One is registered with the engine when it is looked up, as the
    // test before this shows.
    EXPECT_TRUE(manager->grammars().isEmpty());
}

TEST_F(GrammarManagerTest, MenuItemChosenByItsKeysOpensTheGrammarAndScreenshotShowsTheMenu)
{
    writeGrammar(grammarFolder() + "/png.grammar", "PNG", "public.png", "png");
    writeGrammar(grammarFolder() + "/wav.grammar", "WAV", "com.microsoft.waveform-audio", "wav");
    auto manager = scannedManager();
    // The controller is not handed to the manager, but the grammar chosen from the menu has to end
    // up among its documents.
    QuilvarDocumentController controller(*settings.settings);
    QMainWindow window;
    auto *bar = new QMenuBar(&window);
    QMenu *file = bar->addMenu(QObject::tr("File"));
    file->addAction(QStringLiteral("Quit Quilvar Pro"));
    window.setMenuBar(bar);
    manager->addMenuItems(bar);
    window.resize(480, 320);
    window.show();
    QMenu *installed = manager->installedGrammarsMenuItem()->menu();
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->objectName(), "FormatsMenu");
    // popup() returns at once, unlike exec(), so both menus can stand open side by side for the
    // screenshots.
    file->popup(window.mapToGlobal(QPoint(0, bar->height())));
    file->setActiveAction(manager->installedGrammarsMenuItem());
    installed->popup(file->mapToGlobal(QPoint(file->width(), 0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file, 10000)) << "File did not open";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(installed, 10000)) << "the formats did not open";
    saveScreenshot(file, "grammar-library-file-menu");
    saveScreenshot(installed, "grammar-library-installed-menu");
    // Both menus are closed again, so that the submenu seen further down was opened by the key.
    installed->close();
    file->close();
    // The keys a user presses in the open File menu: I for the submenu, 2 for its second item.
    EXPECT_EQ(manager->installedGrammarsMenuItem()->text(), QStringLiteral("&Installed Grammars"));
    EXPECT_EQ(titles(installed), (QStringList{"PNG", "WAV"}));
    // The item's text carries its position as the mnemonic, "&2" for the second, while titles()
    // gives the bare name.
    EXPECT_EQ(installed->actions().at(1)->text(), QStringLiteral("&2 WAV"));
    file->popup(window.mapToGlobal(QPoint(0, bar->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
    QTest::keyClick(file, Qt::Key_I);
    // The submenu need not be up as soon as the key is handled, and the 2 must go to an open menu.
    ASSERT_TRUE(waitUntil([&] { return installed->isVisible(); })) << "I opens the submenu";
    QTest::keyClick(installed, Qt::Key_2);
    // Stops here unless exactly one document was opened, which also keeps at(0) below within
    // range.
    ASSERT_EQ(controller.documents().size(), 1);
    EXPECT_EQ(QFileInfo(controller.documents().at(0)->filePath()).fileName(), "wav.grammar");
}

} // namespace

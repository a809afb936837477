// The file document's toolbar choosers in its real window: the results scripts of the grammar
// and of the global library with "Create script...", the installed grammars of the grammar
// library, and the Parse command after the message window's debug filter changed.
#include "file/ReferenceDocument.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include "documenttest.h"
#include "file/ReferenceDocumentCommands.h"
#include "grammar/GrammarManager.h"
#include "grammar/ResourceInstaller.h"
#include "parsetest.h"
#include "programwindow.h"
#include "shell/GlobalScriptGroup.h"
#include "shell/GrammarScriptGroup.h"
#include "shell/MessageDialogController.h"
#include "shell/ScriptCategory.h"
#include "shell/ScriptEditorController.h"
#include "shell/ScriptEditorWindow.h"
#include "shell/ScriptPropertiesSheet.h"
#include "shell/ScriptPropertiesSheetController.h"
#include "shell/scripttest.h"

namespace {

// The fixture hands these hooks to its ScriptMenuSpine, which lets "Create script..." open a real
// editor window that openEditorWindow can find.
ShellHooks editorHooks()
{
    ShellHooks hooks;
    ScriptEditorWindow::install(hooks);
    return hooks;
}

// A results script of Lua source that counts the results and, at the end, writes
// "<count> end" into path.
QString countingSource(const std::string &path)
{
    // The count starts at zero when the source is loaded and init does not reset it, so two runs
    // report the same number only if each one loads the script afresh. The path lands inside a
    // single-quoted Lua string and must therefore contain no quote or backslash.
    return QString::fromStdString("local count = 0\n"
                                  "function init() end\n"
                                  "function processResult(r) count = count + 1 end\n"
                                  "function terminate()\n"
                                  "  local f = io.open('" + path + "', 'w') f:write(count .. ' end') f:close()\n"
                                  "end\n");
}

// The records grammar named name, with one results script of its own.
std::string recordsGrammarWithScript(const QString &name, const QString &scriptName,
                                     const QString &source)
{
    QString text = QString::fromLatin1(kRecordsGrammar);
    // The replacement needs this exact opening tag in kRecordsGrammar; without a match the text
    // would stay as it is and have no script. The source is escaped because it becomes XML text,
    // and the three arguments are filled in by one call, so a percent sign with a digit in the
    // source is not taken for a placeholder.
    text.replace(QStringLiteral("<grammar name=\"Records\" start=\"id:1\">"),
                 QStringLiteral("<grammar name=\"%1\" start=\"id:1\"><scripts><script name=\"%2\" "
                                "type=\"ProcessResults\" id=\"90\"><source language=\"Lua\">%3"
                                "</source></script></scripts>")
                     .arg(name, scriptName, source.toHtmlEscaped()));
    return text.toStdString();
}

std::string fileText(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<none>";
}

// Finds the editor among the application's top-level windows, shown or hidden, and gives null when
// there is none. The tests use it to prove that no editor existed before the command, and the
// fixture to remove it afterwards.
ScriptEditorWindow *openEditorWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *editor = qobject_cast<ScriptEditorWindow *>(widget))
            return editor;
    return nullptr;
}

// Common ground for the chooser tests: it gathers error texts in a list where a message box would
// stop the test, opens documents on generated records and waits for parse runs. The document is
// declared last, so it is also destroyed before the spine and the folder it depends on.
class ChoosersTest : public testing::Test {
protected:
    ChoosersTest() : spine(editorHooks())
    {
        Settings::shared()->setValue(QStringLiteral("createBackupFiles"), -1);
        Settings::shared()->setValue(QStringLiteral("SuggestGrammars"), false);
        // The prompts are shared by all documents and outlive the fixture, so the old handler is
        // kept for the destructor to put back.
        m_savedError = DorvaneDocument::prompts().showError;
        DorvaneDocument::prompts().showError = [this](DorvaneDocument &, const QString &text) {
            errors << text;
        };
        // Kept so that a test can reinstall the real message box in place of the collecting
        // handler.
        applicationPresentError = spine.documents->interaction().presentError;
        spine.documents->interaction().presentError = [this](const QString &text) { errors << text; };
    }
    // The document goes first, while the spine is still alive, and then an editor window a test
    // may have left open; deleting null is harmless when there is none. The error prompt must be
    // restored because its replacement captures this fixture.
    ~ChoosersTest() override
    {
        document.reset();
        delete openEditorWindow();
        DorvaneDocument::prompts().showError = m_savedError;
    }

    void open(int records)
    {
        document = openDocumentWindow(folder.write("records.bin", recordBytes(records)));
    }
    // Opens a grammar document of text from a file, as the library's documents are.
    DorvaneDocument *openGrammarDocument(const std::string &text)
    {
        QString error;
        // A failure to open and a file that opens without a grammar both fail here with the error
        // text, but the pointer is still returned and may be null.
        DorvaneDocument *grammar = spine.documents->openDocumentWithContentsOfURL(
            QString::fromStdString(folder.write("own.grammar", text)), false, &error);
        EXPECT_TRUE(grammar && grammar->grammar()) << error.toStdString();
        return grammar;
    }
    // Writes the script file into the spine's folder under its own name. Nothing here asks for the
    // folder to be read again, so the tests write their scripts before they open a document.
    void writeGlobalScript(const QString &name, const QString &source,
                           const char *type = "ProcessResults")
    {
        writeTestFile(QDir(spine.folder.path()).filePath(name + QStringLiteral(".script")),
                      scriptFileText(name, type, "Lua", source));
    }
    QComboBox *grammars() const { return document->commands()->grammarPopUpButton(); }
    QComboBox *scripts() const { return document->commands()->processScriptPopUpButton(); }
    QAction *command(const char *name) const
    {
        return document->commands()->action(QString::fromLatin1(name));
    }
    // Finds the toolbar's own Parse item, which the tests check beside the "parse:" command
    // because both have to be enabled and disabled together. It is null if the toolbar has no such
    // item.
    QAction *parseItem() const
    {
        for (QAction *item : document->commands()->toolbar()->actions())
            if (item->objectName() == QLatin1String("ParseToolbarItem"))
                return item;
        return nullptr;
    }
    // Waits up to a minute for the end of a run that has just been started. The spy only sees
    // signals sent after it is made, so call this before events are processed again; a run that
    // ended earlier would make it time out. The document must have a parse controller.
    bool waitForRun()
    {
        QSignalSpy ended(document->parseController(), &ParseController::runEnded);
        return ended.wait(60000);
    }

    TempFolder folder;
    ScriptMenuSpine spine;
    QStringList errors;
    std::function<void(const QString &)> applicationPresentError; // the real message box
    std::unique_ptr<ReferenceDocument> document;

private:
    std::function<void(DorvaneDocument &, const QString &)> m_savedError;
};

// The document window with chooser's list open over it, painted where it shows.
void saveChooserScreenshot(QComboBox *chooser, const QString &name)
{
    chooser->showPopup();
    QWidget *window = chooser->window();
    QWidget *popup = chooser->view()->window();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(popup, 10000)) << "the list did not open";
    // The open list is a window of its own and missing from the grab of the document window. It is
    // painted in afterwards at its screen position, converted to the window's coordinates; what
    // reaches beyond the window is cut off.
    QPixmap shot = window->grab();
    QPainter painter(&shot);
    painter.drawPixmap(window->mapFromGlobal(popup->geometry().topLeft()), popup->grab());
    painter.end();
    const QString screenshots = QStringLiteral(QUILVAR_SCREENSHOT_FOLDER);
    QDir().mkpath(screenshots);
    EXPECT_TRUE(shot.save(screenshots + QLatin1Char('/') + name + QStringLiteral(".png")));
    chooser->hidePopup();
}

} // namespace

// ---- Results scripts ------------------------------------------------------------------------

TEST_F(ChoosersTest, TheResultsScriptChooserListsGrammarThenGlobalScriptsAndRunsTheChosenOne)
{
    const std::string grammarCount = folder.file("grammar-count.txt");
    const std::string globalCount = folder.file("global-count.txt");
    writeGlobalScript(QStringLiteral("Global count"), countingSource(globalCount));
    // A script of another type in the same folder. It must not turn up in the chooser, which lists
    // results scripts only.
    writeGlobalScript(QStringLiteral("A file script"), QStringLiteral("function processByteArray(a) end"),
                      "File");
    DorvaneDocument *grammar = openGrammarDocument(recordsGrammarWithScript(
        QStringLiteral("Records"), QStringLiteral("Grammar count"), countingSource(grammarCount)));
    open(50);
    // The empty entry is the separator before "Create script...".
    EXPECT_EQ(chooserItems(scripts()), (QStringList{"<none>", "Global count", "", "Create script..."}))
        << "without a grammar: the global ones";

    // Choosing a grammar starts a parse by itself, so the end of that run has to be awaited before
    // the document is used further.
    choose(grammars(), QStringLiteral("Records"));
    ASSERT_TRUE(waitForRun());
    ASSERT_EQ(document->parseController()->grammar(), grammar->grammar());
    EXPECT_EQ(chooserItems(scripts()),
              (QStringList{"<none>", "Grammar count", "Global count", "", "Create script..."}));
    EXPECT_FALSE(command("processResults:")->isEnabled());
    saveChooserScreenshot(scripts(), QStringLiteral("document-results-script-chooser"));

    // Each chosen script gets every result once, then the end: the root, the file, and per
    // record its start and two elements.
    const std::string expected = std::to_string(2 + 50 * 3) + " end";
    // With 50 records the expected text is "152 end": 2 + 50 * 3. The global script comes first
    // and the grammar's second, so the loop also covers changing from one chosen script to
    // another.
    const struct {
        const char *title;
        const std::string &output;
    } cases[] = {{"Global count", globalCount}, {"Grammar count", grammarCount}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        choose(scripts(), QString::fromLatin1(c.title));
        ASSERT_TRUE(command("processResults:")->isEnabled());
        command("processResults:")->trigger();
        // The command only starts the processing. The output file is written by terminate, so it
        // can be read only once the controller is no longer busy.
        ASSERT_TRUE(waitUntil([&] { return !document->parseController()->processingResults(); },
                              std::chrono::seconds(60)));
        EXPECT_EQ(fileText(c.output), expected) << document->loggedMessages().join('\n').toStdString();
        // Without the removal, the next check could pass on the text left by this run.
        QFile::remove(QString::fromStdString(c.output));

        // The parse run hands its results to the chosen script too.
        document->selectionController()->gotoPosition(0);
        // A finished parse leaves Parse disabled; typing a digit changes the file and makes it
        // available again. The number of results stays the same.
        QTest::keyClicks(document->hexView(), QStringLiteral("f"));
        ASSERT_TRUE(parseItem()->isEnabled());
        parseItem()->trigger();
        ASSERT_TRUE(waitForRun());
        // No further wait is needed: by the time the run reports its end, the script's terminate
        // has already written the file.
        EXPECT_EQ(fileText(c.output), expected);
        QFile::remove(QString::fromStdString(c.output));
    }

    // Back to none: nothing runs.
    choose(scripts(), QStringLiteral("<none>"));
    EXPECT_FALSE(command("processResults:")->isEnabled());
    EXPECT_EQ(document->commands()->processResultsScript(), nullptr);
}

TEST_F(ChoosersTest, AGlobalScriptIsListedBesideAGrammarWithoutScriptsRenamedAndRemoved)
{
    writeGlobalScript(QStringLiteral("Global count"), countingSource(folder.file("count.txt")));
    openGrammarDocument(std::string(kRecordsGrammar));
    open(8);
    choose(grammars(), QStringLiteral("Records"));
    ASSERT_TRUE(waitForRun());
    EXPECT_EQ(chooserItems(scripts()), (QStringList{"<none>", "Global count", "", "Create script..."}));
    choose(scripts(), QStringLiteral("Global count"));
    Script *chosen = document->commands()->processResultsScript();
    ASSERT_TRUE(chosen);
    chosen->setName(QStringLiteral("Renamed count"));
    EXPECT_EQ(chooserItems(scripts()), (QStringList{"<none>", "Renamed count", "", "Create script..."}));
    EXPECT_EQ(scripts()->currentIndex(), 1) << "still chosen";
    ScriptCategory *category =
        spine.manager->globalScriptGroup()->categoryForType(SCRIPT_TYPE_PROCESS_RESULTS);
    ASSERT_TRUE(category);
    category->removeNode(chosen);
    EXPECT_EQ(chooserItems(scripts()), (QStringList{"<none>", "", "Create script..."}));
    EXPECT_EQ(scripts()->currentIndex(), 0);
    EXPECT_EQ(document->commands()->processResultsScript(), nullptr);
}

TEST_F(ChoosersTest, CreateScriptOpensTheEditorForANewResultsScriptOfTheGrammar)
{
    DorvaneDocument *grammar = openGrammarDocument(recordsGrammarWithScript(
        QStringLiteral("Records"), QStringLiteral("Grammar count"),
        countingSource(folder.file("count.txt"))));
    open(20);
    choose(grammars(), QStringLiteral("Records"));
    ASSERT_TRUE(waitForRun());
    // A script is chosen beforehand so that the checks below can show the choice being cleared by
    // "Create script...".
    choose(scripts(), QStringLiteral("Grammar count"));
    ASSERT_TRUE(document->commands()->processResultsScript());
    ASSERT_EQ(openEditorWindow(), nullptr);

    choose(scripts(), QStringLiteral("Create script..."));
    EXPECT_EQ(scripts()->currentIndex(), 0) << "the choice is cleared";
    EXPECT_EQ(document->commands()->processResultsScript(), nullptr);
    EXPECT_FALSE(command("processResults:")->isEnabled());
    ScriptEditorWindow *editor = openEditorWindow();
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isVisible());
    ScriptPropertiesSheetController *sheet = editor->controller()->scriptPropertiesSheetController();
    EXPECT_EQ(sheet->forcedScriptType(), SCRIPT_TYPE_PROCESS_RESULTS);
    GrammarScriptGroup *group = spine.manager->scriptGroupOfGrammar(grammar->grammar());
    ASSERT_TRUE(group);
    // The cast gives both sides the base class pointer type. New scripts must go to the group of
    // the document's grammar, not to the global library.
    EXPECT_EQ(sheet->scriptGroupForAdding(), static_cast<ScriptGroup *>(group));
    ScriptPropertiesSheet *panel = editor->propertiesSheet();
    // The sheet does not have to be visible as soon as the command returns, so events are
    // processed until it is.
    ASSERT_TRUE(QTest::qWaitFor([panel] { return panel->isVisible(); }));
    // The type is fixed to results scripts by the command, so the user must not be able to change
    // it here.
    EXPECT_FALSE(panel->typeField()->isEnabled());

    // The script made in the sheet joins the grammar's results scripts in the chooser.
    QTest::keyClicks(panel->nameTextField(), QStringLiteral("Made here"));
    saveScreenshot(panel, QStringLiteral("document-create-results-script-sheet"));
    QTest::mouseClick(panel->okButton(), Qt::LeftButton);
    EXPECT_EQ(chooserItems(scripts()), (QStringList{"<none>", "Grammar count", "Made here", "",
                                                    "Create script..."}));
}

// With no grammar in use there is no grammar group to add to, so the same command must offer the
// global script group, still with the type fixed.
TEST_F(ChoosersTest, CreateScriptWithoutAGrammarAddsToTheGlobalLibrary)
{
    open(4);
    choose(scripts(), QStringLiteral("Create script..."));
    ScriptEditorWindow *editor = openEditorWindow();
    ASSERT_TRUE(editor);
    ScriptPropertiesSheetController *sheet = editor->controller()->scriptPropertiesSheetController();
    EXPECT_EQ(sheet->forcedScriptType(), SCRIPT_TYPE_PROCESS_RESULTS);
    EXPECT_EQ(sheet->scriptGroupForAdding(), static_cast<ScriptGroup *>(spine.manager->globalScriptGroup()));
    EXPECT_EQ(scripts()->currentIndex(), 0);
}

// ---- Installed grammars ---------------------------------------------------------------------

class InstalledGrammarsTest : public ChoosersTest {
protected:
    // Remembers the shared manager before scan creates another one, and starts with an empty
    // grammar folder so that the catalogue holds nothing but what the test installs.
    InstalledGrammarsTest() : m_library(GrammarManager::sharedGrammarManager())
    {
        QDir(ResourceInstaller::grammarFolder()).removeRecursively();
        QDir().mkpath(ResourceInstaller::grammarFolder());
    }
    // The document is released before the library whose grammars its chooser lists, and the former
    // shared manager is put back once the test's own is gone. The base destructor then finds the
    // document already null.
    ~InstalledGrammarsTest() override
    {
        document.reset();
        library.reset();
        GrammarManager::setShared(m_library);
        QDir(ResourceInstaller::grammarFolder()).removeRecursively();
    }
    // Grammar and file get the same name, so the chooser entry can be told from the path. The path
    // is returned for a test that wants to delete the file later.
    QString installGrammar(const QString &name)
    {
        QString text = QString::fromLatin1(kRecordsGrammar);
        text.replace(QStringLiteral("name=\"Records\""), QStringLiteral("name=\"%1\"").arg(name));
        const QString path = QDir(ResourceInstaller::grammarFolder()).filePath(name + QStringLiteral(".grammar"));
        writeTestFile(path, text.toUtf8());
        return path;
    }
    // Builds the catalogue from the files present at this moment, so grammars have to be installed
    // first. Waiting ends the scan, and processing events then lets pending notifications reach
    // the chooser of an open document.
    void scan()
    {
        library = std::make_unique<GrammarManager>(*Settings::shared());
        library->fillInstalledGrammarMenu();
        library->waitForScan();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<GrammarManager> library;

private:
    GrammarManager *m_library;
};

TEST_F(InstalledGrammarsTest, AnInstalledGrammarChosenInTheChooserOpensAndParses)
{
    installGrammar(QStringLiteral("Installed records"));
    const QString gone = installGrammar(QStringLiteral("Removed records"));
    open(30);
    EXPECT_EQ(chooserItems(grammars()), (QStringList{"<none>", "", "Create grammar..."}))
        << "no catalogue, no section";
    scan();
    QStringList expected = {"<none>", "", "Create grammar...", ""};
    QStringList installed;
    // The order of the catalogue is not assumed: the chooser has to follow it as it is, and a
    // sorted copy checks the names on their own.
    for (const GrammarManager::InstalledFormat &format : library->installedFormats())
        installed << format.name;
    expected += installed;
    installed.sort();
    EXPECT_EQ(installed, (QStringList{"Installed records", "Removed records"}));
    EXPECT_EQ(chooserItems(grammars()), expected) << "rebuilt when the catalogue changed";
    saveChooserScreenshot(grammars(), QStringLiteral("document-grammar-chooser"));

    // A grammar file gone since the scan: the open fails with a message box, nothing is used.
    ASSERT_TRUE(QFile::remove(gone));
    spine.documents->interaction().presentError = applicationPresentError;
    QString shown;
    QTimer watcher;
    // A modal message box keeps choose from returning, so a timer that ticks inside the box's
    // event loop reads its text and closes it with Return. It has to be started before the choice
    // and stops at the first box it finds.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
                watcher.stop();
                shown = box->text();
                saveScreenshot(box, QStringLiteral("document-grammar-chooser-missing-file"));
                QTest::keyClick(box, Qt::Key_Return);
                return;
            }
    });
    watcher.start(50);
    choose(grammars(), QStringLiteral("Removed records"));
    EXPECT_EQ(shown, QStringLiteral("The file \"%1\" could not be opened: it does not exist.").arg(gone));
    EXPECT_EQ(spine.documents->countOfOpenedGrammars(), 0u);
    // The controller may not exist yet, as no grammar has been used; either way no grammar may be
    // set.
    EXPECT_FALSE(document->parseController() && document->parseController()->grammar());
    EXPECT_EQ(grammars()->currentIndex(), 0);

    choose(grammars(), QStringLiteral("Installed records"));
    ASSERT_EQ(spine.documents->countOfOpenedGrammars(), 1u);
    DorvaneDocument *opened = spine.documents->objectInOpenedGrammarsAtIndex(0);
    ASSERT_TRUE(document->parseController());
    EXPECT_EQ(document->parseController()->grammar(), opened->grammar());
    ASSERT_TRUE(waitForRun());
    EXPECT_EQ(document->parseController()->grammarState(), ParseController::ResultsShown);
    EXPECT_TRUE(document->resultsSplitter()->resultsVisible());
    EXPECT_EQ(document->resultsOutline()->model()->rowCount(), 1);
    // The opened grammar is listed and chosen, and not offered a second time as installed.
    EXPECT_EQ(grammars()->currentText(), QStringLiteral("Installed records"));
    EXPECT_EQ(grammars()->currentIndex(), 1);
    EXPECT_EQ(chooserItems(grammars()).count(QStringLiteral("Installed records")), 1)
        << chooserItems(grammars()).join(u'|').toStdString();
    EXPECT_EQ(grammars()->count(), expected.size());
    saveChooserScreenshot(grammars(), QStringLiteral("document-grammar-chooser-opened"));
}

// ---- Parse after a debug-filter change ------------------------------------------------------

TEST_F(ChoosersTest, ShowingDebugMessagesEnablesParseUntilTheNextParseStarts)
{
    DorvaneDocument *grammar = openGrammarDocument(std::string(kRecordsGrammar));
    open(12);
    document->switchToGrammar(grammar->grammar(), true);
    ASSERT_TRUE(waitForRun());
    // The finished run has left nothing to parse, which is the starting point for the filter
    // steps.
    ASSERT_FALSE(parseItem()->isEnabled());

    document->showMessages();
    auto *filter = document->messageWindow()->logContentView()->findChild<QComboBox *>();
    ASSERT_TRUE(filter);
    // Turning debug messages on, by entry 1 or 2, makes another parse worthwhile, as the last run
    // is then out of date for the message window. Going back to entry 0 does not enable Parse, so
    // that step has no run to wait for.
    const struct {
        int filter;
        bool enabled;
    } steps[] = {{1, true}, {0, false}, {2, true}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.filter);
        choose(filter, filter->itemText(step.filter));
        EXPECT_EQ(document->messageWindow()->showDebugMessages(), step.filter);
        EXPECT_EQ(parseItem()->isEnabled(), step.enabled);
        EXPECT_EQ(command("parse:")->isEnabled(), step.enabled);
        if (!step.enabled)
            continue;
        parseItem()->trigger();
        // Checked before any event is processed, so it is the start of the run that disables Parse
        // and not its end.
        EXPECT_FALSE(parseItem()->isEnabled()) << "cleared when the parse starts";
        ASSERT_TRUE(waitForRun());
        EXPECT_FALSE(command("parse:")->isEnabled());
    }
}

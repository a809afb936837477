// Grammar scripts through the Scripts menu of a grammar window: a Lua script of the grammar
// file runs on the open grammar (checked in the saved file with xmllint); a failing one says
// so in the grammar's messages; a Generic script goes to the application instead.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "grammar/GrammarDocument.h"
#include "shell/GlobalScriptGroup.h"
#include "shell/MainMenu.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/Script.h"
#include "shell/ScriptManager.h"
#include "shell/ScriptMenu.h"
#include "shell/scripttest.h"
#include "shell/ScriptRun.h"
#include "pythonholder.h"
#include "waituntil.h"

namespace {

// A grammar with one structure and the given Lua scripts of type Grammar ("name", source).
QByteArray grammarWithScripts(const QList<std::pair<QString, QString>> &scripts)
{
    QString elements;
    // Script ids count up from 10 to stay clear of 1 and 2, which the structure and its number use
    // below.
    int id = 10;
    // The source is escaped because a Lua "<" or "&" would break the XML, and it is filled in last
    // so that a "%1" inside it is not taken for a placeholder. The name goes in as it is and must
    // be fit for an attribute.
    for (const auto &[name, source] : scripts)
        elements += QStringLiteral("<script name=\"%1\" type=\"Grammar\" id=\"%2\"><source language=\"Lua\">"
                                   "%3</source></script>")
                        .arg(name)
                        .arg(id++)
                        .arg(source.toHtmlEscaped());
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">"
                          "<grammar name=\"Scripted\" start=\"id:1\"><scripts>%1</scripts>"
                          "<structure name=\"File\" id=\"1\"><number name=\"byte\" id=\"2\" "
                          "type=\"integer\" length=\"1\"/></structure></grammar></gfmt>\n")
        .arg(elements)
        .toUtf8();
}

QString xpath(const QString &path, const QString &expression)
{
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expression, path});
    // If xmllint fails or finds nothing the result is an empty string, which the callers'
    // comparisons with a real text then report.
    xmllint.waitForFinished(60000);
    return QString::fromUtf8(xmllint.readAllStandardOutput()).trimmed();
}

class GrammarScripts : public testing::Test, public ScriptMenuSpine {
protected:
    // Runs once the spine base is built and before a test opens a document, so the windows opened
    // later are made with the Scripts menu installed.
    GrammarScripts() { ScriptMenu::install(); }
    // Opens the grammar file as the user does; its window is in front.
    GrammarDocument *open(const QByteArray &text)
    {
        // The path is kept in the fixture because a test saves over the same file and reads it
        // back.
        path = folder.filePath("scripted.grammar");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // Closing writes out the buffered bytes, so the controller reads the complete file.
        file.close();
        // Null when nothing was opened or the document is of another kind, so each test asserts
        // the pointer before using it.
        return qobject_cast<GrammarDocument *>(documents->openGrammarDocument(path));
    }
    // The Scripts menu of document's window, filled as when it opens.
    static ScriptMenu *scriptsMenu(GrammarDocument *document)
    {
        auto *menu = document->window()->findChild<ScriptMenu *>();
        // Sending the signal by hand fills the menu without putting it on the screen. The result
        // is null when the window has no such menu.
        if (menu)
            emit menu->aboutToShow();
        return menu;
    }
    // The item of that title, whatever number the menu gives it ("&1 title").
    static QAction *item(QMenu *menu, const QString &title)
    {
        // Takes "&1 Rename start" and "10 Rename start" both back to "Rename start". The pattern
        // is tied to the beginning, so digits further on in a title are kept.
        static const QRegularExpression number(QStringLiteral("^(&[0-9A-Z]|[0-9]+) "));
        for (QAction *action : menu->actions())
            if (QString(action->text()).remove(number) == title)
                return action;
        return nullptr;
    }

    QString path;
};

TEST_F(GrammarScripts, AGrammarScriptChosenInTheMenuChangesTheOpenGrammar)
{
    // The script looks the structure up by its old name "File", then changes a name and the
    // description, so that the saved file can be checked in two places.
    GrammarDocument *document = open(grammarWithScripts(
        {{"Rename start", "function processGrammar(grammar)\n"
                          "  grammar:getStructureByName('File'):setName('Renamed by script')\n"
                          "  grammar:setDescription('touched')\n"
                          "end\n"}}));
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(documents->currentDocument(), document);
    ScriptMenu *menu = scriptsMenu(document);
    ASSERT_NE(menu, nullptr);
    menu->popup(document->window()->mapToGlobal(QPoint(20, 20))); // rebuilt as it opens
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, 10000)) << "the Scripts menu did not open";
    saveScreenshot(menu, "grammar-scripts-menu");
    menu->close();
    // Looked up only after the menu was shown, because an action found before the rebuild may no
    // longer belong to the menu.
    QAction *rename = item(menu, "Rename start");
    ASSERT_NE(rename, nullptr);
    rename->trigger();
    // Triggering the item only starts the run. The grammar is looked at once the document says
    // that no script runs any more.
    ASSERT_TRUE(waitUntil([&] { return !document->scriptRuns(); }, std::chrono::seconds(60)));
    EXPECT_EQ(document->structureNames(), QStringList{"Renamed by script"})
        << document->messages().join('\n').toStdString();
    EXPECT_TRUE(document->isModified());
    saveScreenshot(document->window(), "grammar-script-ran");
    // Saving replaces the file that open wrote, so the two queries below read what the script
    // changed and not the original text.
    ASSERT_TRUE(document->saveToPath(path));
    EXPECT_EQ(xpath(path, "string(/gfmt/grammar/structure[1]/@name)"), "Renamed by script");
    EXPECT_EQ(xpath(path, "string(/gfmt/grammar/description)"), "touched");
}

TEST_F(GrammarScripts, AFailingGrammarScriptIsReportedInTheGrammarsMessages)
{
    GrammarDocument *document = open(grammarWithScripts(
        {{"Broken", "function processGrammar(grammar) error('broken on purpose') end\n"}}));
    ASSERT_NE(document, nullptr);
    ScriptMenu *menu = scriptsMenu(document);
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(item(menu, "Broken"), nullptr);
    item(menu, "Broken")->trigger();
    ASSERT_TRUE(waitUntil([&] { return !document->scriptRuns(); }, std::chrono::seconds(60)));
    // This compares whole entries, so one message has to be exactly this text.
    EXPECT_TRUE(document->messages().contains("Error running script"))
        << document->messages().join('\n').toStdString();
    // The script fails before it touches the grammar, so the name is the old one and the document
    // does not count as modified.
    EXPECT_EQ(document->structureNames(), QStringList{"File"});
    EXPECT_FALSE(document->isModified());
}

TEST_F(GrammarScripts, GenericScriptsGoToTheApplication)
{
    NodeRef<Script> generic = NodeRef<Script>::adopt(new Script);
    generic->setName("Say hello");
    generic->setType(SCRIPT_TYPE_GENERIC);
    generic->setLanguage(SCRIPT_LANGUAGE_LUA);
    generic->setSource("function init() print('hello from a generic script') end");
    // Added to the global group and not to the grammar file, and before the menu is filled, so
    // that the item is there to be found.
    manager->globalScriptGroup()->addScript(generic.get());
    RecordingDestination log;
    // Attached before the script is triggered, so that what it prints is recorded.
    delegate->log().attachDestination(log.destination);
    GrammarDocument *document = open(grammarWithScripts({}));
    ASSERT_NE(document, nullptr);
    // Asked directly, the document declines a Generic script with false; the menu item below takes
    // the other way, through the application.
    EXPECT_FALSE(document->runScript(generic.get()));
    ScriptMenu *menu = scriptsMenu(document);
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(item(menu, "Say hello"), nullptr);
    item(menu, "Say hello")->trigger();
    // The run belongs to the delegate here, so its end shows in the delegate's ScriptRun children
    // and not in the document's scriptRuns.
    ASSERT_TRUE(waitUntil([&] { return delegate->findChildren<ScriptRun *>().isEmpty(); },
                          std::chrono::seconds(60)));
    bool found = false;
    // A search within the text, as the logged message may hold more than the printed words.
    for (const auto &m : log.messages)
        found = found || m.text.find("hello from a generic script") != std::string::npos;
    EXPECT_TRUE(found);
    EXPECT_FALSE(document->isModified());
}

// While another script holds Python, a grammar script chosen in the Scripts menu leaves the
// window thread at once, the grammar's messages say what it waits for, and the grammar changes
// once it has run.
TEST_F(GrammarScripts, AGrammarScriptWaitsForPythonOffTheWindowThread)
{
    GrammarDocument *document = open(grammarWithScripts({}));
    ASSERT_NE(document, nullptr);
    NodeRef<Script> rename = NodeRef<Script>::adopt(new Script);
    rename->setName("Rename");
    rename->setType(SCRIPT_TYPE_GRAMMAR);
    rename->setLanguage(SCRIPT_LANGUAGE_PYTHON);
    rename->setSource("def processGrammar(grammar):\n"
                      "    grammar.getStructureByIndex(0).setName('Renamed by Python')\n");
    manager->globalScriptGroup()->addScript(rename.get());
    ScriptMenu *menu = scriptsMenu(document);
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(item(menu, "Rename"), nullptr);
    // Takes Python just before the item is triggered, so the script finds it in use.
    PythonHolder holder;
    item(menu, "Rename")->trigger();
    // The trigger has returned and the holder still has Python, so the window thread did not wait
    // for it to be released.
    EXPECT_TRUE(holder.holds()) << "the window thread waited for Python";
    EXPECT_TRUE(document->scriptRuns());
    // The message may come a little later than the trigger, so it is waited for. A timeout here is
    // only recorded, so the test still gets to the release below. Unlike contains, filter also
    // finds the text inside a longer entry.
    EXPECT_TRUE(waitUntil(
        [&] {
            return !document->messages()
                        .filter(QStringLiteral("Script 'Rename' waits for a running script"))
                        .isEmpty();
        },
        std::chrono::seconds(30)))
        << document->messages().join('\n').toStdString();
    // The run has started but cannot have changed anything while Python is held.
    EXPECT_EQ(document->structureNames(), QStringList{"File"});
    // Must come before the next wait, since the script cannot run until Python is free and the
    // wait would end in a timeout.
    holder.release();
    ASSERT_TRUE(waitUntil([&] { return !document->scriptRuns(); }, std::chrono::seconds(60)));
    EXPECT_EQ(document->structureNames(), QStringList{"Renamed by Python"})
        << document->messages().join('\n').toStdString();
    EXPECT_TRUE(document->isModified());
}

} // namespace

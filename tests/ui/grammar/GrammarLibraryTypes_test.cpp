// A data-type script of the user's script library offered under Append > Custom of the grammar
// outline and under Insert > Custom of a file window's hex view: the element it makes takes the
// script into the grammar, is saved with it, and parses a file with it.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "element.h"
#include "elementcustom.h"
#include "file/HexViewContextMenu.h"
#include "file/ParseController.h"
#include "file/ResultsModel.h"
#include "file/ResultsOutlineView.h"
#include "file/filewindowtest.h"
#include "file/parsetest.h"
#include "grammar/GrammarArray.h"
#include "grammar/GrammarDocument.h"
#include "grammar/GrammarDocumentWindow.h"
#include "grammar/GrammarOutlineModel.h"
#include "grammar/GrammarOutlineView.h"
#include "grammar/StructureNode.h"
#include "grammar/NewElementPanel.h"
#include "grammartest.h"
#include "shell/AppFolders.h"

namespace {

QAction *actionTitled(QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions())
        if (action->text().remove(QLatin1Char('&')) == title)
            return action;
    return nullptr;
}

// What xmllint finds for expression in the file at path.
QString xpath(const QString &path, const QString &expression)
{
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expression, path});
    EXPECT_TRUE(lint.waitForFinished(30000));
    return QString::fromUtf8(lint.readAllStandardOutput()).trimmed();
}

// Clicks the item titled title of the open menu menu; its submenu, when it has one, once shown.
QMenu *clickItem(QMenu *menu, const QString &title)
{
    QAction *item = menu ? actionTitled(menu, title) : nullptr;
    if (!item) {
        ADD_FAILURE() << "no item " << title.toStdString();
        return nullptr;
    }
    QTest::mouseMove(menu, menu->actionGeometry(item).center());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    QMenu *sub = item->menu();
    if (sub && !waitUntil([sub] { return sub->isVisible(); }, std::chrono::seconds(2)))
        ADD_FAILURE() << "the submenu " << title.toStdString() << " did not open";
    return sub;
}

// Removes the file at path when it goes.
struct RemovedAtEnd {
    QString path;
    ~RemovedAtEnd() { QFile::remove(path); }
};

class LibraryTypeInsert : public FileWindowTest {};

} // namespace

TEST(GrammarLibraryTypes, ALibraryDataTypeUnderAppendCustomMakesAnElementThatParses)
{
    DataTypeLibrary library(QStringLiteral("Library byte"));
    TempFolder folder;
    GrammarDocument document;
    document.clearNewDocument();
    QMainWindow *main = document.window();
    auto *window = qobject_cast<GrammarDocumentWindow *>(main->centralWidget());
    main->show();
    GrammarOutlineView *outline = window->outline();
    const QModelIndex top = outline->outlineModel()->index(0, 0);
    outline->setCurrentIndex(top);
    std::unique_ptr<QMenu> append(outline->appendMenuForRow(top));
    ASSERT_TRUE(append);
    QAction *custom = actionTitled(append.get(), QStringLiteral("Custom"));
    ASSERT_TRUE(custom && custom->menu()) << "no Custom submenu";
    QAction *type = actionTitled(custom->menu(), QStringLiteral("Library byte"));
    ASSERT_TRUE(type) << "the library's data type is not offered";
    type->trigger();

    NodeRef<StructureNode> start = document.grammarArray()->objectAtIndex(0);
    ASSERT_EQ(start->countOfChildren(), 1);
    STRUCTURE_ELEMENT *element = nullptr;
    ASSERT_EQ(StructureQueryElementByIndex(start->handle(), 0, &element), 0);
    SCRIPT *script = nullptr;
    ASSERT_EQ(StructureElementCustomQueryScript(element, &script), 0);
    ASSERT_TRUE(script);
    int32_t id = 0;
    SCRIPT *held = nullptr;
    ASSERT_EQ(ScriptQueryUniqueID(script, &id), 0);
    EXPECT_EQ(GrammarQueryScriptByUniqueID(document.grammar(), id, &held), 0);
    EXPECT_EQ(held, script) << "the grammar does not hold the library's script";

    // Saved with its script, read back, it decodes the first byte of a file.
    const QString path = QString::fromStdString(folder.file("custom.grammar"));
    ASSERT_TRUE(document.saveToPath(path));
    EXPECT_EQ(xpath(path, QStringLiteral("string(//script/@name)")), QStringLiteral("Library byte"));
    const std::string data = folder.write("data.bin", std::string("\x2a\x01\x02", 3));
    ParseHost host(data);
    LoadedGrammar read(path);
    host.controller->switchToGrammar(read.grammar, true);
    ASSERT_TRUE(host.waitForRun());
    const QString xmlPath = QString::fromStdString(folder.file("results.xml"));
    QString reason;
    ASSERT_TRUE(host.controller->exportResults(xmlPath, 2, &reason)) << reason.toStdString();
    QFile xml(xmlPath);
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    const QByteArray exported = xml.readAll();
    EXPECT_TRUE(exported.contains("value=\"42\"")) << exported.constData();
}

// In a file window with a grammar applied: a right click on a selected byte of the unused
// bytes, Insert > Custom > the library's type, Add in the new-element panel; the grammar then
// holds the script, saves it, and the parse shows the element with the script's value.
TEST_F(LibraryTypeInsert, ALibraryDataTypeUnderTheHexViewsInsertMakesAnElementThatParses)
{
    const QString type = QStringLiteral("Library hex byte");
    QFile sample(QStringLiteral(QUILVAR_TEST_DATA "/../../resources/SampleScripts/DataTypeScriptPython.script"));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    const QString scriptPath = QDir(AppFolders::scriptsFolder()).filePath(QStringLiteral("hexinsert.script"));
    QDir().mkpath(AppFolders::scriptsFolder());
    writeTestFile(scriptPath, sample.readAll().replace("New DataType Script", type.toUtf8()));
    const RemovedAtEnd removed{scriptPath}; // the library is the whole program's
    ScriptManager library(spine->documents.get()); // the user's Scripts folder, as the program reads it
    Settings::shared()->setValue(QStringLiteral("ParseAutomatically"), true);

    const QString grammarPath = QString::fromStdString(folder.file("unused.grammar"));
    writeTestFile(grammarPath, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">"
                               "<grammar name=\"Unused\" start=\"id:1\"><structure name=\"File\" id=\"1\">"
                               "<number name=\"Magic\" id=\"2\" length=\"1\"/><binary name=\"Rest\" "
                               "id=\"3\" length=\"3\" unused=\"yes\"/></structure>"
                               "</grammar></gfmt>\n");
    DorvaneDocument *grammar = spine->documents->openGrammarDocument(grammarPath, false);
    ASSERT_NE(grammar, nullptr);
    open(std::string("\x07\x2a\x01\x02", 4));
    document->switchToGrammar(grammar->grammar(), true);
    ParseController *parse = document->parseController();
    ASSERT_NE(parse, nullptr);
    ASSERT_TRUE(waitUntil([&] { return parse->grammarState() == ParseController::ResultsShown; },
                          std::chrono::seconds(30)));
    selection().addSelection(1, 1);

    // Right click on byte 1, Insert > Custom > the type: the new-element panel, shown. The menu
    // runs its own loop: the clicks come from a timer.
    const auto chooseType = [&]() -> NewElementPanel * {
        bool walked = false;
        QTimer::singleShot(200, [&] {
            auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            ASSERT_NE(popup, nullptr) << "no context menu";
            QMenu *insert = clickItem(popup, QStringLiteral("Insert"));
            QMenu *custom = insert ? clickItem(insert, QStringLiteral("Custom")) : nullptr;
            if (custom && actionTitled(custom, type)) {
                saveScreenshot(custom, QStringLiteral("hexview-insert-custom"));
                clickItem(custom, type);
                walked = true;
            }
            while (QWidget *open = QApplication::activePopupWidget())
                open->close();
        });
        const HexLayout &layout = view()->layout();
        const QPoint at(int(layout.hexByteX(1) + layout.charIncrement()), int(layout.lineHeight() / 2));
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view()->viewport(), &event);
        EXPECT_TRUE(walked) << "Insert > Custom does not offer " << type.toStdString();
        NewElementPanel *panel = view()->contextMenu()->newElementPanel();
        EXPECT_TRUE(panel && panel->isVisible()) << "no new-element panel";
        return walked && panel && panel->isVisible() ? panel : nullptr;
    };
    const auto heldScripts = [&] {
        SCRIPT_COLLECTION *collection = nullptr;
        int32_t scripts = 0;
        EXPECT_EQ(GrammarQueryScriptCollection(grammar->grammar(), SCRIPT_TYPE_DATA_TYPE, &collection), 0);
        if (collection)
            EXPECT_EQ(ScriptCollectionQueryScriptCount(collection, &scripts), 0);
        return scripts;
    };

    // Cancelled, the grammar stays as it was.
    NewElementPanel *panel = chooseType();
    ASSERT_NE(panel, nullptr);
    for (QPushButton *button : panel->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("Cancel"))
            QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(heldScripts(), 0) << "a cancelled insert left the script in the grammar";

    panel = chooseType();
    ASSERT_NE(panel, nullptr);
    saveScreenshot(panel, QStringLiteral("hexview-new-custom-panel"));
    QTest::mouseClick(panel->addButton(), Qt::LeftButton);
    EXPECT_EQ(heldScripts(), 1);

    // The grammar holds the library's script and saves it with the element.
    HSTRUCTURE file = nullptr;
    bool found = false;
    const EngineString fileName = EngineString::fromQString(QStringLiteral("File"));
    ASSERT_EQ(GrammarQueryNodeByName(grammar->grammar(), fileName.handle(), &file, &found), 0);
    int32_t count = 0;
    ASSERT_EQ(StructureQueryElementCount(file, &count), 0);
    SCRIPT *script = nullptr;
    for (int32_t i = 0; i < count && !script; ++i) {
        STRUCTURE_ELEMENT *element = nullptr;
        STRUCTURE_ELEMENT_TYPE kind = 0;
        ASSERT_EQ(StructureQueryElementByIndex(file, i, &element), 0);
        ASSERT_EQ(StructureElementQueryType(element, &kind), 0);
        if (kind == ELEMENT_CUSTOM)
            ASSERT_EQ(StructureElementCustomQueryScript(element, &script), 0);
    }
    ASSERT_NE(script, nullptr) << "no custom element with a script in File";
    int32_t id = 0;
    SCRIPT *held = nullptr;
    ASSERT_EQ(ScriptQueryUniqueID(script, &id), 0);
    EXPECT_EQ(GrammarQueryScriptByUniqueID(grammar->grammar(), id, &held), 0);
    EXPECT_EQ(held, script) << "the grammar does not hold the library's script";
    const QString saved = QString::fromStdString(folder.file("saved.grammar"));
    ASSERT_TRUE(grammar->saveToPath(saved));
    EXPECT_EQ(xpath(saved, QStringLiteral("string(//script/@name)")), type);
    EXPECT_EQ(xpath(saved, QStringLiteral("string(//structure[@name='File']/custom/@script)")),
              xpath(saved, QStringLiteral("concat('id:', string(//script/@id))")));

    // The new parse shows the element with the value the script reads in the results outline.
    QAbstractItemModel *outline = document->resultsOutline()->model();
    const auto shownValue = [outline] {
        const QModelIndex top = outline->index(0, 0);
        for (int row = 0; top.isValid() && row < outline->rowCount(top); ++row)
            if (outline->index(row, ResultsModel::NameColumn, top).data().toString() == QStringLiteral("<New Element>"))
                return outline->index(row, ResultsModel::ValueColumn, top).data().toString();
        return QString();
    };
    EXPECT_TRUE(waitUntil([&] { return shownValue() == QStringLiteral("42"); }, std::chrono::seconds(30)))
        << "the outline shows \"" << shownValue().toStdString() << "\"";
    saveScreenshot(window(), QStringLiteral("hexview-custom-element-parsed"));
}

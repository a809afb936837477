// A data-type script of the user's script library offered under Append > Custom of the grammar
// outline: the element it makes takes the script into the grammar, is saved with it, and
// parses a file with it.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenu>

#include "element.h"
#include "elementcustom.h"
#include "file/parsetest.h"
#include "grammar/GrammarArray.h"
#include "grammar/GrammarDocument.h"
#include "grammar/GrammarDocumentWindow.h"
#include "grammar/GrammarOutlineModel.h"
#include "grammar/GrammarOutlineView.h"
#include "grammar/StructureNode.h"
#include "grammartest.h"

namespace {

QAction *actionTitled(QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions())
        if (action->text().remove(QLatin1Char('&')) == title)
            return action;
    return nullptr;
}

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
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), QStringLiteral("string(//script/@name)"), path});
    ASSERT_TRUE(lint.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(lint.readAllStandardOutput()).trimmed(), QStringLiteral("Library byte"));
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

// The results outline's rows with their icons: a structure's row a folder, an element's row a
// document, drawn left of the name, which editing leaves in view.
#include "file/ResultsOutlineView.h"
#include "parsetest.h"
#include "shell/ImageAndTextCell.h"
#include "uitest.h"

namespace {

TEST(ResultsIcons, RowsShowTheirIconBesideTheName)
{
    TempFolder folder;
    ParseHost host(folder.write("records.bin", recordBytes(3)));
    GrammarFile grammar(folder, kRecordsGrammar);
    host.controller->switchToGrammar(grammar.get(), true);
    ASSERT_TRUE(host.waitForRun());
    ResultsModel *model = host.controller->resultsModel();
    const QModelIndex top = model->index(0, ResultsModel::NameColumn);
    host.outline->expand(model->index(0, 0));
    const QModelIndex child = model->index(0, ResultsModel::NameColumn, model->index(0, 0));
    ASSERT_TRUE(child.isValid());
    const QIcon structure = model->data(top, Qt::DecorationRole).value<QIcon>();
    const QIcon element = model->data(child, Qt::DecorationRole).value<QIcon>();
    EXPECT_FALSE(structure.isNull());
    EXPECT_FALSE(element.isNull());
    EXPECT_FALSE(model->data(model->index(0, ResultsModel::ValueColumn), Qt::DecorationRole).isValid())
        << "only the name column has icons";
    EXPECT_NE(qobject_cast<ImageAndTextCell *>(
                  host.outline->itemDelegateForColumn(ResultsModel::NameColumn)),
              nullptr);
    saveScreenshot(host.outline->window(), QStringLiteral("results-outline-icons"));
}

} // namespace

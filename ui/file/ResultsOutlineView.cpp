/*
 * Sizes the columns of the results tree from the texts in its model. A model reset or a header
 * change makes measureTexts read sample rows into m_textWidths; fitColumnsToContents turns these
 * into section widths and runs again at each resize without reading the model. The context menu is
 * built anew for each click, so its check marks show the current connection and number formats.
 */
#include "file/ResultsOutlineView.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

#include "file/ResultsHeaderView.h"
#include "shell/ImageAndTextCell.h"
#include "shell/Settings.h"

namespace {

// Returns the text itself when no translation is loaded for it.
QString localized(const char *text)
{
    return QCoreApplication::translate("Localizable", text);
}

constexpr int kMeasuredLevels = 4;  // the levels the columns fit: a first record's fields too
constexpr int kEdgeRows = 100;      // rows read at each end of a level for the texts' widths
constexpr int kMeasuredParents = 50;
constexpr int kCellPadding = 8;
constexpr int kIndentation = 14;    // narrow levels leave the name and the value room
constexpr int kValueCharacters = 4; // what the value keeps on screen at least
constexpr int kHintedValueCharacters = 12; // what the pane asks room for

// The widest text of each column in the first kMeasuredLevels levels: the first and the last
// rows under each of the first parents of a level (positions and offsets grow down the list);
// the tree column's with its level's indentation.
QList<int> textWidths(const QAbstractItemModel &model, const QFontMetrics &metrics, int treeColumn,
                      int indentation)
{
    QList<int> widths(model.columnCount(), 0);
    QList<QModelIndex> level = {QModelIndex()};
    for (int depth = 0; depth < kMeasuredLevels && !level.isEmpty(); ++depth) {
        QList<QModelIndex> next;
        for (const QModelIndex &parent : level) {
            const int count = model.rowCount(parent);
            for (int row = 0; row < count; ++row) {
                // Jumps over the middle of a long level: of 1000 rows, 0 to 99 are read, then 900
                // to 999. Up to 200 rows are all read.
                if (row == kEdgeRows && count > 2 * kEdgeRows)
                    row = count - kEdgeRows;
                // Texts of the tree column stand further right at each depth: with an indentation
                // of 14, depth 0 adds 14 pixels and depth 3 adds 56.
                for (int column = 0; column < widths.size(); ++column)
                    widths[column] = std::max(
                        widths[column],
                        metrics.horizontalAdvance(model.index(row, column, parent).data().toString()) +
                            (column == treeColumn ? (depth + 1) * indentation : 0));
                // The limit holds for the whole next level, not for each parent, so the work stays
                // bounded in large results.
                if (next.size() < kMeasuredParents)
                    next.append(model.index(row, 0, parent));
            }
        }
        level = next;
    }
    return widths;
}

} // namespace

ResultsOutlineView::ResultsOutlineView(Settings *settings, QWidget *parent)
    : QTreeView(parent), m_settings(settings), m_header(new ResultsHeaderView(settings, this)),
      m_connected(settings->value(QStringLiteral("ConnectResultViewToHexView")).toBool())
{
    setObjectName(QStringLiteral("ResultsOutlineView"));
    setHeader(m_header);
    // Lets the view take one row's height for all rows, which keeps large results quick; the rows
    // must therefore be equally high.
    setUniformRowHeights(true);
    setIndentation(kIndentation);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // The element's name with its row's icon; editing leaves the icon in view.
    setItemDelegateForColumn(ResultsModel::NameColumn, new ImageAndTextCell(this));
    m_header->setStretchLastSection(false); // the value takes the rest, see fitColumnsToContents
    connect(settings, &Settings::changed, this, &ResultsOutlineView::settingChanged);
    // Widths set by the code arrive here too: m_fittingColumns tells them apart, as a button may
    // be held during a fit, for example while a splitter is dragged.
    connect(m_header, &QHeaderView::sectionResized, this, [this] {
        // A drag of a column's edge: the user's widths are kept from then on.
        if (!m_fittingColumns && QGuiApplication::mouseButtons() != Qt::NoButton)
            m_columnsSizedByUser = true;
    });
}

void ResultsOutlineView::setResultsModel(ResultsModel *model)
{
    m_model = model;
    setModel(model);
    // Follows setModel, since the header has sections to hide only once a model gives it columns.
    for (int column = 0; column < ResultsModel::ColumnCount; ++column)
        updateColumnHiddenStatus(column);
    if (model) {
        connect(model, &QAbstractItemModel::modelReset, this, &ResultsOutlineView::measureTexts);
        connect(model, &QAbstractItemModel::headerDataChanged, this,
                &ResultsOutlineView::measureTexts); // a new number format
    }
    measureTexts();
}

// Without a model the list is empty, which contentWidth and fitColumnsToContents take as not
// measured.
void ResultsOutlineView::measureTexts()
{
    m_textWidths = m_model ? textWidths(*m_model, fontMetrics(), m_header->logicalIndex(treePosition()),
                                        indentation())
                           : QList<int>();
    fitColumnsToContents();
}

// A name text of 100 pixels with a 16 pixel icon needs 100 + 8 + 16 + 8 = 132. The size check
// keeps the index in range while nothing is measured.
int ResultsOutlineView::contentWidth(int column) const
{
    if (isColumnHidden(column) || m_textWidths.size() < ResultsModel::ColumnCount)
        return 0;
    return m_textWidths[column] + kCellPadding +
           (column == ResultsModel::NameColumn
                ? style()->pixelMetric(QStyle::PM_SmallIconSize) + kCellPadding
                : 0);
}

int ResultsOutlineView::valueRoom() const
{
    return std::min(contentWidth(ResultsModel::ValueColumn),
                    fontMetrics().horizontalAdvance(QLatin1Char('0')) * kValueCharacters);
}

QSize ResultsOutlineView::sizeHint() const
{
    int width = 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                std::min(contentWidth(ResultsModel::ValueColumn),
                         fontMetrics().horizontalAdvance(QLatin1Char('0')) * kHintedValueCharacters);
    for (int column = 0; column <= ResultsModel::NameColumn; ++column)
        width += contentWidth(column);
    return {width, QTreeView::sizeHint().height()};
}

// With 600 pixels in the viewport and a hidden scroll bar of 15, 585 are shared: if the other
// columns use 400, the value gets 185; if they use 570, valueRoom or the heading's width can
// exceed the 15 left and decides.
void ResultsOutlineView::fitColumnsToContents()
{
    if (m_textWidths.size() < ResultsModel::ColumnCount)
        return;
    // setColumnWidth emits sectionResized at once; the flag keeps the constructor's handler from
    // taking that for a drag, and is restored when the method returns.
    const QScopedValueRollback<bool> fitting(m_fittingColumns, true);
    const int value = ResultsModel::ValueColumn;
    // Room for the vertical scroll bar too: rows expanded later may bring it.
    const int width =
        viewport()->width() -
        (verticalScrollBar()->isVisible() ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    int used = 0;
    for (int column = 0; column < value; ++column) {
        // Once the user has sized a column these widths stay, but they are still summed for the
        // value's share.
        if (!m_columnsSizedByUser)
            setColumnWidth(column, std::max(contentWidth(column), m_header->sectionSizeHint(column)));
        used += isColumnHidden(column) ? 0 : columnWidth(column);
    }
    setColumnWidth(value, std::max({width - used, valueRoom(), m_header->sectionSizeHint(value)}));
}

void ResultsOutlineView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    fitColumnsToContents();
}

void ResultsOutlineView::updateColumnHiddenStatus(int column)
{
    setColumnHidden(column, !m_header->columnShown(column));
}

void ResultsOutlineView::settingChanged(const QString &key)
{
    // The position of a key in columnKeys is its column's number; indexOf gives -1 for other
    // settings, which are ignored.
    const int column = int(ResultsHeaderView::columnKeys().indexOf(key));
    if (column >= 0)
        updateColumnHiddenStatus(column);
}

void ResultsOutlineView::connectToHexView()
{
    m_connected = !m_connected;
    m_settings->setValue(QStringLiteral("ConnectResultViewToHexView"), m_connected);
}

// column indexes the arrays of titles, so the range check comes before their use; other columns
// and a missing model add nothing to the menu.
void ResultsOutlineView::addFormatMenu(QMenu *menu, int column)
{
    static const char *const titles[] = {"Display Position", "Display Offset", "Display Length"};
    static const char *const submenus[] = {"Position display contextual submenu",
                                           "Offset display contextual submenu",
                                           "Length display contextual submenu"};
    static const char *const names[] = {"Hex", "Decimal", "Octal"};
    if (!m_model || column < ResultsModel::PositionColumn || column > ResultsModel::LengthColumn)
        return;
    QMenu *formats = menu->addMenu(localized(titles[column]));
    formats->setObjectName(localized(submenus[column]));
    // The position in names is the number the model takes as format: 0 hex, 1 decimal, 2 octal.
    for (int format = 0; format < 3; ++format) {
        QAction *action = formats->addAction(localized(names[format]));
        action->setCheckable(true);
        action->setChecked(m_model->columnFormat(column) == format);
        connect(action, &QAction::triggered, this, [this, column, format] {
            m_model->setColumnFormat(column, format);
            viewport()->update();
        });
    }
}

QMenu *ResultsOutlineView::createMenu(int column, QWidget *parent)
{
    auto *menu = new QMenu(localized("Results outline view context menu"), parent);
    QAction *connectAction = menu->addAction(localized("Connect to Hex View"));
    connectAction->setCheckable(true);
    connectAction->setChecked(m_connected);
    connect(connectAction, &QAction::triggered, this, &ResultsOutlineView::connectToHexView);
    QMenu *exportMenu = menu->addMenu(localized("Export"));
    exportMenu->setObjectName(localized("Export contextual submenu"));
    connect(exportMenu->addAction(localized("to Text")), &QAction::triggered, this,
            [this] { emit exportRequested(1); });
    connect(exportMenu->addAction(localized("to XML")), &QAction::triggered, this,
            [this] { emit exportRequested(2); });
    addFormatMenu(menu, column);
    return menu;
}

void ResultsOutlineView::contextMenuEvent(QContextMenuEvent *event)
{
    const int x = event->pos().x();
    // Left of the columns or past the last one the column is -1, and the menu then has no submenu
    // of formats.
    const int column = x < 0 || x >= header()->length() ? -1 : columnAt(x);
    QMenu *menu = createMenu(column, this);
    // popup returns at once, so the menu must outlive this method; it deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

/*
 * Shows the selections table with a number format per column that the user can change and that
 * outlasts the session. Columns are counted from 1 here and from 0 in the model and the key table,
 * so the calls between them subtract 1. The constructor loads the stored formats; later choices
 * come from the context menu, whose actions end in setFormat, which updates the model and the
 * settings together.
 */
#include "file/SelectionsTableView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>

#include "file/SelectionsTableModel.h"
#include "shell/Settings.h"

namespace {

// In column order: column 1 uses entry 0.
const char *const kDefaultsKeys[] = {"SelectionStartColumn", "SelectionEndColumn",
                                     "SelectionLengthColumn"};

} // namespace

SelectionsTableView::SelectionsTableView(QWidget *parent)
    : QTableView(parent), m_model(new SelectionsTableModel(this))
{
    setObjectName(QStringLiteral("selectionsTableView"));
    setModel(m_model);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false); // Tab goes on to the next control
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    if (const Settings *settings = Settings::shared())
        for (int column = 1; column <= 3; ++column) {
            // A setting that is missing or no number leaves ok false, and the column keeps the
            // model's default, hexadecimal.
            bool ok = false;
            const int value = settings->value(QLatin1String(kDefaultsKeys[column - 1])).toInt(&ok);
            if (ok)
                setFormatForColumnFromDefault(column, value);
        }
}

void SelectionsTableView::setSelectionController(SelectionController *selection)
{
    m_model->setSelectionController(selection);
}

void SelectionsTableView::setFormatForColumnFromDefault(int column, int value)
{
    if (value >= 0 && value <= 2)
        setFormat(value, column);
}

void SelectionsTableView::setFormat(int format, int column)
{
    // Column 0 stands for no column after a click beside the columns, and is dropped here before
    // it could become index -1.
    if (column < 1 || column > 3)
        return;
    m_model->setFormat(column - 1, format);
    if (Settings *settings = Settings::shared())
        settings->setValue(QLatin1String(kDefaultsKeys[column - 1]), format);
}

int SelectionsTableView::formatOfColumn(int column) const
{
    return column >= 1 && column <= 3 ? m_model->format(column - 1) : 0;
}

bool SelectionsTableView::allColumnsHaveFormat(int format) const
{
    for (int column = 1; column <= 3; ++column)
        if (formatOfColumn(column) != format)
            return false;
    return true;
}

void SelectionsTableView::fillMenu(QMenu *menu, bool allColumns)
{
    const QString titles[] = {tr("Hex"), tr("Decimal"), tr("Octal")};
    for (int format = 0; format < 3; ++format) {
        QAction *item = menu->addAction(titles[format]);
        item->setCheckable(true);
        item->setChecked(allColumns ? allColumnsHaveFormat(format)
                                    : formatOfColumn(m_selectedColumn) == format);
        // The format and the scope are captured by value, but m_selectedColumn is read when the
        // action fires, so it must still name the column the menu was made for.
        connect(item, &QAction::triggered, this, [this, format, allColumns] {
            if (!allColumns) {
                setFormat(format, m_selectedColumn);
                return;
            }
            for (int column = 1; column <= 3; ++column)
                setFormat(format, column);
        });
    }
}

QMenu *SelectionsTableView::menuForColumn(int logicalIndex)
{
    auto *menu = new QMenu(tr("Selections table view context menu"), this);
    if (logicalIndex > 2)
        return menu;
    // Logical index 0 becomes column 1; -1 becomes 0, and then the menu holds only the submenu for
    // all columns.
    m_selectedColumn = logicalIndex >= 0 ? logicalIndex + 1 : 0;
    if (m_selectedColumn > 0) {
        fillMenu(menu, false);
        menu->addSeparator();
    }
    QMenu *all = menu->addMenu(tr("All columns"));
    all->setObjectName(QStringLiteral("All columns context menu"));
    fillMenu(all, true);
    return menu;
}

int SelectionsTableView::heightForRows(int count) const
{
    if (count <= 0)
        return 0;
    // With 8 selections the height is that of 5 rows; the others are reached by scrolling.
    const int rows = std::min(count, kMaxVisibleRows);
    return rows * verticalHeader()->defaultSectionSize() + horizontalHeader()->sizeHint().height() +
           2 * frameWidth() + 3;
}

void SelectionsTableView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = menuForColumn(columnAt(event->pos().x()));
    menu->exec(event->globalPos());
    // exec returns once the menu has closed; deleteLater leaves the deletion to the event loop,
    // after the handlers of the chosen action.
    menu->deleteLater();
}

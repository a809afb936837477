/*
 * Presents the controller's selections as a read-only table of three columns. A change signal from
 * the controller leads to selectionsChanged, which compares the new count with the cached m_rows
 * and either resets the model or only refreshes the cells. The numbers are not stored here: data
 * reads them from the controller when the view asks and formats them by their column's entry in
 * m_formats.
 */
#include "file/SelectionsTableModel.h"

#include "file/SelectionController.h"
#include "shell/HexValueTransformer.h"
#include "shell/OctalValueTransformer.h"

SelectionsTableModel::SelectionsTableModel(QObject *parent) : QAbstractTableModel(parent) {}

void SelectionsTableModel::setSelectionController(SelectionController *selection)
{
    beginResetModel();
    // Drops the connections from the old controller, whose changes would otherwise still refresh
    // this table.
    if (m_selection)
        disconnect(m_selection, nullptr, this, nullptr);
    m_selection = selection;
    m_rows = selection ? selection->count() : 0;
    if (selection)
        connect(selection, &SelectionController::selectionChange, this,
                &SelectionsTableModel::selectionsChanged);
    endResetModel();
}

void SelectionsTableModel::selectionsChanged()
{
    const int rows = m_selection ? m_selection->count() : 0;
    // Another row count needs a reset, and m_rows changes inside it so that the view sees the old
    // count before and the new one after. With the same count, repainting the cells is enough.
    if (rows != m_rows) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    } else if (rows > 0) {
        emit dataChanged(index(0, 0), index(rows - 1, 2), {Qt::DisplayRole});
    }
}

void SelectionsTableModel::setFormat(int column, int format)
{
    m_formats.at(size_t(column)) = format;
    if (m_rows > 0)
        emit dataChanged(index(0, column), index(m_rows - 1, column), {Qt::DisplayRole});
}

QString SelectionsTableModel::formatted(qint64 value, int format)
{
    switch (format) {
    case Hex:
        return HexValueTransformer::transformedValue(value).toString();
    case Octal:
        return OctalValueTransformer::transformedValue(value).toString();
    default:
        return QString::number(value);
    }
}

int SelectionsTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int SelectionsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant SelectionsTableModel::data(const QModelIndex &index, int role) const
{
    // Rows come from the cached count while the selections are live, so the row is checked again
    // against the controller before selectionAtIndex is called.
    if (!m_selection || !index.isValid() || index.row() >= m_selection->count())
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    const ByteSelection *selection = m_selection->selectionAtIndex(index.row());
    const qint64 values[] = {selection->firstByte(), selection->lastByte(), selection->length()};
    return formatted(values[index.column()], format(index.column()));
}

QVariant SelectionsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 2)
        return QVariant();
    const QString titles[] = {tr("Start"), tr("End"), tr("Length")};
    return titles[section];
}

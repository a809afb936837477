/*
 * Answers the table's queries straight from the controller's hits and keeps no rows of its own.
 * The controller must therefore announce a change of the hits with findResultsAboutToChange and
 * complete it with findResultsReset, which open and close the model's reset.
 */
#include "FindResultsModel.h"

#include <QPoint>

#include "FindController.h"

FindResultsModel::FindResultsModel(FindController *controller, QObject *parent)
    : QAbstractTableModel(parent), m_controller(controller)
{
    connect(controller, &FindController::findResultsAboutToChange, this,
            &FindResultsModel::beginResetModel);
    connect(controller, &FindController::findResultsReset, this,
            &FindResultsModel::endResetModel);
    // A new context width changes the texts but not the rows, so dataChanged is enough, and the
    // selection and scroll position survive.
    connect(controller, &FindController::prevPostBytesChanged, this, [this] {
        if (rowCount() > 0)
            emit dataChanged(index(0, ContentColumn), index(rowCount() - 1, ContentColumn));
    });
}

int FindResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_controller->countOfFindResults();
}

int FindResultsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FindResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    if (index.column() == NumberColumn)
        return role == Qt::DisplayRole ? QVariant(index.row() + 1) : QVariant();
    if (role != Qt::DisplayRole && role != HitRole)
        return QVariant();
    // The text is built anew for each query; the hit's place comes from the same call, so the two
    // agree.
    const BYTEARRAYRANGE hit = m_controller->objectInFindResultsAtIndex(index.row());
    const FindResultText text = m_controller->resultTextForPos(hit.Pos, hit.Length);
    if (role == HitRole)
        return QPoint(text.hitStart, text.hitLength);
    return text.text;
}

QVariant FindResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == NumberColumn ? tr("#") : tr("Result");
}

// The rows of the find panel's results table, read from the controller's hits when asked:
// the 1-based number and the hit with its context. The context column's HitRole gives the
// hit's place in the text as a QPoint (start, length).
#pragma once
#include <QAbstractTableModel>

class FindController;

class FindResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NumberColumn, ContentColumn, ColumnCount };
    static constexpr int HitRole = Qt::UserRole + 1;

    explicit FindResultsModel(FindController *controller, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    FindController *m_controller;
};

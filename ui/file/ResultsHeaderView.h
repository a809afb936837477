// ResultsHeaderView: the results outline's header, whose context menu shows or hides each of
// the six columns through its setting ("ShowResultsPositionColumn", ...).
#pragma once
#include <QHeaderView>
#include <QStringList>

class Settings;

class ResultsHeaderView : public QHeaderView {
    Q_OBJECT
public:
    // The settings keys of the columns, in column order.
    static const QStringList &columnKeys();

    // When none of the six columns is shown, all six are switched on.
    explicit ResultsHeaderView(Settings *settings, QWidget *parent = nullptr);

    bool columnShown(int column) const;
    // Stores the inverse of the column's setting.
    void toggleColumn(int column);
    // The menu "Results header view context menu" with one checkable toggle per column.
    QMenu *createMenu(QWidget *parent);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    Settings *m_settings;
};

// Histogram: the histogram window of a file document: the graph over a sortable table of the
// 256 byte values, split so that the graph keeps at least its minimum height, with a progress
// bar under the graph while the bytes are counted.
#pragma once
#include <QWidget>

#include "file/HistogramController.h"

class HistogramView;
class QProgressBar;
class QSortFilterProxyModel;
class QSplitter;
class QTableView;

class Histogram : public QWidget {
    Q_OBJECT
public:
    explicit Histogram(SelectionSource *source, QWidget *parent = nullptr);

    HistogramController &controller() { return m_controller; }
    HistogramView *view() const { return m_view; }
    QTableView *table() const { return m_table; }
    QSplitter *splitter() const { return m_splitter; }
    QProgressBar *progressBar() const { return m_progress; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    HistogramController m_controller;
    HistogramView *m_view;
    QProgressBar *m_progress;
    QSortFilterProxyModel *m_sorted;
    QTableView *m_table;
    QSplitter *m_splitter;
};

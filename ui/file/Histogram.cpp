/*
 * Puts a graph over a sortable table and feeds both from one controller, which is also the table's
 * source model. The controller's signals drive the progress bar. In the other direction, show and
 * hide events tell the controller whether an edit is recounted soon or just remembered, and
 * closing the window stops a running count.
 */
#include "file/Histogram.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include "file/HistogramView.h"
#include "shell/HelpBook.h"

Histogram::Histogram(SelectionSource *source, QWidget *parent)
    : QWidget(parent, Qt::Window), m_controller(source),
      m_view(new HistogramView(&m_controller)), m_progress(new QProgressBar),
      m_sorted(new QSortFilterProxyModel(this)), m_table(new QTableView),
      m_splitter(new QSplitter(Qt::Vertical, this))
{
    setWindowTitle(tr("Histogram"));
    // Sorting happens in the proxy, so source rows keep their order and a source row number stays
    // equal to its byte value. The sort role hands over numbers, since as display text "10" would
    // sort before "9".
    m_sorted->setSourceModel(&m_controller);
    m_sorted->setSortRole(HistogramController::SortRole);
    m_table->setModel(m_sorted);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(HistogramController::HexByte, Qt::AscendingOrder);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_progress->setRange(0, 100);
    m_progress->hide();

    auto *graphPane = new QWidget;
    auto *graphLayout = new QVBoxLayout(graphPane);
    graphLayout->setContentsMargins(0, 0, 0, 0);
    graphLayout->addWidget(m_view, 1);
    graphLayout->addWidget(m_progress);
    m_splitter->addWidget(graphPane);
    m_splitter->addWidget(m_table);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({260, 340});

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Help);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [] {
        QDesktopServices::openUrl(HelpBook::anchorUrl(QStringLiteral("Histogram")));
    });
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_splitter);
    layout->addWidget(buttons);
    resize(560, 600);

    connect(&m_controller, &HistogramController::countingChanged, m_progress,
            &QWidget::setVisible);
    connect(&m_controller, &HistogramController::progressChanged, m_progress,
            &QProgressBar::setValue);
}

void Histogram::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_controller.setVisible(true);
}

void Histogram::hideEvent(QHideEvent *event)
{
    // Hiding affects later edits; a count already running goes on.
    m_controller.setVisible(false);
    QWidget::hideEvent(event);
}

void Histogram::closeEvent(QCloseEvent *event)
{
    // Blocks until the worker has stopped, and drops a recount still waiting on the timer.
    m_controller.cancel();
    QWidget::closeEvent(event);
}

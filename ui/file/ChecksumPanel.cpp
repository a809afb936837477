/*
 * Puts a window around the controller, with one table row for each name. The controller's two
 * change signals refill the label and the value column. Showing the window activates the
 * controller, which computes at once; hiding it stops the work.
 */
#include "file/ChecksumPanel.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

ChecksumPanel::ChecksumPanel(SelectionSource *source, QWidget *parent)
    : QWidget(parent, Qt::Tool), m_controller(source), m_text(new QLabel(this)),
      m_table(new QTreeWidget(this))
{
    setWindowTitle(tr("Checksums"));
    m_table->setColumnCount(2);
    m_table->setHeaderLabels({tr("Name"), tr("Value")});
    m_table->setRootIsDecorated(false);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Rows are made once, in the order of names(), and showValues later finds them by index alone.
    for (const QString &name : m_controller.names()) {
        auto *item = new QTreeWidgetItem(m_table, {name, QString()});
        item->setFont(1, fixed);
        item->setFlags(item->flags() | Qt::ItemIsSelectable);
    }
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_table);
    resize(720, 420);
    connect(&m_controller, &ChecksumPanelController::selectedBytesTextChanged, this,
            [this] { m_text->setText(m_controller.selectedBytesText()); });
    connect(&m_controller, &ChecksumPanelController::valuesChanged, this,
            &ChecksumPanel::showValues);
}

void ChecksumPanel::showValues()
{
    // Entry i belongs to row i. The strings are empty while a pass runs, so the same loop also
    // blanks old values.
    const QStringList &values = m_controller.values();
    for (int row = 0; row < values.size(); ++row)
        m_table->topLevelItem(row)->setText(1, values[row]);
}

void ChecksumPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_controller.setActive(true);
}

void ChecksumPanel::hideEvent(QHideEvent *event)
{
    // Cancels a running pass and waits for the queue before the base class handles the event.
    m_controller.setActive(false);
    QWidget::hideEvent(event);
}

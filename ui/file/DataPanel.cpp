/*
 * Lays out the inspector's table above its check box and binds the box to the settings. The table
 * reads and edits through the controller, which follows the selection source by itself. The check
 * box reaches the controller only by way of the stored setting, so the two are not connected here.
 */
#include "file/DataPanel.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

#include "shell/Settings.h"
#include "shell/SettingsBinding.h"

DataPanel::DataPanel(SelectionSource *source, QWidget *parent)
    : QWidget(parent, Qt::Tool), m_controller(source), m_table(new QTableView(this)),
      m_decodeOnlySelected(new QCheckBox(tr("Decode only selected data"), this))
{
    setWindowTitle(tr("Data Inspector"));
    m_table->setModel(&m_controller);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->horizontalHeader()->setSectionResizeMode(DataPanelController::Name,
                                                      QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(DataPanelController::ValueBE,
                                                      QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(DataPanelController::ValueLE,
                                                      QHeaderView::Stretch);
    m_table->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The height comes from the table's font, so this has to follow setFont().
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    // Typing on a cell does not start an edit, so a stray key cannot change bytes.
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // With no shared settings the box is left unbound.
    if (Settings *settings = Settings::shared())
        SettingsBinding::bindCheckable(m_decodeOnlySelected, settings,
                                       QStringLiteral("DecodeOnlySelectedData"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addWidget(m_decodeOnlySelected);
    resize(720, 470);
}

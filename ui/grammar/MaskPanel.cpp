/*
 * Connects the widgets of the mask sheet to a controller that holds all the data; the panel keeps
 * only a flag of its own. Typed text goes to the controller, whose signals come back to refresh
 * the other bit field and the table. The controller is borrowed and must stay alive as long as the
 * panel is used. Each showing is one run: showSheet starts it, and OK or Cancel ends it in the
 * controller before the dialog closes.
 */
#include "grammar/MaskPanel.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "grammar/MaskDialogController.h"

// The widgets are created without a parent; the layouts installed on the dialog give them one, and
// with it their owner.
MaskPanel::MaskPanel(MaskDialogController *controller, QWidget *parent)
    : QDialog(parent), m_controller(controller), m_name(new QLineEdit), m_hex(new QLineEdit),
      m_binary(new QLineEdit), m_table(new QTableWidget(0, 2)), m_ok(new QPushButton(tr("OK"))),
      m_cancel(new QPushButton(tr("Cancel")))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Mask"));
    auto *form = new QFormLayout;
    form->addRow(tr("Name:"), m_name);
    form->addRow(tr("Hexadecimal:"), m_hex);
    form->addRow(tr("Binary:"), m_binary);
    m_table->setHorizontalHeaderLabels({tr("Name"), tr("Value")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    auto *add = new QPushButton(QStringLiteral("+"));
    auto *remove = new QPushButton(QStringLiteral("-"));
    add->setObjectName(QStringLiteral("addFixedValue"));
    remove->setObjectName(QStringLiteral("removeFixedValue"));
    auto *tableButtons = new QHBoxLayout;
    tableButtons->addWidget(add);
    tableButtons->addWidget(remove);
    tableButtons->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);
    m_ok->setDefault(true);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_table);
    layout->addLayout(tableButtons);
    layout->addLayout(buttons);

    // textEdited fires for typing only, not for setText, so the values that the controller sends
    // back do not return to it as new edits.
    connect(m_name, &QLineEdit::textEdited, controller, &MaskDialogController::setName);
    connect(m_hex, &QLineEdit::textEdited, controller, &MaskDialogController::setHexString);
    connect(m_binary, &QLineEdit::textEdited, controller, &MaskDialogController::setBinaryString);
    connect(controller, &MaskDialogController::hexStringChanged, this, [this](const QString &hex) {
        // The field being typed in gets its own text back. Setting it again would move the cursor
        // to the end, so equal text is skipped.
        if (m_hex->text() != hex)
            m_hex->setText(hex);
    });
    connect(controller, &MaskDialogController::binaryStringChanged, this, [this](const QString &binary) {
        if (m_binary->text() != binary)
            m_binary->setText(binary);
    });
    connect(controller, &MaskDialogController::fixedValuesChanged, this, &MaskPanel::reloadTable);
    connect(add, &QPushButton::clicked, controller, &MaskDialogController::addFixedValue);
    connect(remove, &QPushButton::clicked, this, [this] { m_controller->removeFixedValue(m_table->currentRow()); });
    // An edit makes the controller emit fixedValuesChanged, which runs reloadTable inside this
    // call and replaces the item. The item must therefore not be used after either setter returns.
    connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (m_reloading)
            return;
        if (item->column() == 0)
            m_controller->setFixedValueName(item->row(), item->text());
        else
            m_controller->setFixedValueText(item->row(), item->text());
    });
    // endSheet comes first, so the model has been updated by the time accept announces the result.
    connect(m_ok, &QPushButton::clicked, this, [this] {
        m_controller->endSheet(true);
        accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_controller->endSheet(false);
        reject();
    });
}

void MaskPanel::showSheet()
{
    // Has to come first: it makes the working copy that the name, the bit strings and the rows
    // below are read from.
    m_controller->showSheet();
    m_ok->setToolTip(m_controller->okButtonTooltip());
    m_cancel->setToolTip(m_controller->cancelButtonTooltip());
    // The controller has no signal for the name, so it is fetched here.
    m_name->setText(m_controller->name());
    m_hex->setText(m_controller->hexString());
    m_binary->setText(m_controller->binaryString());
    reloadTable();
    // Returns at once although the sheet is window-modal; the outcome arrives through the buttons.
    show();
    m_name->setFocus();
}

void MaskPanel::reloadTable()
{
    // Filling the table emits itemChanged just as a user's edit does. The flag keeps these calls
    // from being written back as edits, each of which would start another reload.
    m_reloading = true;
    const int rows = m_controller->countOfFixedValues();
    m_table->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        auto *name = new QTableWidgetItem(m_controller->fixedValueName(row));
        auto *value = new QTableWidgetItem(m_controller->fixedValueText(row));
        value->setForeground(m_controller->fixedValueColor(row));
        m_table->setItem(row, 0, name);
        m_table->setItem(row, 1, value);
    }
    m_reloading = false;
}

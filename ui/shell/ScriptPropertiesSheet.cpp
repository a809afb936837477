/*
 * Lays out the form for a script's properties and keeps it in step with its controller. An edit in
 * a field goes straight to the matching setter, so the controller holds the current values while
 * the sheet is open. Filling runs the other way, with m_filling set to keep the fields' change
 * signals from writing back. The end of the dialog is passed on as sheetEnded() with one of the
 * controller's return codes.
 */
#include "shell/ScriptPropertiesSheet.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "shell/ScriptCategory.h"
#include "shell/ScriptPropertiesSheetController.h"

ScriptPropertiesSheet::ScriptPropertiesSheet(ScriptPropertiesSheetController *controller,
                                             QWidget *parent)
    : QDialog(parent), m_controller(controller), m_name(new QLineEdit),
      m_language(new QComboBox), m_type(new QComboBox), m_description(new QPlainTextEdit)
{
    setObjectName(QStringLiteral("ScriptPropertiesSheet"));
    setWindowTitle(tr("Script Properties"));
    setWindowModality(Qt::WindowModal);
    // Each entry carries its constant as item data, so reading and selecting do not depend on the
    // order or the translated text.
    m_language->addItem(tr("Lua"), SCRIPT_LANGUAGE_LUA);
    m_language->addItem(tr("Python"), SCRIPT_LANGUAGE_PYTHON);
    m_language->addItem(tr("Binary Template"), SCRIPT_LANGUAGE_BINARY_TEMPLATE);
    // Relies on the type constants being consecutive from Generic to Selection; a type outside
    // that range is not offered.
    for (SCRIPT_TYPE type = SCRIPT_TYPE_GENERIC; type <= SCRIPT_TYPE_SELECTION; ++type)
        m_type->addItem(ScriptCategory::typeName(type), type);
    m_description->setTabChangesFocus(true);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    // The layout makes the sheet the parent of the widgets in its rows, which is why they are
    // created without one.
    auto *form = new QFormLayout(this);
    form->addRow(tr("Name:"), m_name);
    form->addRow(tr("Language:"), m_language);
    form->addRow(tr("Type:"), m_type);
    form->addRow(tr("Description:"), m_description);
    form->addRow(buttons);

    // With the controller as context the connection ends when the controller goes, so the lambda
    // cannot use it afterwards.
    connect(m_name, &QLineEdit::textChanged, controller, [this](const QString &text) {
        if (!m_filling)
            m_controller->setScriptName(text);
    });
    connect(m_language, &QComboBox::currentIndexChanged, controller, [this] {
        if (!m_filling)
            m_controller->setLanguage(m_language->currentData().toInt());
    });
    connect(m_type, &QComboBox::currentIndexChanged, controller, [this] {
        if (!m_filling)
            m_controller->setScriptType(m_type->currentData().toInt());
    });
    connect(m_description, &QPlainTextEdit::textChanged, controller, [this] {
        if (!m_filling)
            m_controller->setDescription(m_description->toPlainText());
    });
    connect(controller, &ScriptPropertiesSheetController::okEnabledChanged, m_ok,
            &QPushButton::setEnabled);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The result needs mapping: QDialog::Accepted is 1, which is the value of kReturnCancel, while
    // kReturnOK is 0.
    connect(this, &QDialog::finished, this, [this](int result) {
        emit sheetEnded(result == QDialog::Accepted
                            ? ScriptPropertiesSheetController::kReturnOK
                            : ScriptPropertiesSheetController::kReturnCancel);
    });
}

void ScriptPropertiesSheet::fieldsFromController()
{
    // When findData() finds no entry it returns -1 and the box goes blank. Without the flag, the
    // change signal would then store 0 in the controller, as an invalid QVariant converts to 0.
    m_filling = true;
    m_name->setText(m_controller->scriptName());
    m_language->setCurrentIndex(m_language->findData(m_controller->language()));
    m_type->setCurrentIndex(m_type->findData(m_controller->scriptType()));
    m_type->setEnabled(m_controller->isTypeChangeable());
    m_description->setPlainText(m_controller->description());
    // okEnabledChanged reports changes only, so the button takes its starting state here.
    m_ok->setEnabled(m_controller->okEnabled());
    m_filling = false;
}

void ScriptPropertiesSheet::showSheetForWindow()
{
    // The controller has to load its values before the fields copy them. open() returns at once,
    // and the outcome arrives through sheetEnded().
    m_controller->fillFields();
    fieldsFromController();
    m_name->setFocus();
    open();
}

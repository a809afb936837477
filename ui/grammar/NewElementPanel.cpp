/*
 * Puts a small form over the controller it contains, which does the work on the grammar. The
 * caller first hands the controller its element, structure and sizes, then calls showAt. Edits go
 * straight to the controller, and the panel hides when the controller emits finished, which
 * follows a successful insertion or a cancel.
 */
#include "grammar/NewElementPanel.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

NewElementPanel::NewElementPanel(QWidget *parent)
    : QDialog(parent), m_name(new QLineEdit), m_color(new QPushButton),
      m_fixedValue(new QCheckBox(tr("Add selected value as fixed value")))
{
    setObjectName(QStringLiteral("NewElementPanel"));
    setModal(false);
    auto *form = new QFormLayout(this);
    form->addRow(tr("Name:"), m_name);
    form->addRow(tr("Colour:"), m_color);
    form->addRow(QString(), m_fixedValue);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    m_add = buttons->addButton(tr("Add"), QDialogButtonBox::AcceptRole);
    form->addRow(buttons);
    // Return adds: Add is the default once it is in the panel, and the colour button never
    // takes the default (the first button of the panel would, when it is shown).
    m_add->setDefault(true);
    m_color->setAutoDefault(false);
    m_color->setText(tr("None"));
    connect(m_color, &QPushButton::clicked, this, [this] {
        const QColor chosen = QColorDialog::getColor(m_controller.elementColor(), this);
        // Cancelling the colour dialog returns an invalid colour; the earlier choice then stays.
        if (!chosen.isValid())
            return;
        m_controller.setElementColor(chosen);
        m_color->setText(chosen.name());
    });
    connect(m_name, &QLineEdit::textChanged, &m_controller, &NewElementPanelController::setElementName);
    connect(m_fixedValue, &QCheckBox::toggled, &m_controller,
            &NewElementPanelController::setAddFixedValue);
    connect(&m_controller, &NewElementPanelController::fixedValueAvailableChanged, this,
            [this] { m_fixedValue->setEnabled(m_controller.fixedValueAvailable()); });
    // The button box's accepted signal is not used, so a failed addElement, which emits no
    // finished, leaves the panel open for another try.
    connect(m_add, &QPushButton::clicked, &m_controller, &NewElementPanelController::addElement);
    connect(buttons, &QDialogButtonBox::rejected, &m_controller, &NewElementPanelController::cancel);
    connect(&m_controller, &NewElementPanelController::finished, this, &QDialog::hide);
}

void NewElementPanel::showAt(const QPoint &centre)
{
    // prepareToShow reads the element's name and refreshes the checkbox's enabled state, so it
    // must precede the lines that fill the fields.
    setWindowTitle(m_controller.prepareToShow());
    m_name->setText(m_controller.elementName());
    m_fixedValue->setChecked(m_controller.addFixedValue());
    adjustSize();
    // Needs the final size, hence adjustSize before it. For a panel of 300 by 200 and the point
    // (500, 400), the centre is (149, 99) and the panel moves to (351, 301).
    move(centre - rect().center());
    show();
    m_name->selectAll();
    m_name->setFocus();
}

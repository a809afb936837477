/*
 * Runs the sheet that fills a byte range with a typed pattern. The fields and the chooser report
 * edits to m_link, and showLink copies its state back to the widgets, so m_link rather than a
 * widget holds the current pattern. The array, start and length must be set before showSheet,
 * which builds the label from them. The fill button leads through replaceSelection to fillRange,
 * which does the engine work and needs no sheet.
 */
#include "file/FillSelectionPanelController.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "file/CodepageList.h"
#include "file/SelectionController.h"
#include "shell/HexStringFormatter.h"
#include "trace.h"

static const char kSource[] = "ui/file/FillSelectionPanelController";

FillSelectionPanelController::FillSelectionPanelController(QWidget *windowForSheet)
    : QDialog(windowForSheet), m_label(new QLabel), m_hexField(new QLineEdit),
      m_textField(new QLineEdit), m_encodingChooser(new QComboBox),
      m_okButton(new QPushButton(tr("Fill")))
{
    setObjectName(QStringLiteral("FillSelectionPanel"));
    setWindowTitle(tr("Fill Selection"));
    setWindowModality(Qt::WindowModal);
    m_hexField->setObjectName(QStringLiteral("hexField"));
    m_textField->setObjectName(QStringLiteral("textField"));
    m_hexField->setValidator(new HexStringFormatter(this));
    CodepageList::fill(m_encodingChooser, QString());
    // textEdited reports typing but not setText, so what showLink writes does not come back as an
    // edit and change which side counts as edited last.
    connect(m_hexField, &QLineEdit::textEdited, this, &FillSelectionPanelController::setHexString);
    connect(m_textField, &QLineEdit::textEdited, this,
            &FillSelectionPanelController::setTextString);
    // activated likewise reports the user's choice, not a change made by code.
    connect(m_encodingChooser, &QComboBox::activated, this,
            [this](int index) { setEncoding(m_encodingChooser->itemData(index).toString()); });

    auto *fields = new QFormLayout;
    fields->addRow(tr("Hex:"), m_hexField);
    fields->addRow(tr("Text:"), m_textField);
    fields->addRow(tr("Code page:"), m_encodingChooser);
    auto *buttons = new QDialogButtonBox;
    m_okButton->setDefault(true);
    buttons->addButton(m_okButton, QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this,
            &FillSelectionPanelController::replaceSelection);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addLayout(fields);
    layout->addWidget(buttons);
    showLink();
}

void FillSelectionPanelController::setEncoding(const QString &encoding)
{
    m_link.setEncoding(encoding);
    showLink();
}

void FillSelectionPanelController::setHexString(const QString &hex)
{
    m_link.setHexString(hex);
    showLink();
}

void FillSelectionPanelController::setTextString(const QString &text)
{
    m_link.setTextString(text);
    showLink();
}

void FillSelectionPanelController::showLink()
{
    // Equal text is left alone, because setText moves the cursor to the end and would disturb
    // typing in the middle of the field.
    if (m_hexField->text() != m_link.hexString())
        m_hexField->setText(m_link.hexString());
    if (m_textField->text() != m_link.textString())
        m_textField->setText(m_link.textString());
    if (m_encodingChooser->currentData().toString() != m_link.encoding())
        CodepageList::select(m_encodingChooser, m_link.encoding());
    m_okButton->setEnabled(m_link.canFill());
}

void FillSelectionPanelController::setByteArray(BYTEARRAY *array)
{
    // The new reference is taken before the old one is dropped, so the array already held may be
    // passed again. With null the panel holds no array, and replaceSelection then fills nothing.
    EngineHandle<BYTEARRAY *, ByteArrayDestroy> reference;
    if (array)
        if (RC rc = ByteArrayCreateReference(reference.out(), array))
            TRACE_RC(rc);
    m_byteArray = std::move(reference);
}

QString FillSelectionPanelController::labelText() const
{
    return tr("Fill %1 bytes at position %2.").arg(m_length).arg(m_start);
}

void FillSelectionPanelController::showSheet()
{
    m_label->setText(labelText());
    showLink();
    open();
    m_hexField->setFocus();
}

void FillSelectionPanelController::replaceSelection()
{
    accept();
    // The pattern is empty when the digits form no valid one; the sheet has then closed without an
    // edit.
    const QByteArray pattern = m_link.pattern();
    if (!pattern.isEmpty() && m_byteArray)
        fillRange(m_byteArray.get(), {uint64_t(m_start), uint64_t(m_length)}, pattern, m_selection);
}

bool FillSelectionPanelController::fillRange(BYTEARRAY *array, BYTEARRAYRANGE range,
                                             const QByteArray &pattern,
                                             SelectionController *selection)
{
    if (RC rc = ByteArrayStartEditing(array, BYTEARRAY_CHANGE_FILL, &range)) {
        TRACE_RC(rc);
        return false;
    }
    // The state is recorded once before and once after the fill, both inside the bracket, so that
    // it belongs to the same undo step.
    if (selection)
        selection->registerStateForUndo();
    // A failure here must not return early: the bracket is open and has to be ended first. The
    // code is kept in filled and decides the result at the end.
    const RC filled = ByteArrayFillRange(array, &range,
                                         reinterpret_cast<const BYTE *>(pattern.constData()),
                                         size_t(pattern.size()));
    if (filled)
        TRACE_RC(filled);
    if (selection)
        selection->registerStateForRedo();
    if (RC rc = ByteArrayEndEditing(array)) {
        TRACE_RC(rc);
        return false;
    }
    return filled == 0;
}

/*
 * Runs a dialog in which one position can be edited in two number bases. Both fields are views of
 * m_position: typing in one parses it into m_position and rewrites the other. Accepting the dialog
 * emits that position. The file size has to be set before showSheet, which copies it into the
 * length text and the limits of both formatters.
 */
#include "file/GotoPositionController.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/DecimalNumberFormatter.h"
#include "shell/HelpBook.h"
#include "shell/HexNumberFormatter.h"

GotoPositionController::GotoPositionController(QWidget *window)
    : QDialog(window), m_lengthTextField(new QLabel), m_decimal(new QLineEdit),
      m_hex(new QLineEdit), m_goto(new QPushButton(tr("Go"))),
      m_decimalNumberFormatter(new DecimalNumberFormatter(this)),
      m_hexNumberFormatter(new HexNumberFormatter(this))
{
    setObjectName(QStringLiteral("GotoPositionWindow"));
    setWindowTitle(tr("Go To Position"));
    setWindowModality(Qt::WindowModal);
    m_hexNumberFormatter->display0x = false;
    m_hexNumberFormatter->leadingZeros = 0;
    m_decimal->setObjectName(QStringLiteral("decimalTextField"));
    m_hex->setObjectName(QStringLiteral("hexTextField"));
    m_decimal->setValidator(m_decimalNumberFormatter);
    m_hex->setValidator(m_hexNumberFormatter);
    m_decimal->setAlignment(Qt::AlignRight);
    m_hex->setAlignment(Qt::AlignRight);
    // textEdited fires for typing but not for setText, so rewriting the other field does not call
    // back and forth between the two slots.
    connect(m_decimal, &QLineEdit::textEdited, this, &GotoPositionController::decimalEdited);
    connect(m_hex, &QLineEdit::textEdited, this, &GotoPositionController::hexEdited);

    auto *fields = new QFormLayout;
    fields->addRow(tr("Decimal:"), m_decimal);
    fields->addRow(tr("Hexadecimal:"), m_hex);
    auto *buttons = new QDialogButtonBox;
    m_goto->setDefault(true);
    buttons->addButton(m_goto, QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons->addButton(QDialogButtonBox::Help), &QPushButton::clicked, this, [] {
        QDesktopServices::openUrl(HelpBook::anchorUrl(QStringLiteral("GotoPosition")));
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The position is read when the dialog is accepted, so the signal carries the last edit.
    connect(this, &QDialog::accepted, this, [this] { emit gotoPosition(m_position); });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_lengthTextField);
    layout->addLayout(fields);
    layout->addWidget(buttons);
}

// A size of 255 reads as 255 (decimal) / FF (hex).
QString GotoPositionController::lengthText() const
{
    return tr("The file is %1 (decimal) / %2 (hex) bytes long.")
        .arg(m_fileSize)
        .arg(QString::number(m_fileSize, 16).toUpper());
}

void GotoPositionController::setPosition(int64_t position)
{
    m_position = position;
    showFields(true, true);
}

void GotoPositionController::showFields(bool decimal, bool hex)
{
    if (decimal)
        m_decimal->setText(DecimalNumberFormatter::stringForObjectValue(qint64(m_position)));
    if (hex)
        m_hex->setText(m_hexNumberFormatter->stringForObjectValue(quint64(m_position)));
}

void GotoPositionController::decimalEdited(const QString &text)
{
    // Text without a value, such as an emptied field, counts as position 0.
    m_position = DecimalNumberFormatter::getObjectValue(text).value_or(0);
    // Only the other field is rewritten; setting the text of the one being typed in would move its
    // cursor.
    showFields(false, true);
}

void GotoPositionController::hexEdited(const QString &text)
{
    m_position = int64_t(HexNumberFormatter::getObjectValue(text).value_or(0));
    showFields(true, false);
}

void GotoPositionController::showSheet()
{
    m_lengthTextField->setText(lengthText());
    // setFileSize only stores the size, so the limits are brought up to date at each opening.
    m_decimalNumberFormatter->maxValue = m_fileSize;
    m_hexNumberFormatter->maxValue = uint64_t(m_fileSize);
    showFields(true, true);
    // open() returns at once instead of waiting for the dialog to end, so the focus can be set on
    // the fields already shown.
    open();
    QLineEdit *first = m_startEditingHex ? m_hex : m_decimal;
    first->setFocus();
    first->selectAll();
}

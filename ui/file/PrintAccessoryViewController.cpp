/*
 * Keeps one PrintRange and the widgets that show it in step. Typed text, ticked boxes and outside
 * calls such as setPosFrom end in the same setters, which change m_range first and then write it
 * back to the widgets, so m_range is the state that counts. The constructor connects the widgets
 * and then loads the settings; nothing is stored again until writeSettings is called.
 */
#include "PrintAccessoryViewController.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>

#include <algorithm>

#include "ByteSelection.h"
#include "shell/Settings.h"

namespace {

// An absent key gives an invalid QVariant, which is told apart here from a stored false; toBool
// alone would turn both into false.
bool settingFlag(const char *key, bool absent)
{
    const Settings *settings = Settings::shared();
    const QVariant value = settings ? settings->value(QString::fromLatin1(key)) : QVariant();
    return value.isValid() ? value.toBool() : absent;
}

// Hex text without prefix or leading zeros.
QString hexText(int64_t value)
{
    // A negative value becomes empty text, so an empty file with posTo −1 shows a blank field; 255
    // shows as FF.
    return value < 0 ? QString() : QString::number(qulonglong(value), 16).toUpper();
}

} // namespace

PrintAccessoryViewController::PrintAccessoryViewController(QWidget *parent)
    : QWidget(parent), m_from(new QLineEdit), m_to(new QLineEdit),
      m_text(new QCheckBox(tr("Print text column"))),
      m_selection(new QCheckBox(tr("Print selection"))),
      m_colors(new QCheckBox(tr("Color structures")))
{
    setWindowTitle(tr("Hex View"));
    auto *form = new QFormLayout(this);
    form->addRow(tr("From:"), m_from);
    form->addRow(tr("To:"), m_to);
    form->addRow(m_text);
    form->addRow(m_selection);
    form->addRow(m_colors);
    auto readHex = [](QLineEdit *edit, int64_t fallback) {
        bool ok = false;
        const qulonglong value = edit->text().toULongLong(&ok, 16);
        // Text that is not a hex number, an empty field included, gives the fallback, so the
        // setter puts the present value back into the field.
        return ok ? int64_t(value) : fallback;
    };
    connect(m_from, &QLineEdit::editingFinished, this,
            [this, readHex] { setPosFrom(readHex(m_from, m_range.posFrom)); });
    connect(m_to, &QLineEdit::editingFinished, this,
            [this, readHex] { setPosTo(readHex(m_to, m_range.posTo)); });
    connect(m_text, &QCheckBox::toggled, this, &PrintAccessoryViewController::setPrintText);
    connect(m_selection, &QCheckBox::toggled, this,
            &PrintAccessoryViewController::setPrintSelection);
    connect(m_colors, &QCheckBox::toggled, this, &PrintAccessoryViewController::setColorStructures);
    m_selection->setEnabled(false);
    readSettings();
}

void PrintAccessoryViewController::showRange()
{
    m_from->setText(hexText(m_range.posFrom));
    m_to->setText(hexText(m_range.posTo));
}

void PrintAccessoryViewController::setFileSize(int64_t size)
{
    m_range.posTo = size - 1;
    // For 1000 bytes posTo is 999, and a start of 5000 from the settings becomes 999. For size 0
    // posTo is −1; the inner max then keeps the upper bound at 0, because clamp needs bounds in
    // order.
    m_range.posFrom = std::clamp<int64_t>(m_range.posFrom, 0, std::max<int64_t>(m_range.posTo, 0));
    showRange();
}

void PrintAccessoryViewController::setSelection(const ByteSelection *selection)
{
    m_printSelectionEnabled = selection != nullptr;
    m_selection->setEnabled(m_printSelectionEnabled);
    // Without a selection, or with one of a single byte, the range stays as it was.
    if (selection && selection->length() > 1) {
        m_range.posFrom = selection->firstByte();
        m_range.posTo = selection->lastByte();
        showRange();
    }
}

void PrintAccessoryViewController::setPosFrom(int64_t position)
{
    m_range.posFrom = position;
    if (m_range.posTo < m_range.posFrom)
        m_range.posTo = m_range.posFrom;
    showRange();
}

void PrintAccessoryViewController::setPosTo(int64_t position)
{
    m_range.posTo = position;
    if (m_range.posTo < m_range.posFrom)
        m_range.posFrom = m_range.posTo;
    showRange();
}

void PrintAccessoryViewController::setPrintText(bool print)
{
    m_range.printText = print;
    // setChecked emits toggled only when the state changes, so the call back into this setter ends
    // after one round. The other two choices work the same way.
    m_text->setChecked(print);
}

void PrintAccessoryViewController::setPrintSelection(bool print)
{
    m_range.printSelection = print;
    m_selection->setChecked(print);
}

void PrintAccessoryViewController::setColorStructures(bool color)
{
    m_range.colorStructures = color;
    m_colors->setChecked(color);
}

void PrintAccessoryViewController::setResultsAvailable(bool available)
{
    m_colors->setVisible(available);
}

void PrintAccessoryViewController::readSettings()
{
    const Settings *settings = Settings::shared();
    m_range.posFrom = settings ? settings->value(QStringLiteral("posFrom")).toLongLong() : 0;
    m_range.posTo = settings ? settings->value(QStringLiteral("posTo")).toLongLong() : 0;
    showRange();
    setPrintText(settingFlag("printText", true));
    setPrintSelection(settingFlag("printSelection", false));
    setColorStructures(settingFlag("colorStructures", true));
}

void PrintAccessoryViewController::writeSettings() const
{
    Settings *settings = Settings::shared();
    if (!settings)
        return;
    settings->setValue(QStringLiteral("posFrom"), qlonglong(m_range.posFrom));
    settings->setValue(QStringLiteral("posTo"), qlonglong(m_range.posTo));
    settings->setValue(QStringLiteral("printText"), m_range.printText);
    settings->setValue(QStringLiteral("printSelection"), m_range.printSelection);
    settings->setValue(QStringLiteral("colorStructures"), m_range.colorStructures);
}

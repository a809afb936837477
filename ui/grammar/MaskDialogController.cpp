/*
 * Runs one edit over a private copy of a bit mask, so the original stays untouched until the run
 * ends with OK. The order is setBitMask, showSheet, any number of edits, then endSheet, which lets
 * go of both masks; setBitMask is therefore due again before the next run. Hexadecimal and binary
 * input both end in setHexString, the one place here that writes the mask's value. While there is
 * no copy, the getters return empty results and the edits do not reach the engine.
 */
#include "grammar/MaskDialogController.h"

#include "file/StringFactory.h"
#include "grammar/FixedValue.h"
#include "grammar/StructureElementNumberNode.h"
#include "shell/EngineString.h"
#include "trace.h"

static const char kSource[] = "ui/grammar/MaskDialogController";

MaskDialogController::~MaskDialogController() = default;

void MaskDialogController::setAddMode(bool addMode)
{
    m_addMode = addMode;
    emit addModeChanged(addMode);
}

// The copy is made from m_bitMask in add mode too, so a mask must be set in either mode. On a
// failure there is no working copy and no signal goes out.
void MaskDialogController::showSheet()
{
    MASK *copy = nullptr;
    if (!m_bitMask || MaskCreateCopy(&copy, m_bitMask->handle()) != RC_SUCCESS) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return;
    }
    // Wrapping comes before MaskDestroy, which gives up the reference from MaskCreateCopy; the
    // wrapper keeps using the handle afterwards.
    m_tempBitMask = BitMask::forHandle(copy, m_bitMask->element());
    if (MaskDestroy(copy) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(copy, "MaskDestroy");
    // Fills both strings and notifies the view in one go: a value of 255 arrives as FF.
    setHexString(QString::asprintf("%llX", (unsigned long long)m_tempBitMask->value()));
}

void MaskDialogController::endSheet(bool ok)
{
    if (ok && m_tempBitMask && m_model) {
        BitMask *mask = m_tempBitMask.get();
        // A mask without fixed values gets one made from itself: a mask named Flags with value 15
        // receives the fixed value Flags = 15.
        if (mask->countOfFixedValues() == 0) {
            VALUE *value = nullptr;
            if (ValueCreate(&value) == RC_SUCCESS) {
                EngineString name = EngineString::fromQString(mask->name());
                ValueSetName(value, name.handle());
                ValueSetNumberUnsigned(value, mask->value());
                if (const RC rc = MaskAddFixedValue(mask->handle(), value); rc != RC_SUCCESS) {
                    TRACE_RC(rc);
                    ValueDestroy(value);
                }
            }
        }
        if (m_addMode) {
            m_model->addBitMask(mask);
        } else {
            m_model->replaceBitMask(m_bitMask.get(), mask);
            // Cuts the replaced mask's link to its wrapper. This must run while m_bitMask still
            // holds that wrapper, hence before the two references are cleared.
            if (m_bitMask)
                MaskSetWrapper(m_bitMask->handle(), nullptr, nullptr);
        }
    }
    // Cleared before the signal, so a slot of finished already sees tempBitMask as null.
    m_bitMask = {};
    m_tempBitMask = {};
    emit finished(ok);
}

QString MaskDialogController::name() const
{
    return m_tempBitMask ? m_tempBitMask->name() : QString();
}

void MaskDialogController::setName(const QString &name)
{
    if (m_tempBitMask)
        m_tempBitMask->setName(name);
}

// m_changing tells the nested call who started. Typing FF sets HexEdited, so setBinaryString
// stores and announces the converted digits but does not convert them back; without the mark the
// two setters would call each other endlessly.
void MaskDialogController::setHexString(const QString &hex)
{
    m_hexString = hex;
    if (m_changing != BinaryEdited) {
        m_changing = HexEdited;
        m_lastChange = HexEdited;
        setBinaryString(StringFactory::binaryFromHex(hex));
        m_changing = Idle;
    }
    // Reached by binary edits as well, through the nested call. Text that yields no number sets
    // the mask to 0.
    if (m_tempBitMask)
        m_tempBitMask->setValue(StringFactory::unsignedLongLongFromHex(hex).value_or(0));
    emit hexStringChanged(hex);
    // Whether a fixed value fits depends on the mask's bits, so the rows must be read again after
    // each change of value.
    emit fixedValuesChanged();
}

void MaskDialogController::setBinaryString(const QString &binary)
{
    m_binaryString = binary;
    if (m_changing != HexEdited) {
        m_changing = BinaryEdited;
        m_lastChange = BinaryEdited;
        setHexString(StringFactory::hexFromBinary(binary));
        m_changing = Idle;
    }
    emit binaryStringChanged(binary);
}

int MaskDialogController::countOfFixedValues() const
{
    return m_tempBitMask ? m_tempBitMask->countOfFixedValues() : 0;
}

NodeRef<FixedValue> MaskDialogController::fixedValueAt(int row) const
{
    return m_tempBitMask ? m_tempBitMask->objectInFixedValuesAtIndex(row) : NodeRef<FixedValue>();
}

QString MaskDialogController::fixedValueName(int row) const
{
    NodeRef<FixedValue> value = fixedValueAt(row);
    return value ? value->name() : QString();
}

QString MaskDialogController::fixedValueText(int row) const
{
    NodeRef<FixedValue> value = fixedValueAt(row);
    return value ? value->value() : QString();
}

QColor MaskDialogController::fixedValueColor(int row) const
{
    NodeRef<FixedValue> value = fixedValueAt(row);
    return value ? value->textColor() : QColor();
}

void MaskDialogController::setFixedValueName(int row, const QString &name)
{
    if (NodeRef<FixedValue> value = fixedValueAt(row))
        value->setName(name);
    emit fixedValuesChanged();
}

bool MaskDialogController::setFixedValueText(int row, const QString &text)
{
    NodeRef<FixedValue> value = fixedValueAt(row);
    const bool stored = value && value->setValue(text);
    // Sent even when the text was refused, so that the table goes back to showing the stored
    // value.
    emit fixedValuesChanged();
    return stored;
}

void MaskDialogController::addFixedValue()
{
    if (!m_tempBitMask)
        return;
    if (const RC rc = MaskAddFixedValueDefault(m_tempBitMask->handle()); rc != RC_SUCCESS)
        TRACE_RC(rc);
    emit fixedValuesChanged();
}

void MaskDialogController::removeFixedValue(int row)
{
    if (!m_tempBitMask)
        return;
    if (const RC rc = MaskRemoveFixedValue(m_tempBitMask->handle(), row); rc != RC_SUCCESS)
        TRACE_RC(rc);
    emit fixedValuesChanged();
}

QString MaskDialogController::okButtonTooltip() const
{
    return m_addMode ? tr("Add mask") : tr("Change mask");
}

QString MaskDialogController::cancelButtonTooltip() const
{
    return m_addMode ? tr("Don't add mask") : tr("Don't change mask");
}

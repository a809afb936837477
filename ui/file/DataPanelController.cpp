/*
 * Shows the bytes at the inspected position in both byte orders and writes edited values back.
 * Changes of selection, caret, bytes or setting end in updateValues(), which refills m_bytes and
 * notifies the views; data() decodes from that copy. An edit runs from setData() to
 * setValueForRow() and on to replaceBytes() or writeNumber(), where the array is changed inside an
 * undo step. These do not refresh the table themselves but rely on the source's bytesChanged
 * signal.
 */
#include "file/DataPanelController.h"

#include <QCoreApplication>

#include "file/StringFactory.h"
#include "grammar/UserAlerts.h"
#include "shell/EngineString.h"
#include "shell/Settings.h"
#include "trace.h"

namespace {

const char kSource[] = "ui/file/DataPanelController";
const QString kDecodeOnlySelectedData = QStringLiteral("DecodeOnlySelectedData");

// Every column but ValueBE counts as little-endian, so callers rule out the Name column first.
ENDIAN_TYPE orderOfColumn(int column)
{
    return column == DataPanelController::ValueBE ? ENDIAN_TYPE_BIG : ENDIAN_TYPE_LITTLE;
}

} // namespace

DataPanelController::DataPanelController(SelectionSource *source, QObject *parent)
    : QAbstractTableModel(parent), m_source(source)
{
    if (Settings *settings = Settings::shared()) {
        m_decodeOnlySelectedData = settings->value(kDecodeOnlySelectedData).toBool();
        connect(settings, &Settings::changed, this, &DataPanelController::settingChanged);
    }
    // A failure here or with the evaluator is only traced: the rows still decode, and
    // writeNumber() refuses edits while either object is absent.
    if (const RC rc = ValueCreate(m_tmpValue.out()); rc != 0)
        TRACE_RC(rc);
    if (const RC rc = ExpressionEvaluatorCreate(m_evaluator.out(), source->logSource()); rc != 0)
        TRACE_RC(rc);
    connect(source, &SelectionSource::selectionChanged, this, &DataPanelController::followSource);
    connect(source, &SelectionSource::caretChanged, this, &DataPanelController::followSource);
    // Goes straight to updateValues(), because setSelectedRange() would return early when the
    // range is the same and only the bytes differ.
    connect(source, &SelectionSource::bytesChanged, this, &DataPanelController::updateValues);
    setByteArray(source->byteArray());
    m_selectedRange = source->inspectedRange();
    // setByteArray() has already decoded, but before the selected range was known, so the values
    // are read again.
    updateValues();
}

DataPanelController::~DataPanelController() = default;

void DataPanelController::setByteArray(BYTEARRAY *array)
{
    // The view is released before the reference to the array it reads. With a null array both stay
    // empty and the rows go blank.
    m_view.reset();
    m_array.reset();
    if (array) {
        if (const RC rc = ByteArrayCreateReference(m_array.out(), array); rc != 0)
            TRACE_RC(rc);
        else if (const RC rc = ByteViewCreate(m_view.out(), array); rc != 0)
            TRACE_RC(rc);
    }
    updateValues();
}

void DataPanelController::followSource()
{
    setSelectedRange(m_source->inspectedRange());
}

void DataPanelController::setSelectedRange(BYTEARRAYRANGE range)
{
    // Selection and caret signals both lead here, so an unchanged range is dropped before the
    // bytes are read again.
    if (range.Pos == m_selectedRange.Pos && range.Length == m_selectedRange.Length)
        return;
    m_selectedRange = range;
    updateValues();
}

void DataPanelController::settingChanged(const QString &key)
{
    if (key != kDecodeOnlySelectedData)
        return;
    m_decodeOnlySelectedData = Settings::shared()->value(key).toBool();
    updateValues();
}

BYTEARRAYRANGE DataPanelController::rangeToDecode() const
{
    // The zero length makes updateValues() leave the rows empty.
    if (!m_array) {
        TRACE_RC(11);
        return {m_selectedRange.Pos, 0};
    }
    if (m_decodeOnlySelectedData)
        return m_selectedRange;
    BYTEARRAYLENGTH length = 0;
    if (const RC rc = ByteArrayQueryLength(m_array.get(), &length); rc != 0)
        TRACE_RC(rc);
    // The lengths are compared before subtracting, so a caret at or past the end gives 0. With 10
    // bytes and the caret at 8 the result is 2: the 16-bit rows have values and the 32-bit ones
    // are blank.
    return {m_selectedRange.Pos, length > m_selectedRange.Pos ? length - m_selectedRange.Pos : 0};
}

void DataPanelController::updateValues()
{
    // Cleared first, so that a failed read leaves blank rows instead of values from the previous
    // position.
    m_bytes.clear();
    const BYTEARRAYRANGE range = rangeToDecode();
    // The range can run to the end of the file, so only its first kMaxDecodedBytes are read.
    const BYTEARRAYRANGE first = {range.Pos, std::min(range.Length, kMaxDecodedBytes)};
    if (m_view && first.Length > 0) {
        // Points to bytes reached through the view; they are copied into m_bytes, so later
        // decoding does not depend on this pointer.
        const BYTE *data = nullptr;
        if (const RC rc = ByteViewAccess(m_view.get(), &first, &data); rc != 0)
            TRACE_RC(rc);
        else
            m_bytes = QByteArray(reinterpret_cast<const char *>(data), qsizetype(first.Length));
    }
    // The number of rows is fixed, so reporting all cells as changed is enough and no model reset
    // is needed.
    emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

std::optional<QString> DataPanelController::valueForRow(int row, ENDIAN_TYPE order) const
{
    return DataDisplayValue::rows()[row].decode(reinterpret_cast<const uint8_t *>(m_bytes.constData()),
                                                uint64_t(m_bytes.size()), order);
}

QColor DataPanelController::colorForRow(int row, ENDIAN_TYPE order) const
{
    return DataDisplayValue::rows()[row].color(reinterpret_cast<const uint8_t *>(m_bytes.constData()),
                                               uint64_t(m_bytes.size()), order);
}

void DataPanelController::beep() const
{
    UserAlerts::current().beep();
}

// Returns true only when the bytes were written. Input is checked against the range on display, so
// with only selected data decoded an edit cannot reach past the selection.
bool DataPanelController::setValueForRow(int row, const QString &text, ENDIAN_TYPE order)
{
    const DataDisplayValue &value = DataDisplayValue::rows()[row];
    if (!m_array)
        return false;
    if (value.valueType == VALUE_BINARY) {
        // The size is the number of bytes the bits make.
        const std::optional<QByteArray> bits = StringFactory::dataFromBinary(text);
        // Text that yields no bytes is refused here, before an undo step is opened.
        if (!bits || bits->isEmpty()) {
            beep();
            return false;
        }
        const uint64_t size = uint64_t(bits->size());
        // Sixteen binary digits make 2 bytes and need only 2 in the range, whatever the row's own
        // size.
        if (rangeToDecode().Length < size)
            return false;
        return replaceBytes({m_selectedRange.Pos, size}, *bits);
    }
    // The row's full size must be available: a 32-bit value is refused with 3 bytes left, so an
    // edit never lengthens the array.
    if (rangeToDecode().Length < value.size)
        return false;
    const BYTEARRAYRANGE target = {m_selectedRange.Pos, value.size};
    switch (value.valueType) {
    case VALUE_RGB:
    case VALUE_CMYK: {
        const std::optional<QByteArray> bytes = value.colorBytes(text, order);
        if (!bytes) {
            beep();
            return false;
        }
        return replaceBytes(target, *bytes);
    }
    // Integer and float rows both go this way.
    default:
        return writeNumber(value, target, text, order);
    }
}

// Deletes the target and inserts bytes in its place. The array keeps its length only if both have
// the same size, which the callers see to.
bool DataPanelController::replaceBytes(BYTEARRAYRANGE target, const QByteArray &bytes)
{
    // There is no return between this and endUndoStep(), so the step is closed on failure too.
    m_source->beginUndoStep(
        QCoreApplication::translate("Localizable", "number change at position %1")
            .arg(qlonglong(target.Pos)));
    bool written = false;
    if (const RC rc = ByteArrayStartEditing(m_array.get(), BYTEARRAY_CHANGE_WRITE, &target);
        rc != 0) {
        TRACE_RC(rc);
    } else {
        if (const RC rc = ByteArrayDeleteRange(m_array.get(), &target); rc != 0)
            TRACE_RC(rc);
        else if (const RC rc = ByteArrayInsertBytes(m_array.get(), target.Pos,
                                                    reinterpret_cast<const BYTE *>(bytes.constData()),
                                                    size_t(bytes.size()));
                 rc != 0)
            TRACE_RC(rc);
        else
            written = true;
        // Runs whenever editing was started, even if the deletion or insertion failed. An error
        // here is traced but does not alter the result.
        if (const RC rc = ByteArrayEndEditing(m_array.get()); rc != 0)
            TRACE_RC(rc);
    }
    m_source->endUndoStep();
    return written;
}

bool DataPanelController::writeNumber(const DataDisplayValue &row, BYTEARRAYRANGE target,
                                      const QString &text, ENDIAN_TYPE order)
{
    if (!m_tmpValue || !m_evaluator)
        return false;
    VALUE *value = m_tmpValue.get();
    std::optional<QByteArray> literal;
    // Literals skip the evaluator because its result passes through a double, which holds 53 bits
    // exactly: 18446744073709551615 would be rounded to 2^64 and no longer fit. Float rows always
    // use the evaluator.
    if (row.valueType != VALUE_NUMBER_FLOAT)
        literal = row.integerLiteralBytes(text, order);
    if (literal) {
        // An empty array means a literal that is too large or too small, such as 256 in an 8-bit
        // row. It must not fall through to the evaluator.
        if (literal->isEmpty()) {
            beep();
            return false;
        }
        // The literal's bytes are in their final order: written as data, as they stand.
        if (const RC rc = ValueSetData(value, reinterpret_cast<const uint8_t *>(literal->constData()),
                                       uint64_t(literal->size()) * 8, 0);
            rc != 0) {
            TRACE_RC(rc);
            return false;
        }
    } else if (!evaluate(row, text)) {
        // evaluate() has already traced the error or beeped.
        return false;
    }
    // Opened only once the value is ready, so refused input leaves no empty undo step.
    m_source->beginUndoStep(
        QCoreApplication::translate("Localizable", "number change at position %1")
            .arg(qlonglong(target.Pos)));
    // The result is looked at after endUndoStep(), so that a failed write closes the step as well.
    const RC rc = ValueUpdateByteArray(value, m_array.get(), &target, order);
    m_source->endUndoStep();
    if (rc != 0) {
        TRACE_RC(rc);
        return false;
    }
    return true;
}

// Leaves the result of the expression in m_tmpValue, converted to the row's type, for
// writeNumber() to store.
bool DataPanelController::evaluate(const DataDisplayValue &row, const QString &text)
{
    VALUE *value = m_tmpValue.get();
    const EngineString expression = EngineString::fromQString(text);
    if (const RC rc = ExpressionEvaluatorParse(m_evaluator.get(), expression.handle()); rc != 0) {
        TRACE_RC(rc);
        return false;
    }
    // Evaluated as a float whatever the row, so that the range can be checked before the
    // conversion to an integer type.
    if (const RC rc = ExpressionEvaluatorEvaluate(m_evaluator.get(), m_source->logSource(), nullptr,
                                                  nullptr, value, VALUE_NUMBER_FLOAT);
        rc != 0) {
        TRACE_RC(rc);
        return false;
    }
    double number = 0;
    if (const RC rc = ValueQueryNumberFloat(value, &number); rc != 0) {
        TRACE_RC(rc);
        return false;
    }
    // A result of 300 is refused for an 8-bit row, while 200 and -100 both pass, whether the row
    // is signed or not. Float rows have no such limit.
    if (row.valueType != VALUE_NUMBER_FLOAT && !row.fits(number)) {
        beep();
        return false;
    }
    if (const RC rc = ValueSetType(value, row.valueType); rc != 0) {
        TRACE_RC(rc);
        return false;
    }
    return true;
}

QString DataPanelController::columnIdentifier(int column)
{
    return column == ValueBE ? QStringLiteral("valueBE")
           : column == ValueLE ? QStringLiteral("valueLE")
                               : QStringLiteral("name");
}

int DataPanelController::rowCount(const QModelIndex &parent) const
{
    // Cells of a table have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(DataDisplayValue::rows().size());
}

int DataPanelController::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DataPanelController::data(const QModelIndex &index, int role) const
{
    const int row = index.row(), column = index.column();
    if (column == Name)
        return role == Qt::DisplayRole ? QVariant(DataDisplayValue::rows()[row].name()) : QVariant();
    const ENDIAN_TYPE order = orderOfColumn(column);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // Editing starts from the text on display; a row without enough bytes gives an empty
        // string.
        return valueForRow(row, order).value_or(QString());
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        const QColor color = colorForRow(row, order);
        // Rows that are no colours, and colour rows short of bytes, keep the view's own colours.
        if (!color.isValid())
            return {};
        return role == Qt::BackgroundRole ? color : textColorForBackground(color);
    }
    }
    return {};
}

bool DataPanelController::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Names are fixed, so only the two value columns accept an edit.
    if (role != Qt::EditRole || index.column() == Name)
        return false;
    return setValueForRow(index.row(), value.toString(), orderOfColumn(index.column()));
}

Qt::ItemFlags DataPanelController::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.column() != Name)
        flags |= Qt::ItemIsEditable;
    return flags;
}

QVariant DataPanelController::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char *const titles[] = {"Type", "Big Endian", "Little Endian"};
    // The section is checked before it is used as an index into titles.
    return section >= 0 && section < ColumnCount
        ? QCoreApplication::translate("DataPanel", titles[section])
        : QVariant();
}

/*
 * Presents the engine's result tree to Qt views and writes edited values back. Each index carries
 * a RESULT pointer, and the invalid index stands for the hidden root, so navigation asks the
 * engine for parents and children instead of keeping nodes. The one piece of tree state held here
 * is how many rows of a parent have been announced; index, rowCount and fetchTo must agree on it.
 * Texts are queried from the engine on each request. An edit runs from setData through
 * setDisplayValue and valueFromText before the engine updates the file.
 */
#include "file/ResultsModel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QStyle>

#include <charconv>
#include <string>

#include "element.h"
#include "elementnumber.h"
#include "file/ResultTextFormatter.h"
#include "file/StringFactory.h"
#include "grammar/UserAlerts.h"
#include "mask.h"
#include "shell/EngineHandle.h"
#include "shell/EngineString.h"
#include "structure.h"
#include "trace.h"

static const char kSource[] = "ui/file/ResultsModel";

namespace {

// The caller passes its own __LINE__, so a trace names the engine call that failed and not this
// helper.
bool succeeded(RC rc, int line)
{
    return TraceSucceeded(kSource, line, rc);
}

using OwnedValue = EngineHandle<VALUE *, ValueDestroy>;

// Whether the whole text reads as a number of the element: a float, or an integer in the
// base of its display ("0x" always hexadecimal), with blanks around and a sign in front.
bool readsAsNumber(const QString &text, bool isFloat, NUMBER_DISPLAY_TYPE display)
{
    const std::string s = text.trimmed().toStdString();
    if (isFloat) {
        double number = 0;
        // std::from_chars accepts a leading minus but no plus, so the plus is skipped by hand.
        const char *first = s.data() + (s.starts_with('+') ? 1 : 0);
        const auto [end, error] = std::from_chars(first, s.data() + s.size(), number);
        // The number must reach the end of the text: "1.5x" parses as 1.5 but stops before the x
        // and is refused.
        return error == std::errc() && end == s.data() + s.size() && first != end;
    }
    // i is the place of the first digit. For "-0x1F" it is 1 after the sign and 3 after the
    // prefix, with base 16.
    size_t i = (s.starts_with('+') || s.starts_with('-')) ? 1 : 0;
    int base = display == NUMBER_DISPLAY_HEX ? 16 : display == NUMBER_DISPLAY_OCTAL ? 8
               : display == NUMBER_DISPLAY_BINARY ? 2 : 10;
    if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    }
    // A blank text, a lone sign or a bare "0x" has no digit left and is no number.
    if (i == s.size())
        return false;
    // As unsigned, -1 becomes the largest value, so one comparison refuses both non-digits and
    // digits too large for the base, such as the 9 of "19" in octal. Whether the number fits the
    // element is not decided here.
    for (; i < s.size(); ++i)
        if (unsigned(StringFactory::hexDigitValue(uint8_t(s[i]))) >= unsigned(base))
            return false; // not a digit (-1) or one of a larger base
    return true;
}

// Fills value from text as element's kind; false when the text does not read as one.
bool valueFromText(VALUE *value, VALUE *current, STRUCTURE_ELEMENT *element, const QString &text)
{
    STRUCTURE_ELEMENT_TYPE kind = 0;
    if (!succeeded(StructureElementQueryType(element, &kind), __LINE__))
        return false;
    switch (kind) {
    case ELEMENT_BINARY: {
        const QByteArray bytes = StringFactory::dataFromHex(text);
        // The engine takes the size in bits: three bytes are passed as 24.
        return succeeded(ValueSetData(value, reinterpret_cast<const uint8_t *>(bytes.constData()),
                                      uint64_t(bytes.size()) * 8, 0), __LINE__);
    }
    case ELEMENT_STRING:
    case ELEMENT_CUSTOM: {
        EngineString string = EngineString::fromQString(text);
        return !string.isNull() && succeeded(ValueSetString(value, string.handle()), __LINE__);
    }
    case ELEMENT_NUMBER: {
        NUMBER_TYPE type = 0;
        SIGNED_TYPE signedness = 0;
        NUMBER_DISPLAY_TYPE display = 0;
        // The valid bits come from the value now in the result and are set on the new one at the
        // end, so an edit keeps the number's width.
        uint32_t validBits = 0;
        if (!succeeded(StructureElementNumberQueryType(element, &type), __LINE__)
            || !succeeded(StructureElementNumberQuerySigned(element, &signedness), __LINE__)
            || !succeeded(StructureElementNumberQueryDisplay(element, &display), __LINE__)
            || !succeeded(ValueQueryNumberValidBits(current, &validBits), __LINE__))
            return false;
        // Settled before the check, so that readsAsNumber and the engine's conversion use the same
        // base.
        if (display == NUMBER_DISPLAY_NOT_SET)
            display = NUMBER_DISPLAY_DECIMAL;
        const bool isFloat = type == NUMBER_FLOAT;
        if (!readsAsNumber(text, isFloat, display))
            return false;
        // Trimmed as in readsAsNumber, so the engine converts the same characters that were
        // checked.
        EngineString string = EngineString::fromQString(text.trimmed());
        return !string.isNull()
               && succeeded(ValueSetNumberFromString(value, string.handle(), isFloat, signedness,
                                                     display), __LINE__)
               && succeeded(ValueSetNumberValidBits(value, validBits), __LINE__);
    }
    default:
        return false;
    }
}

RESULT_TYPE typeOf(RESULT *result)
{
    RESULT_TYPE type = 0;
    if (result)
        succeeded(ResultQueryType(result, &type), __LINE__);
    return type;
}

// A structure's rows show a folder, the others a plain document.
QVariant iconFor(RESULT_TYPE type)
{
    // Looked up once: the theme's search is slow and every painted row asks.
    static const QIcon structure = QIcon::fromTheme(
        QStringLiteral("folder"), QApplication::style()->standardIcon(QStyle::SP_DirIcon));
    static const QIcon element = QIcon::fromTheme(
        QStringLiteral("text-x-generic"), QApplication::style()->standardIcon(QStyle::SP_FileIcon));
    // An end row stands for padding and not for an element, so it gets no icon.
    if (type == RESULT_STRUCTURE_END_TYPE)
        return {};
    return type == RESULT_STRUCTURE_START_TYPE ? structure : element;
}

} // namespace

ResultsModel::ResultsModel(QObject *parent) : QAbstractItemModel(parent) {}

// Views drop their indexes, which hold pointers into the old results, during the reset. The
// fetched counts must go too: they are keyed by address, and a new result could lie where an old
// one was. If the root cannot be queried, the model stays empty.
void ResultsModel::setResults(RESULTS *results)
{
    beginResetModel();
    m_results = results;
    m_root = nullptr;
    m_fetched.clear();
    if (results && !succeeded(ResultsQueryRootResult(results, &m_root), __LINE__))
        m_root = nullptr;
    endResetModel();
}

// No row moves, so persistent indexes stay valid and views can keep their expansion and selection,
// which a model reset would lose.
void ResultsModel::reannounce()
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

// column must be one of the first three, as it directly indexes m_formats, which has three
// entries.
void ResultsModel::setColumnFormat(int column, int format)
{
    if (m_formats[column] == format)
        return;
    m_formats[column] = format;
    emit headerDataChanged(Qt::Horizontal, column, column);
    reannounce();
}

RESULT *ResultsModel::resultForIndex(const QModelIndex &index)
{
    return index.isValid() ? static_cast<RESULT *>(index.internalPointer()) : nullptr;
}

// Null when the index is invalid and the model has no results; callers have to allow for that.
RESULT *ResultsModel::resultOrRoot(const QModelIndex &index) const
{
    return index.isValid() ? resultForIndex(index) : m_root;
}

// The engine's index of a result among its siblings serves as its row. Column 0 is used because
// only first-column indexes have children here.
QModelIndex ResultsModel::fetchedIndex(RESULT *result) const
{
    if (!result || result == m_root)
        return {};
    int32_t row = 0;
    if (!succeeded(ResultQueryIndex(result, &row), __LINE__))
        return {};
    return createIndex(row, 0, result);
}

// Climbs to the root by recursion, then announces rows from the top down on the way back, because
// a parent's row must exist before rows are inserted below it. For a child at row 2500 of 5000,
// with 1000 rows fetched, fetchTo gets 2501 and announces rows 1000 to 2500.
QModelIndex ResultsModel::indexForResult(RESULT *result)
{
    RESULT *owner = nullptr;
    if (!result || result == m_root || !succeeded(ResultQueryParent(result, &owner), __LINE__))
        return {};
    const QModelIndex parent = indexForResult(owner);
    // An invalid parent is right only directly below the root; anywhere else it means that a step
    // further up failed.
    if (owner != m_root && !parent.isValid())
        return {};
    const QModelIndex index = fetchedIndex(result);
    if (index.isValid())
        fetchTo(parent, index.row() + 1);
    return index;
}

int ResultsModel::childCount(RESULT *owner)
{
    int32_t count = 0;
    if (!owner || !succeeded(ResultQueryChildCount(owner, &count), __LINE__))
        return 0;
    return count;
}

// A parent without an entry counts as having its first chunk fetched, so no insertion is announced
// for it: 300 children show 300 rows, 5000 show 1000. The minimum also keeps the number within
// what the engine reports.
int ResultsModel::fetchedCount(RESULT *owner) const
{
    const auto fetched = m_fetched.constFind(owner);
    return std::min(childCount(owner), fetched == m_fetched.constEnd() ? kFetchChunk : *fetched);
}

bool ResultsModel::canFetchMore(const QModelIndex &parent) const
{
    RESULT *owner = resultOrRoot(parent);
    // The column is -1 for the invalid index and 0 for a first-column one; other columns have no
    // children.
    return owner && parent.column() <= 0 && fetchedCount(owner) < childCount(owner);
}

void ResultsModel::fetchMore(const QModelIndex &parent)
{
    fetchTo(parent, fetchedCount(resultOrRoot(parent)) + kFetchChunk);
}

// Only ever raises the count. A request beyond the end is cut to the child count, and one already
// met announces nothing, since beginInsertRows must not get an empty range.
void ResultsModel::fetchTo(const QModelIndex &parent, int count)
{
    RESULT *owner = resultOrRoot(parent);
    const int fetched = fetchedCount(owner);
    count = std::min(count, childCount(owner));
    if (!owner || count <= fetched)
        return;
    // The last row is inclusive: going from 1000 to 2000 announces 1000 to 1999. The count changes
    // between begin and end, so that rowCount grows only within the announced insertion.
    beginInsertRows(parent, fetched, count - 1);
    m_fetched[owner] = count;
    endInsertRows();
}

QModelIndex ResultsModel::index(int row, int column, const QModelIndex &parent) const
{
    RESULT *owner = resultOrRoot(parent);
    // The limit is the fetched count and not the engine's child count, so no index exists for a
    // row that views have not been told about.
    if (!owner || row < 0 || column < 0 || column >= ColumnCount || parent.column() > 0
        || row >= fetchedCount(owner))
        return {};
    RESULT *child = nullptr;
    if (!succeeded(ResultQueryChildByIndex(owner, row, &child), __LINE__))
        return {};
    return createIndex(row, column, child);
}

QModelIndex ResultsModel::parent(const QModelIndex &index) const
{
    RESULT *result = resultForIndex(index);
    RESULT *owner = nullptr;
    if (!result || !succeeded(ResultQueryParent(result, &owner), __LINE__))
        return {};
    // For a top-level row the owner is the root, which fetchedIndex turns into the invalid index
    // Qt expects there.
    return fetchedIndex(owner);
}

int ResultsModel::rowCount(const QModelIndex &parent) const
{
    RESULT *owner = resultOrRoot(parent);
    return owner && parent.column() <= 0 ? fetchedCount(owner) : 0;
}

int ResultsModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

bool ResultsModel::hasChildren(const QModelIndex &parent) const
{
    // Asks for the engine's full count, which is above 0 exactly when the first chunk has rows, so
    // it agrees with rowCount.
    return parent.column() <= 0 && childCount(resultOrRoot(parent)) > 0;
}

// Each number column uses its own format. With the initial formats, 20 bits read "0x02:4" as a
// position and "+2:4" as an offset. A failed query gives a null text, so the cell stays blank.
QString ResultsModel::columnText(RESULT *result, int column) const
{
    switch (column) {
    case PositionColumn: {
        uint64_t bits = 0;
        return succeeded(ResultQueryStartBits(result, &bits), __LINE__)
                   ? ResultTextFormatter::position(bits, m_formats[PositionColumn]) : QString();
    }
    case OffsetColumn: {
        int64_t bits = 0;
        return succeeded(ResultQueryOffsetBits(result, &bits), __LINE__)
                   ? ResultTextFormatter::offset(bits, m_formats[OffsetColumn]) : QString();
    }
    case LengthColumn: {
        int64_t bits = 0;
        return succeeded(ResultQueryLengthBits(result, &bits), __LINE__)
                   ? ResultTextFormatter::length(bits, m_formats[LengthColumn]) : QString();
    }
    case IndexColumn: {
        int32_t index = 0;
        return succeeded(ResultQueryIndex(result, &index), __LINE__) ? QString::number(index)
                                                                      : QString();
    }
    case NameColumn:
        return displayName(result);
    case ValueColumn:
        return displayValue(result);
    default:
        return QString();
    }
}

QVariant ResultsModel::data(const QModelIndex &index, int role) const
{
    RESULT *result = resultForIndex(index);
    if (!result)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    // An editor opens with the text the cell shows, so unchanged text goes back through setData as
    // it was displayed.
    case Qt::EditRole:
        return columnText(result, index.column());
    case Qt::ToolTipRole: {
        const QString text = description(result);
        // An invalid variant, unlike an empty string, tells the view that there is no tooltip.
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    case Qt::DecorationRole:
        return index.column() == NameColumn ? iconFor(typeOf(result)) : QVariant();
    default:
        return {};
    }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // In the order of the Column enum, which is used as the index.
    static const char *const titles[ColumnCount] = {"Position", "Offset", "Length",
                                                    "Index", "Element", "Value"};
    return section >= 0 && section < ColumnCount
               ? QCoreApplication::translate("Localizable", titles[section]) : QVariant();
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractItemModel::flags(index);
    RESULT *result = resultForIndex(index);
    bool editable = false;
    // The engine is asked only for the value column; every other cell keeps the base class's
    // flags.
    if (result && index.column() == ValueColumn
        && succeeded(ResultQueryEditable(result, &editable), __LINE__) && editable)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool ResultsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    RESULT *result = resultForIndex(index);
    if (!result || role != Qt::EditRole || index.column() != ValueColumn)
        return false;
    // dataChanged follows only a successful write, so a refused text leaves the view showing the
    // old value.
    if (!setDisplayValue(result, value.toString()))
        return false;
    emit dataChanged(index, index);
    return true;
}

// A structure's start always carries its iteration, as in "name [0]", while an element drops it
// when the engine reports it as single. An end row is named by its length: 16 bits give "2 padding
// bytes".
QString ResultsModel::displayName(RESULT *result)
{
    HSTRING name = nullptr;
    switch (typeOf(result)) {
    case RESULT_STRUCTURE_START_TYPE: {
        HSTRUCTURE structure = nullptr;
        int32_t iteration = 0;
        if (!succeeded(ResultQueryName(result, &name), __LINE__)
            || !succeeded(ResultQueryStructure(result, &structure, &iteration), __LINE__))
            return QString();
        return QStringLiteral("%1 [%2]").arg(EngineString::toQString(name)).arg(iteration);
    }
    case RESULT_STRUCTURE_END_TYPE: {
        int64_t bits = 0;
        return succeeded(ResultQueryLengthBits(result, &bits), __LINE__)
                   ? ResultTextFormatter::padding(bits) : QString();
    }
    case RESULT_STRUCTURE_ELEMENT_TYPE: {
        int32_t iteration = 0;
        bool single = false;
        if (!succeeded(ResultQueryName(result, &name), __LINE__)
            || !succeeded(ResultQueryIteration(result, &iteration, &single), __LINE__))
            return QString();
        // The query itself succeeded here, so a null name means an element without one and gets a
        // placeholder; a failed query leaves the cell blank.
        if (!name)
            return QCoreApplication::translate("Localizable", "<no element>");
        const QString text = EngineString::toQString(name);
        return single ? text : QStringLiteral("%1 [%2]").arg(text).arg(iteration);
    }
    case RESULT_MASK_TYPE:
        return succeeded(ResultQueryName(result, &name), __LINE__) ? EngineString::toQString(name)
                                                                   : QString();
    default:
        return QString();
    }
}

QString ResultsModel::displayValue(RESULT *result)
{
    const RESULT_TYPE type = typeOf(result);
    if (type == RESULT_STRUCTURE_END_TYPE)
        return QStringLiteral("");
    if (type != RESULT_STRUCTURE_START_TYPE && type != RESULT_STRUCTURE_ELEMENT_TYPE
        && type != RESULT_MASK_TYPE)
        return QString();
    // The engine writes the representation into this string, so it must exist before either query
    // below.
    EngineString text = EngineString::fromQString(QString());
    if (text.isNull())
        return QString();
    if (type != RESULT_MASK_TYPE)
        return succeeded(ResultQueryStringRepresentation(result, text.handle(), false, nullptr),
                         __LINE__) ? text.toQString() : QString();
    // A mask shows its value in hexadecimal whatever the column formats are, followed by the
    // value's name after a colon.
    VALUE *value = nullptr;
    if (!succeeded(ResultQueryValue(result, &value), __LINE__) || !value
        || !succeeded(ValueQueryStringRepresentation(value, text.handle(), NUMBER_DISPLAY_HEX),
                      __LINE__))
        return QString();
    HSTRING name = nullptr;
    // A missing name is no failure of the whole text: the number alone is still shown.
    if (!succeeded(ValueQueryName(value, &name), __LINE__) || !name)
        return text.toQString();
    return text.toQString() + QStringLiteral(": ") + EngineString::toQString(name);
}

// Start and end rows of a structure share its description. Without one the result is a null text,
// for which data() gives no tooltip.
QString ResultsModel::description(RESULT *result)
{
    HSTRING text = nullptr;
    switch (typeOf(result)) {
    case RESULT_STRUCTURE_START_TYPE:
    case RESULT_STRUCTURE_END_TYPE: {
        HSTRUCTURE structure = nullptr;
        if (!succeeded(ResultQueryStructure(result, &structure, nullptr), __LINE__) || !structure
            || !succeeded(StructureQueryDescription(structure, &text), __LINE__))
            return QString();
        break;
    }
    case RESULT_STRUCTURE_ELEMENT_TYPE: {
        STRUCTURE_ELEMENT *element = nullptr;
        if (!succeeded(ResultQueryStructureElement(result, &element, nullptr, nullptr), __LINE__)
            || !succeeded(StructureElementQueryDescription(element, &text), __LINE__))
            return QString();
        break;
    }
    case RESULT_MASK_TYPE: {
        MASK *mask = nullptr;
        if (!succeeded(ResultQueryMask(result, &mask), __LINE__) || !mask
            || !succeeded(MaskQueryDescription(mask, &text), __LINE__))
            return QString();
        break;
    }
    default:
        return QString();
    }
    return text ? EngineString::toQString(text) : QString();
}

// Only element results can be written. The new value is built completely in a value of its own,
// which OwnedValue destroys on every way out, and the current value is only read for its number
// width.
bool ResultsModel::setDisplayValue(RESULT *result, const QString &text)
{
    if (typeOf(result) != RESULT_STRUCTURE_ELEMENT_TYPE)
        return false;
    STRUCTURE_ELEMENT *element = nullptr;
    VALUE *current = nullptr;
    HSTRING name = nullptr;
    OwnedValue value;
    if (!succeeded(ValueCreate(value.out()), __LINE__)
        || !succeeded(ResultQueryStructureElement(result, &element, &current, nullptr), __LINE__)
        || !succeeded(StructureElementQueryName(element, &name), __LINE__))
        return false;
    if (!current) {
        TraceFailure(kSource, __LINE__, RC_INVALID_PARAMETER);
        return false;
    }
    // The order matters: ResultUpdateFile runs only after the text has been converted, so
    // unreadable input never reaches the file. A failed conversion and a failed update both end in
    // the beep.
    if (!valueFromText(value.get(), current, element, text)
        || !succeeded(ResultUpdateFile(result, value.get()), __LINE__)) {
        UserAlerts::current().beep();
        return false;
    }
    return true;
}

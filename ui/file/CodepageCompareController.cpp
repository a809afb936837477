/*
 * Compares how one piece of data looks in the listed code pages. Each row shows the current hex
 * decoded to text, the current text encoded to hex, and the detector's confidence for that
 * encoding. setHexValue and setStringValue store the edited side, convert the other with the
 * current encoding, hand the bytes to the detector and drop the cached cells. m_changingState
 * turns away setters called back from the signals sent meanwhile, and m_lastChange remembers which
 * side leads when the encoding changes.
 */
#include "file/CodepageCompareController.h"

#include <QColor>
#include <QCoreApplication>

#include "file/CodepageList.h"
#include "shell/Settings.h"
#include "trace.h"

namespace {

const char kSource[] = "ui/file/CodepageCompareController";

// The low two bits hold the column, enough for 0 to 3, and the row sits above them: row 5, column
// 2 gives 5 * 4 + 2 = 22.
quint32 cacheKey(int row, int column)
{
    return quint32(row) << 2 | quint32(column & 3);
}

} // namespace

CodepageCompareController::CodepageCompareController(QObject *parent)
    : QAbstractTableModel(parent)
{
    // Methods that use the detector test the handle first, so without one the confidence is 0 and
    // the conversions still work.
    if (const RC rc = EncodingDetectorCreate(m_detector.out()); rc != 0)
        TRACE_RC(rc);
    // Both lists grow together, because a table row indexes the name in one and the title in the
    // other.
    for (const Codepage &codepage : CodepageList::codepages()) {
        m_encodings << codepage.name;
        m_titles << codepage.title;
    }
}

CodepageCompareController::~CodepageCompareController() = default;

// Joins the selections in order until maxBytes is reached. Each read is capped at maxBytes, not at
// the room left, so the final left() makes the exact cut: with a limit of 16 and selections of 10
// and 20 bytes, 10 and 16 are read and the 26 are cut to 16. A failed read ends the loop and keeps
// the bytes gathered before it.
QString CodepageCompareController::hexOfSelection(const SelectionSource *source, int maxBytes)
{
    QByteArray bytes;
    EngineHandle<BYTEVIEW *, ByteViewDestroy> view;
    if (const RC rc = ByteViewCreate(view.out(), source->byteArray()); rc != 0) {
        TRACE_RC(rc);
        return QString();
    }
    for (const BYTEARRAYRANGE &selection : source->selectionRanges()) {
        const uint64_t wanted = std::min<uint64_t>(selection.Length, uint64_t(maxBytes));
        if (wanted == 0)
            continue;
        const BYTEARRAYRANGE range = {selection.Pos, wanted};
        const BYTE *data = nullptr;
        if (const RC rc = ByteViewAccess(view.get(), &range, &data); rc != 0) {
            TRACE_RC(rc);
            break;
        }
        bytes.append(reinterpret_cast<const char *>(data), qsizetype(wanted));
        if (bytes.size() >= maxBytes)
            break;
    }
    return StringFactory::hexFromData(bytes.left(maxBytes));
}

void CodepageCompareController::representationsChanged()
{
    // Must come before the signal, since a view answers it by calling data, which would return the
    // old strings. The code page titles do not change and are left out of the range.
    m_cache.clear();
    if (!m_encodings.isEmpty())
        emit dataChanged(index(0, TextRepresentation), index(rowCount() - 1, Confidence));
}

void CodepageCompareController::storeHex(const QString &hex)
{
    // An equal value sends no signal, so a field that writes back what it was given starts no new
    // round.
    if (hex == m_hexValue)
        return;
    m_hexValue = hex;
    emit hexValueChanged(hex);
}

void CodepageCompareController::storeString(const QString &text)
{
    if (text == m_stringValue)
        return;
    m_stringValue = text;
    emit stringValueChanged(text);
}

void CodepageCompareController::setHexValue(const QString &hex)
{
    // A field refreshed by the signals below may call a setter in turn; that call finds the state
    // not Idle and is dropped.
    if (m_changingState != Idle)
        return;
    m_changingState = UpdatingFromHex;
    storeHex(hex);
    storeString(textRepresentation(hex, m_currentEncoding));
    updateCodepageDetector(hex);
    representationsChanged();
    m_changingState = Idle;
    // Marks the hex as the leading side for setCurrentEncoding; setStringValue stores 2 for the
    // text.
    m_lastChange = 1;
}

void CodepageCompareController::setStringValue(const QString &text)
{
    if (m_changingState != Idle)
        return;
    m_changingState = UpdatingFromString;
    storeString(text);
    // The conversion comes before the detector call, because the detector works on the bytes in
    // m_hexValue.
    storeHex(hexRepresentation(text, m_currentEncoding));
    updateCodepageDetector(m_hexValue);
    representationsChanged();
    m_changingState = Idle;
    m_lastChange = 2;
}

void CodepageCompareController::setCurrentEncoding(const QString &encoding)
{
    if (m_changingState != Idle || encoding == m_currentEncoding)
        return;
    m_currentEncoding = encoding;
    emit currentEncodingChanged(encoding);
    // The side edited last stays and the other is converted anew. After a hex edit the bytes are
    // the same, so the detector keeps its data; after a text edit the new encoding gives new
    // bytes, which go to the detector. Before a first edit only the encoding is stored.
    if (m_lastChange == 1 && !m_hexValue.isEmpty()) {
        m_changingState = UpdatingFromHex;
        storeString(textRepresentation(m_hexValue, encoding));
    } else if (m_lastChange == 2) {
        m_changingState = UpdatingFromString;
        storeHex(hexRepresentation(m_stringValue, encoding));
        updateCodepageDetector(m_hexValue);
        representationsChanged();
    }
    m_changingState = Idle;
}

void CodepageCompareController::updateCodepageDetector(const QString &hex)
{
    if (!m_detector)
        return;
    // Digits in pairs; a trailing odd digit takes no part.
    const QString pairs = hex.left(hex.size() & ~qsizetype(1));
    // "ABC" is cut to "AB" above and gives the single byte 0xAB.
    const QByteArray bytes = StringFactory::dataFromHex(pairs);
    if (const RC rc = EncodingDetectorSetData(m_detector.get(), bytes.constData(),
                                              int32_t(bytes.size()));
        rc != 0) {
        TRACE_RC(rc);
        return;
    }
    // Starts as null, so a query that sets nothing counts as an empty language. The signal goes
    // out only when the result differs from the last one.
    const char *language = nullptr;
    if (const RC rc = EncodingDetectorQueryProbableLanguage(m_detector.get(), &language); rc != 0)
        TRACE_RC(rc);
    const QString found = language ? QString::fromLatin1(language) : QString();
    if (found != m_language) {
        m_language = found;
        emit languageChanged(found);
    }
}

QString CodepageCompareController::textRepresentation(const QString &hex,
                                                     const QString &encoding) const
{
    // The factory refuses to convert nothing (traced); an empty text stays empty.
    return hex.isEmpty() ? QString() : m_stringFactory.stringFromHex(hex, encoding).value_or(QString());
}

QString CodepageCompareController::hexRepresentation(const QString &text,
                                                    const QString &encoding) const
{
    // A conversion that fails gives an empty string as well, so callers cannot tell it from empty
    // text.
    return text.isEmpty() ? QString()
                          : m_stringFactory.hexFromString(text, encoding).value_or(QString());
}

QString CodepageCompareController::encodingAt(int row) const
{
    // A row outside the list gives an empty name, which encodingDoubleClicked takes as nothing to
    // store.
    return row >= 0 && row < m_encodings.size() ? m_encodings[row] : QString();
}

QString CodepageCompareController::textRepresentationForEncoding(const QString &encoding) const
{
    return textRepresentation(m_hexValue, encoding);
}

QString CodepageCompareController::hexRepresentationForEncoding(const QString &encoding) const
{
    // Starts from m_stringValue, which after a hex edit is itself the result of decoding with the
    // current encoding.
    return hexRepresentation(m_stringValue, encoding);
}

float CodepageCompareController::confidenceForEncoding(const QString &encoding) const
{
    if (!m_detector)
        return 0;
    // Kept in a local so that the pointer from constData stays valid during the query.
    const QByteArray name = encoding.toLatin1();
    float confidence = 0;
    if (const RC rc = EncodingDetectorQueryConfidenceForEncoding(m_detector.get(), name.constData(),
                                                                 &confidence);
        rc != 0) {
        TRACE_RC(rc);
        return 0;
    }
    return confidence;
}

QColor CodepageCompareController::confidenceColor(float confidence)
{
    // Runs from red at 0 to green at 100: a confidence of 25 gives 0.75 red and 0.25 green. The
    // parts must stay within 0 to 1, so the confidence must lie within 0 to 100.
    return QColor::fromRgbF(1 - confidence / 100, confidence / 100, 0, 1);
}

void CodepageCompareController::encodingDoubleClicked(int row)
{
    // Writes only the shared setting; m_currentEncoding is not touched here.
    const QString encoding = encodingAt(row);
    if (!encoding.isEmpty() && Settings::shared())
        Settings::shared()->setValue(QStringLiteral("encoding"), encoding);
}

int CodepageCompareController::rowCount(const QModelIndex &parent) const
{
    // Cells of a table have no children, so a valid parent has to give 0, here and in columnCount.
    return parent.isValid() ? 0 : int(m_encodings.size());
}

int CodepageCompareController::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CodepageCompareController::data(const QModelIndex &index, int role) const
{
    // The index must be a valid cell of this model, because its row goes straight into the lists.
    const int row = index.row(), column = index.column();
    const QString &encoding = m_encodings[row];
    if (column == Confidence) {
        const float confidence = confidenceForEncoding(encoding);
        if (role == Qt::DisplayRole)
            return QString::number(confidence, 'f', 0);
        // Gives the number itself, since as text "10" would sort before "9".
        if (role == SortRole)
            return confidence;
        if (role == Qt::ForegroundRole)
            return confidenceColor(confidence);
        if (role == Qt::TextAlignmentRole)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    if (role != Qt::DisplayRole && role != SortRole)
        return {};
    if (column == Encoding)
        return m_titles[row];
    // A text or hex cell is converted when first asked for and then kept until
    // representationsChanged clears the cache, so sorting and repainting do not convert it again.
    const quint32 key = cacheKey(row, column);
    if (const auto cached = m_cache.constFind(key); cached != m_cache.constEnd())
        return *cached;
    const QString text = column == TextRepresentation ? textRepresentationForEncoding(encoding)
                                                      : hexRepresentationForEncoding(encoding);
    m_cache.insert(key, text);
    return text;
}

QVariant CodepageCompareController::headerData(int section, Qt::Orientation orientation,
                                               int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char *const titles[] = {"Code Page", "Text", "Hex", "Confidence"};
    // The section is checked before it indexes the titles; one out of range gives an empty value.
    return section >= 0 && section < ColumnCount
        ? QCoreApplication::translate("CodepageCompareDialog", titles[section])
        : QVariant();
}

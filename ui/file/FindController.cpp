/*
 * Runs a live search and keeps its hits for display. While the panel is visible, a change of the
 * search value, find type or run options leads to restartFind, which builds a FindOperation on
 * this object's thread and runs it on m_queue. The worker hands progress and its end back to that
 * thread, where takeResults moves the hits into m_hits, signals the views and tells the observer.
 * m_operations keeps a search alive until its worker is done with it. An edit of the data must be
 * enclosed by byteArrayWillChange and byteArrayDidChange.
 */
#include "FindController.h"

#include <chrono>
#include <cmath>

#include "file/StringFactory.h"
#include "trace.h"

static const char kSource[] = "ui/file/FindController";

namespace {

// Progress and counts reach the panel at most this often.
const auto kReportInterval = std::chrono::milliseconds(100);

bool isContinuationByte(BYTE byte)
{
    return byte >= 0x80 && byte <= 0xBF;
}

// The bytes of the UTF-8 character that lead starts.
uint64_t utf8Length(BYTE lead)
{
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    // Bytes from 0xF8 up start no UTF-8 character and count as 1, as do those below 0xC0.
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    return lead >= 0xC0 ? 2 : 1;
}

} // namespace

FindController::FindController(QObject *parent) : QObject(parent)
{
    if (RC rc = SortColCreate(&m_hits, CompareByteArrayRanges, FreeCallback, nullptr))
        TRACE_RC(rc);
    connect(&m_value, &FindValueModel::searchChanged, this, &FindController::restartFind);
}

FindController::~FindController()
{
    // The workers hold raw pointers to this object and to the operations, so they must have ended
    // before either is destroyed.
    m_queue.cancelAllOperations();
    m_queue.waitUntilAllOperationsAreFinished();
    m_operations.clear();
    setByteArray(nullptr);
    if (m_hits && SortColDestroy(m_hits))
        TRACE_DESTROY_FAILED(m_hits, "SortColDestroy");
}

// The view is released before the array it was made on. A running search is not touched, since it
// reads through the view of its own FindOperation, and no new one starts until restartFind is
// called.
void FindController::setByteArray(BYTEARRAY *array)
{
    if (m_view && ByteViewDestroy(m_view))
        TRACE_DESTROY_FAILED(m_view, "ByteViewDestroy");
    m_view = nullptr;
    if (m_array && ByteArrayDestroy(m_array))
        TRACE_DESTROY_FAILED(m_array, "ByteArrayDestroy");
    m_array = nullptr;
    if (!array)
        return;
    RC rc = ByteArrayCreateReference(&m_array, array);
    if (!rc)
        rc = ByteViewCreate(&m_view, m_array);
    if (rc)
        TRACE_RC(rc);
}

void FindController::setCurrentEncoding(const QString &encoding)
{
    if (encoding == m_value.currentEncoding())
        return;
    m_value.setCurrentEncoding(encoding, m_findType != Printable);
    // A printable search depends on the code page through the table of makeRequest, so it restarts
    // here; the other types restart when m_value emits searchChanged.
    if (m_findType == Printable)
        restartFind();
}

void FindController::setFindType(int type)
{
    if (type == m_findType || type < Text || type > Printable)
        return;
    m_findType = type;
    restartFind();
}

void FindController::setStringSearchLength(int length)
{
    // Clamped before the comparison: 2 becomes 3, and 300 while the length is 255 restarts
    // nothing.
    length = std::clamp(length, kMinimumRunChoice, kMaximumRunChoice);
    if (length == m_stringSearchLength)
        return;
    m_stringSearchLength = length;
    restartFind();
}

void FindController::setFindLongerStrings(bool longer)
{
    if (longer == m_findLonger)
        return;
    m_findLonger = longer;
    restartFind();
}

void FindController::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    // Set first, because restartFind starts no search while m_visible is false.
    m_visible = visible;
    if (visible) {
        restartFind();
        return;
    }
    cancelSearch();
    emptyResults();
}

void FindController::cancelSearch()
{
    m_queue.cancelAllOperations();
    // Cleared here because the takeResults of a cancelled search is dropped as stale and cannot do
    // it.
    m_searching = false;
    emit stateChanged();
}

void FindController::emptyResults()
{
    // The hits are borrowed by the views, so these must let go of them at the first signal and
    // read the list again at the second.
    emit findResultsAboutToChange();
    if (RC rc = SortColEmpty(m_hits))
        TRACE_RC(rc);
    m_resultCount = 0;
    m_progressPercent = 0;
    m_limitReached = false;
    m_readFailed = false;
    emit findResultsReset();
    emit stateChanged();
    if (m_observer)
        m_observer->findResultsChanged();
}

bool FindController::makeRequest(FindRequest &request) const
{
    request.type = m_findType;
    if (m_findType != Printable) {
        request.pattern = FindValueModel::convertHexString(m_value.hexValue());
        return true;
    }
    bool printable[256] = {};
    // A code page without one character per byte value gives no run search.
    if (StringFactory::shared().setPrintableChars(printable, m_value.currentEncoding()) != 0)
        return false;
    for (int k = 0; k < 256; ++k)
        request.printable[k] = printable[k];
    request.minimumLength = uint64_t(m_stringSearchLength);
    request.findLonger = m_findLonger;
    return true;
}

void FindController::restartFind()
{
    m_queue.cancelAllOperations();
    if (!m_visible)
        return;
    if (!m_array) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return;
    }
    FindRequest request;
    // Without a usable request a search with an empty pattern still runs: it ends at once with no
    // hits, and takeResults then clears the old ones in the usual way.
    if (!makeRequest(request)) {
        request.type = Hex; // nothing to search: a count of 0
        request.pattern.clear();
    }
    auto operation = std::make_unique<FindOperation>(m_array, std::move(request));
    FindOperation *search = operation.get();
    m_operations.emplace(search, std::move(operation));
    // m_hits still holds the previous hits from here until takeResults replaces them; just the
    // count and progress start again.
    m_searching = true;
    m_resultCount = 0;
    m_progressPercent = 0;
    emit stateChanged();
    m_queue.addOperation([this, search](const OperationQueue::Operation &operation) {
        const quint64 generation = operation.generation();
        // Set one interval back, so that the first report goes out at once.
        auto last = std::chrono::steady_clock::now() - kReportInterval;
        const auto report = [&](int64_t count, double percent) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last < kReportInterval)
                return;
            last = now;
            m_queue.handOver(generation, [this, count, percent] {
                if (!m_visible)
                    return;
                m_resultCount = count;
                m_progressPercent = percent;
                emit stateChanged();
            });
        };
        RC rc = 0;
        if (!operation.isCancelled())
            rc = search->run([&operation] { return operation.isCancelled(); }, report);
        // Only a read failure is passed on as such; after another error the hits found up to then
        // are still taken.
        const bool limit = search->limitReached(), unread = rc == RC_FILE_READ;
        // Handed over before the erase is posted, because takeResults still needs the search. The
        // erase carries no generation, so that a cancelled search is freed as well.
        m_queue.handOver(generation, [this, search, limit, unread] {
            takeResults(search, limit, unread);
        });
        // After this the worker touches the search no more.
        QMetaObject::invokeMethod(this, [this, search] { m_operations.erase(search); },
                                  Qt::QueuedConnection);
    });
}

void FindController::takeResults(FindOperation *search, bool limitReached, bool readFailed)
{
    if (!m_visible)
        return;
    emit findResultsAboutToChange();
    RC rc = SortColEmpty(m_hits);
    if (!rc)
        rc = SortColMoveElements(m_hits, search->hits());
    if (rc)
        TRACE_RC(rc);
    m_searching = false;
    m_progressPercent = 100;
    // Counted from the list itself, so the number matches what can be shown even if moving the
    // hits failed.
    m_resultCount = countOfFindResults();
    m_limitReached = limitReached;
    m_readFailed = readFailed;
    emit findResultsReset();
    emit stateChanged();
    if (m_observer)
        m_observer->findResultsChanged();
}

// Waits for the worker, so that no search reads the data while it is being edited.
void FindController::byteArrayWillChange()
{
    m_queue.cancelAllOperations();
    m_queue.waitUntilAllOperationsAreFinished();
}

void FindController::byteArrayDidChange()
{
    restartFind();
}

int FindController::countOfFindResults() const
{
    int count = 0;
    if (m_hits)
        SortColQueryElementCount(m_hits, &count);
    return count;
}

BYTEARRAYRANGE FindController::objectInFindResultsAtIndex(int index) const
{
    void *value = nullptr;
    if (RC rc = SortColQueryElementByIndex(m_hits, index, &value)) {
        TRACE_RC(rc);
        return {0, 0};
    }
    // Returned as a copy, which stays valid when a later search empties the list.
    return *static_cast<const BYTEARRAYRANGE *>(value);
}

void FindController::findingDoubleClicked(int row)
{
    if (m_observer && row >= 0 && row < countOfFindResults()) {
        const BYTEARRAYRANGE hit = objectInFindResultsAtIndex(row);
        m_observer->selectResultAtPos(hit.Pos, hit.Length);
    }
}

// Halves the room left beside the hit. With a column of 400, both digit widths 80 and a 4-byte
// value, text leaves 400 - 32 = 368, which is 46 characters or 23 bytes a side. The other value
// types count three characters a byte: 400 - 96 = 304 gives 19 characters, so 6 bytes. Printable
// runs vary in length and get a fixed 5.
bool FindController::computePreAndPostBytes(double columnWidth, double digitsWidth,
                                            double highlightWidth)
{
    int context = 5;
    if (m_findType != Printable) {
        const double k = double(m_value.hexValue().size() / 2);
        const double free = m_findType == Text ? columnWidth - k * highlightWidth / 10
                                               : columnWidth - 3 * k * highlightWidth / 10;
        if (free <= 0 || digitsWidth <= 0)
            return false;
        context = int(free * 10 * 0.5 / digitsWidth);
        if (m_findType != Text)
            context /= 3;
    }
    if (context != m_prevBytes || context != m_postBytes) {
        m_prevBytes = m_postBytes = context;
        emit prevPostBytesChanged();
    }
    return true;
}

FindResultText FindController::resultTextForPos(uint64_t position, uint64_t length)
{
    BYTEARRAYLENGTH dataLength = 0;
    if (!m_view || ByteViewQueryLength(m_view, &dataLength) || position + length > dataLength)
        return {};
    // Near either end of the data the context shrinks to the bytes there are; the length check
    // above keeps the subtraction from wrapping.
    uint64_t before = std::min<uint64_t>(uint64_t(m_prevBytes), position);
    uint64_t after = std::min<uint64_t>(uint64_t(m_postBytes), dataLength - position - length);
    const bool asText = m_findType == Text || m_findType == Printable;
    const QString encoding = m_value.currentEncoding();
    if (asText) {
        const int unit = StringFactory::shared().bytesPerCharForEncoding(encoding);
        // Context is cut to whole code units counted from the hit, so that the text around it
        // decodes in step: with 2-byte units, 5 bytes become 4.
        if (unit == 2 || unit == 4) {
            before -= before % uint64_t(unit);
            after -= after % uint64_t(unit);
        }
    }
    const BYTEARRAYRANGE range = {position - before, before + length + after};
    const BYTE *bytes = nullptr;
    if (range.Length == 0 || ByteViewAccess(m_view, &range, &bytes))
        return {};
    if (!asText) {
        // Two digits a byte: 3 bytes before a 2-byte hit put it at character 6 with length 4.
        return {StringFactory::hexFromData(QByteArrayView(bytes, qsizetype(range.Length))),
                int(2 * before), int(2 * length)};
    }
    uint64_t start = 0, end = range.Length;
    if (StringFactory::encodingTypeFromEncoding(encoding) == ENCODING_TYPE_UTF8) {
        while (start < before && isContinuationByte(bytes[start]))
            ++start;
        // A character cut by the context's end is left out.
        uint64_t lead = end;
        // Steps back over the continuation bytes at the end, then tests whether the character
        // begun before them fits. If end is 20 and bytes 18 and 19 are E2 82, lead stops at 19; 18
        // + 3 is past 20, so end becomes 18.
        while (lead > before + length && end - lead < 4 && isContinuationByte(bytes[lead - 1]))
            --lead;
        if (lead > before + length && lead - 1 + utf8Length(bytes[lead - 1]) > end)
            end = lead - 1;
    }
    const auto decode = [&](uint64_t from, uint64_t to) {
        if (from >= to)
            return QString();
        return StringFactory::shared()
            .stringFromBytes(bytes + from, size_t(to - from), encoding, true)
            .value_or(QString());
    };
    // The three parts are decoded apart because the hit's place is counted in characters of the
    // result, which byte offsets do not give.
    const QString prefix = decode(start, before);
    const QString hit = decode(before, before + length);
    return {prefix + hit + decode(before + length, end), int(prefix.size()), int(hit.size())};
}

/*
 * Counts how often each byte value occurs in an array and serves the result as a table model. A
 * count cancels its predecessor, publishes zeros with the new length, snapshots the array and
 * hands the reading to a queued worker. The worker fills a local table and passes progress and
 * results back through the queue together with the generation it was started under. Edits arrive
 * through a timer, or are remembered while the window is hidden.
 */
#include "file/HistogramController.h"

#include <QCoreApplication>

#include "trace.h"

namespace {

const char kSource[] = "ui/file/HistogramController";

} // namespace

HistogramController::HistogramController(SelectionSource *source, QObject *parent)
    : QAbstractTableModel(parent), m_source(source), m_queue(QStringLiteral("Histogram Queue"))
{
    // Every further edit restarts the timer, so a burst of edits leads to one count, 300 ms after
    // the last of them.
    m_recount.setSingleShot(true);
    m_recount.setInterval(kRecountDelayMs);
    connect(&m_recount, &QTimer::timeout, this, &HistogramController::countBytes);
    connect(source, &SelectionSource::bytesChanged, this, &HistogramController::bytesChanged);
}

HistogramController::~HistogramController()
{
    // The worker captures this and a raw view pointer, so it has to be finished before the members
    // go.
    cancel();
}

void HistogramController::setByteArray(BYTEARRAY *array)
{
    if (array == m_array.get())
        return;
    cancel();
    m_array.reset();
    if (array) {
        if (const RC rc = ByteArrayCreateReference(m_array.out(), array); rc != 0) {
            TRACE_RC(rc);
            return;
        }
    }
    countBytes();
}

void HistogramController::cancel()
{
    m_recount.stop();
    // The order matters: the worker reads through the view until the wait returns, so the handles
    // are freed after it, the view before the snapshot it was created on.
    m_queue.cancelAllOperations();
    m_queue.waitUntilAllOperationsAreFinished();
    m_snapshotView.reset();
    m_snapshot.reset();
    setCounting(false);
}

void HistogramController::setVisible(bool visible)
{
    m_visible = visible;
    // However many edits came while hidden, they cost one count here.
    if (visible && m_editedWhileHidden) {
        m_editedWhileHidden = false;
        countBytes();
    }
}

void HistogramController::bytesChanged()
{
    if (!m_array)
        return;
    if (m_visible)
        m_recount.start();
    else
        m_editedWhileHidden = true;
}

void HistogramController::setCounting(bool counting)
{
    if (counting == m_counting)
        return;
    m_counting = counting;
    emit countingChanged(counting);
}

void HistogramController::countBytes()
{
    cancel();
    // The table shows zeros with the new length while the count runs, so a percentage reads
    // "0.000%" then, and plain "0%" for an empty array.
    beginResetModel();
    m_counts.fill(0);
    m_dataLength = 0;
    BYTEARRAYLENGTH length = 0;
    if (m_array) {
        if (const RC rc = ByteArrayQueryLength(m_array.get(), &length); rc != 0)
            TRACE_RC(rc);
    }
    m_dataLength = length;
    endResetModel();
    emit countsChanged();
    if (!m_array || length == 0)
        return;
    const BYTEARRAYRANGE whole = {0, length};
    if (const RC rc = ByteArrayCreateFromByteArrayRange(m_snapshot.out(), &whole, m_array.get());
        rc != 0) {
        TRACE_RC(rc);
        return;
    }
    if (const RC rc = ByteViewCreate(m_snapshotView.out(), m_snapshot.get()); rc != 0) {
        TRACE_RC(rc);
        return;
    }
    ++m_countPasses;
    setCounting(true);
    emit progressChanged(0);
    BYTEVIEW *view = m_snapshotView.get();
    // Taken before queuing, so that what this pass hands over carries the generation it belongs to
    // and not that of a later pass.
    const quint64 generation = m_queue.generation();
    m_queue.addOperation([this, view, whole, generation](const OperationQueue::Operation &op) {
        Counts counts{};
        countRange(view, whole, counts, &op, [this, generation](int percent) {
            m_queue.handOver(generation, [this, percent] { emit progressChanged(percent); });
        });
        if (op.isCancelled())
            return;
        m_queue.handOver(generation, [this, counts] {
            m_snapshotView.reset();
            m_snapshot.reset();
            beginResetModel();
            m_counts = counts;
            endResetModel();
            setCounting(false);
            emit countsChanged();
        });
    });
}

bool HistogramController::countRange(BYTEVIEW *view, BYTEARRAYRANGE range, Counts &counts,
                                     const OperationQueue::Operation *operation,
                                     const std::function<void(int)> &progress)
{
    // Four tables, so that runs of one value do not wait on the same counter.
    std::array<Counts, 4> lanes{};
    int lastPercent = 0;
    bool readable = true;
    // Cancellation is looked at once per chunk, which bounds the wait in cancel() to about one
    // chunk's work. A range of 2.5 MiB is read as 1, 1 and 0.5 MiB and reports 40, 80 and 100
    // percent.
    for (uint64_t done = 0; done < range.Length; done += kChunkSize) {
        if (operation && operation->isCancelled())
            break;
        const BYTEARRAYRANGE chunk = {range.Pos + done, std::min(kChunkSize, range.Length - done)};
        const BYTE *data = nullptr;
        if (const RC rc = ByteViewAccess(view, &chunk, &data); rc != 0) {
            TRACE_RC(rc);
            readable = false;
            break;
        }
        uint64_t i = 0;
        // A chunk of 10 bytes takes two rounds here for 8 bytes; the loop below puts the last two
        // into the first table.
        for (; i + 4 <= chunk.Length; i += 4) {
            ++lanes[0][data[i]];
            ++lanes[1][data[i + 1]];
            ++lanes[2][data[i + 2]];
            ++lanes[3][data[i + 3]];
        }
        for (; i < chunk.Length; ++i)
            ++lanes[0][data[i]];
        const int percent = int((done + chunk.Length) * 100 / range.Length);
        // Reporting changes of the whole percent keeps a long range to at most 100 calls, however
        // many chunks it has.
        if (progress && percent != lastPercent) {
            lastPercent = percent;
            progress(percent);
        }
    }
    // Adds to counts instead of overwriting it, so a caller wanting plain totals passes a zeroed
    // table. This also runs after a break, leaving partial sums. A cancelled pass still returns
    // true, which is why countBytes() asks the operation itself before delivering.
    for (int value = 0; value < 256; ++value)
        counts[value] += lanes[0][value] + lanes[1][value] + lanes[2][value] + lanes[3][value];
    return readable;
}

void HistogramController::waitForCounts()
{
    m_queue.waitUntilAllOperationsAreFinished();
    // The wait ends the worker's part; flushing the posted events then delivers results that are
    // still in this thread's event queue.
    QCoreApplication::sendPostedEvents();
}

double HistogramController::countPerCent(uint8_t byte) const
{
    return m_dataLength == 0 ? 0 : double(m_counts[byte]) * 100 / double(m_dataLength);
}

QList<double> HistogramController::percents() const
{
    QList<double> percents;
    for (int value = 0; value < 256; ++value)
        percents << countPerCent(uint8_t(value));
    return percents;
}

QString HistogramController::countPerCentString(uint8_t byte) const
{
    if (m_dataLength == 0)
        return QStringLiteral("0%");
    // With 3 of 8 bytes this gives 37.5 and the text "37.500%".
    return QString::number(countPerCent(byte), 'f', 3) + QLatin1Char('%');
}

QString HistogramController::hexByte(uint8_t byte)
{
    // The upper-casing applies to the digits alone, so the prefix keeps its small x: 10 becomes
    // "0x0A".
    return QStringLiteral("0x") + QString::number(byte, 16).rightJustified(2, u'0').toUpper();
}

QString HistogramController::octalByte(uint8_t byte)
{
    // The leading zero is a prefix, not padding: 8 gives "010", 255 gives "0377" and 0 gives "00".
    return QLatin1Char('0') + QString::number(byte, 8);
}

int HistogramController::compareEntries(uint8_t a, uint8_t b) const
{
    return m_counts[a] < m_counts[b] ? -1 : m_counts[a] > m_counts[b] ? 1 : 0;
}

int HistogramController::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : 256;
}

int HistogramController::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistogramController::data(const QModelIndex &index, int role) const
{
    const auto byte = uint8_t(index.row());
    const int column = index.column();
    // Both count columns sort by the raw count, which orders them like the percentage without
    // rounding: counts that show the same three decimals still sort apart.
    if (role == SortRole)
        return column == Count || column == CountPerCent ? QVariant::fromValue(m_counts[byte])
                                                         : QVariant(int(byte));
    if (role == Qt::TextAlignmentRole)
        return column >= Count ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    switch (column) {
    case HexByte:
        return hexByte(byte);
    case OctalByte:
        return octalByte(byte);
    case CharByte:
        return QString(charForByte(byte));
    case Count:
        return QString::number(m_counts[byte]);
    case CountPerCent:
        return countPerCentString(byte);
    }
    return {};
}

QVariant HistogramController::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The order has to match the Column enum, as the section indexes this array directly.
    static const char *const titles[] = {"Hex", "Octal", "Char", "Count", "Percent"};
    return section >= 0 && section < ColumnCount
        ? QCoreApplication::translate("Histogram", titles[section])
        : QVariant();
}

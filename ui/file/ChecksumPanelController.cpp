/*
 * Keeps the checksum values in step with the selection. A source signal reaches scheduleUpdate,
 * which blanks the values and starts a timer; the timer or setActive then calls update. That
 * creates a byte view, queues computeValues and takes the result back through handOver. The worker
 * reads through a raw pointer to m_passView, so stopPass has to drain the queue before the view is
 * released or replaced.
 */
#include "file/ChecksumPanelController.h"

#include <QCoreApplication>

#include "file/ChecksumEntry.h"
#include "trace.h"

namespace {

const char kSource[] = "ui/file/ChecksumPanelController";

uint64_t totalLength(const QList<BYTEARRAYRANGE> &ranges)
{
    uint64_t total = 0;
    for (const BYTEARRAYRANGE &range : ranges)
        total += range.Length;
    return total;
}

} // namespace

ChecksumPanelController::ChecksumPanelController(SelectionSource *source, QObject *parent)
    : QObject(parent), m_source(source), m_queue(QStringLiteral("Checksum Queue"))
{
    // These entries serve only for their names. Each pass makes its own set in computeValues, so
    // passes share no digest state.
    for (const auto &entry : ChecksumEntry::panelEntries())
        m_names << entry->name();
    for (int i = 0; i < m_names.size(); ++i)
        m_values << QString();
    m_restart.setSingleShot(true);
    m_restart.setInterval(kRestartDelayMs);
    connect(&m_restart, &QTimer::timeout, this, &ChecksumPanelController::update);
    connect(source, &SelectionSource::selectionChanged, this,
            &ChecksumPanelController::scheduleUpdate);
    connect(source, &SelectionSource::bytesChanged, this,
            &ChecksumPanelController::scheduleUpdate);
}

ChecksumPanelController::~ChecksumPanelController()
{
    // The queued lambda uses this object and its view, so it must have ended before the members
    // are destroyed.
    stopPass();
}

void ChecksumPanelController::setActive(bool active)
{
    m_active = active;
    if (active)
        update();
    else {
        m_restart.stop();
        stopPass();
    }
}

void ChecksumPanelController::stopPass()
{
    // Cancelling first lets computeValues leave at its next chunk, which keeps the wait short. The
    // view goes last because the worker may read it until then.
    m_queue.cancelAllOperations();
    m_queue.waitUntilAllOperationsAreFinished();
    m_passView.reset();
}

void ChecksumPanelController::restartText()
{
    const uint64_t total = totalLength(m_source->selectionRanges());
    m_selectedBytesText = total == 1
        ? QCoreApplication::translate("Localizable", "1 selected byte")
        : QCoreApplication::translate("Localizable", "%1 selected bytes").arg(qlonglong(total));
    emit selectedBytesTextChanged();
    stopPass();
    for (QString &value : m_values)
        value.clear();
    emit valuesChanged();
}

void ChecksumPanelController::scheduleUpdate()
{
    if (!m_active)
        return;
    restartText();
    // Starting a running timer begins its interval again, so a burst of changes leads to one pass,
    // 100 ms after the last of them.
    m_restart.start();
}

void ChecksumPanelController::update()
{
    // A timer still pending would repeat the pass started here.
    m_restart.stop();
    restartText();
    if (const RC rc = ByteViewCreate(m_passView.out(), m_source->byteArray()); rc != 0) {
        TRACE_RC(rc);
        return;
    }
    BYTEVIEW *view = m_passView.get();
    const QList<BYTEARRAYRANGE> ranges = m_source->selectionRanges();
    const quint64 generation = m_queue.generation();
    m_queue.addOperation([this, view, ranges, generation](const OperationQueue::Operation &op) {
        QStringList values = computeValues(view, ranges, &op);
        // A cancelled pass returns an empty list, which must not replace the one string per name
        // in m_values.
        if (op.isCancelled())
            return;
        m_queue.handOver(generation, [this, values = std::move(values)] {
            m_values = values;
            emit valuesChanged();
        });
    });
}

void ChecksumPanelController::waitForValues()
{
    m_queue.waitUntilAllOperationsAreFinished();
    // Events posted to this thread wait for its event loop; sending them now lets a handed-over
    // result arrive before the return.
    QCoreApplication::sendPostedEvents();
}

QStringList ChecksumPanelController::computeValues(BYTEVIEW *view,
                                                   const QList<BYTEARRAYRANGE> &ranges,
                                                   const OperationQueue::Operation *operation)
{
    const auto entries = ChecksumEntry::panelEntries();
    // A failed read ends the reading; the entries keep what they have.
    auto feed = [&entries, view](const BYTEARRAYRANGE &chunk) {
        const BYTE *data = nullptr;
        if (const RC rc = ByteViewAccess(view, &chunk, &data); rc != 0) {
            TRACE_RC(rc);
            return false;
        }
        for (const auto &entry : entries)
            entry->updateWithBytes(data, chunk.Length);
        return true;
    };
    bool readable = true;
    // A chunk stays within its range: 10 MiB are read as 4, 4 and 2 MiB. The entries are not reset
    // between ranges, so they see the joined bytes.
    for (const BYTEARRAYRANGE &range : ranges)
        for (uint64_t done = 0; readable && done < range.Length; done += kChunkSize) {
            if (operation && operation->isCancelled())
                return QStringList();
            readable = feed({range.Pos + done, std::min(kChunkSize, range.Length - done)});
        }
    QStringList values;
    for (const auto &entry : entries) {
        entry->final();
        values << entry->value();
    }
    return values;
}

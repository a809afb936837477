/*
 * Writes byte ranges of an array to disk on a worker thread. On the calling thread, start takes
 * the snapshot and opens a view on it; the worker then runs writeSnapshot as the callback of the
 * temporary-file save, reading m_view and m_cancel. Progress and the final code come back as
 * queued calls, so the signals are emitted on the saver's own thread. There finish joins the
 * worker before it releases the view and then the snapshot.
 */
#include "file/SelectionSaver.h"

#include <QFile>

#include "file/ViewBlockCopy.h"
#include "fileutil.h"
#include "shell/EngineString.h"
#include "trace.h"

static const char kSource[] = "ui/file/SelectionSaver";

namespace {

// The result at a byte; null when none is there.
RC resultAt(RESULTS *results, int64_t position, RESULT **result)
{
    bool found = false;
    *result = nullptr;
    // The query takes a bit position, hence the factor 8: byte 3 is asked for as 24.
    if (RC rc = ResultsQueryResultByPosition(results, uint64_t(position) * 8, result, nullptr,
                                             &found))
        return TRACE_RC(rc);
    if (!found)
        *result = nullptr;
    return 0;
}

} // namespace

std::optional<QString> SelectionSaver::suggestedName(RESULTS *results, int64_t first, int64_t last)
{
    QString base = QStringLiteral("extracted");
    if (results) {
        RESULT *atFirst = nullptr, *atLast = nullptr;
        if (resultAt(results, first, &atFirst) || resultAt(results, last, &atLast))
            return std::nullopt;
        base.clear();
        HSTRING name = nullptr;
        // Two ends without a result are both null and would compare equal, so the null test comes
        // first.
        if (atFirst && atFirst == atLast) {
            if (RC rc = ResultQueryName(atFirst, &name)) {
                TRACE_RC(rc);
                return std::nullopt;
            }
            base = EngineString::toQString(name);
        }
    }
    return QStringLiteral("%1_%2-%3.bin").arg(base).arg(first).arg(last);
}

QString SelectionSaver::saveMessage(int64_t total)
{
    return total == 1 ? tr("Save %1 byte to disk").arg(total)
                      : tr("Save %1 bytes to disk").arg(total);
}

SelectionSaver::SelectionSaver(QObject *parent) : QObject(parent) {}

SelectionSaver::~SelectionSaver()
{
    m_cancel = true;
    if (m_worker.joinable())
        m_worker.join();
}

bool SelectionSaver::start(BYTEARRAY *array, const QList<BYTEARRAYRANGE> &ranges,
                           const QString &path)
{
    // The thread stays joinable until finish has joined it, so a new start is also refused between
    // the end of the copy and that queued call.
    if (isRunning())
        return false;
    // Both are built in locals and moved to the members on success, so a failed start changes no
    // member.
    EngineHandle<BYTEARRAY *, ByteArrayDestroy> snapshot;
    EngineHandle<BYTEVIEW *, ByteViewDestroy> view;
    RC rc = ByteArrayCreate(snapshot.out());
    for (const BYTEARRAYRANGE &range : ranges)
        if (!rc)
            rc = ByteArrayAppendArrayRange(snapshot.get(), &range, array);
    if (!rc)
        rc = ByteViewCreate(view.out(), snapshot.get());
    if (rc) {
        TRACE_RC(rc);
        return false;
    }
    m_snapshot = std::move(snapshot);
    m_view = std::move(view);
    m_cancel = false;
    m_worker = std::thread([this, target = QFile::encodeName(path)] {
        const RC copied = FileSaveThroughTemporary(target.constData(), writeSnapshot, this);
        // Queued because finish joins the worker, which a thread cannot do to itself.
        QMetaObject::invokeMethod(this, [this, copied] { finish(copied); }, Qt::QueuedConnection);
    });
    return true;
}

RC SelectionSaver::writeSnapshot(void *saver, GIO *stream)
{
    auto *self = static_cast<SelectionSaver *>(saver);
    if (RC rc = copyViewInBlocks(self->m_view.get(), stream, self->m_cancel, [self](int percent) {
            QMetaObject::invokeMethod(self, [self, percent] { emit self->progressChanged(percent); },
                                      Qt::QueuedConnection);
        }))
        return rc == RC_CANCELED ? rc : TRACE_RC(rc);
    return 0;
}

void SelectionSaver::finish(RC rc)
{
    // Joining first makes isRunning false again, so a slot on finished may start the next save.
    m_worker.join();
    m_view.reset();
    m_snapshot.reset();
    emit finished(rc);
}

// Writes selected byte ranges, one after the other, into a new file. The ranges are taken as a
// snapshot of the array's pieces (no bytes copied) on the main thread; a worker copies them
// into a temporary file beside the target, flushed and renamed into place, so a file the
// document reads is never cut under its storages. The copy reports its percent and stops when
// cancelled; the snapshot and its view are made and destroyed on the main thread.
#pragma once
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <optional>
#include <thread>

#include "bytearray.h"
#include "gio.h"
#include "results.h"
#include "shell/EngineHandle.h"

class SelectionSaver : public QObject {
    Q_OBJECT
public:
    // The save panel's name for the selection first..last: "<base>_<first>-<last>.bin", the base
    // "extracted" without results, else the name of the one result holding both ends (empty
    // when they lie in different results); nothing when a query failed (traced).
    static std::optional<QString> suggestedName(RESULTS *results, int64_t first, int64_t last);
    // "Save 1 byte to disk" or "Save <total> bytes to disk".
    static QString saveMessage(int64_t total);

    explicit SelectionSaver(QObject *parent = nullptr);
    // Cancels a running copy and waits for it.
    ~SelectionSaver() override;

    // Starts writing ranges of array to path; false (traced) when the snapshot failed or a copy
    // is already running.
    bool start(BYTEARRAY *array, const QList<BYTEARRAYRANGE> &ranges, const QString &path);
    void cancel() { m_cancel = true; }
    bool isRunning() const { return m_worker.joinable(); }

signals:
    void progressChanged(int percent);
    // 0: the file is in place; RC_CANCELED or the failure's code: the target is untouched.
    void finished(int rc);

private:
    static RC writeSnapshot(void *saver, GIO *stream);
    void finish(RC rc);

    EngineHandle<BYTEARRAY *, ByteArrayDestroy> m_snapshot;
    EngineHandle<BYTEVIEW *, ByteViewDestroy> m_view;
    std::thread m_worker;
    std::atomic<bool> m_cancel{false};
};

// ChecksumPanelController: the checksum panel's logic. It lists the fifteen entries' values
// over the source's selections joined in order, computed in one streamed pass on a worker of
// its own: each chunk (4 MiB at most) goes to every entry. A selection change or an edit
// restarts the pass after a short pause; the byte-count text follows at once, the values when
// the pass ends (empty meanwhile).
#pragma once
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>

#include "file/SelectionSource.h"
#include "shell/EngineHandle.h"
#include "shell/OperationQueue.h"

class ChecksumPanelController : public QObject {
    Q_OBJECT
public:
    static constexpr uint64_t kChunkSize = uint64_t(4) << 20;
    static constexpr int kRestartDelayMs = 100;

    explicit ChecksumPanelController(SelectionSource *source, QObject *parent = nullptr);
    ~ChecksumPanelController() override;

    const QStringList &names() const { return m_names; }
    // In the order of names(); all empty while a pass runs.
    const QStringList &values() const { return m_values; }
    const QString &selectedBytesText() const { return m_selectedBytesText; }

    // While active the panel follows the source; update() restarts the pass at once.
    void setActive(bool active);
    void update();
    // Blocks until the running pass has delivered (for tests and closing).
    void waitForValues();

    // One pass of all entries over ranges of view; empty values when cancelled or unreadable.
    static QStringList computeValues(BYTEVIEW *view, const QList<BYTEARRAYRANGE> &ranges,
                                     const OperationQueue::Operation *operation = nullptr);

signals:
    void selectedBytesTextChanged();
    void valuesChanged();

private:
    void scheduleUpdate();
    // Sets the byte-count text, stops the pass and empties the values.
    void restartText();
    void stopPass();

    SelectionSource *const m_source;
    OperationQueue m_queue;
    QTimer m_restart;
    EngineHandle<BYTEVIEW *, ByteViewDestroy> m_passView;
    QStringList m_names;
    QStringList m_values;
    QString m_selectedBytesText;
    bool m_active = false;
};

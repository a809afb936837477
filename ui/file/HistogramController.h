// HistogramController: the histogram's logic and its table of the 256 byte values (columns
// hexByte, octalByte, charByte, count, countPerCentString).
//
// The counts are taken on a worker of its own in 1 MiB chunks over a snapshot of the array
// (a copy of its pieces made on the main thread), with progress, and cancelled when the
// window closes. A different array counts anew; so does an edit of the array while the
// window is shown, after a short pause, and the data length follows.
#pragma once
#include <QAbstractTableModel>
#include <QTimer>

#include <array>
#include <atomic>

#include "file/SelectionSource.h"
#include "shell/EngineHandle.h"
#include "shell/OperationQueue.h"

class HistogramController : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { HexByte, OctalByte, CharByte, Count, CountPerCent, ColumnCount };
    // The role the table sorts by: the count for the count columns, else the byte.
    static constexpr int SortRole = Qt::UserRole;
    static constexpr uint64_t kChunkSize = uint64_t(1) << 20;
    static constexpr int kRecountDelayMs = 300;
    using Counts = std::array<uint64_t, 256>;

    explicit HistogramController(SelectionSource *source, QObject *parent = nullptr);
    ~HistogramController() override;

    // The same array again does nothing; another one (or none) is counted anew.
    void setByteArray(BYTEARRAY *array);
    // Counts the whole array now (nothing without one).
    void countBytes();
    void cancel();
    // While shown, edits are recounted; an edit while hidden is counted when shown again.
    void setVisible(bool visible);
    // Blocks until the running count has delivered (for tests).
    void waitForCounts();

    uint64_t valueForByte(uint8_t byte) const { return m_counts[byte]; }
    uint64_t dataLength() const { return m_dataLength; }
    double countPerCent(uint8_t byte) const;
    QList<double> percents() const;
    QString countPerCentString(uint8_t byte) const;
    static QString hexByte(uint8_t byte);
    static QString octalByte(uint8_t byte);
    static QChar charForByte(uint8_t byte) { return QChar(char16_t(byte)); }
    // -1, 0 or 1 as a's count is smaller, equal or larger than b's.
    int compareEntries(uint8_t a, uint8_t b) const;
    bool isCounting() const { return m_counting; }
    int countPasses() const { return m_countPasses; }

    // Counts every byte of range; false when a read fails (the counts hold what was read).
    static bool countRange(BYTEVIEW *view, BYTEARRAYRANGE range, Counts &counts,
                           const OperationQueue::Operation *operation = nullptr,
                           const std::function<void(int)> &progress = {});

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    void countsChanged();
    void progressChanged(int percent);
    void countingChanged(bool counting);

private:
    void bytesChanged();
    void setCounting(bool counting);

    SelectionSource *const m_source;
    OperationQueue m_queue;
    QTimer m_recount;
    EngineHandle<BYTEARRAY *, ByteArrayDestroy> m_array;
    EngineHandle<BYTEARRAY *, ByteArrayDestroy> m_snapshot;
    EngineHandle<BYTEVIEW *, ByteViewDestroy> m_snapshotView;
    Counts m_counts{};
    uint64_t m_dataLength = 0;
    bool m_counting = false;
    bool m_visible = false;
    bool m_editedWhileHidden = false;
    int m_countPasses = 0;
};

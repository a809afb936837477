// DiffDocument: the compare document. Two files, the reference and the candidate, each in
// a byte array with a plain line producer and a compare-pane producer over one shared line
// map. Every load of either file (chosen, dropped, or changed on disk) and every change of
// algorithm runs one compare on the document's "Diff Queue"; while it runs the panes show
// the plain producers, when it finishes the compare-pane producers and the statistics.
//
// The logic only: the window is DiffDocumentView. Nothing is ever saved. A load first
// cancels and awaits the compare, so no compare reads an array that is being reloaded.
#pragma once
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

#include "bytearray.h"
#include "compare/DiffOperationObserver.h"
#include "dvdiff.h"
#include "dvdiffline.h"
#include "lineproducer.h"
#include "shell/DorvaneDocument.h"
#include "shell/EngineHandle.h"
#include "shell/FileChangeObserver.h"

class DiffDocumentView;
class DiffOperation;
class HexView;
class OperationQueue;
class SavedFileWatcher;
class SelectionController;

class DiffDocument : public DorvaneDocument,
                     public DiffOperationObserver,
                     public FileChangeObserver {
    Q_OBJECT
public:
    enum Side { Reference = 0, Candidate = 1 };
    // Asks for files with a window-modal panel; done gets the chosen paths (none: cancelled).
    using FileChooser = std::function<void(DiffDocument &document, const QString &title,
                                           std::function<void(const QStringList &)> done)>;
    static FileChooser &fileChooser();

    // "Advanced" and "Byte by Byte", in pop-up order.
    static QStringList diffAlgorithms();

    explicit DiffDocument(const QString &type, QObject *parent = nullptr);
    ~DiffDocument() override;

    // Shows the window and at once the "Select reference file" panel, or the candidate's
    // when the reference is set.
    void showWindows() override;
    // The chosen files' names ("a.bin ↔ b.bin"), Untitled before one is chosen.
    QString displayName() const override;
    void openReferenceFileClicked();
    void openCandidateFileClicked();
    // A side's file: watched on disk and loaded at once.
    void updateFileUrl(Side side, const QString &path);
    QString fileUrl(Side side) const { return m_paths[side]; }

    void fileChanged(const QString &path) override;
    // Loads path into the side's array in one load bracket; the bracket's end compares.
    RC openFile(const QString &path, Side side);

    void runDiff();
    void selectDiffAlgorithm(int index);
    int selectedDiffAlgorithm() const { return m_selectedDiffAlgorithm; }
    int32_t diffAlgorithmId() const { return m_diffAlgorithm; }
    void updateBytesPerLine();
    int bytesPerLinePreference() const { return m_bytesPerLinePreference; }

    QString statistics() const { return m_statistics; }
    double currentProgressValue() const { return m_currentProgressValue; }
    bool progressIndicatorHidden() const { return m_progressIndicatorHidden; }
    int comparesStarted() const { return m_comparesStarted; }

    BYTEARRAY *byteArray(Side side) const { return m_arrays[side].get(); }
    DIFF *diff() const { return m_diff.get(); }
    LINE_PRODUCER *plainProducer(Side side) const { return m_plain[side].get(); }
    LINE_PRODUCER *diffProducer(Side side) const { return m_compare[side].get(); }
    OperationQueue &diffQueue() { return *m_queue; }
    HexView *hexView(Side side) const;
    DiffDocumentView *view() const;
    SavedFileWatcher *fileWatcher(Side side) const { return m_watchers[side].get(); }

    // DiffOperationObserver
    QObject *observerObject() override { return this; }
    void diffOperationFinished(quint64 generation) override;
    void diffOperationCanceled(quint64 generation) override;
    void diffOperationFailed(quint64 generation, RC rc) override;
    void setDiffProgressPercent(double referencePercent, double candidatePercent,
                                quint64 generation) override;

Q_SIGNALS:
    void fileUrlChanged(int side, const QString &path);
    void statisticsChanged(const QString &statistics);
    void progressChanged(double percent);
    void progressIndicatorHiddenChanged(bool hidden);
    void selectedDiffAlgorithmChanged(int index);
    void compareEnded();

protected:
    RC readFromFile(const QString &path) override;
    QWidget *makeCentralWidget() override;

private:
    RC setupDiff();
    // The first chosen file goes to side, a second one to the other side.
    void chooseFiles(Side side, const QString &title);
    void setupHexView(Side side);
    // Says message and leaves side without a file and without bytes.
    void refuseFile(Side side, const QString &message);
    static RC arrayChanged(BYTEARRAY *array, void *context, bool willChange,
                           BYTEARRAY_CHANGE change, BYTEARRAY_OPERATION operation,
                           const BYTEARRAYRANGE *range);
    // Attaches the producers to both panes and shows topLine at the top.
    void attachProducers(const EngineHandle<LINE_PRODUCER *, LineProducerDestroy> *producers,
                         uint64_t topLine);
    uint64_t shownTopLine() const;
    void showTopLine(uint64_t line);
    // The producers' width, 0 when it cannot be read.
    int32_t bytesPerLine() const;
    // The display cell of the first changed run, 0 without one.
    uint64_t firstDifferenceCell() const;
    // The cell that stays on the top row when the width changes: the first difference while
    // its row is on top, else the top row's first cell.
    uint64_t cellKeptOnTop(int32_t width) const;
    bool isCurrent(quint64 generation) const;
    void cancelCompare();
    void setStatistics(const QString &text);
    void setProgressIndicatorHidden(bool hidden);
    void updateStatistics();
    void settingChanged(const QString &key);
    void cleanUp();

    EngineHandle<BYTEARRAY *, ByteArrayDestroy> m_arrays[2];
    EngineHandle<DIFF *, DiffDestroy> m_diff;
    EngineHandle<LINE_PRODUCER *, LineProducerDestroy> m_plain[2], m_compare[2];
    std::unique_ptr<SavedFileWatcher> m_watchers[2];
    std::unique_ptr<SelectionController> m_selections[2];
    QString m_paths[2];
    std::unique_ptr<OperationQueue> m_queue;
    std::unique_ptr<DiffOperation> m_operation;
    QPointer<DiffDocumentView> m_view;

    int32_t m_diffAlgorithm = 0;
    int m_selectedDiffAlgorithm = 0;
    int m_bytesPerLinePreference = 0;
    uint64_t m_firstDifferenceCell = 0;
    QString m_statistics;
    double m_currentProgressValue = 0;
    bool m_progressIndicatorHidden = true;
    bool m_loadFailed = false;
    int m_comparesStarted = 0;
    std::atomic<double> m_latestProgress{0};
    std::atomic<bool> m_progressPosted{false};
};

// SavedFileWatcher: watches one file of an open document for changes by other programs.
//
// A QFileSystemWatcher on the file and its folder (so that a file replaced by rename or
// removed and made again is followed); events within 200 ms are one batch, which marks the
// file as changed and tells a document that is a FileChangeObserver. The Keep / Revert
// sheet asks what to do; checkIfFileChanged() compares the file's creation time.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

#include "fileutil.h"
#include "shell/FileChangedPanel.h"

class DorvaneDocument;
class QEventLoop;
class QFileSystemWatcher;

class SavedFileWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kBatchMs = 200;

    SavedFileWatcher(DorvaneDocument *document, const QString &path, QObject *parent = nullptr);
    ~SavedFileWatcher() override;

    void stopWatching();
    bool isWatching() const { return m_watcher != nullptr; }

    void setFileHasChanged();
    void setFileHasDisappeared();
    void resetFileHasChanged() { m_fileChanged = false; }
    bool fileHasChanged() const { return m_fileChanged; }
    bool fileHasDisappeared() const { return m_fileDeleted; }
    bool displayingSheet() const { return m_displayingSheet; }

    void updateModifiedDate();
    void checkIfFileChanged();
    // The sheet on the document's window; returns when Keep or Revert ends it.
    void askUserIfChanged();
    void revert();
    void keep();

    QString warningText() const { return m_warningText; }
    DorvaneDocument *observedDocument() const { return m_document; }
    QString documentURL() const { return m_path; }
    FileChangedPanel *panel() const { return m_panel; }

Q_SIGNALS:
    void batchSeen();

private:
    struct FileState {
        bool exists = false;
        quint64 inode = 0, size = 0;
        qint64 modifiedNs = 0, changedNs = 0;
        bool operator==(const FileState &) const = default;
    };
    static FileState stateOf(const QString &path);
    void eventSeen(bool fromFolder);
    void deliverBatch();
    void endSheet();

    QPointer<DorvaneDocument> m_document;
    QString m_path;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    QTimer m_batch;
    FileState m_state;
    DATETIME m_lastDateTime = {};
    QString m_warningText;
    QPointer<FileChangedPanel> m_panel;
    QEventLoop *m_sheetLoop = nullptr;
    bool m_fileChanged = false, m_fileDeleted = false, m_displayingSheet = false;
};

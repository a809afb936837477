// BackupPanelController: the backup offer of a file document and the copy it makes.
//
// "createBackupFiles" decides: 0 ask (the sheet's "Ask" tab), 1 always (straight to the
// "Progress" tab and the copy), negative never. No offer is made when the backup folder already
// holds "<file name>.backup". The copy is written from a snapshot of the array taken before the
// first edit, on a worker thread, into a temporary file of mode 0600 in the folder (mode 0700),
// renamed into place only when complete; a failed or cancelled copy leaves nothing behind.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

#include "bytearray.h"
#include "gio.h"
#include "shell/EngineHandle.h"

class BackupPanel;
class QWidget;

class BackupPanelController : public QObject {
    Q_OBJECT
public:
    // The alerts it shows (modal); tests answer them.
    struct Prompts {
        std::function<void(QWidget *parent, const QString &text, bool warning)> alert;
    };
    static Prompts &prompts();
    // The folder copies go to: "BackupFiles" of the user's data folder unless a test set one.
    static QString backupFolder();
    static void setBackupFolder(const QString &folder);
    static QString backupPathFor(const QString &filePath);

    explicit BackupPanelController(QWidget *sheetParent, QObject *parent = nullptr);
    // Cancels a running copy and waits for it; its temporary file is removed.
    ~BackupPanelController() override;

    // The file to back up and the snapshot of its bytes (the controller takes the reference).
    void setSource(const QString &filePath, BYTEARRAY *snapshot);
    QString backupPath() const { return backupPathFor(m_filePath); }

    // The offer; false when the setting or an existing backup says no.
    bool showSheet();
    bool isDisplayed() const;
    bool isBackupInProgress() const { return m_inProgress; }
    QString selectedTabLabel() const { return m_tab; }
    double progressPercent() const { return m_percent; }
    BackupPanel *panel() const;

    void createBackup();
    void dontCreateBackup();
    void alwaysCreateBackup();
    void neverCreateBackup();
    void endSheet();

signals:
    void selectedTabLabelChanged(const QString &label);
    void progressPercentChanged(double percent);
    void backupInProgressChanged(bool inProgress);
    // A copy ended: in place under backupPath(), or not.
    void copyFinished(bool created);

private:
    using ViewHandle = EngineHandle<BYTEVIEW *, ByteViewDestroy>;
    using GioHandle = EngineHandle<GIO *, GioDestroy>;
    void setTab(const QString &label);
    void startCopy();
    void finishCopy(RC rc);
    void stopCopy();

    QWidget *m_sheetParent;
    QPointer<BackupPanel> m_panel;
    QString m_filePath;
    EngineHandle<BYTEARRAY *, ByteArrayDestroy> m_snapshot;
    ViewHandle m_view;
    GioHandle m_stream;
    FILE *m_file = nullptr;
    QString m_temporaryPath;
    std::thread m_worker;
    std::atomic<bool> m_cancel{false};
    QString m_tab = QStringLiteral("Ask");
    double m_percent = 0;
    bool m_inProgress = false;
};

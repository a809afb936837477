// MessageDialogController: the message log of a document (and the one global log of the
// application): an engine log destination, the list of its messages and their table, shown
// as a pane at the bottom of the document window, as a drawer (a bottom dock) or as a
// window of its own, as "MessageDisplayOption" says (0, 1, 2).
//
// Messages arrive on whatever thread logs: they are appended under a lock to a pending list,
// and one queued flush moves them into the table on the main thread. Everything that
// touches widgets runs on the main thread. A controller without a document window (the
// global log) always uses the window presentation.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "shell/LogMessage.h"
#include "shell/MessageLogDestination.h"
#include "shell/MessageLogModel.h"
#include "shell/SharedInstance.h"

class MessageTableView;
class QAction;
class QComboBox;
class QDockWidget;
class QLayout;
class QSplitter;
class QWidget;
class SelectionController;
class Settings;

class MessageDialogController : public QObject,
                                public SharedInstance<MessageDialogController>,
                                private MessageLogDestination::Receiver {
    Q_OBJECT
public:
    enum Presentation { Pane = 0, Drawer = 1, Window = 2 };
    static constexpr int kMinLogViewHeight = 150;
    static constexpr int kMinDocumentViewHeight = 300;

    explicit MessageDialogController(QObject *parent = nullptr);
    ~MessageDialogController() override;

    // The global message log, made by the application delegate.
    static MessageDialogController *globalMessageDialogController() { return shared(); }

    LOGDEST *logDest() const { return m_destination->handle(); }

    // Appends a message from any thread; highlight selects it at the next reload.
    void addLogMessage(const LogMessage &message, bool setSelection);
    // Empties the list now (any thread); emptyList() does it on the main thread and selects
    // from row 0 again.
    void removeAllMessages();
    void emptyList();
    int countOfMessages() const;
    LogMessage objectInMessagesAtIndex(int index) const;

    void disableUpdate();
    void enableUpdate();
    bool updateEnabled() const { return m_updateEnabled.load(); }
    bool errorMessageAdded() const { return m_errorMessageAdded.load(); }
    void displayIfErrorOccured();
    void hideIfNoErrorOccured();

    void showWindow();
    void hide();
    void toggleVisible();
    bool isVisible() const { return m_openedWindow || m_openedDrawer || m_openedInDocumentWindow; }
    void showWindowInMainThread();
    // From the main thread at once; from another thread queued (a worker never waits).
    void hideWindowInMainThread(bool wait);

    // The document window's split view and its lower pane; the pane starts collapsed.
    void setSplitView(QSplitter *splitView, QWidget *pane);
    void logWindowOpenedInDocument(bool opened);
    // "Hide Messages" / "Show Messages" on the show-messages item; other items stay.
    void setUserInterfaceItemTitle(QAction *item) const;

    void copy();
    void gotoPosition();
    void showHelp();
    void setSelectionController(SelectionController *controller);

    int minLogViewHeight() const { return kMinLogViewHeight; }
    int constrainMaxCoordinate(int coordinate) const { return coordinate - kMinLogViewHeight; }
    int filePosFormat() const { return m_model.filePosFormat(); }
    void setFilePosFormat(int format);
    int messageDisplayOption() const { return m_messageDisplayOption; }
    // Changes the presentation for this controller alone; the setting stays.
    void setMessageDisplayOption(int option);
    bool hideIfSuccessful() const { return m_hideIfSuccessful; }
    int showDebugMessages() const { return m_showDebugMessages; }
    void setShowDebugMessages(int filter);
    uint64_t severityMask() const { return m_destination->severityMask(); }

    bool openedWindow() const { return m_openedWindow; }
    bool openedDrawer() const { return m_openedDrawer; }
    bool openedInDocumentWindow() const { return m_openedInDocumentWindow; }
    // Row to select at the next reload and whether it was.
    uint64_t firstRowToSelect() const { return m_firstRowToSelect.load(); }
    bool firstRowSelected() const { return m_firstRowSelected.load(); }

    MessageLogModel *model() { return &m_model; }
    MessageTableView *tableView() const;
    QWidget *logContentView() const;
    QWidget *window() const;
    QDockWidget *drawer() const;
    QSplitter *splitView() const;

    static QString showMessagesTitle();
    static QString hideMessagesTitle();

Q_SIGNALS:
    void visibleChanged(bool visible);
    void helpRequested(const QUrl &url);
    // The severity filter changed to filter (0, 1 or 2).
    void showDebugMessagesChanged(int filter);

private:
    void addMessage(const LogMessage &message, bool highlight) override;
    void makeContent();
    void flush();
    void reloadData();
    void selectPendingRow();
    void settingChanged(const QString &key);
    void displayOptionChanged();
    int presentation() const;
    void showPane();
    void showDrawer();
    void showOwnWindow();
    // The window's menu bar: the shared menus and "Messages" with the log's commands.
    void addMenuBar(QLayout *layout);
    void setPaneHeight(int height);
    void paneMoved();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void setOpened(bool window, bool drawer, bool pane);

    MessageLogModel m_model;
    std::unique_ptr<MessageLogDestination> m_destination;

    mutable std::mutex m_lock; // guards m_pending and m_rowCount
    QList<LogMessage> m_pending;
    int m_rowCount = 0; // rows in the model plus pending ones
    bool m_flushPosted = false;
    bool m_showRequested = false;

    std::atomic<bool> m_updateEnabled{true};
    std::atomic<bool> m_errorMessageAdded{false};
    std::atomic<bool> m_windowOnScreen{false};
    std::atomic<uint64_t> m_firstRowToSelect{0};
    std::atomic<bool> m_firstRowSelected{false};

    int m_messageDisplayOption = Pane;
    bool m_hideIfSuccessful = false;
    int m_showDebugMessages = 0;
    bool m_openedWindow = false, m_openedDrawer = false, m_openedInDocumentWindow = false;

    QPointer<SelectionController> m_selectionController;
    QPointer<QSplitter> m_splitView;
    QPointer<QWidget> m_pane;
    QPointer<QDockWidget> m_drawer;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_content;
    QPointer<MessageTableView> m_tableView;
    QPointer<QComboBox> m_filter;
};

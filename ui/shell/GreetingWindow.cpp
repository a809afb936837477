/*
 * Gives the greeting windows their shared behaviour: passing actions to the host, showing centred,
 * and closing once a plain window is on screen. If none shows yet, closing waits behind an
 * application-wide event filter; a window's Show event queues another check, and hiding this
 * window ends the wait. The install step hands the shell hooks that create the start windows on
 * demand and ask them to close.
 */
#include "shell/GreetingWindow.h"

#include <QApplication>
#include <QLayout>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <utility>

#include "file/FileDropTarget.h"

#include "shell/AppNotifications.h"
#include "shell/ApplicationLog.h"
#include "shell/MainMenu.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/ShellHooks.h"
#include "shell/SimpleStartPanelController.h"
#include "shell/StartPanelController.h"

GreetingWindow::GreetingWindow(GreetingHost host, QWidget *parent)
    : QDialog(parent), m_host(std::move(host))
{
    setModal(false);
    new FileDropTarget(this);
    if (AppNotifications *notices = AppNotifications::shared())
        connect(notices, &AppNotifications::closeStartupPanel, this,
                &GreetingWindow::closeOnceAnotherWindowShows);
}

bool GreetingWindow::succeeded(const QString &error)
{
    // Only a null string means success; an empty but non-null one is logged as an error too.
    if (error.isNull())
        return true;
    if (ApplicationLog *log = ApplicationLog::shared())
        log->message(SEVERITY_ERROR, QStringLiteral("Error creating document: '%1'").arg(error));
    return false;
}

void GreetingWindow::openDocument()
{
    if (m_host.openDocument)
        m_host.openDocument();
}

void GreetingWindow::newGrammar()
{
    if (m_host.newGrammar)
        succeeded(m_host.newGrammar());
    // Runs after a failure as well: if no other plain window shows, this one stays open and merely
    // starts waiting.
    closeOnceAnotherWindowShows();
}

void GreetingWindow::showCentred()
{
    if (const QScreen *screen = this->screen()) {
        // Centres within the area left free by panels and task bars: a 600 by 440 frame in a 1920
        // by 1040 area at the origin goes to (660, 300).
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}

void GreetingWindow::addMenuBar()
{
    // A subclass must set its layout before calling this, since the menu bar is attached to the
    // layout.
    if (QuilvarApplicationDelegate *delegate = QuilvarApplicationDelegate::shared();
        delegate && layout())
        layout()->setMenuBar(MainMenu::create(this, *delegate));
}

bool GreetingWindow::anotherWindowShows() const
{
    // Plain windows only: a dialog (an open dialog, an alert, another greeting window), menu
    // or tip does not keep the program running once it closes.
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [this](const QWidget *window) {
        return window != this && window->isVisible() && window->windowType() == Qt::Window;
    });
}

void GreetingWindow::closeOnceAnotherWindowShows()
{
    // A queued check can arrive after the window was hidden; going on would install the filter
    // again with nothing left to close.
    if (!isVisible())
        return;
    if (anotherWindowShows()) {
        close();
        return;
    }
    // The exchange returns the old flag, so repeated requests during one wait install the filter
    // once.
    if (!std::exchange(m_closePending, true))
        qApp->installEventFilter(this);
}

// On the application, the filter receives events for other objects too, so isWidgetType() must
// hold before the cast. Events are only observed, not held back. With this object as context, a
// queued check is dropped if the window is destroyed first.
bool GreetingWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Looked at again once the show is done, so that the window is on screen then.
    if (m_closePending && event->type() == QEvent::Show && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->isWindow())
        QMetaObject::invokeMethod(
            this, [this] { closeOnceAnotherWindowShows(); }, Qt::QueuedConnection);
    return QDialog::eventFilter(watched, event);
}

void GreetingWindow::hideEvent(QHideEvent *event)
{
    // Closing also hides the window, so every way of leaving the screen takes the filter off.
    stopWaitingToClose();
    QDialog::hideEvent(event);
}

void GreetingWindow::stopWaitingToClose()
{
    if (std::exchange(m_closePending, false))
        qApp->removeEventFilter(this);
}

void GreetingWindow::install(ShellHooks &hooks, QuilvarDocumentController &controller)
{
    struct Windows {
        QPointer<StartPanelController> start;
        QPointer<SimpleStartPanelController> simple;
    };
    // Static, so the hooks can use it after this function returns. Each QPointer turns null when
    // its window is deleted, and the next show request then makes a new one. The controller is
    // captured by reference and must outlive the hooks.
    static Windows windows;
    hooks.showStartWindow = [&controller] {
        if (!windows.start)
            windows.start = new StartPanelController(GreetingHost::forDocumentController(controller));
        windows.start->showWindow();
    };
    hooks.showSimpleStartWindow = [&controller] {
        if (!windows.simple)
            windows.simple =
                new SimpleStartPanelController(GreetingHost::forDocumentController(controller));
        windows.simple->showCentred();
    };
    hooks.closeGreetingWindows = [] {
        // A window that was not yet made, or is already deleted, gives null here and is passed
        // over.
        for (GreetingWindow *window : {static_cast<GreetingWindow *>(windows.start.data()),
                                       static_cast<GreetingWindow *>(windows.simple.data())})
            if (window)
                window->closeOnceAnotherWindowShows();
    };
}

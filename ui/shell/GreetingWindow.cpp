#include "shell/GreetingWindow.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLayout>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QScreen>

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
    setAcceptDrops(true);
    if (AppNotifications *notices = AppNotifications::shared())
        connect(notices, &AppNotifications::closeStartupPanel, this, &QWidget::close);
}

bool GreetingWindow::succeeded(const QString &error)
{
    if (error.isNull())
        return true;
    if (ApplicationLog *log = ApplicationLog::shared())
        log->message(SEVERITY_ERROR, QStringLiteral("Error creating document: '%1'").arg(error));
    return false;
}

void GreetingWindow::openDocument()
{
    close();
    if (m_host.openDocument)
        m_host.openDocument();
}

void GreetingWindow::newGrammar()
{
    if (m_host.newGrammar)
        succeeded(m_host.newGrammar());
    close();
}

void GreetingWindow::showCentred()
{
    if (const QScreen *screen = this->screen()) {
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
    if (QuilvarApplicationDelegate *delegate = QuilvarApplicationDelegate::shared();
        delegate && layout())
        layout()->setMenuBar(MainMenu::create(this, *delegate));
}

namespace {

QList<QUrl> droppedFiles(const QMimeData *data)
{
    QList<QUrl> files;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            files.append(url);
    return files;
}

} // namespace

void GreetingWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (m_host.openUrl && !droppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void GreetingWindow::dropEvent(QDropEvent *event)
{
    const QList<QUrl> files = droppedFiles(event->mimeData());
    if (!m_host.openUrl || files.isEmpty())
        return;
    event->acceptProposedAction();
    for (const QUrl &url : files) {
        const QString error = m_host.openUrl(url);
        if (!error.isNull() && m_host.alert)
            m_host.alert(error);
    }
}

void GreetingWindow::install(ShellHooks &hooks, QuilvarDocumentController &controller)
{
    struct Windows {
        QPointer<StartPanelController> start;
        QPointer<SimpleStartPanelController> simple;
    };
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
        for (QWidget *window : {static_cast<QWidget *>(windows.start.data()),
                                static_cast<QWidget *>(windows.simple.data())})
            if (window)
                window->close();
    };
}

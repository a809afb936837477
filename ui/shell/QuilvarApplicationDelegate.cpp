/*
 * Ties the hooks, the log, the messages and the notifications to the launch, the menu actions and
 * the quit. The constructor publishes its members as the shared objects and the destructor
 * withdraws them, so other code may use those only while the delegate lives. At launch the folders
 * and menus come first, then a start window or an untitled document. Later, signals drive it: a
 * changed setting goes to settingChanged(), the last closed window to quitWhenNoWindowIsLeft().
 * Many actions only call a hook and do nothing where it is not set.
 */
#include "shell/QuilvarApplicationDelegate.h"

#include <QApplication>
#include <QDesktopServices>
#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QSessionManager>
#include <QThread>

#include <libxml/parser.h>

#include <algorithm>

#include "scriptrunner.h"
#include "shell/AppFolders.h"
#include "shell/Analytics.h"
#include "shell/DorvaneApplication.h"
#include "shell/FirstStartController.h"
#include "shell/HelpBook.h"
#include "shell/MainMenu.h"
#include "shell/MessageDialogController.h"
#include "shell/ProcessServices.h"
#include "shell/ScriptRun.h"
#include "shell/TitleRoom.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/Settings.h"
#include "shell/StartupDecision.h"
#include "trace.h"

static const char kSource[] = "ui/shell/QuilvarApplicationDelegate";

namespace {

// Guarantees that openUrl is set, so openUrl() below calls it without a test. The other hooks may
// be empty and are tested at each use.
ShellHooks withDefaults(ShellHooks hooks)
{
    if (!hooks.openUrl)
        hooks.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return hooks;
}

// A sink passed in stays with its caller; otherwise one is made and owned through the second
// parameter.
NotificationSink *desktopSinkOr(NotificationSink *given,
                                std::unique_ptr<DesktopNotificationSink> &made)
{
    if (given)
        return given;
    made = std::make_unique<DesktopNotificationSink>();
    return made.get();
}

} // namespace

// Members are initialised in the order of their declaration, not of this list. m_desktopSink must
// therefore be declared before m_growl and m_hooks before m_updater, because the later
// initialisers use the earlier members.
QuilvarApplicationDelegate::QuilvarApplicationDelegate(Settings &settings, ShellHooks hooks,
                                                       NotificationSink *notices, QObject *parent)
    : QObject(parent), m_settings(settings), m_hooks(withDefaults(std::move(hooks))),
      m_growl(desktopSinkOr(notices, m_desktopSink)), m_updater(settings, m_hooks.openUrl)
{
    ApplicationLog::setShared(&m_log);
    m_globalMessages = std::make_unique<MessageDialogController>();
    MessageDialogController::setShared(m_globalMessages.get());
    if (LOGDEST *destination = m_globalMessages->logDest())
        m_log.attachDestination(destination);
    AppNotifications::setShared(&m_notifications);
    GrowlController::setShared(&m_growl);
    setShared(this);

    initializeBase();
    connect(&m_settings, &Settings::changed, this, &QuilvarApplicationDelegate::settingChanged);
    connect(&m_notifications, &AppNotifications::closeStartupPanel, this,
            &QuilvarApplicationDelegate::closeStartupPanel);
    // libxml2 should be initialised before several threads use it. The matching xmlCleanupParser()
    // is in terminateProcessServices(), after the delegate is gone.
    LIBXML_TEST_VERSION
    xmlInitParser();

    // Under another kind of application object the cast gives null, and the delegate works without
    // the document hooks and the quit handling.
    if (auto *app = qobject_cast<DorvaneApplication *>(qApp)) {
        app->setDocumentHooks(m_hooks.openDocumentUrls, m_hooks.closeAllDocuments);
        // Qt's own quit is turned off so that quitWhenNoWindowIsLeft() decides; it also looks at
        // pending requests.
        app->setQuitOnLastWindowClosed(false);
        connect(app, &QGuiApplication::lastWindowClosed, this,
                &QuilvarApplicationDelegate::quitWhenNoWindowIsLeft);
        // When the session ends, the application goes through its normal quit; if terminate()
        // returns false, the end of the session is cancelled.
        connect(app, &QGuiApplication::commitDataRequest, this, [app](QSessionManager &manager) {
            if (!app->terminate())
                manager.cancel();
        });
    }
}

QuilvarApplicationDelegate::~QuilvarApplicationDelegate()
{
    // Deleting null does nothing, so no test is needed when no such window is open.
    delete m_firstStart.data();
    if (auto *app = qobject_cast<DorvaneApplication *>(qApp))
        app->setDocumentHooks({}, {});
    setShared(nullptr);
    GrowlController::setShared(nullptr);
    AppNotifications::setShared(nullptr);
    MessageDialogController::setShared(nullptr);
    // The message controller goes after its shared pointer is cleared, while the log is still
    // shared.
    m_globalMessages.reset();
    ApplicationLog::setShared(nullptr);
}

void QuilvarApplicationDelegate::initializeBase()
{
    initializeStringFactoryModule(AppFolders::shareFolder(), AppFolders::encodingsFolder());
}

void QuilvarApplicationDelegate::applicationDidFinishLaunching()
{
    Analytics::start();
    showMainApplicationWindow();
    if (m_hooks.checkForNews)
        m_hooks.checkForNews();
}

// Opens no window itself: it makes the data folders and fills the menus, then marks the launch as
// done.
void QuilvarApplicationDelegate::showMainApplicationWindow()
{
    AppFolders::createDataFolders();
    if (m_hooks.fillInstalledGrammarMenu)
        m_hooks.fillInstalledGrammarMenu();
    // Only the "on" state is passed at launch; later changes in both directions come through
    // settingChanged().
    if (m_hooks.showGrammarDownloadMenu &&
        m_settings.value(QStringLiteral("ShowRemoteGrammars")).toBool())
        m_hooks.showGrammarDownloadMenu(true);
    m_appLaunched = true;
}

// Returns true in every case, even when no document could be made; that error goes to the log and
// to a message box.
bool QuilvarApplicationDelegate::applicationOpenUntitledFile()
{
    switch (chooseUntitledAction(openedPreviously(),
                                 m_settings.value(QStringLiteral("ShowStartupPanel")).toBool())) {
    case UntitledAction::ShowFirstStartWindow:
        showFirstStartPanel();
        break;
    case UntitledAction::ShowStartWindow:
        showStartPanelFor(this);
        break;
    case UntitledAction::OpenUntitledDocument: {
        const QString error = m_hooks.openUntitledDocument
                                  ? m_hooks.openUntitledDocument()
                                  : tr("No document type is available.");
        // Null means success. An empty string that is not null still counts as an error.
        if (!error.isNull()) {
            m_log.message(SEVERITY_ERROR, QStringLiteral("Error creating document: '%1'").arg(error));
            showError(tr("The new document could not be made: %1").arg(error));
        }
        break;
    }
    }
    return true;
}

void QuilvarApplicationDelegate::applicationWillTerminate()
{
    // Disconnected first, so that a setting written by a quit hook no longer changes menus or the
    // trace level during the quit. The sync comes last and so includes what the hooks wrote.
    disconnect(&m_settings, &Settings::changed, this, &QuilvarApplicationDelegate::settingChanged);
    disconnect(&m_notifications, &AppNotifications::closeStartupPanel, this,
               &QuilvarApplicationDelegate::closeStartupPanel);
    for (const auto &hook : m_hooks.quitHooks)
        hook();
    closeStartupPanel();
    m_settings.sync();
}

// A missing hook counts as 0 here and in the maximum below; both numbers choose the start window
// in showStartPanelFor().
int QuilvarApplicationDelegate::recentDocumentCount() const
{
    return m_hooks.recentDocumentCount ? m_hooks.recentDocumentCount() : 0;
}

int QuilvarApplicationDelegate::maximumRecentDocumentCount() const
{
    return m_hooks.maximumRecentDocumentCount ? m_hooks.maximumRecentDocumentCount() : 0;
}

bool QuilvarApplicationDelegate::openedPreviously() const
{
    return m_settings.value(QStringLiteral("OpenedDocumentPreviously")).toBool();
}

// Obeys the ShowStartupPanel setting, while showStartPanelFor() shows a window without asking it.
void QuilvarApplicationDelegate::showStartPanel()
{
    if (m_settings.value(QStringLiteral("ShowStartupPanel")).toBool())
        showStartPanelFor(this);
}

void QuilvarApplicationDelegate::showStartPanelFor(QObject *)
{
    // A reference to the chosen hook, not a copy. If that hook is not set, the first-start window
    // takes its place, so the user still gets a window.
    const auto &show =
        chooseStartWindow(maximumRecentDocumentCount(), recentDocumentCount()) ==
                StartWindowKind::WithRecentFiles
            ? m_hooks.showStartWindow
            : m_hooks.showSimpleStartWindow;
    if (show)
        show();
    else
        showFirstStartPanel();
}

void QuilvarApplicationDelegate::showFirstStartPanel()
{
    if (m_hooks.showFirstStartWindow) {
        m_hooks.showFirstStartWindow();
        return;
    }
    // An open window is used again and only brought to the front. Since it deletes itself when
    // closed, the next call after that makes a new one. Without a shared document controller it
    // gets a default GreetingHost.
    if (!m_firstStart) {
        QuilvarDocumentController *controller = QuilvarDocumentController::shared();
        m_firstStart = new FirstStartController(
            controller ? GreetingHost::forDocumentController(*controller) : GreetingHost());
        m_firstStart->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_firstStart->show();
    m_firstStart->raise();
    m_firstStart->activateWindow();
}

void QuilvarApplicationDelegate::closeStartupPanel()
{
    if (m_hooks.closeGreetingWindows)
        m_hooks.closeGreetingWindows();
    if (m_firstStart)
        m_firstStart->closeOnceAnotherWindowShows();
}

QWidget *QuilvarApplicationDelegate::firstStartWindow() const
{
    return m_firstStart.data();
}

void QuilvarApplicationDelegate::runScript(SCRIPT *script)
{
    if (!script)
        return;
    // The run is a child of the delegate and deletes itself when finished; if the delegate goes
    // first, the run goes with it.
    auto *run = new ScriptRun(script, m_log.source(), [](SCRIPT_RUNNER *) {}, this);
    // A notice that waits is logged as a warning and also opens the message window; any other is
    // only logged as information.
    connect(run, &ScriptRun::notice, this, [this](const QString &text, bool waits) {
        m_log.message(waits ? SEVERITY_WARNING : SEVERITY_INFO, text);
        if (waits)
            m_globalMessages->showWindow();
    });
    connect(run, &ScriptRun::finished, run, &QObject::deleteLater);
}

void QuilvarApplicationDelegate::traceLevelChanged(int value)
{
    // Every negative value becomes -1, so -5 gives -1, and a value above TRACE_LEVEL_INFO is cut
    // to that level. The cast gives std::min two arguments of one type.
    TraceSetLevel(nullptr, value < 0 ? -1 : std::min(value, int(TRACE_LEVEL_INFO)));
}

void QuilvarApplicationDelegate::settingChanged(const QString &key)
{
    // A TraceLevel that is not a number reads as 0 through toInt().
    if (key == QLatin1String("TraceLevel"))
        traceLevelChanged(m_settings.value(key).toInt());
    else if (key == QLatin1String("ShowRemoteGrammars") && m_hooks.showGrammarDownloadMenu)
        m_hooks.showGrammarDownloadMenu(m_settings.value(key).toBool());
}

void QuilvarApplicationDelegate::quit()
{
    if (auto *app = qobject_cast<DorvaneApplication *>(qApp))
        app->terminate();
}

// Runs each time Qt reports the last window closed, and quits only if nothing else speaks against
// it: no quit already under way, a running event loop and no pending requests.
void QuilvarApplicationDelegate::quitWhenNoWindowIsLeft()
{
    auto *app = qobject_cast<DorvaneApplication *>(qApp);
    // The quit itself closes windows; outside the main loop there is nothing to end.
    if (!app || app->terminating() || QThread::currentThread()->loopLevel() == 0 ||
        (m_hooks.requestsPending && m_hooks.requestsPending()))
        return;
    // The windows that count as the application's lastWindowClosed counts them.
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Counts the windows afresh, so one shown since the signal keeps the application running. A
    // window counts if it is visible, has no parent, has WA_QuitOnClose and is neither tool tip
    // nor popup: with just a tool tip and a hidden window left, the application quits.
    if (std::none_of(windows.begin(), windows.end(), [](const QWidget *window) {
            return window->isVisible() && !window->parentWidget() &&
                   window->testAttribute(Qt::WA_QuitOnClose) &&
                   window->windowType() != Qt::ToolTip && window->windowType() != Qt::Popup;
        }))
        app->terminate();
}

void QuilvarApplicationDelegate::showPreferences()
{
    if (m_hooks.showPreferences)
        m_hooks.showPreferences();
}

void QuilvarApplicationDelegate::openScriptEditor()
{
    if (m_hooks.openScriptEditor)
        m_hooks.openScriptEditor();
}

// Null when the hook is not set, so callers must test the result.
ScriptEditor *QuilvarApplicationDelegate::scriptEditorController() const
{
    return m_hooks.scriptEditorController ? m_hooks.scriptEditorController() : nullptr;
}

void QuilvarApplicationDelegate::showCreateQuilvarLink()
{
    if (m_hooks.showCreateQuilvarLink)
        m_hooks.showCreateQuilvarLink();
}

void QuilvarApplicationDelegate::openHelp()
{
    openUrl(HelpBook::anchorUrl(QStringLiteral("Help")));
}

void QuilvarApplicationDelegate::openManual()
{
    openUrl(QUrl::fromLocalFile(HelpBook::manualPath()));
}

// This and the page openers below differ only in their settings key; openAddressSetting() does the
// work.
void QuilvarApplicationDelegate::openWebSite()
{
    openAddressSetting(QStringLiteral("WebSiteURL"));
}

void QuilvarApplicationDelegate::openGrammarPage()
{
    openAddressSetting(QStringLiteral("GrammarPageURL"));
}

void QuilvarApplicationDelegate::openScriptPageURL()
{
    openAddressSetting(QStringLiteral("ScriptPageURL"));
}

void QuilvarApplicationDelegate::openQandAPage()
{
    openAddressSetting(QStringLiteral("QandAPageURL"));
}

void QuilvarApplicationDelegate::openIssueReportURL()
{
    openAddressSetting(QStringLiteral("IssueReportURL"));
}

void QuilvarApplicationDelegate::openSignUpForNewsletterPage()
{
    openAddressSetting(QStringLiteral("NewsletterURL"));
}

void QuilvarApplicationDelegate::openTwitterURL()
{
    openAddressSetting(QStringLiteral("TwitterURL"));
}

void QuilvarApplicationDelegate::openFeedbackEMail()
{
    const QString address = m_settings.value(QStringLiteral("FeedbackEMail")).toString();
    if (!address.isEmpty())
        openUrl(feedbackMailUrl(address));
}

void QuilvarApplicationDelegate::checkForUpdates()
{
    m_updater.checkForUpdates();
}

void QuilvarApplicationDelegate::showAbout()
{
    const QString title = tr("About %1").arg(DorvaneApplication::appName());
    // The box lives on the stack because exec() returns only after it is closed. Room for the
    // title is made after the text and the icon are set and before the box is shown.
    QMessageBox box(QMessageBox::NoIcon, title,
                    tr("%1 %2").arg(DorvaneApplication::appName(), DorvaneApplication::appVersion()),
                    QMessageBox::Ok);
    box.setIconPixmap(QApplication::windowIcon().pixmap(64));
    makeRoomForTitle(box);
    box.exec();
}

QUrl QuilvarApplicationDelegate::feedbackMailUrl(const QString &address)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the address is not
    // taken for a place to fill.
    const QString text = QStringLiteral("mailto:%1?subject=%2")
                             .arg(address, tr("Feedback on %1").arg(DorvaneApplication::appName()));
    // The four characters left unencoded keep the form of the mailto link. The rest is escaped: a
    // space in the subject becomes "%20", and an "&" in the application's name becomes "%26" and
    // cannot begin another field.
    return QUrl::fromEncoded(QUrl::toPercentEncoding(text, ":?=@"));
}

// An empty or missing address does nothing, without a beep.
void QuilvarApplicationDelegate::openAddressSetting(const QString &key)
{
    const QString address = m_settings.value(key).toString();
    if (!address.isEmpty())
        openUrl(QUrl(address));
}

// The beep is the only sign to the user that the hook returned false.
void QuilvarApplicationDelegate::openUrl(const QUrl &url)
{
    if (!m_hooks.openUrl(url))
        QApplication::beep();
}

void QuilvarApplicationDelegate::showError(const QString &text)
{
    // show() returns at once, so the box must outlive this method; it is on the heap and deletes
    // itself when closed.
    auto *box = new QMessageBox(QMessageBox::Warning, DorvaneApplication::appName(), text,
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

// QuilvarApplicationDelegate: the application's start-up after the process services, what a
// start without files shows, the application-wide commands and the quit.
//
// Owns the shared services of the windows (application log, notification hub, notices,
// updater) and installs them as the shared instances while it lives. The parts that other
// modules build are reached through ShellHooks.
#pragma once
#include <QObject>
#include <QPointer>

#include <memory>

#include "scripts.h"
#include "shell/AppNotifications.h"
#include "shell/ApplicationLog.h"
#include "shell/DesktopNotificationSink.h"
#include "shell/GrowlController.h"
#include "shell/SharedInstance.h"
#include "shell/ShellHooks.h"
#include "shell/Updater.h"

class FirstStartController;
class MessageDialogController;
class ScriptEditor;
class Settings;

class QuilvarApplicationDelegate : public QObject,
                                   public SharedInstance<QuilvarApplicationDelegate> {
    Q_OBJECT
public:
    // Start-up steps after the process services: the string-factory module, the settings
    // followed, the XML parser, the updater, and the quit path of the application object.
    QuilvarApplicationDelegate(Settings &settings, ShellHooks hooks,
                               NotificationSink *notices = nullptr, QObject *parent = nullptr);
    ~QuilvarApplicationDelegate() override;

    Settings &settings() const { return m_settings; }
    ApplicationLog &log() { return m_log; }
    AppNotifications &notifications() { return m_notifications; }
    GrowlController &growl() { return m_growl; }

    void initializeBase();
    void applicationDidFinishLaunching();
    void showMainApplicationWindow();
    bool appLaunched() const { return m_appLaunched; }
    // A start without files: the untitled-file decision. Always true.
    bool applicationOpenUntitledFile();
    void applicationWillTerminate();

    int recentDocumentCount() const;
    int maximumRecentDocumentCount() const;
    bool openedPreviously() const;

    // The start window, only when "ShowStartupPanel" is on.
    void showStartPanel();
    void showStartPanelFor(QObject *sender);
    void showFirstStartPanel();
    void closeStartupPanel();
    // The first-start window while it is open, else null.
    QWidget *firstStartWindow() const;

    // Runs a script of the scripts menu on a thread of its own (a ScriptRun): its runner
    // evaluates it and calls "init", and goes at once. Failures are traced; what the run
    // says while it lasts goes to the application log, and the Messages window shows while
    // it waits for another script.
    void runScript(SCRIPT *script);

    // Sets the trace level from value: below 0 switches the trace off, above 3 gives 3.
    static void traceLevelChanged(int value);

    void quit();
    // The last-window rule: the quit, when no window is on screen and no request waits to
    // be handled (one may still open a window).
    void quitWhenNoWindowIsLeft();
    void showPreferences();
    void openScriptEditor();
    // The script editor's controller once the editor was opened, else null.
    ScriptEditor *scriptEditorController() const;
    void showCreateQuilvarLink();
    void openHelp();
    void openManual();
    void openWebSite();
    void openGrammarPage();
    void openScriptPageURL();
    void openQandAPage();
    void openIssueReportURL();
    void openSignUpForNewsletterPage();
    void openTwitterURL();
    void openFeedbackEMail();
    void checkForUpdates();
    void showAbout();

    // "mailto:<address>?subject=Feedback on Quilvar Pro", percent-encoded as UTF-8.
    static QUrl feedbackMailUrl(const QString &address);

private:
    void settingChanged(const QString &key);
    void openAddressSetting(const QString &key);
    void openUrl(const QUrl &url);
    void showError(const QString &text);

    Settings &m_settings;
    ShellHooks m_hooks;
    ApplicationLog m_log;
    std::unique_ptr<MessageDialogController> m_globalMessages; // the global message log
    AppNotifications m_notifications;
    std::unique_ptr<DesktopNotificationSink> m_desktopSink;
    GrowlController m_growl;
    Updater m_updater;
    QPointer<FirstStartController> m_firstStart;
    bool m_appLaunched = false;
};

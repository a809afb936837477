#include "shell/MainMenu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <vector>

#include "shell/DorvaneApplication.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/Settings.h"

namespace MainMenu {

namespace {

std::vector<Contributor> &contributors()
{
    static std::vector<Contributor> list;
    return list;
}

// An item that opens the address of a setting; disabled while the setting is empty.
void addAddressItem(QMenu *menu, const QString &text, const QString &key,
                    QuilvarApplicationDelegate &delegate, void (QuilvarApplicationDelegate::*open)())
{
    QAction *action = menu->addAction(text, &delegate, open);
    Settings &settings = delegate.settings();
    auto update = [action, &settings, key] {
        action->setEnabled(!settings.value(key).toString().isEmpty());
    };
    update();
    QObject::connect(&settings, &Settings::changed, action, [update, key](const QString &changed) {
        if (changed == key)
            update();
    });
}

} // namespace

void addContributor(Contributor contributor)
{
    contributors().push_back(std::move(contributor));
}

QMenuBar *create(QWidget *window, QuilvarApplicationDelegate &delegate)
{
    using D = QuilvarApplicationDelegate;
    const QString app = DorvaneApplication::appName();
    auto *bar = new QMenuBar(window);

    QMenu *file = bar->addMenu(QObject::tr("&File"));
    QAction *quit = file->addAction(QObject::tr("Quit %1").arg(app), &delegate, &D::quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);

    QMenu *edit = bar->addMenu(QObject::tr("&Edit"));
    QAction *preferences = edit->addAction(QObject::tr("Preferences…"), &delegate, &D::showPreferences);
    preferences->setShortcut(QKeySequence::Preferences);
    preferences->setMenuRole(QAction::PreferencesRole);

    QMenu *help = bar->addMenu(QObject::tr("&Help"));
    help->addAction(QObject::tr("%1 Help").arg(app), &delegate, &D::openHelp)
        ->setShortcut(QKeySequence::HelpContents);
    help->addAction(QObject::tr("%1 Manual").arg(app), &delegate, &D::openManual);
    help->addSeparator();
    addAddressItem(help, QObject::tr("%1 Web Site...").arg(app), QStringLiteral("WebSiteURL"),
                   delegate, &D::openWebSite);
    addAddressItem(help, QObject::tr("Grammars on the Web Site..."),
                   QStringLiteral("GrammarPageURL"), delegate, &D::openGrammarPage);
    addAddressItem(help, QObject::tr("Scripts on the Web Site..."),
                   QStringLiteral("ScriptPageURL"), delegate, &D::openScriptPageURL);
    addAddressItem(help, QObject::tr("Questions and Answers..."), QStringLiteral("QandAPageURL"),
                   delegate, &D::openQandAPage);
    addAddressItem(help, QObject::tr("Report an Issue..."), QStringLiteral("IssueReportURL"),
                   delegate, &D::openIssueReportURL);
    addAddressItem(help, QObject::tr("Sign Up for the Newsletter..."),
                   QStringLiteral("NewsletterURL"), delegate, &D::openSignUpForNewsletterPage);
    addAddressItem(help, QObject::tr("Follow %1 on Twitter...").arg(app),
                   QStringLiteral("TwitterURL"), delegate, &D::openTwitterURL);
    addAddressItem(help, QObject::tr("Send Feedback..."), QStringLiteral("FeedbackEMail"),
                   delegate, &D::openFeedbackEMail);
    help->addSeparator();
    addAddressItem(help, QObject::tr("Check for Updates..."), QStringLiteral("DownloadPageURL"),
                   delegate, &D::checkForUpdates);
    help->addAction(QObject::tr("About %1").arg(app), &delegate, &D::showAbout)
        ->setMenuRole(QAction::AboutRole);

    for (const Contributor &contributor : contributors())
        contributor(bar, window);
    return bar;
}

QMenu *menuTitled(QMenuBar *bar, const QString &title)
{
    for (QAction *action : bar->actions())
        if (action->menu() && action->text().remove(QLatin1Char('&')) == title)
            return action->menu();
    return nullptr;
}

} // namespace MainMenu

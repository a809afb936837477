/*
 * Builds a window's menu bar from one static table of commands aimed at the application delegate,
 * then lets the registered contributors add to it. create() walks the table in order, making a
 * menu when its title first appears, so table order is menu order. Entries with an address setting
 * stay tied to Settings through followAddressSetting(), which updates them when that setting
 * changes. Contributors must be registered before a bar is made, since existing bars are not
 * revisited.
 */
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

using D = QuilvarApplicationDelegate;

// One item of the shared menus; an item without a name is a separator.
struct Item {
    const char *menu;
    const char *name; // the command's name
    const char *text; // with its mnemonic; %1 is the application's name
    QKeySequence key;
    void (D::*command)();
    const char *address = nullptr; // the setting that holds the item's address
    const char *missing = nullptr; // what "No ... is set" names when that setting is empty
    // NoRole keeps Qt from guessing a role from the item's text and moving the item to the
    // application menu on macOS.
    QAction::MenuRole role = QAction::NoRole;
};

const std::vector<Item> &items()
{
    // Made on the first call rather than at program start, because QKeySequence looks up standard
    // keys such as Preferences through the platform theme of the running application.
    static const std::vector<Item> table = {
        // Ctrl+Q also where the key scheme has no quit key
        {"&File", "terminate:", "&Quit %1", QKeySequence(Qt::CTRL | Qt::Key_Q), &D::quit, nullptr,
         nullptr, QAction::QuitRole},
        {"&Edit", "showPreferences:", "Pr&eferences…", QKeySequence::Preferences,
         &D::showPreferences, nullptr, nullptr, QAction::PreferencesRole},
        {"&Help", "showHelp:", "%1 &Help", QKeySequence::HelpContents, &D::openHelp},
        {"&Help", "openManual:", "%1 &Manual", {}, &D::openManual},
        {"&Help", nullptr, nullptr, {}, nullptr},
        {"&Help", "openWebSite:", "%1 &Web Site...", {}, &D::openWebSite, "WebSiteURL",
         "web site address"},
        {"&Help", "openGrammarPage:", "&Grammars on the Web Site...", {}, &D::openGrammarPage,
         "GrammarPageURL", "grammar page"},
        {"&Help", "openScriptPageURL:", "&Scripts on the Web Site...", {}, &D::openScriptPageURL,
         "ScriptPageURL", "script page"},
        {"&Help", "openQandAPage:", "&Questions and Answers...", {}, &D::openQandAPage,
         "QandAPageURL", "questions-and-answers page"},
        {"&Help", "openIssueReportURL:", "&Report an Issue...", {}, &D::openIssueReportURL,
         "IssueReportURL", "issue report page"},
        {"&Help", "openSignUpForNewsletterPage:", "Sign &Up for the Newsletter...", {},
         &D::openSignUpForNewsletterPage, "NewsletterURL", "newsletter page"},
        {"&Help", "openTwitterURL:", "Follow %1 on &Twitter...", {}, &D::openTwitterURL,
         "TwitterURL", "Twitter page"},
        {"&Help", "openFeedbackEMail:", "Send &Feedback...", {}, &D::openFeedbackEMail,
         "FeedbackEMail", "feedback address"},
        {"&Help", nullptr, nullptr, {}, nullptr},
        {"&Help", "checkForUpdates:", "Check for Up&dates...", {}, &D::checkForUpdates,
         "DownloadPageURL", "download page"},
        {"&Help", "orderFrontStandardAboutPanel:", "&About %1", {}, &D::showAbout, nullptr,
         nullptr, QAction::AboutRole},
    };
    return table;
}

std::vector<Contributor> &contributors()
{
    // A static inside the function exists by the time it is first used, so addContributor() also
    // works from static initializers in other source files.
    static std::vector<Contributor> list;
    return list;
}

QMenu *menuOf(QMenuBar *bar, const char *title)
{
    const QString text = QObject::tr(title);
    // The lookup compares translated titles without their mnemonics, so table entries with the
    // same title share one menu.
    if (QMenu *menu = menuTitled(bar, QString(text).remove(QLatin1Char('&'))))
        return menu;
    QMenu *menu = bar->addMenu(text);
    menu->setToolTipsVisible(true);
    return menu;
}

} // namespace

void addContributor(Contributor contributor)
{
    contributors().push_back(std::move(contributor));
}

QMenuBar *create(QWidget *window, QuilvarApplicationDelegate &delegate)
{
    const QString app = DorvaneApplication::appName();
    auto *bar = new QMenuBar(window);
    for (const Item &item : items()) {
        QMenu *menu = menuOf(bar, item.menu);
        if (!item.name) {
            menu->addSeparator();
            continue;
        }
        QString text = QObject::tr(item.text);
        if (text.contains(QLatin1String("%1")))
            text = text.arg(app);
        QAction *action = menu->addAction(text, &delegate, item.command);
        action->setObjectName(QString::fromLatin1(item.name));
        action->setShortcut(item.key);
        action->setMenuRole(item.role);
        if (item.address)
            followAddressSetting(action, delegate.settings(), QString::fromLatin1(item.address),
                                 QObject::tr(item.missing));
    }
    // Run last, so that contributors find the table's menus in place.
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

QString numberedTitle(int number, const QString &title, const QString &reserved)
{
    QString label = number <= 9 ? QStringLiteral("&%1").arg(number) : QString::number(number);
    // k is the number the next free letter stands for: with "B" reserved, 10 takes A, B is passed
    // over without raising k, and 11 takes C. When the letters run out, the plain number from
    // above remains; with nothing reserved, Z is 35 and 36 stays "36".
    for (int k = 10, letter = 'A'; number > 9 && letter <= 'Z'; ++letter) {
        if (reserved.contains(QChar(letter), Qt::CaseInsensitive))
            continue;
        if (k++ == number) {
            label = QStringLiteral("&") + QChar(letter);
            break;
        }
    }
    return label + QLatin1Char(' ') + QString(title).replace(QLatin1Char('&'), QLatin1String("&&"));
}

void followAddressSetting(QAction *action, Settings &settings, const QString &key,
                          const QString &what)
{
    // Copies action, key and what, as it runs again after this call has returned; settings is held
    // by reference.
    auto update = [action, &settings, key, what] {
        const bool set = !settings.value(key).toString().isEmpty();
        action->setEnabled(set);
        const QString why =
            set ? QString() : QObject::tr("No %1 is set (the %2 setting)").arg(what, key);
        action->setToolTip(why); // empty: the item's text
        action->setStatusTip(why);
    };
    update();
    // With action as the context object the connection ends when the action is deleted, so update
    // is not called for a dead action.
    QObject::connect(&settings, &Settings::changed, action, [update, key](const QString &changed) {
        if (changed == key)
            update();
    });
}

} // namespace MainMenu

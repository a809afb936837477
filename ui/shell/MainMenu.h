// MainMenu: the menu bar of every top-level window.
//
// File holds "Quit Quilvar Pro" (Ctrl+Q), Edit "Preferences…", Help the rest of the
// application menu: help, manual, the maker's pages, feedback, updates and "About Quilvar
// Pro". Every title and item has an & mnemonic, unique in its menu. An item whose address
// setting is empty is disabled, and its tool tip and status tip say which setting is empty.
// Other modules add their items through contributors, which run for every new menu bar.
#pragma once
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class QuilvarApplicationDelegate;
class Settings;

namespace MainMenu {

using Contributor = std::function<void(QMenuBar *bar, QWidget *window)>;
void addContributor(Contributor contributor);

// A new menu bar for window, owned by it.
QMenuBar *create(QWidget *window, QuilvarApplicationDelegate &delegate);

// The menu of bar with that title ("File", "Edit", "Help"; mnemonics ignored), or null.
QMenu *menuTitled(QMenuBar *bar, const QString &title);

// A list entry's text with a mnemonic of its own: "&1 title" to "&9 title", then "&A title" to
// "&Z title" (leaving out the letters of reserved, which other items of the menu use), then
// the plain number; an "&" in title stays a character.
QString numberedTitle(int number, const QString &title, const QString &reserved = QString());

// Keeps action enabled while the setting key holds an address; while it is empty, the tool
// tip and status tip read "No <what> is set (the <key> setting)".
void followAddressSetting(QAction *action, Settings &settings, const QString &key,
                          const QString &what);

} // namespace MainMenu

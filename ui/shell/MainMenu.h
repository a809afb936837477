// MainMenu: the menu bar of every top-level window.
//
// File holds "Quit Quilvar Pro" (Ctrl+Q), Edit "Preferences…", Help the rest of the
// application menu: help, manual, the maker's pages, feedback, updates and "About Quilvar
// Pro". An item whose address setting is empty is disabled. Other modules add their items
// through contributors, which run for every new menu bar.
#pragma once
#include <QString>

#include <functional>

class QMenu;
class QMenuBar;
class QWidget;
class QuilvarApplicationDelegate;

namespace MainMenu {

using Contributor = std::function<void(QMenuBar *bar, QWidget *window)>;
void addContributor(Contributor contributor);

// A new menu bar for window, owned by it.
QMenuBar *create(QWidget *window, QuilvarApplicationDelegate &delegate);

// The menu of bar with that title ("File", "Edit", "Help"), or null.
QMenu *menuTitled(QMenuBar *bar, const QString &title);

} // namespace MainMenu

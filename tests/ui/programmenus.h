// The menus the program adds to every window's bar, for the suites that walk them. Menu
// contributions stay for the process, so each is made once here, whichever suite runs first.
#pragma once
#include <QMenuBar>
#include <QWidget>

#include "shell/MainMenu.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/ScriptMenu.h"
#include "shell/ShellHooks.h"
#include "shell/ShellUsageWindow.h"

// The Scripts menu and the Help menu's command-line link, as the program installs them.
inline void installProgramMenus()
{
    static const bool installed = [] {
        ScriptMenu::install();
        ShellUsageWindow::install(ShellHooks::application());
        return true;
    }();
    (void)installed;
}

// While one lives, the bars made get the shared document controller's File items, as the
// program's do; outside such a scope they get none.
class DocumentControllerMenus {
public:
    DocumentControllerMenus()
    {
        static const bool installed = [] {
            MainMenu::addContributor([](QMenuBar *bar, QWidget *window) {
                if (active() > 0 && QuilvarDocumentController::shared())
                    QuilvarDocumentController::shared()->addMenuItems(bar, window);
            });
            return true;
        }();
        (void)installed;
        ++active();
    }
    ~DocumentControllerMenus() { --active(); }
    DocumentControllerMenus(const DocumentControllerMenus &) = delete;
    DocumentControllerMenus &operator=(const DocumentControllerMenus &) = delete;

private:
    static int &active()
    {
        static int count = 0;
        return count;
    }
};



/*
 * Carries one start from the command line to the exit code. run() first offers its files to a
 * running instance and returns if they are taken. Otherwise it starts the process services,
 * installs the hooks, builds the main objects in an inner block and enters the main loop. Leaving
 * the block destroys those objects in reverse order, before the services they use are torn down.
 */
#include "file/ParseController.h"
#include "grammar/GrammarManager.h"
#include "grammar/GrammarSuggester.h"
#include "shell/ArgumentRouting.h"
#include "shell/GreetingWindow.h"
#include "shell/NewsPanelController.h"
#include "shell/PreferencesWindow.h"
#include "shell/ProcessServices.h"
#include "shell/QuilvarApplication.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/ScriptEditorWindow.h"
#include "shell/ScriptManager.h"
#include "shell/ScriptMenu.h"
#include "shell/Settings.h"
#include "shell/ShellUsageWindow.h"
#include "shell/SingleInstanceServer.h"
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

QuilvarApplication::QuilvarApplication(int &argc, char **argv) : DorvaneApplication(argc, argv)
{
    setWindowIcon(menuAppImage());
}

QIcon QuilvarApplication::menuAppImage()
{
    return QIcon::fromTheme(QStringLiteral("quilvar-pro"));
}

int QuilvarApplication::run()
{
    const QStringList files = ArgumentRouting::absoluteArguments(arguments().mid(1));
    // On the heap so that the early exit below can give it up by hand: std::_Exit() runs no
    // destructors.
    auto instance = std::make_unique<SingleInstanceServer>();
    SingleInstanceServer::Claim claim;
    {
        // The block ends this trace before initializeProcessServices() starts the lasting one.
        StartupTrace trace;
        claim = instance->claim(files);
    }
    if (claim == SingleInstanceServer::Claim::HandedOff)
        return 0; // a running instance took the files
    // Unless this start is the one instance, the trace file may be another's: left alone.
    initializeProcessServices(claim == SingleInstanceServer::Claim::Listening);
    ParseController::installGrammarAboutToChangeHook();
    ShellUsageWindow::install(ShellHooks::application());
    PreferencesWindow::install(ShellHooks::application(), *Settings::shared());
    NewsPanelController::install(ShellHooks::application(), *Settings::shared());
    int code = 0;
    {
        QuilvarDocumentController controller(*Settings::shared());
        controller.installHooks(ShellHooks::application());
        GrammarManager grammars(*Settings::shared());
        grammars.installHooks(ShellHooks::application(), controller);
        GrammarSuggester suggester(*Settings::shared(), grammars, controller);
        GreetingWindow::install(ShellHooks::application(), controller);
        ScriptEditorWindow::install(ShellHooks::application());
        ScriptMenu::install();
        // The delegate takes the hooks by value, so a hook installed after this line would not
        // reach it.
        QuilvarApplicationDelegate delegate(*Settings::shared(), ShellHooks::application());
        grammars.setLog(delegate.log().log());
        ScriptManager scripts(&controller); // after the delegate's notification hub
        controller.installScript = [&scripts](const QUrl &url) { scripts.installScript(url); };
        // The controller is the context object: the connection ends with it, although the instance
        // server outlives this block.
        connect(instance.get(), &SingleInstanceServer::requestReceived, &controller,
                [&controller](const QStringList &arguments) {
                    controller.routeArguments(arguments);
                });
        // Runs once exec() turns the loop. Launching comes first, then either the files or the
        // untitled action, never both; files without an openFiles hook also lead to the untitled
        // action.
        QTimer::singleShot(0, &delegate, [&delegate, files] {
            delegate.applicationDidFinishLaunching();
            const ShellHooks &hooks = ShellHooks::application();
            if (!files.isEmpty() && hooks.openFiles)
                hooks.openFiles(files);
            else
                delegate.applicationOpenUntitledFile();
        });
        code = exec();
        // Still inside the block, so the quit hooks find the controller, the grammars and the
        // scripts alive.
        delegate.applicationWillTerminate();
    }
    if (!terminateProcessServices()) {
        // Scripts' work still runs and may reach what the teardown would free: the process
        // ends here, its channel given up and its output flushed.
        instance.reset();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

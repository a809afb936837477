#include "shell/QuilvarApplication.h"

#include <QIcon>
#include <QTimer>

#include "shell/ArgumentRouting.h"
#include "shell/ProcessServices.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/SingleInstanceServer.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/ScriptEditorWindow.h"
#include "shell/ScriptManager.h"
#include "shell/ScriptMenu.h"
#include "shell/Settings.h"
#include "shell/ShellUsageWindow.h"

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
    SingleInstanceServer instance;
    if (instance.claim(files) == SingleInstanceServer::Claim::HandedOff)
        return 0; // a running instance took the files
    initializeProcessServices();
    ShellUsageWindow::install(ShellHooks::application());
    int code = 0;
    {
        QuilvarDocumentController controller(*Settings::shared());
        controller.installHooks(ShellHooks::application());
        ScriptEditorWindow::install(ShellHooks::application());
        ScriptMenu::install();
        QuilvarApplicationDelegate delegate(*Settings::shared(), ShellHooks::application());
        ScriptManager scripts(&controller); // after the delegate's notification hub
        controller.installScript = [&scripts](const QUrl &url) { scripts.installScript(url); };
        connect(&instance, &SingleInstanceServer::requestReceived, &controller,
                &QuilvarDocumentController::routeArguments);
        QTimer::singleShot(0, &delegate, [&delegate, files] {
            delegate.applicationDidFinishLaunching();
            const ShellHooks &hooks = ShellHooks::application();
            if (!files.isEmpty() && hooks.openFiles)
                hooks.openFiles(files);
            else
                delegate.applicationOpenUntitledFile();
        });
        code = exec();
        delegate.applicationWillTerminate();
    }
    terminateProcessServices();
    return code;
}

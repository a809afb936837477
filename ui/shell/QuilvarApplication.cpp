#include "shell/QuilvarApplication.h"

#include <QIcon>
#include <QTimer>

#include "shell/ProcessServices.h"
#include "shell/QuilvarApplicationDelegate.h"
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
    initializeProcessServices();
    ShellUsageWindow::install(ShellHooks::application());
    int code = 0;
    {
        QuilvarApplicationDelegate delegate(*Settings::shared(), ShellHooks::application());
        const QStringList files = arguments().mid(1);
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

#include "shell/DorvaneApplication.h"

DorvaneApplication::DorvaneApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("quilvar-pro"));
    setApplicationDisplayName(appName());
    setApplicationVersion(appVersion());
    setDesktopFileName(QStringLiteral("quilvar-pro"));
}

QString DorvaneApplication::appName()
{
    return QStringLiteral("Quilvar Pro");
}

QString DorvaneApplication::appVersion()
{
    return QStringLiteral(QUILVAR_VERSION);
}

QString DorvaneApplication::welcomeDialogTitle()
{
    return tr("Welcome to %1").arg(appName());
}

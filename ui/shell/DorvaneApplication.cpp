#include "shell/DorvaneApplication.h"

#include "shell/Settings.h"
#include "shell/StartupDecision.h"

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

void DorvaneApplication::setDocumentHooks(std::function<QList<QUrl>()> openDocumentUrls,
                                          std::function<bool()> closeAllDocuments)
{
    m_openDocumentUrls = std::move(openDocumentUrls);
    m_closeAllDocuments = std::move(closeAllDocuments);
}

bool DorvaneApplication::terminate()
{
    setTerminating(true);
    if (Settings *settings = Settings::shared())
        settings->setValue(QStringLiteral("recentlyOpenedFiles"),
                           recentlyOpenedFiles(m_openDocumentUrls ? m_openDocumentUrls()
                                                                  : QList<QUrl>()));
    const bool quitting = !m_closeAllDocuments || m_closeAllDocuments();
    if (quitting)
        quit();
    setTerminating(false);
    return quitting;
}

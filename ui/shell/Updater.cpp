/*
 * Reads the download page from the settings anew at each request; the Settings object is held by
 * reference and must outlive the updater.
 */
#include "shell/Updater.h"

#include "shell/Settings.h"

Updater::Updater(Settings &settings, std::function<bool(const QUrl &)> openUrl)
    : m_settings(settings), m_openUrl(std::move(openUrl))
{
}

QUrl Updater::downloadPage() const
{
    return QUrl(m_settings.value(QStringLiteral("DownloadPageURL")).toString());
}

bool Updater::checkForUpdates()
{
    const QUrl page = downloadPage();
    return !page.isEmpty() && m_openUrl(page);
}

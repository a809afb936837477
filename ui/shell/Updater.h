// Updater: the check for updates on request. It contacts nothing: checkForUpdates() opens
// the download page ("DownloadPageURL") in the browser. The settings
// "AutomaticallyCheckForUpdates", "UpdateCheckInterval", "AutomaticallyDownloadUpdates" and
// "SendSystemProfile" are kept for the preferences and have no effect.
#pragma once
#include <QUrl>

#include <functional>

class Settings;

class Updater {
public:
    Updater(Settings &settings, std::function<bool(const QUrl &)> openUrl);

    // The download page, or an empty URL when none is set.
    QUrl downloadPage() const;
    // Opens the download page; false when none is set or it could not be opened.
    bool checkForUpdates();

private:
    Settings &m_settings;
    std::function<bool(const QUrl &)> m_openUrl;
};

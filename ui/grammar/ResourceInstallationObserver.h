// ResourceInstallationObserver: told by a ResourceInstaller when a downloaded resource is in
// place. Both calls come on the main thread.
#pragma once
#include <QString>

class ResourceInstallationObserver {
public:
    virtual ~ResourceInstallationObserver() = default;
    // path: the installed file.
    virtual void resourceInstalled(const QString &path) = 0;
    virtual void fileNotModifiedOnServer(const QString &address, const QString &localPath) = 0;
};

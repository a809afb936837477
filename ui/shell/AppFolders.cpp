/*
 * Works out the program's folders and creates the user's on demand. The four named folder
 * functions go through applicationSupportDirectoryWithSubFolder(), which logs failures, and that
 * through findOrCreateDirectory(), which makes the path. A null string means failure all along
 * this chain, so callers test isNull().
 */
#include "shell/AppFolders.h"

#include <QCoreApplication>
#include <QDir>

#include "shell/ProcessServices.h"

namespace AppFolders {

namespace {

QString shareFolderOverride;

} // namespace

QString shareFolder()
{
    if (!shareFolderOverride.isEmpty())
        return shareFolderOverride;
    // cleanPath resolves the ".." in the text: a program in /opt/app/bin gets
    // /opt/app/share/quilvar-pro.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/quilvar-pro"));
}

void setShareFolder(const QString &folder)
{
    shareFolderOverride = folder;
}

QString findOrCreateDirectory(QStandardPaths::StandardLocation kind, const QString &subPath,
                              QString *error)
{
    // error is written without a null check on both failure paths, so the caller must pass a
    // string.
    QString path = QStandardPaths::writableLocation(kind);
    if (path.isEmpty()) {
        *error = QCoreApplication::translate("AppFolders", "No path found for directory in domain.");
        return QString();
    }
    if (!subPath.isEmpty())
        path += QLatin1Char('/') + subPath;
    // mkpath also succeeds when the folder already exists, so repeated calls are harmless.
    if (!QDir().mkpath(path)) {
        *error = QCoreApplication::translate("AppFolders", "Cannot create the folder %1").arg(path);
        return QString();
    }
    return path;
}

QString applicationSupportDirectory()
{
    return applicationSupportDirectoryWithSubFolder(QString());
}

QString applicationSupportDirectoryWithSubFolder(const QString &subFolder)
{
    QString error;
    const QString path = findOrCreateDirectory(QStandardPaths::AppDataLocation, subFolder, &error);
    if (path.isNull())
        systemLog(QStringLiteral("Unable to find or create application support directory:\n") +
                  error);
    return path;
}

bool createDataFolders()
{
    bool made = true;
    // The list calls all four functions before the loop starts, so one failure does not keep the
    // other folders from being made.
    for (const QString &folder : {grammarsFolder(), scriptsFolder(), encodingsFolder(),
                                  backupFilesFolder()})
        made = made && !folder.isNull();
    return made;
}

QString grammarsFolder()
{
    return applicationSupportDirectoryWithSubFolder(QStringLiteral("Grammars"));
}

QString scriptsFolder()
{
    return applicationSupportDirectoryWithSubFolder(QStringLiteral("Scripts"));
}

QString encodingsFolder()
{
    return applicationSupportDirectoryWithSubFolder(QStringLiteral("Encodings"));
}

QString backupFilesFolder()
{
    return applicationSupportDirectoryWithSubFolder(QStringLiteral("BackupFiles"));
}

} // namespace AppFolders

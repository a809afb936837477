// AppFolders: the folders of the program and of the user's data.
//
// The share folder holds what the program ships with (share/quilvar-pro beside bin/). The
// user's data folder is QStandardPaths::AppDataLocation (~/.local/share/quilvar-pro) with
// the sub-folders "Grammars", "Scripts", "Encodings" and "BackupFiles".
#pragma once
#include <QStandardPaths>
#include <QString>

namespace AppFolders {

// share/quilvar-pro beside the program's bin/, unless a test set another one.
QString shareFolder();
void setShareFolder(const QString &folder);

// The first folder of kind, with subPath appended when given, created with its parents.
// A null string when the kind has no folder (error: "No path found for directory in
// domain.") or it cannot be made (error: why).
QString findOrCreateDirectory(QStandardPaths::StandardLocation kind, const QString &subPath,
                              QString *error);

// The user's data folder, or with a sub-folder; created if needed. On failure a line
// "Unable to find or create application support directory:\n<why>" goes to the system log
// and the answer is a null string.
QString applicationSupportDirectory();
QString applicationSupportDirectoryWithSubFolder(const QString &subFolder);

// Makes the four data folders; false when one could not be made.
bool createDataFolders();

QString grammarsFolder();
QString scriptsFolder();
QString encodingsFolder();
QString backupFilesFolder();

} // namespace AppFolders

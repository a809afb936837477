/*
 * Finds the help pages and the manual below the share folder, and searches the pages on each call
 * for the one that defines a topic's anchor.
 */
#include "shell/HelpBook.h"

#include <QDir>
#include <QFile>

#include "shell/AppFolders.h"

namespace HelpBook {

QString helpFolder()
{
    return AppFolders::shareFolder() + QStringLiteral("/help");
}

QString manualPath()
{
    return AppFolders::shareFolder() + QStringLiteral("/Quilvar_Manual.pdf");
}

QUrl anchorUrl(const QString &topic)
{
    const QString anchor = QStringLiteral("Quilvar_") + topic;
    // The closing quote makes the match exact: the marker for "Find" does not match
    // id="Quilvar_FindAll".
    const QByteArray marker = QByteArrayLiteral("id=\"") + anchor.toUtf8() + '"';
    const QDir folder(helpFolder());
    // Pages are read in name order, so the first name wins when two pages hold the anchor. A page
    // that cannot be opened is passed over.
    for (const QString &name : folder.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name)) {
        QFile page(folder.filePath(name));
        if (page.open(QIODevice::ReadOnly) && page.readAll().contains(marker)) {
            QUrl url = QUrl::fromLocalFile(page.fileName());
            url.setFragment(anchor);
            return url;
        }
    }
    return QUrl::fromLocalFile(folder.filePath(QStringLiteral("index.html")));
}

} // namespace HelpBook

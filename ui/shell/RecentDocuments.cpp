/*
 * Reads and writes the list through the settings on each call and holds no copy, so a lowered
 * maximum shows in the next paths().
 */
#include "shell/RecentDocuments.h"

#include "shell/Settings.h"

static const QString kKey = QStringLiteral("RecentDocuments");

QStringList RecentDocuments::paths() const
{
    QStringList list = m_settings.value(kKey).toStringList();
    list.removeAll(QString());
    return list.mid(0, maximum());
}

void RecentDocuments::add(const QString &path)
{
    if (path.isEmpty())
        return;
    QStringList list = paths();
    // Adding b to a, b, c gives b, a, c.
    list.removeAll(path);
    list.prepend(path);
    m_settings.setValue(kKey, list.mid(0, maximum()));
}

void RecentDocuments::clear()
{
    m_settings.setValue(kKey, QStringList());
}

int RecentDocuments::maximum() const
{
    return std::max(0, m_settings.value(QStringLiteral("MaximumRecentDocumentCount")).toInt());
}

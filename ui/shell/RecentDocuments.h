// RecentDocuments: the "Open Recent" list, newest first, without duplicates, at most
// "MaximumRecentDocumentCount" entries (0: none), kept in the setting "RecentDocuments".
#pragma once
#include <QStringList>

class Settings;

class RecentDocuments {
public:
    explicit RecentDocuments(Settings &settings) : m_settings(settings) {}

    QStringList paths() const;
    void add(const QString &path);
    void clear();
    int maximum() const;

private:
    Settings &m_settings;
};

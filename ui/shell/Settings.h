// Settings: the user's settings over QSettings, with the registered defaults.
//
// Values live in an INI file (~/.config/quilvar-pro/quilvar-pro.ini); the defaults come from
// share/quilvar-pro/UserDefaults (INI, the same keys). value() falls back to the default,
// remove() restores it, and changed(key) is emitted once for every change of the value that
// value() answers. Colours are stored as "#AARRGGBB", fonts as QFont::toString().
#pragma once
#include <QColor>
#include <QFont>
#include <QHash>
#include <QObject>
#include <QSettings>
#include <QVariant>

#include "shell/SharedInstance.h"

class Settings : public QObject, public SharedInstance<Settings> {
    Q_OBJECT
public:
    Settings(const QString &iniPath, const QString &defaultsPath, QObject *parent = nullptr);

    static QString userIniPath();

    QVariant value(const QString &key) const;
    QVariant defaultValue(const QString &key) const;
    bool hasDefault(const QString &key) const { return m_defaults.contains(key); }
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    QColor color(const QString &key) const;
    void setColor(const QString &key, const QColor &color);
    QFont font(const QString &key) const;
    void setFont(const QString &key, const QFont &font);

    // Writes pending changes to the file.
    void sync() { m_store.sync(); }

Q_SIGNALS:
    void changed(const QString &key);

private:
    void emitIfChanged(const QString &key, const QVariant &before);

    QSettings m_store;
    QHash<QString, QVariant> m_defaults;
};

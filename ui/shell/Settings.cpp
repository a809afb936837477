/*
 * Answers each key from the user's INI file first and from a table of defaults, read once at
 * construction, second. Each write compares the effective value before and after, so listeners
 * hear of a change only if value() now answers differently.
 */
#include "shell/Settings.h"

#include <QFileInfo>
#include <QStandardPaths>

#include "trace.h"

static const char kSource[] = "ui/shell/Settings";

namespace {

// INI files give back strings; a bool or number set in this run compares by its text.
bool sameValue(const QVariant &a, const QVariant &b)
{
    // Exactly one side has no value, which counts as a change.
    if (a.isValid() != b.isValid())
        return false;
    if (a.metaType() == b.metaType())
        return a == b;
    // The number 5 set in this run and the text "5" from the file are equal here, as are true and
    // "true".
    if (a.canConvert<QString>() && b.canConvert<QString>())
        return a.toString() == b.toString();
    return a == b;
}

} // namespace

Settings::Settings(const QString &iniPath, const QString &defaultsPath, QObject *parent)
    : QObject(parent), m_store(iniPath, QSettings::IniFormat)
{
    // Without the file the table stays empty, and value() answers an invalid QVariant for keys the
    // user has not set.
    if (!QFileInfo(defaultsPath).isFile()) {
        TraceFatal(nullptr, kSource, __LINE__, "No default settings in '%s'",
                   qPrintable(defaultsPath));
        return;
    }
    const QSettings defaults(defaultsPath, QSettings::IniFormat);
    for (const QString &key : defaults.allKeys())
        m_defaults.insert(key, defaults.value(key));
}

QString Settings::userIniPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/quilvar-pro.ini");
}

QVariant Settings::value(const QString &key) const
{
    return m_store.contains(key) ? m_store.value(key) : m_defaults.value(key);
}

QVariant Settings::defaultValue(const QString &key) const
{
    return m_defaults.value(key);
}

void Settings::setValue(const QString &key, const QVariant &value)
{
    // Must be read before the store changes. Writing or removing a value equal to the default
    // therefore emits nothing.
    const QVariant before = this->value(key);
    m_store.setValue(key, value);
    emitIfChanged(key, before);
}

void Settings::remove(const QString &key)
{
    const QVariant before = value(key);
    m_store.remove(key);
    emitIfChanged(key, before);
}

QColor Settings::color(const QString &key) const
{
    return QColor::fromString(value(key).toString());
}

void Settings::setColor(const QString &key, const QColor &color)
{
    // HexArgb keeps the alpha: half-transparent red becomes "#80FF0000".
    setValue(key, color.name(QColor::HexArgb).toUpper());
}

QFont Settings::font(const QString &key) const
{
    QFont font;
    font.fromString(value(key).toString());
    return font;
}

void Settings::setFont(const QString &key, const QFont &font)
{
    setValue(key, font.toString());
}

void Settings::emitIfChanged(const QString &key, const QVariant &before)
{
    if (!sameValue(before, value(key)))
        Q_EMIT changed(key);
}

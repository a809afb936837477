// Helpers of the end-to-end suites.
#pragma once
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs a tool with arguments; its standard output, trimmed, or a null string on failure.
inline QString toolOutput(const QString &program, const QStringList &arguments,
                          int timeoutMs = 30000)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(timeoutMs) || tool.exitCode() != 0) {
        tool.kill();
        tool.waitForFinished();
        return QString();
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

inline QString xdotool(const QStringList &arguments, int timeoutMs = 30000)
{
    return toolOutput(QStringLiteral("xdotool"), arguments, timeoutMs);
}

// The program's environment: HOME (and TMPDIR when given) in the test's folders, no XDG
// folders and no session bus, the X11 platform.
inline QProcessEnvironment freshEnvironment(const QString &home, const QString &tmp = QString())
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    if (!tmp.isEmpty())
        environment.insert(QStringLiteral("TMPDIR"), tmp);
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QString::fromLatin1(variable));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

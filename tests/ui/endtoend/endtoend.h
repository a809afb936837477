// Helpers of the end-to-end suites.
#pragma once
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs xdotool with arguments; its standard output, trimmed, or a null string on failure.
inline QString xdotool(const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(timeoutMs) || tool.exitCode() != 0) {
        tool.kill();
        tool.waitForFinished();
        return QString();
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The test process's resident memory, for checks that a loop or a view keeps it bounded.
#pragma once
#include <QByteArray>
#include <QFile>

// This process's resident memory (VmRSS) in KiB, or -1.
inline qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

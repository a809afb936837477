// A process's resident memory, for checks that a loop or a view keeps it bounded.
#pragma once
#include <QByteArray>
#include <QFile>

// The resident memory (VmRSS) in KiB of process, this one when 0, or -1.
inline qint64 residentKiB(qint64 process = 0)
{
    QFile status(process == 0 ? QStringLiteral("/proc/self/status")
                              : QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

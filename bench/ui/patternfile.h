// Bench data: pseudo-random bytes of a fixed pattern, and a file of them in the temporary
// folder, made once and then read from the page cache.
#pragma once
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

inline QByteArray patternBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    uint64_t x = 88172645463325252ULL;
    for (char &c : bytes) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = char(x);
    }
    return bytes;
}

inline QString patternFile(const QString &name, qint64 size)
{
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    if (QFileInfo(path).size() != size) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        const QByteArray block = patternBytes(64 << 20);
        for (qint64 done = 0; done < size; done += block.size())
            file.write(block);
    }
    return path;
}

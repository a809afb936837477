// FileChangeObserver: a document that wants to hear when a watched file changes on disk.
#pragma once
#include <QString>

class FileChangeObserver {
public:
    virtual ~FileChangeObserver() = default;
    virtual void fileChanged(const QString &path) = 0;
};

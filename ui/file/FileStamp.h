// FileStamp: what tells one state of a file on disk from another: which file the path names,
// its size and its modification time.
#pragma once
#include <QString>

#include <cstdint>

struct FileStamp {
    // The stamp of the file path names now; an empty stamp when it cannot be examined.
    static FileStamp of(const QString &path);

    bool isEmpty() const { return !m_known; }
    int64_t size() const { return m_size; }
    bool operator==(const FileStamp &) const = default;

private:
    bool m_known = false;
    uint64_t m_device = 0, m_inode = 0;
    int64_t m_size = 0, m_modifiedSeconds = 0, m_modifiedNanoseconds = 0;
};

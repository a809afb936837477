/*
** fileutil: files, folders and paths over the POSIX file interface.
*/
#include "fileutil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "trace.h"

// Wraps POSIX file calls for callers that hold engine strings: a path is borrowed as UTF-8, the
// system call runs, and a failure that counts is traced and returned as an RC. Reading helpers
// hand out new strings or fill plain structs, while path editing works on text alone, without
// touching the disk. Saving takes the longest route: resolve a link, let the caller write a
// temporary file beside the target, flush it, copy the metadata, close, then rename over the
// target. That order keeps the old content in place until the new content is complete. Nothing is
// shared between calls but constants.
static const char kSource[] = "c/fileutil";

namespace {

const char kResourceForkAttribute[] = "com.apple.ResourceFork";
// 1 << 20 is 1048576 bytes, the most that one read in copyData asks for.
const size_t kCopyBlock = 1 << 20;

/* The UTF-8 text of path in *text (borrowed). */
RC utf8Of(HSTRING path, const char **text)
{
    RC rc = StringQueryUTF8String(path, text);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

/* Traces the failed call with errno and returns the error's code, fallback without one. */
RC systemFailure(int line, const char *call, RC fallback)
{
    RC code = fallback;
    TraceErrno(nullptr, kSource, line, call, &code);
    return TraceFailure(kSource, line, code);
}

/* Traces the failed call with errno and returns RC_COPY_FILE. */
RC copyFailed(int line, const char *call)
{
    TraceErrno(nullptr, kSource, line, call, nullptr);
    return TraceFailure(kSource, line, RC_COPY_FILE);
}

/* Closes the descriptor it holds when it goes. */
struct Descriptor {
    int fd;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor()
    {
        // A negative number means nothing is held: either the open failed or, as in FileCopy, the
        // owner closed the descriptor itself and set -1.
        if (fd >= 0)
            close(fd);
    }
    // Two holders of one descriptor would close it twice, and the second close could hit an
    // unrelated file that had been given the same number.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
};

/* Writes all of data to fd; false with errno on failure. */
bool writeAll(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        // write may take fewer bytes than offered, so the loop moves on by what was taken: of 10
        // bytes with 4 written, the next round offers the 6 from data + 4.
        ssize_t n = write(fd, data, size);
        // A signal that arrives before any byte is written is no failure; the same piece is
        // offered again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

/* Copies everything from in to out; false with errno on failure. */
bool copyData(int in, int out)
{
    std::vector<uint8_t> buffer(kCopyBlock);
    for (;;) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        // read gives 0 at the end of the file, which is success, and a negative count on an error,
        // with errno still set for the caller's trace.
        if (n <= 0)
            return n == 0;
        if (!writeAll(out, buffer.data(), size_t(n)))
            return false;
    }
}

/* True when path names the file that fd has open. */
bool isSameFile(const char *path, int fd)
{
    struct stat a, b;
    // Device and inode together identify a file whatever its path, so hard links and symbolic
    // links to it are recognised too. A path that cannot be read, such as a destination not made
    // yet, counts as a different file.
    return stat(path, &a) == 0 && fstat(fd, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

/* Traces "Error creating directory" for path with the text of errnum. */
RC createDirectoryFailed(const char *path, int errnum)
{
    // This strerror_r returns the text and may point at a constant string instead of filling the
    // buffer, so the returned pointer is printed and not the buffer.
    char text[256];
    TraceFatal(nullptr, kSource, __LINE__, "Error creating directory '%s': '%s'", path,
               strerror_r(errnum, text, sizeof text));
    return TRACE_RC(RC_CREATE_DIRECTORY);
}

/* Creates every missing folder along path; 0, or the errno that stopped it. */
int createDirectories(const std::string &path)
{
    // at marks the end of the prefix made so far. Each round skips a run of slashes and then one
    // name, so "/a//b" gives "/a" and then "/a//b". An empty path makes nothing and returns 0.
    size_t at = 0;
    while (at < path.size()) {
        while (at < path.size() && path[at] == '/')
            at++;
        while (at < path.size() && path[at] != '/')
            at++;
        const std::string prefix = path.substr(0, at);
        // mkdir is tried before looking, so a folder that another process makes at the same moment
        // does no harm: mkdir fails, and the check below finds a folder and goes on.
        if (mkdir(prefix.c_str(), 0700) == 0)
            continue;
        // stat overwrites errno, so mkdir's reason is saved first. It is the one reported when
        // nothing can be found at the prefix.
        const int made = errno;
        struct stat status;
        if (stat(prefix.c_str(), &status) != 0)
            return made;
        if (!S_ISDIR(status.st_mode))
            return ENOTDIR;
    }
    return 0;
}

/* Breaks a time stamp down in local time. */
RC convertTime(const struct statx_timestamp &stamp, DATETIME *date)
{
    const time_t seconds = time_t(stamp.tv_sec);
    struct tm local;
    // localtime_r gives null when the year does not fit its field.
    if (!localtime_r(&seconds, &local))
        return TRACE_RC(RC_INVALID_PARAMETER);
    date->Time = {local.tm_hour, local.tm_min, local.tm_sec};
    // tm_year counts from 1900, so 121 becomes 2021, while tm_mon is passed on counting from 0.
    date->Date = {local.tm_mday, local.tm_mon, local.tm_year + 1900};
    date->cSeconds = uint64_t(stamp.tv_sec);
    date->cNanoSeconds = stamp.tv_nsec;
    return 0;
}

/* True when the zero-separated name list holds name. */
bool listHolds(const std::vector<char> &names, const char *name)
{
    // Each step jumps over a name and its zero. With "user.a" and then "com.apple.ResourceFork",
    // at goes 0, 7, 30, and 30 is the size, so the loop ends. The last name must end in a zero
    // within the list.
    for (size_t at = 0; at < names.size(); at += strlen(&names[at]) + 1)
        if (strcmp(&names[at], name) == 0)
            return true;
    return false;
}

/* Hands out a new string from UTF-8 text when out is not null. */
RC createOutput(HSTRING *out, std::string_view text)
{
    if (!out)
        return 0;
    // The string is built in a local and handed over only when complete, so *out keeps its old
    // value on failure.
    HSTRING made = nullptr;
    RC rc = StringCreate(&made, nullptr);
    if (rc == 0)
        rc = StringSetUtf8StringWithLength(made, text.data(), text.size());
    if (rc != 0) {
        if (made && StringDestroy(made) != 0)
            TRACE_DESTROY_FAILED(made, "StringDestroy");
        return TRACE_RC(rc);
    }
    *out = made;
    return 0;
}

/* The end of path without its trailing "/" (at least one character of a path of slashes). */
size_t trimmedEnd(std::string_view path)
{
    size_t end = path.size();
    // Stopping at 1 keeps the root: "a/b//" ends at 3, "///" at 1, and an empty path at 0.
    while (end > 1 && path[end - 1] == '/')
        end--;
    return end;
}

/* POSIX dirname. */
std::string_view directoryOf(std::string_view path)
{
    // An empty path must leave here, because the search below starts at trimmedEnd - 1, which
    // would wrap around for an end of 0.
    if (path.empty())
        return ".";
    size_t slash = path.rfind('/', trimmedEnd(path) - 1);
    if (slash == std::string_view::npos)
        return ".";
    // Drops the whole run of slashes before the last name: "a//b" finds the slash at 2, steps back
    // to 1 and gives "a". For "//b" it reaches 0, which stands for the root.
    while (slash > 0 && path[slash - 1] == '/')
        slash--;
    return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

/* Where the POSIX basename of path starts and ends inside it. */
std::pair<size_t, size_t> baseRange(std::string_view path)
{
    const size_t end = trimmedEnd(path);
    // With an end of 1 the path is one character or only slashes, so the range starts at 0 and "/"
    // is its own base name. "a/b/" has end 3 and a slash at 1, giving the range 2 to 3, "b".
    const size_t slash = end > 1 ? path.rfind('/', end - 1) : std::string_view::npos;
    return {slash == std::string_view::npos ? 0 : slash + 1, end};
}

/* POSIX basename. */
std::string_view baseNameOf(std::string_view path)
{
    if (path.empty())
        return ".";
    auto [start, end] = baseRange(path);
    return path.substr(start, end - start);
}

/* Hands a user or group record's name and id out, each where its output is not null. */
RC handOutOwner(const char *name, unsigned id, HSTRING *nameOut, int *idOut)
{
    // The name goes first, so when its string cannot be made the id is left unwritten as well.
    RC rc = createOutput(nameOut, name);
    if (rc != 0)
        return TRACE_RC(rc);
    if (idOut)
        *idOut = int(id);
    return 0;
}

/* Calls the callback with the absolute path of every entry of the open folder. */
RC iterateEntries(DIR *dir, const std::string &folder, FNITERATEDIRECTORY callback,
                  void *context)
{
    // The root already ends in a slash; adding another would give "//etc" instead of "/etc".
    const std::string prefix = folder == "/" ? folder : folder + '/';
    bool stop = false;
    while (!stop) {
        // readdir returns null both at the end and on an error and leaves errno alone at the end,
        // so only a zero set beforehand tells the two apart.
        errno = 0;
        const struct dirent *entry = readdir(dir);
        if (!entry)
            return errno == 0 ? 0 : systemFailure(__LINE__, "readdir", RC_FILE_READ);
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        HSTRING path = nullptr;
        RC rc = createOutput(&path, prefix + entry->d_name);
        if (rc != 0)
            return TRACE_RC(rc);
        // The callback's code is looked at before stop, so a callback that sets *stop and also
        // fails still ends the iteration with its failure.
        rc = callback(context, path, &stop);
        if (StringDestroy(path) != 0)
            TRACE_DESTROY_FAILED(path, "StringDestroy");
        if (rc != 0)
            return TRACE_RC(rc);
    }
    return 0;
}

} // namespace

int GetExtensionSepChar(void)
{
    return '.';
}

const char *GetExtensionSepString(void)
{
    return ".";
}

int GetFileSepChar(void)
{
    return '/';
}

const char *GetFileSepString(void)
{
    return "/";
}

int GetPathSepChar(void)
{
    return ':';
}

const char *GetPathSepString(void)
{
    return ":";
}

RC FileCopy(HSTRING destination, HSTRING source)
{
    // Equal paths return here without anything being opened.
    if (StringCompare(destination, source) == 0)
        return 0;
    const char *to = nullptr, *from = nullptr;
    RC rc = utf8Of(destination, &to);
    if (rc == 0)
        rc = utf8Of(source, &from);
    if (rc != 0)
        return TRACE_RC(rc);
    Descriptor in(open(from, O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        return copyFailed(__LINE__, "open");
    // This must come before the open below: O_TRUNC would empty the source when both paths lead to
    // the same file.
    if (isSameFile(to, in.fd))
        return 0;
    Descriptor out(open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.fd < 0 || !copyData(in.fd, out.fd))
        return copyFailed(__LINE__, "copy");
    // The descriptor is taken out of its holder so that close's result can be checked, since some
    // file systems report a failed write only there. Setting -1 stops the destructor from closing
    // the number again.
    const int fd = out.fd;
    out.fd = -1;
    if (close(fd) != 0)
        return copyFailed(__LINE__, "close");
    return 0;
}

namespace {

/* The mode of a new file: 0666 less the process's umask. */
mode_t newFileMode()
{
    // The umask is read from /proc because umask() can only tell it by changing it, which for a
    // moment would affect files made by other threads. Without a readable value 022 applies,
    // giving 0666 & ~022 = 0644.
    mode_t mask = 022;
    if (FILE *self = fopen("/proc/self/status", "re")) {
        char line[128];
        while (fgets(line, sizeof line, self))
            if (sscanf(line, "Umask: %o", &mask) == 1)
                break;
        fclose(self);
    }
    return 0666 & ~mask;
}

/* The file a save writes: path, or the file a symbolic link there names. RC_FILE_OPEN when
** the link leads nowhere. */
RC resolveSaveTarget(const char *path, std::string *target)
{
    struct stat status;
    // lstat looks at the link itself. A path with nothing there, or with anything but a link, is
    // used as given.
    if (lstat(path, &status) != 0 || !S_ISLNK(status.st_mode)) {
        *target = path;
        return 0;
    }
    // The rename at the end of a save would replace a link rather than the file it names, so the
    // whole chain is resolved first. realpath allocates the result, which is freed after the copy.
    char *resolved = realpath(path, nullptr);
    if (!resolved) {
        TraceErrno(nullptr, kSource, __LINE__, "realpath", nullptr);
        return TRACE_RC(RC_FILE_OPEN);
    }
    *target = resolved;
    free(resolved);
    return 0;
}

/* Gives the open temporary file the old file's extended attributes (its ACL among them); an
** attribute that cannot be set is traced and skipped. */
void copyAttributes(const char *path, int fd)
{
    // A call without a buffer only asks for the size of the list. Nothing is copied when there are
    // no attributes or the file system has none.
    ssize_t size = llistxattr(path, nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(size_t(size) + 1);
    size = llistxattr(path, names.data(), size_t(size));
    if (size <= 0)
        return;
    names.resize(size_t(size));
    std::vector<char> value;
    for (size_t at = 0; at < names.size(); at += strlen(&names[at]) + 1) {
        const char *name = &names[at];
        const ssize_t length = lgetxattr(path, name, nullptr, 0);
        if (length < 0)
            continue;
        // The extra byte keeps the buffer non-empty for an attribute whose value has length 0.
        value.resize(size_t(length) + 1);
        const ssize_t got = lgetxattr(path, name, value.data(), size_t(length));
        if (got < 0 || fsetxattr(fd, name, value.data(), size_t(got), 0) != 0)
            TraceErrno(nullptr, kSource, __LINE__, "fsetxattr", nullptr);
    }
}

/* Gives the temporary file the old file's owner and group (where permitted: else traced),
** mode and attributes, or a new file's mode when there is none. */
void copyMetadata(const char *path, const struct stat *old, int fd)
{
    // mkostemp makes its file with mode 0600, so a new file needs its usual mode set explicitly.
    if (!old) {
        if (fchmod(fd, newFileMode()) != 0)
            TraceErrno(nullptr, kSource, __LINE__, "fchmod", nullptr);
        return;
    }
    struct stat made;
    // The owner is changed only where it differs. If setting both ids is refused, the group is
    // tried alone, with uid_t(-1) meaning "leave the owner", because a process may give its file
    // to a group it belongs to without special rights.
    if (fstat(fd, &made) == 0 && (made.st_uid != old->st_uid || made.st_gid != old->st_gid) &&
        fchown(fd, old->st_uid, old->st_gid) != 0) {
        TraceErrno(nullptr, kSource, __LINE__, "fchown", nullptr);
        if (made.st_gid != old->st_gid && fchown(fd, uid_t(-1), old->st_gid) != 0)
            TraceErrno(nullptr, kSource, __LINE__, "fchown", nullptr);
    }
    // The mode follows fchown, which can clear the set-user-ID and set-group-ID bits. The mask
    // 07777 keeps those, the sticky bit and the permissions, and drops the file type.
    if (fchmod(fd, old->st_mode & 07777) != 0)
        TraceErrno(nullptr, kSource, __LINE__, "fchmod", nullptr);
    // The attributes come last: a change of owner drops file capabilities, and a later fchmod
    // would alter the mask of a copied ACL.
    copyAttributes(path, fd);
}

/* The temporary file's writes: straight to the descriptor (range copies from a file go there
** by the kernel's copy), and after every kWritebackBlock
** bytes the kernel starts writing the dirty pages to disk, so the final fsync waits for the
** last block instead of the whole file. */
struct WritebackFile {
    int fd;
    size_t unflushed = 0;
};

// 8 << 20 is 8388608 bytes.
const size_t kWritebackBlock = 8 << 20;

// Serves as the stdio stream's write function: it writes the whole piece and counts it. With
// pieces of 3 MiB the count goes 3, 6, 9, and at 9 it passes the 8 MiB limit, writeback starts and
// the count returns to 0.
ssize_t writeAndStartWriteback(void *cookie, const char *data, size_t size)
{
    auto *file = static_cast<WritebackFile *>(cookie);
    if (!writeAll(file->fd, reinterpret_cast<const uint8_t *>(data), size))
        return -1;
    file->unflushed += size;
    if (file->unflushed >= kWritebackBlock) {
        sync_file_range(file->fd, 0, 0, SYNC_FILE_RANGE_WRITE); /* a hint: failure changes nothing */
        file->unflushed = 0;
    }
    return ssize_t(size);
}

// Serves as the stdio stream's seek function. It moves the real descriptor and puts the resulting
// position in *offset, as fopencookie requires, so the stream and the descriptor agree on the
// position.
int seekDescriptor(void *cookie, off64_t *offset, int whence)
{
    const off_t at = lseek(static_cast<WritebackFile *>(cookie)->fd, *offset, whence);
    if (at < 0)
        return -1;
    *offset = at;
    return 0;
}

/* Hands write a stream over the open temporary file, then flushes the file to disk. */
RC writeTemporary(int fd, FNWRITESTREAM write, void *context)
{
    // The cookie lives on this stack frame, so the FILE that points to it must be closed before
    // returning.
    WritebackFile cookie{fd};
    // With no close function in the table, fclose leaves fd open, which the fsync below and then
    // copyMetadata and close in the caller depend on. The null read function fits a stream that is
    // only written.
    FILE *file = fopencookie(&cookie, "wb", {nullptr, writeAndStartWriteback, seekDescriptor, nullptr});
    if (!file)
        return TRACE_RC(RC_FILE_OPEN);
    GIO *stream = nullptr;
    RC rc = GioCreateFile(&stream);
    if (!rc)
        rc = GioAttachToFileDescriptor(stream, file, fd);
    if (!rc)
        rc = write(context, stream);
    // The stream goes before the FILE it is attached to.
    if (stream && GioDestroy(stream) != 0)
        TRACE_DESTROY_FAILED(stream, "GioDestroy");
    // fclose pushes the last buffered bytes through the write function, so it has to run before
    // fsync. It runs after a failed write too, to release the FILE, but then the earlier code is
    // the one returned.
    const bool flushed = fclose(file) == 0;
    if (rc)
        return TRACE_RC(rc);
    if (!flushed || fsync(fd) != 0) {
        TraceErrno(nullptr, kSource, __LINE__, "fsync", nullptr);
        return TRACE_RC(RC_FILE_FLUSH);
    }
    return 0;
}

} // namespace

RC FileSaveThroughTemporary(const char *path, FNWRITESTREAM write, void *context)
{
    if (!path || !*path || !write)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::string target;
    RC rc = resolveSaveTarget(path, &target);
    if (rc)
        return TRACE_RC(rc);
    struct stat old;
    // The status is taken before anything is written and kept for copyMetadata, which gives the
    // new file the old one's owner and mode.
    const bool exists = stat(target.c_str(), &old) == 0;
    // The rename would put a plain file in place of a device, pipe or socket, so these are refused
    // before a temporary file is made.
    if (exists && !S_ISREG(old.st_mode)) {
        TraceFatal(nullptr, kSource, __LINE__, "'%s' is not a regular file", target.c_str());
        return TRACE_RC(RC_FILE_OPEN);
    }
    // The temporary file goes into the target's own folder because rename works only within one
    // file system. "docs/a.txt" gives the pattern "docs/.a.txt.XXXXXX", and a bare "a.txt" gives
    // "./.a.txt.XXXXXX".
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary = folder + (slash == std::string::npos ? "/." : ".") + name + ".XXXXXX";
    // mkostemp writes the chosen name over the X's in the string, so from here on temporary holds
    // the real path.
    const int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        TraceErrno(nullptr, kSource, __LINE__, "mkostemp", nullptr);
        return TRACE_RC(RC_FILE_OPEN);
    }
    rc = writeTemporary(descriptor, write, context);
    // The metadata follows the content because writing to a file can clear its set-ID bits and
    // capabilities. A failure in here is traced and does not stop the save.
    if (!rc)
        copyMetadata(target.c_str(), exists ? &old : nullptr, descriptor);
    // The descriptor is closed on every path from here, but a failing close sets the code only
    // when nothing failed earlier.
    if (close(descriptor) != 0 && !rc)
        rc = TRACE_RC(RC_FILE_CLOSE);
    // rename swaps the name in one step: someone opening the target gets either the old file or
    // the complete new one.
    if (!rc && rename(temporary.c_str(), target.c_str()) != 0) {
        TraceErrno(nullptr, kSource, __LINE__, "rename", nullptr);
        rc = TRACE_RC(RC_MOVE_FILE);
    }
    if (rc) {
        unlink(temporary.c_str());
        return TRACE_RC(rc);
    }
    return 0;
}

const char *FileTypeName(unsigned type)
{
    // The mask lets callers pass a whole mode as well as bare type bits; a regular file and a 0
    // both end up as "file".
    switch (type & S_IFMT) {
    case S_IFIFO:
        return "named pipe";
    case S_IFSOCK:
        return "socket";
    case S_IFCHR:
        return "character device";
    case S_IFBLK:
        return "block device";
    case S_IFDIR:
        return "folder";
    case S_IFLNK:
        return "symbolic link";
    }
    return "file";
}

namespace {

/* Traces that path is a file of another kind and fails with EINVAL. */
int notARegularFile(int line, const char *path, mode_t type)
{
    TraceFatal(nullptr, kSource, line, "'%s' is a %s, not a file", path, FileTypeName(type));
    // errno is set after the trace, which could otherwise change it.
    errno = EINVAL;
    return -1;
}

} // namespace

int FileOpenRegular(const char *path, int flags, unsigned *type)
{
    if (type)
        *type = 0;
    struct stat status;
    // This first look keeps devices and pipes from being opened at all, since merely opening some
    // of them has effects. Nothing at the path is acceptable only with O_CREAT.
    if (stat(path, &status) == 0) {
        if (type)
            *type = status.st_mode & S_IFMT;
        if (!S_ISREG(status.st_mode))
            return notARegularFile(__LINE__, path, status.st_mode & S_IFMT);
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
        return -1;
    }
    // O_NONBLOCK matters if a pipe has taken the path since the check: a plain open for reading
    // would wait for a writer.
    const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    if (fstat(fd, &status) != 0) {
        // close may change errno, so the reason fstat failed is kept across it.
        const int failure = errno;
        close(fd);
        errno = failure;
        return -1;
    }
    if (type)
        *type = status.st_mode & S_IFMT;
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        return notARegularFile(__LINE__, path, status.st_mode & S_IFMT);
    }
    // The flag was needed only for the open. It is cleared even if the caller had passed it in
    // flags.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

RC FileDelete(HSTRING path)
{
    const char *text = nullptr;
    RC rc = utf8Of(path, &text);
    if (rc != 0)
        return TRACE_RC(rc);
    // unlink removes a name: a symbolic link goes and its target stays, and a process that has the
    // file open can go on using it. It does not remove folders.
    unlink(text);
    return 0;
}

RC FileCreateDirectory(HSTRING path, int recursive)
{
    const char *text = nullptr;
    RC rc = utf8Of(path, &text);
    if (rc != 0)
        return TRACE_RC(rc);
    int errnum = 0;
    if (!recursive)
        errnum = mkdir(text, 0700) == 0 ? 0 : errno;
    else
        errnum = createDirectories(text);
    return errnum == 0 ? 0 : createDirectoryFailed(text, errnum);
}

RC FileQueryExists(HSTRING path, bool *exists)
{
    const char *text = nullptr;
    RC rc = utf8Of(path, &text);
    if (rc != 0)
        return TRACE_RC(rc);
    struct stat status;
    *exists = stat(text, &status) == 0;
    return 0;
}

RC FileQueryDate(HSTRING path, DATETIME *creation, DATETIME *modification, DATETIME *access)
{
    const char *text = nullptr;
    RC rc = utf8Of(path, &text);
    if (rc != 0)
        return TRACE_RC(rc);
    struct statx status;
    if (statx(AT_FDCWD, text, 0, STATX_BTIME | STATX_BASIC_STATS, &status) != 0)
        return 0;
    // All three dates are converted into locals first, so the outputs are either all written or
    // all left alone.
    DATETIME dates[3];
    // The kernel reports in stx_mask what it really filled in; not every file system records a
    // birth time.
    const bool hasBirth = (status.stx_mask & STATX_BTIME) != 0;
    rc = convertTime(hasBirth ? status.stx_btime : status.stx_ctime, &dates[0]);
    if (rc == 0)
        rc = convertTime(status.stx_mtime, &dates[1]);
    if (rc == 0)
        rc = convertTime(status.stx_atime, &dates[2]);
    if (rc != 0)
        return TRACE_RC(rc);
    *creation = dates[0];
    *modification = dates[1];
    *access = dates[2];
    return 0;
}

RC FileQueryHasResourceFork(HSTRING path, bool *has)
{
    const char *text = nullptr;
    RC rc = utf8Of(path, &text);
    if (rc != 0)
        return TRACE_RC(rc);
    bool found = false;
    ssize_t size = llistxattr(text, nullptr, 0);
    // The shortest list that holds a name has 2 bytes, one character and its zero; an error gives
    // -1 and ends up here as well.
    if (size >= 2) {
        std::vector<char> names;
        try {
            names.resize(size_t(size) + 1);
        } catch (const std::bad_alloc &) {
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        size = llistxattr(text, names.data(), size_t(size));
        if (size >= 2) {
            names.resize(size_t(size));
            found = listHolds(names, kResourceForkAttribute);
        }
    }
    if (has)
        *has = found;
    return 0;
}

RC FileQueryPermissions(HSTRING path, FILE_PERMISSIONS *permissions)
{
    const char *text = nullptr;
    RC rc = utf8Of(path, &text);
    if (rc != 0)
        return TRACE_RC(rc);
    struct stat status;
    if (stat(text, &status) != 0)
        return systemFailure(__LINE__, "stat", RC_STAT);
    // The initialiser goes by position and must follow the field order of FILE_PERMISSIONS: owner,
    // others, group. A mode of 0640 sets bOwnerRead, bOwnerWrite and bGroupRead.
    const mode_t m = status.st_mode;
    *permissions = FILE_PERMISSIONS{
        (m & S_IRUSR) != 0, (m & S_IWUSR) != 0, (m & S_IXUSR) != 0,
        (m & S_IROTH) != 0, (m & S_IWOTH) != 0, (m & S_IXOTH) != 0,
        (m & S_IRGRP) != 0, (m & S_IWGRP) != 0, (m & S_IXGRP) != 0,
    };
    return 0;
}

RC FileQueryOwner(HSTRING path, HSTRING *userName, int *userId, HSTRING *groupName,
                  int *groupId)
{
    const char *text = nullptr;
    RC rc = utf8Of(path, &text);
    if (rc != 0)
        return TRACE_RC(rc);
    struct stat status;
    if (stat(text, &status) != 0)
        return 0;
    std::vector<char> scratch(16384);
    struct passwd user, *userFound = nullptr;
    // A result of 0 with a null pointer means the id has no record, as with a deleted user, so
    // both are tested.
    if (getpwuid_r(status.st_uid, &user, scratch.data(), scratch.size(), &userFound) == 0 &&
        userFound) {
        // user.pw_name points into scratch, which the group lookup below reuses, so the name must
        // be copied out before that call.
        rc = handOutOwner(user.pw_name, user.pw_uid, userName, userId);
        if (rc != 0)
            return TRACE_RC(rc);
    }
    struct group group, *groupFound = nullptr;
    if (getgrgid_r(status.st_gid, &group, scratch.data(), scratch.size(), &groupFound) == 0 &&
        groupFound) {
        rc = handOutOwner(group.gr_name, group.gr_gid, groupName, groupId);
        if (rc != 0)
            return TRACE_RC(rc);
    }
    return 0;
}

RC FileNameSplit(HSTRING *directory, HSTRING *baseName, HSTRING path)
{
    const char *text = nullptr;
    RC rc = utf8Of(path, &text);
    if (rc != 0)
        return TRACE_RC(rc);
    // The directory string is held back until the base name exists too; if that fails it is
    // destroyed here and neither output is written.
    HSTRING made = nullptr;
    rc = createOutput(directory ? &made : nullptr, directoryOf(text));
    if (rc == 0)
        rc = createOutput(baseName, baseNameOf(text));
    if (rc != 0) {
        if (made && StringDestroy(made) != 0)
            TRACE_DESTROY_FAILED(made, "StringDestroy");
        return TRACE_RC(rc);
    }
    if (directory)
        *directory = made;
    return 0;
}

RC FileNameSetExtension(HSTRING path, HSTRING extension)
{
    const char *text = nullptr;
    RC rc = utf8Of(path, &text);
    if (rc != 0)
        return TRACE_RC(rc);
    std::string result(text);
    // Searching only the base name keeps a dot in a folder's name out of it: in "v1.2/notes" the
    // range starts at 5, no dot is found and nothing is cut.
    auto [start, end] = baseRange(result);
    const size_t dot = result.substr(start, end - start).rfind('.');
    // dot counts from the start of the base name, so start is added. For "a/b.txt" start is 2 and
    // dot is 1, cutting at 3 to "a/b"; the extension "md" or ".md" then gives "a/b.md".
    if (dot != std::string::npos)
        result.resize(start + dot);
    if (extension) {
        const char *added = nullptr;
        rc = utf8Of(extension, &added);
        if (rc != 0)
            return TRACE_RC(rc);
        result.append(added[0] == '.' ? "" : ".").append(added);
    } else if (dot == std::string::npos) {
        return 0;
    }
    rc = StringSetUtf8StringWithLength(path, result.data(), result.size());
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC FileNameAppendPathComponent(HSTRING path, HSTRING component)
{
    UCCHAR last = 0;
    RC rc = StringQueryLastChar(path, &last);
    if (rc == 0 && last != '/')
        rc = StringAppendCodepageString(path, ENCODING_ISO_8859_1, "/", 1);
    if (rc == 0)
        rc = StringAppendString(path, component);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC FileIterateDirectory(HSTRING folder, FNITERATEDIRECTORY callback, void *context)
{
    const char *text = nullptr;
    RC rc = utf8Of(folder, &text);
    if (rc != 0)
        return TRACE_RC(rc);
    // Resolving the folder first is what makes the paths given to the callback absolute, even for
    // a relative folder; links in the folder's own path are replaced by what they name.
    char *absolute = realpath(text, nullptr);
    if (!absolute)
        return systemFailure(__LINE__, "realpath", RC_FILE_OPEN);
    const std::string resolved(absolute);
    free(absolute);
    DIR *dir = opendir(resolved.c_str());
    if (!dir)
        return systemFailure(__LINE__, "opendir", RC_FILE_OPEN);
    rc = iterateEntries(dir, resolved, callback, context);
    closedir(dir);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

int CompareDateTime(const DATETIME *a, const DATETIME *b)
{
    // The fields are compared, not subtracted: a difference of unsigned 64-bit values cannot be
    // negative and may not fit an int. 10 s 5 ns against 10 s 7 ns falls through to the
    // nanoseconds and gives -1.
    if (a->cSeconds != b->cSeconds)
        return a->cSeconds < b->cSeconds ? -1 : 1;
    if (a->cNanoSeconds != b->cNanoSeconds)
        return a->cNanoSeconds < b->cNanoSeconds ? -1 : 1;
    return 0;
}

int CompareDateTimeCallback(const void *a, const void *b)
{
    // The collection must pass pointers to the DATETIME values themselves, not to pointers to
    // them.
    return CompareDateTime(static_cast<const DATETIME *>(a), static_cast<const DATETIME *>(b));
}

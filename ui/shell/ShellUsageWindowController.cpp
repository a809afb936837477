/*
 * Lists the PATH folders that exist and puts a symbolic link to the launcher into the selected
 * one. createLink() sets m_linkPath, then either calls createLinkWithAuthorization() at once or
 * asks first, in which case alertDidEnd() resumes with that same path. The work is tried with the
 * process's own rights; the steps still undone then go to runPrivileged, or out as a command line
 * when that is unset. Signals report the outcome.
 */
#include "shell/ShellUsageWindowController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "trace.h"

namespace {

const char kSource[] = "ui/shell/ShellUsageWindowController";
const char kLinkName[] = "quilvar";

// The attribute lets the compiler check the values, from argument 3 on, against the format in
// argument 2.
void systemLog(int line, const char *format, ...) __attribute__((format(printf, 2, 3)));
void systemLog(int line, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    TraceMessage(nullptr, kSource, line, TRACE_LEVEL_INFO, format, arguments);
    va_end(arguments);
}

// Call it straight after the failing call: a later library call may overwrite errno.
QString errnoText()
{
    return QString::fromLocal8Bit(strerror(errno));
}

// The word as a shell reads it back: quoted unless it is made of plain characters.
QString shellQuoted(const QString &word)
{
    // The pattern needs at least one character, so an empty word is quoted as '' instead of
    // vanishing from the command line.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/_.,:+=@-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    // Nothing can be escaped inside single quotes, so each quote closes the quoting, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QStringList removeCommand(const QString &link)
{
    // The -- ends the options, so a path starting with a dash is still read as a path.
    return {QStringLiteral("/bin/rm"), QStringLiteral("--"), link};
}

QStringList linkCommand(const QString &target, const QString &link)
{
    // With -T an existing directory at the link path is not entered to put the link inside it.
    // Without -f, ln fails when an entry is still there.
    return {QStringLiteral("/bin/ln"), QStringLiteral("-s"), QStringLiteral("-T"),
            QStringLiteral("--"), target, link};
}

QString commandLine(const QStringList &argv)
{
    QStringList words;
    for (const QString &word : argv)
        words << shellQuoted(word);
    return words.join(QLatin1Char(' '));
}

bool entryExists(const QString &path)
{
    struct stat status;
    // lstat does not follow links, so a dangling link also counts as an entry; symlink() would
    // fail on it.
    return lstat(QFile::encodeName(path).constData(), &status) == 0;
}

} // namespace

LinkOperations LinkOperations::system(const QString &pkexec)
{
    LinkOperations operations;
    operations.makeSymlink = [](const QString &target, const QString &link) {
        return symlink(QFile::encodeName(target).constData(),
                       QFile::encodeName(link).constData()) == 0
                   ? QString()
                   : errnoText();
    };
    operations.removeEntry = [](const QString &path) {
        return unlink(QFile::encodeName(path).constData()) == 0 ? QString() : errnoText();
    };
    // Left unset otherwise, which createLinkWithAuthorization() takes as the sign to hand out the
    // command.
    if (QFileInfo(pkexec).isExecutable())
        operations.runPrivileged = [pkexec](const QStringList &argv) {
            QProcess process;
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(pkexec, argv);
            // Waits without a time limit, as the user may be slow to authenticate; the calling
            // thread is blocked meanwhile.
            if (!process.waitForStarted() || !process.waitForFinished(-1))
                return process.errorString();
            if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
                return QString();
            const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
            // The last trimmed() drops the space before %2 when there was no output.
            return QCoreApplication::translate("ShellUsage", "pkexec ended with code %1. %2")
                .arg(process.exitCode())
                .arg(output)
                .trimmed();
        };
    return operations;
}

ShellUsageWindowController::ShellUsageWindowController(QString launcherPath,
                                                       LinkOperations operations, QObject *parent)
    : QObject(parent), m_launcherPath(std::move(launcherPath)), m_operations(std::move(operations))
{
}

QStringList ShellUsageWindowController::foldersOfSearchPath(const QString &searchPath)
{
    QStringList folders;
    // Duplicates stay. With /nope missing, "/usr/bin::/nope:/bin" gives /usr/bin and /bin.
    for (const QString &part : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QFileInfo(part).isDir())
            folders << part;
    return folders;
}

QString ShellUsageWindowController::defaultLauncherPath()
{
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(kLinkName);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath() resolves links but is empty for a missing file; the plain path then
    // stands in.
    return canonical.isEmpty() ? path : canonical;
}

QString ShellUsageWindowController::bashPaths()
{
    QProcess bash;
    bash.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("echo $PATH")});
    bash.waitForFinished(-1);
    const QString output = QString::fromUtf8(bash.readAllStandardOutput());
    systemLog(__LINE__, "grep returned:\n%s", output.toUtf8().constData());
    return output;
}

void ShellUsageWindowController::fillPathList()
{
    // Replaces the whole list, so a folder added through the chooser is gone after a refill.
    m_folders = foldersOfSearchPath(qEnvironmentVariable("PATH"));
    m_selectedPathIndex = 0;
    emit pathItemsChanged();
}

void ShellUsageWindowController::setSelectedPathIndex(qint64 index)
{
    // With three folders, index 3 runs the chooser; its folder goes to the front and index 0
    // selects it. An unset or cancelled chooser adds nothing and also ends at 0.
    if (index == m_folders.size()) {
        const QString chosen = m_chooseFolder ? m_chooseFolder() : QString();
        if (!chosen.isEmpty())
            m_folders.prepend(chosen);
        index = 0;
    }
    if (index < 0 || index > m_folders.size())
        index = 0;
    m_selectedPathIndex = index;
    emit pathItemsChanged();
}

void ShellUsageWindowController::createLink()
{
    // Also catches an empty list, where the index is 0 and so is the size.
    if (m_selectedPathIndex >= m_folders.size()) {
        emit failed(tr("Choose a folder for the link."));
        return;
    }
    m_linkPath = QDir(m_folders.at(m_selectedPathIndex)).filePath(kLinkName);
    if (!entryExists(m_linkPath)) {
        createLinkWithAuthorization(false);
        return;
    }
    emit overwriteQuestion(tr("'%1' already exists!").arg(m_linkPath),
                           tr("Overwrite '%1'?").arg(m_linkPath));
}

void ShellUsageWindowController::alertDidEnd(bool overwrite)
{
    if (overwrite)
        createLinkWithAuthorization(true);
}

// Other users may swap the entry between the privileged remove and link: no privilege there.
QString ShellUsageWindowController::folderRefusal(const QString &folder) const
{
    struct stat status;
    if (stat(QFile::encodeName(folder).constData(), &status) != 0)
        return errnoText();
    if (status.st_mode & S_IWOTH)
        return tr("'%1' is writable by every user; no link is made there with privileges.")
            .arg(folder);
    return QString();
}

void ShellUsageWindowController::createLinkWithAuthorization(bool removeFirst)
{
    const QByteArray link = m_linkPath.toUtf8();
    // removeEntry and makeSymlink are called unchecked, so both must be set; only runPrivileged
    // may be empty.
    QString error = removeFirst ? m_operations.removeEntry(m_linkPath) : QString();
    const bool removed = removeFirst && error.isNull();
    if (error.isNull())
        error = m_operations.makeSymlink(m_launcherPath, m_linkPath);
    if (error.isNull()) {
        systemLog(__LINE__, "Link created: '%s'", link.constData());
        emit linkCreated();
        return;
    }
    QList<QStringList> privileged;
    // If the direct remove worked but the link failed, only ln is left to run; a second rm would
    // fail on the missing entry.
    if (removeFirst && !removed)
        privileged << removeCommand(m_linkPath);
    privileged << linkCommand(m_launcherPath, m_linkPath);
    if (!m_operations.runPrivileged) {
        QStringList lines;
        for (const QStringList &argv : privileged)
            lines << commandLine(argv);
        // The && keeps ln from running after a failed rm.
        emit commandForRoot(lines.join(QStringLiteral(" && ")));
        return;
    }
    const QString refusal = folderRefusal(QFileInfo(m_linkPath).path());
    if (!refusal.isNull()) {
        emit failed(refusal);
        return;
    }
    // Stops at the first error, so ln is not tried while the old entry is still there.
    for (const QStringList &argv : privileged) {
        const QString privilegedError = m_operations.runPrivileged(argv);
        if (privilegedError.isNull())
            continue;
        const bool removing = argv.first() == QLatin1String("/bin/rm");
        systemLog(__LINE__, removing ? "Remove failed! Error - %s %s" : "Link failed! Error - %s %s",
                  privilegedError.toUtf8().constData(), link.constData());
        emit failed(privilegedError);
        return;
    }
    systemLog(__LINE__, "Link created: '%s'", link.constData());
    emit linkCreated();
}

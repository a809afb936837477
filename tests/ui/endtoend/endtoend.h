// Helpers of the end-to-end suites.
#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <chrono>

#include "waituntil.h"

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

// The first visible window whose title matches pattern, or empty. The sanitizer build may take
// long to show it on a loaded machine, and xdotool fails when a window goes away while it
// searches (a question closing, a handed-off start quitting), so a failed search is asked again.
inline QString visibleWindow(const QString &pattern,
                             std::chrono::milliseconds timeout = std::chrono::seconds(120))
{
    QString found;
    (void)waitUntil(
        [&] {
            found = xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                             QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern},
                            int(timeout.count()))
                        .section(u'\n', 0, 0);
            return !found.isEmpty();
        },
        timeout);
    return found;
}

// The visible window titled exactly title (a document's file name), or empty.
inline QString windowNamed(const QString &title)
{
    return visibleWindow(QStringLiteral("^%1$").arg(QRegularExpression::escape(title)));
}

// Gives window the keyboard focus; true once the X server says it has it.
inline bool focus(const QString &window)
{
    return waitUntil(
        [&] {
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
            return xdotool({QStringLiteral("getwindowfocus")}) == window;
        },
        std::chrono::seconds(60));
}

// How many windows of the program are on the screen (its menus included).
inline int windowsShown(const QProcess &program)
{
    return int(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                        QStringLiteral("--pid"), QString::number(program.processId())})
                   .split(u'\n', Qt::SkipEmptyParts)
                   .size());
}

// Waits until the program shows at least count windows.
inline bool showsWindows(const QProcess &program, int count)
{
    return waitUntil([&] { return windowsShown(program) >= count; }, std::chrono::seconds(60));
}

// Waits until the file at path holds what done says is all of it (a save writes a temporary
// file and renames it into place, so what is there is complete).
template <typename Complete>
bool fileWritten(const QString &path, Complete done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    return waitUntil(
        [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) && done(file.readAll());
        },
        timeout);
}

// A fresh private folder for a test user's home, with a short name: its files are the only
// ones a file dialog there lists.
inline QString privateFolderTemplate()
{
    return QDir::tempPath() + QStringLiteral("/qv-XXXXXX");
}

// The whole screen, as name.png in the screenshot folder. The pictures are for people and
// check nothing: a moment's pause first lets the program paint what it just showed.
inline void screenshot(const QString &name)
{
    QTest::qWait(200);
    const QString folder = QStringLiteral(QUILVAR_SCREENSHOT_FOLDER);
    QDir().mkpath(folder);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(folder + u'/' + name +
                                                                     QStringLiteral(".png")));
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

// A fresh HOME and TMPDIR for the program, and the program started in them.
struct Home {
    QTemporaryDir folder{privateFolderTemplate()};
    QString tmp = folder.filePath(QStringLiteral("tmp"));
    QProcessEnvironment environment = freshEnvironment(folder.path(), tmp);
    Home() { QDir().mkpath(tmp); }
    // Writes bytes into the file name (relative to HOME, its folders made); its path.
    QString file(const QString &name, const QByteArray &bytes = "bytes\n")
    {
        const QString path = folder.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // Started in HOME, where its file dialogs open.
    void start(QProcess &program, const QStringList &arguments)
    {
        program.setProcessEnvironment(environment);
        if (program.workingDirectory().isEmpty())
            program.setWorkingDirectory(folder.path());
        program.start(QStringLiteral(QUILVAR_PROGRAM), arguments);
        ASSERT_TRUE(program.waitForStarted());
    }
    static QString iniName() { return QStringLiteral(".config/quilvar-pro/quilvar-pro.ini"); }
    QString ini() const { return folder.filePath(iniName()); }
    // The running instance's socket: in TMPDIR when it is private, else in its sub-folder.
    QString socketPath() const
    {
        const QString name = QStringLiteral("quilvar-pro-%1.socket").arg(getuid());
        const QString direct = tmp + u'/' + name;
        return QFileInfo::exists(direct)
                   ? direct
                   : tmp + QStringLiteral("/quilvar-pro-%1/").arg(getuid()) + name;
    }
};

// Ctrl+Q in window ends the program with exit 0 and no sanitizer report.
inline void quit(QProcess &program, const QString &window)
{
    EXPECT_TRUE(focus(window)) << "the window never had the keyboard";
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+q")});
    if (!program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished();
        FAIL() << "Ctrl+Q did not end the program";
    }
    const std::string errors = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
}

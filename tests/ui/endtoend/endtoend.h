// Helpers of the end-to-end suites.
#pragma once
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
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

// Activates and focuses window, then presses key there.
inline void press(const QString &window, const QString &key)
{
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    EXPECT_TRUE(focus(window)) << "the window never had the keyboard";
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
}

inline QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Presses the named keys one after another in whatever has the keyboard.
inline void keys(std::initializer_list<const char *> names)
{
    for (const char *name : names)
        xdotool({QStringLiteral("key"), QString::fromLatin1(name)});
}

// The results of the file window exported through Grammar > Export Results as XML… (from
// the keyboard) into path, read back; empty when no export dialog came. path lies in the
// folder the program started in, where its dialogs open.
inline QString exportedResults(const QProcess &program, const QString &window,
                               const QString &path)
{
    // The item is enabled once the parse has shown its results: until then Return leaves the
    // menu open and no dialog comes, and the menu is closed and chosen again.
    QString save;
    for (QDeadlineTimer parsed(std::chrono::minutes(3)); save.isEmpty() && !parsed.hasExpired();) {
        const int shown = windowsShown(program);
        press(window, QStringLiteral("alt"));
        keys({"Right", "Right", "Right", "Return", "Down", "Down", "Down"});
        // The menu is a window of its own; the count stays put when a question went meanwhile,
        // so the dialog below decides.
        (void)showsWindows(program, shown + 1);
        screenshot(QStringLiteral("endtoend-export-menu"));
        keys({"Return"});
        save = visibleWindow(QStringLiteral("^Export results to XML file$"), std::chrono::seconds(10));
        if (save.isEmpty())
            keys({"Escape", "Escape"});
    }
    EXPECT_FALSE(save.isEmpty()) << "no export dialog";
    if (save.isEmpty())
        return QString();
    // A name in the dialog's folder, a short private one: its completer has little to list
    // and offers nothing that would take the Return.
    press(save, QStringLiteral("ctrl+a"));
    xdotool({QStringLiteral("type"), QFileInfo(path).fileName()});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_TRUE(fileWritten(path, [](const QByteArray &bytes) {
        return bytes.trimmed().endsWith("</results>");
    })) << "the export was not written";
    return QString::fromUtf8(contents(path));
}

// The window that window is transient for (a question's owner), as xprop reads it; empty for
// none.
inline QString ownerOf(const QString &window)
{
    const QString id = toolOutput(QStringLiteral("xprop"),
                                  {QStringLiteral("-id"), window, QStringLiteral("WM_TRANSIENT_FOR")})
                           .section(u'#', 1)
                           .trimmed();
    return id.isEmpty() ? QString() : QString::number(id.toULongLong(nullptr, 0));
}

// The visible window titled title that is transient for owner, once one is; empty after a
// minute without one, and *owners then names the owners of the windows of that title.
inline QString questionOver(const QString &title, const QString &owner, QStringList *owners = nullptr)
{
    QString found;
    QStringList seen;
    (void)waitUntil(
        [&] {
            seen.clear();
            const QString list =
                xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                         QStringLiteral("^%1$").arg(QRegularExpression::escape(title))});
            for (const QString &window : list.split(u'\n', Qt::SkipEmptyParts)) {
                seen << ownerOf(window);
                if (seen.last() == owner)
                    found = window;
            }
            return !found.isEmpty();
        },
        std::chrono::seconds(60));
    if (owners)
        *owners = seen;
    return found;
}

// A window manager of the test's own on the X server, ended with the test.
class WindowManager {
public:
    explicit WindowManager(const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    }
    ~WindowManager()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // Empty once it manages the screen, else why it does not.
    QString failure()
    {
        if (!m_process.waitForStarted(30000))
            return QStringLiteral("openbox could not be started: ") + m_process.errorString();
        const bool managing =
            waitUntil([&] { return m_process.state() != QProcess::Running || isManaging(); },
                      std::chrono::seconds(60));
        if (m_process.state() != QProcess::Running)
            return QStringLiteral("openbox ended: ") +
                   QString::fromLocal8Bit(m_process.readAllStandardError());
        return managing ? QString() : QStringLiteral("openbox did not take the screen in a minute");
    }

private:
    // The root window names a live window of openbox's (the name is left behind by a manager
    // that ended).
    static bool isManaging()
    {
        const QString check =
            toolOutput(QStringLiteral("xprop"),
                       {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        const QString id = check.section(u'#', 1).trimmed();
        return !id.isEmpty() &&
               toolOutput(QStringLiteral("xprop"),
                          {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_NAME")})
                   .contains(QStringLiteral("Openbox"));
    }

    QProcess m_process;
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

// The active window as xdotool names it, or empty.
inline QString activeWindow()
{
    return xdotool({QStringLiteral("getactivewindow")});
}

// The visible windows whose name (WM_NAME: a document window's file name, without the
// program's name that its title bar adds) matches pattern, asked once.
inline QStringList visibleWindows(const QString &pattern)
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), pattern})
        .split(u'\n', Qt::SkipEmptyParts);
}

// The active window's title, or empty.
inline QString activeWindowName()
{
    const QString window = activeWindow();
    return window.isEmpty() ? QString() : xdotool({QStringLiteral("getwindowname"), window});
}

inline void press(const QString &keys)
{
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

// Opens the Python console from window by the keys (Scripts > Script Editor, then Script >
// Python Console); the console's window, or empty when none showed within timeout.
inline QString openPythonConsole(const QString &window,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(120))
{
    press(window, QStringLiteral("alt+s"));
    xdotool({QStringLiteral("key"), QStringLiteral("e")}); // Scripts > Script Editor
    const QString editor = windowNamed(QStringLiteral("Script Editor"));
    if (editor.isEmpty())
        return QString();
    press(editor, QStringLiteral("alt+t"));
    xdotool({QStringLiteral("key"), QStringLiteral("p")}); // Script > Python Console
    return visibleWindow(QStringLiteral("^Python Console$"), timeout);
}

// Types line into the console's input field, which has the focus, and runs it.
inline void typeConsoleLine(const QString &console, const QString &line)
{
    for (const char *step : {"windowactivate", "windowfocus"})
        xdotool({QString::fromLatin1(step), QStringLiteral("--sync"), console});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), line});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
}

// The program in a fresh HOME under a window manager of the test's own, killed at the end if
// the test left it running.
class ManagedRun {
public:
    ManagedRun() : m_manager(home.environment) {}
    ~ManagedRun()
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }

    // Empty once the program runs with arguments under the window manager, else why not.
    QString start(const QStringList &arguments)
    {
        if (const QString failure = m_manager.failure(); !failure.isEmpty())
            return failure;
        home.start(program, arguments);
        return QString();
    }

    // Waits until the active window is one whose name matches pattern (and not the window
    // other); false when the program ended or the time ran out.
    bool waitForActive(const QString &pattern, const QString &other = QString())
    {
        return waitUntil(
                   [&] {
                       if (program.state() != QProcess::Running)
                           return true;
                       const QString active = activeWindow();
                       return active != other && visibleWindows(pattern).contains(active);
                   },
                   std::chrono::seconds(120)) &&
               program.state() == QProcess::Running;
    }

    // What the program wrote on stderr so far.
    QString errors()
    {
        m_errors += QString::fromLocal8Bit(program.readAllStandardError());
        return m_errors;
    }

    // Whether the program runs, the active window, and what the program wrote on stderr.
    std::string describe()
    {
        return QStringLiteral("running: %1; active: \"%2\"; %3")
            .arg(program.state() == QProcess::Running ? QStringLiteral("yes")
                                                      : QStringLiteral("no"),
                 activeWindowName(), errors())
            .toStdString();
    }

    Home home;
    QProcess program;

private:
    WindowManager m_manager;
    QString m_errors;
};

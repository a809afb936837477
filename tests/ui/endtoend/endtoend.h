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

// The whole screen, as name.png in the screenshot folder.
inline void screenshot(const QString &name)
{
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
    QTemporaryDir folder;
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
    void start(QProcess &program, const QStringList &arguments)
    {
        program.setProcessEnvironment(environment);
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

// Brings window to the front and presses key there (xdotool's names: "alt+s", "Return").
inline void press(const QString &window, const QString &key)
{
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    QTest::qWait(200);
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
}

// Ctrl+Q in window ends the program with exit 0 and no sanitizer report.
inline void quit(QProcess &program, const QString &window)
{
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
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

// A fresh user's first starts: quiet (nothing on standard output or standard error, no error in
// the trace); File > Online Grammars lists the shipped catalogue and installs from it; and a PNG
// made by Python opened from the command line is offered the shipped PNG grammar ("Download
// grammar?"), which OK copies into the Grammars folder and, once applied, parses: the results
// exported from the Grammar menu hold the width and height Python wrote.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "endtoend.h"

namespace
{

// A fresh HOME with a runtime folder of its own, as a desktop session gives one.
struct FreshUser {
    QTemporaryDir home;
    QString tmp = home.filePath(QStringLiteral("tmp"));
    QProcessEnvironment environment = freshEnvironment(home.path(), tmp);
    FreshUser()
    {
        const QString runtime = home.filePath(QStringLiteral("runtime"));
        QDir().mkpath(tmp);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // The sanitizer build's own summary of the suppressions it used is not the program's.
        environment.insert(QStringLiteral("LSAN_OPTIONS"),
                           environment.value(QStringLiteral("LSAN_OPTIONS")) +
                               QStringLiteral(":print_suppressions=0"));
    }
    // The trace's lines at the levels FATAL and ERROR.
    QStringList traceErrors() const
    {
        QFile trace(tmp + QStringLiteral("/Quilvar.trc"));
        if (!trace.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(trace.readAll())
            .split(u'\n')
            .filter(QRegularExpression(QStringLiteral("^ *\\S+ +\\d+ (FATAL|ERROR) ")));
    }
};

// Quits with Ctrl+Q in window; what the program wrote to standard output and standard error.
QString quitAndCollect(QProcess &program, const QString &window)
{
    press(window, QStringLiteral("ctrl+q"));
    EXPECT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0);
    return QString::fromUtf8(program.readAllStandardOutput() + program.readAllStandardError());
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(EndToEndCatalogue, FreshStartIsQuietAndListsTheShippedCatalogue)
{
    FreshUser user;
    QProcess program;
    program.setProcessEnvironment(user.environment);
    program.start(QStringLiteral(QUILVAR_PROGRAM), QStringList());
    ASSERT_TRUE(program.waitForStarted());
    const QString window = windowNamed(QStringLiteral("Welcome to Quilvar Pro"));
    ASSERT_FALSE(window.isEmpty()) << program.readAllStandardError().toStdString();
    QTest::qWait(1000);
    // File > Online Grammars (the item above Quit) lists the shipped catalogue; its one item,
    // PNG, installs the grammar.
    press(window, QStringLiteral("alt"));
    for (const char *key : {"Return", "Up", "Up", "Right"})
        xdotool({QStringLiteral("key"), QString::fromLatin1(key)});
    QTest::qWait(300);
    screenshot(QStringLiteral("endtoend-online-grammars"));
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    const QString installed =
        user.home.filePath(QStringLiteral(".local/share/quilvar-pro/Grammars/png.grammar"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(installed); }, 10000))
        << "PNG not installed";
    EXPECT_EQ(quitAndCollect(program, window).toStdString(), "");
    EXPECT_EQ(user.traceErrors().join(u'\n').toStdString(), "");
}

TEST(EndToEndCatalogue, FreshUserOpeningAPngInstallsTheShippedGrammar)
{
    FreshUser user;
    const QString png = user.home.filePath(QStringLiteral("python.png"));
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3.11"),
                 {QStringLiteral("-I"), QStringLiteral("-c"), QStringLiteral(R"(
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + bytes(4 * 123) for _ in range(45))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 123, 45, 8, 6, 0, 0, 0))
    + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
)"),
                  png});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0);

    QProcess program;
    program.setProcessEnvironment(user.environment);
    program.start(QStringLiteral(QUILVAR_PROGRAM), {png});
    ASSERT_TRUE(program.waitForStarted());
    const QString document = windowNamed(QStringLiteral("python.png"));
    ASSERT_FALSE(document.isEmpty()) << program.readAllStandardError().toStdString();
    const QString download = windowNamed(QStringLiteral("Download grammar?"));
    ASSERT_FALSE(download.isEmpty()) << "no question";
    screenshot(QStringLiteral("endtoend-download-grammar"));
    press(download, QStringLiteral("Return"));

    const QString installed =
        user.home.filePath(QStringLiteral(".local/share/quilvar-pro/Grammars/png.grammar"));
    const QString apply = windowNamed(QStringLiteral("Apply installed grammar?"));
    ASSERT_FALSE(apply.isEmpty()) << "no question after the install";
    EXPECT_EQ(contents(installed),
              contents(QDir::cleanPath(QStringLiteral(
                  QUILVAR_PROGRAM "/../../share/quilvar-pro/Catalogue/png.grammar"))));
    press(apply, QStringLiteral("Return"));
    QTest::qWait(1500);
    screenshot(QStringLiteral("endtoend-png-parsed"));

    // Grammar > Export Results as XML…, from the keyboard, into a file read back here.
    press(document, QStringLiteral("alt"));
    for (const char *key : {"Right", "Right", "Right", "Return", "Down", "Down", "Down"})
        xdotool({QStringLiteral("key"), QString::fromLatin1(key)});
    QTest::qWait(300);
    screenshot(QStringLiteral("endtoend-png-export-menu"));
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    const QString save = windowNamed(QStringLiteral("Export results to XML file"));
    ASSERT_FALSE(save.isEmpty()) << "no export dialog";
    const QString exported = user.home.filePath(QStringLiteral("results.xml"));
    press(save, QStringLiteral("ctrl+a"));
    xdotool({QStringLiteral("type"), exported});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    QTest::qWait(1000);
    const QString xml = QString::fromUtf8(contents(exported));
    EXPECT_TRUE(
        xml.contains(QStringLiteral("<number name=\"Width\" iteration=\"0\" value=\"123\"/>")))
        << xml.toStdString();
    EXPECT_TRUE(
        xml.contains(QStringLiteral("<number name=\"Height\" iteration=\"0\" value=\"45\"/>")))
        << xml.toStdString();
    EXPECT_EQ(quitAndCollect(program, document).toStdString(), "");
    EXPECT_EQ(user.traceErrors().join(u'\n').toStdString(), "");
}

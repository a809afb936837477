// A fresh user's first starts: quiet (nothing on standard output or standard error, no error in
// the trace); File > Online Grammars lists the shipped catalogue and installs from it; and a PNG
// made by Python opened from the command line is offered the shipped PNG grammar ("Download
// grammar?"), which OK copies into the Grammars folder and, once applied, parses: the results
// exported from the Grammar menu hold the width and height Python wrote.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <initializer_list>

#include "endtoend.h"

namespace
{

// A fresh HOME with a runtime folder of its own, as a desktop session gives one.
struct FreshUser {
    QTemporaryDir home{privateFolderTemplate()};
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
    // Starts the program in HOME, where its file dialogs open.
    void start(QProcess &program, const QStringList &arguments)
    {
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(home.path());
        program.start(QStringLiteral(QUILVAR_PROGRAM), arguments);
        ASSERT_TRUE(program.waitForStarted());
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

} // namespace

TEST(EndToEndCatalogue, FreshStartIsQuietAndListsTheShippedCatalogue)
{
    FreshUser user;
    QProcess program;
    user.start(program, {});
    const QString window = windowNamed(QStringLiteral("Welcome to Quilvar Pro"));
    ASSERT_FALSE(window.isEmpty()) << program.readAllStandardError().toStdString();
    // File > Online Grammars (the item above Quit) lists the shipped catalogue; its one item,
    // PNG, installs the grammar.
    const int shown = windowsShown(program);
    press(window, QStringLiteral("alt"));
    keys({"Return", "Up", "Up", "Right"});
    ASSERT_TRUE(showsWindows(program, shown + 2)) << "the File menu and its Online Grammars";
    screenshot(QStringLiteral("endtoend-online-grammars"));
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    const QString installed =
        user.home.filePath(QStringLiteral(".local/share/quilvar-pro/Grammars/png.grammar"));
    EXPECT_TRUE(fileWritten(installed, [](const QByteArray &bytes) { return bytes.contains("</gfmt>"); }))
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
    user.start(program, {png});
    const QString document = windowNamed(QStringLiteral("python.png"));
    ASSERT_FALSE(document.isEmpty()) << program.readAllStandardError().toStdString();
    const QString install = windowNamed(QStringLiteral("Install grammar?"));
    ASSERT_FALSE(install.isEmpty()) << "no question";
    screenshot(QStringLiteral("endtoend-install-grammar"));
    press(install, QStringLiteral("Return"));

    const QString installed =
        user.home.filePath(QStringLiteral(".local/share/quilvar-pro/Grammars/png.grammar"));
    const QString apply = windowNamed(QStringLiteral("Apply installed grammar?"));
    ASSERT_FALSE(apply.isEmpty()) << "no question after the install";
    EXPECT_EQ(contents(installed),
              contents(QDir::cleanPath(QStringLiteral(
                  QUILVAR_PROGRAM "/../../share/quilvar-pro/Catalogue/png.grammar"))));
    press(apply, QStringLiteral("Return"));

    const QString xml =
        exportedResults(program, document, user.home.filePath(QStringLiteral("exported.xml")));
    EXPECT_TRUE(
        xml.contains(QStringLiteral("<number name=\"Width\" iteration=\"0\" value=\"123\"/>")))
        << xml.toStdString();
    EXPECT_TRUE(
        xml.contains(QStringLiteral("<number name=\"Height\" iteration=\"0\" value=\"45\"/>")))
        << xml.toStdString();
    EXPECT_EQ(quitAndCollect(program, document).toStdString(), "");
    EXPECT_EQ(user.traceErrors().join(u'\n').toStdString(), "");
}

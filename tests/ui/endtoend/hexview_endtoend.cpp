// The built program on a 4 GiB sparse file: it opens at once, Ctrl+End shows the last line,
// and only a little of the file is read.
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

namespace {

// A field of /proc/<pid>/<file> ("read_bytes", "VmRSS"), as a number (kB for VmRSS).
qint64 procField(qint64 pid, const char *file, const char *field)
{
    QFile proc(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!proc.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(proc.readAll());
    const QRegularExpression line(QStringLiteral("^%1:\\s*(\\d+)").arg(QLatin1String(field)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

bool run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

} // namespace

TEST(EndToEndHexView, SparseFileOpensAndCtrlEndShowsItsLastLine)
{
    QTemporaryDir home(privateFolderTemplate());
    const QString big = home.filePath(QStringLiteral("big.bin"));
    const qint64 size = qint64(4) << 30;
    ASSERT_TRUE(run(QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + big,
                                           QStringLiteral("bs=1"), QStringLiteral("count=0"),
                                           QStringLiteral("seek=%1").arg(size - 4)}));
    ASSERT_TRUE(run(QStringLiteral("dd"), {QStringLiteral("of=") + big, QStringLiteral("bs=1"),
                                           QStringLiteral("seek=%1").arg(size - 4),
                                           QStringLiteral("conv=notrunc")},
                    "END!"));
    ASSERT_EQ(QFile(big).size(), size);

    QProcess program;
    program.setProcessEnvironment(freshEnvironment(home.path()));
    program.start(QStringLiteral(QUILVAR_PROGRAM), {big});
    ASSERT_TRUE(program.waitForStarted());
    const QString window = windowNamed(QStringLiteral("big.bin"));
    ASSERT_FALSE(window.isEmpty()) << program.readAllStandardError().toStdString();
    xdotool({QStringLiteral("windowsize"), window, QStringLiteral("900"), QStringLiteral("500")});
    ASSERT_TRUE(focus(window)) << "the window never had the keyboard";
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+End")});
    // A fixed pause: what follows checks that showing the end did NOT read the file.
    QTest::qWait(800);
    screenshot(QStringLiteral("endtoend-sparse-ctrl-end"));

    const qint64 readBytes = procField(program.processId(), "io", "read_bytes");
    const qint64 rssKiB = procField(program.processId(), "status", "VmRSS");
    EXPECT_GE(readBytes, 0);
    EXPECT_LT(readBytes, qint64(20) << 20);
    EXPECT_GT(rssKiB, 0);
    // The sanitizer build with Python, Tcl and Qt loaded takes about 200 MiB by itself; a
    // program that read the 4 GiB file would be far above this.
    EXPECT_LT(rssKiB, 256 * 1024);
    RecordProperty("read_bytes", QString::number(readBytes).toStdString());
    RecordProperty("VmRSS_kB", QString::number(rssKiB).toStdString());
    std::cout << "read_bytes " << readBytes << " VmRSS " << rssKiB << " kB" << std::endl;

    quit(program, window);
}

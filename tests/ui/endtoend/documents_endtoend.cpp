// The built program with files: one window per file, a second start hands its files to the
// running instance, the quit stores the open files, and a code-page table is installed.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "endtoend.h"
#include "waituntil.h"

namespace {

// How many processes run the program (read from /proc: no pgrep on a bare system).
int runningCopies()
{
    // The exe links in /proc name the real file, so symbolic links and ".." are resolved here
    // before the two paths are compared as text.
    const QString program = QFileInfo(QStringLiteral(QUILVAR_PROGRAM)).canonicalFilePath();
    int count = 0;
    // Entries that are not processes, or whose link cannot be read, give an empty target and are
    // not counted. Copies started from another HOME do count, so the tests that use this need no
    // other copy running.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(entry));
        if (exe == program)
            count++;
    }
    return count;
}

} // namespace

TEST(EndToEndDocuments, FilesOpenHandOffAndQuitStoresThem)
{
    Home home;
    const QString a = home.file(QStringLiteral("a.bin"));
    const QString b = home.file(QStringLiteral("b.bin"));
    const QString c = home.file(QStringLiteral("c.bin"));
    QProcess program;
    home.start(program, {a, b});
    const QString windowA = windowNamed(QStringLiteral("a.bin"));
    ASSERT_FALSE(windowA.isEmpty()) << program.readAllStandardError().toStdString();
    ASSERT_FALSE(windowNamed(QStringLiteral("b.bin")).isEmpty());
    screenshot(QStringLiteral("endtoend-two-documents"));

    // A second start hands c.bin over (a relative name, from the files' folder) and ends.
    QProcess second;
    // Set before the start, because Home::start chooses a folder only when none is set. The
    // relative name c.bin is resolved from here.
    second.setWorkingDirectory(home.folder.path());
    home.start(second, {QStringLiteral("c.bin")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_FALSE(windowNamed(QStringLiteral("c.bin")).isEmpty());
    // Counted after the second start has ended, so the one copy left is the first, which now also
    // shows c.bin.
    EXPECT_EQ(runningCopies(), 1);

    // The quit has to come before the settings are read, since the list checked below is the one
    // the ended program leaves behind.
    quit(program, windowA);
    QSettings ini(home.ini(), QSettings::IniFormat);
    const QStringList stored = ini.value(QStringLiteral("recentlyOpenedFiles")).toStringList();
    // The list keeps the order of opening, and c.bin is stored as a full file URL although it was
    // handed over by a relative name.
    EXPECT_EQ(stored, (QStringList{QUrl::fromLocalFile(a).toString(),
                                   QUrl::fromLocalFile(b).toString(),
                                   QUrl::fromLocalFile(c).toString()}));
}

TEST(EndToEndDocuments, TwoSimultaneousFirstStartsMakeOneInstance)
{
    Home home;
    const QString a = home.file(QStringLiteral("first.bin"));
    const QString b = home.file(QStringLiteral("second.bin"));
    QProcess one, two;
    // Neither start waits for the other's window, so either process may become the instance that
    // stays.
    home.start(one, {a});
    home.start(two, {b});
    const QString window = windowNamed(QStringLiteral("first.bin"));
    ASSERT_FALSE(window.isEmpty());
    ASSERT_FALSE(windowNamed(QStringLiteral("second.bin")).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return runningCopies() == 1; })) << runningCopies();
    // The count from /proc can fall to 1 before QProcess has noticed the exit, so its own state is
    // awaited as well; the choice of the survivor below depends on it.
    ASSERT_TRUE(waitUntil([&] {
        return one.state() != QProcess::Running || two.state() != QProcess::Running;
    })) << "one of the two hands off and ends";
    QProcess &survivor = one.state() == QProcess::Running ? one : two;
    // Comparing the addresses tells which object survivor refers to, and the other one is the
    // start that ended. Its exit code is meaningful only now that it has finished.
    QProcess &handedOff = &survivor == &one ? two : one;
    EXPECT_EQ(handedOff.exitCode(), 0);
    // The window of first.bin belongs to the survivor in either case: if the second start won, the
    // file was handed to it.
    quit(survivor, window);
}

// A table made by makeconv from a two-line mapping lands in the user's code-page folder.
TEST(EndToEndDocuments, CodePageTableIsInstalledAndOpened)
{
    Home home;
    // The mapping pairs byte 0x41 with U+0041 and 0x42 with U+0042, both ways (the "|0"), with
    // 0x3F as the substitute for anything else.
    const QString ucm = home.file(QStringLiteral("quilvar-test.ucm"),
                                  "<code_set_name> \"quilvar-test\"\n<mb_cur_max> 1\n"
                                  "<mb_cur_min> 1\n<uconv_class> \"SBCS\"\n"
                                  "<subchar> \\x3F\nCHARMAP\n<U0041> \\x41 |0\n"
                                  "<U0042> \\x42 |0\nEND CHARMAP\n");
    QProcess makeconv;
    // In the folder by its bare name: makeconv overflows a buffer on a long path.
    makeconv.setWorkingDirectory(home.folder.path());
    makeconv.start(QStringLiteral("makeconv"), {QFileInfo(ucm).fileName()});
    ASSERT_TRUE(makeconv.waitForFinished(30000));
    ASSERT_EQ(makeconv.exitCode(), 0) << makeconv.readAllStandardError().toStdString();
    // makeconv names its output after the input and writes it to its working directory, hence the
    // same base name here.
    const QString table = home.folder.filePath(QStringLiteral("quilvar-test.cnv"));
    ASSERT_TRUE(QFileInfo::exists(table));
    QProcess program;
    home.start(program, {table});
    const QString window = windowNamed(QStringLiteral("quilvar-test.cnv"));
    ASSERT_FALSE(window.isEmpty()) << program.readAllStandardError().toStdString();
    // Searched once, without waiting, so the table must be in place by the time its window shows.
    // One match in a folder named icudt72l is enough, at whatever depth.
    bool installed = false;
    QDirIterator found(home.folder.filePath(QStringLiteral(".local/share/quilvar-pro/Encodings")),
                       {QStringLiteral("quilvar-test.cnv")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (found.hasNext())
        installed |= found.next().contains(QStringLiteral("/icudt72l/"));
    EXPECT_TRUE(installed);
    quit(program, window);
}

TEST(EndToEndDocuments, TypedBytesAreSavedInPlace)
{
    Home home;
    // Written before the start, so that the program finds the setting when it comes up.
    home.file(Home::iniName(), "[General]\ncreateBackupFiles=-1\n");
    const QString path = home.file(QStringLiteral("typed.bin"), "0123456789abcdef");
    // Permissions narrower than usual, so that the check after the save can tell whether they were
    // kept when the file was replaced.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QProcess program;
    home.start(program, {path});
    const QString window = windowNamed(QStringLiteral("typed.bin"));
    ASSERT_FALSE(window.isEmpty()) << program.readAllStandardError().toStdString();
    // The typing below names no window and goes to whatever has the focus, so the test stops if
    // this window does not get it.
    ASSERT_TRUE(focus(window)) << "the window never had the keyboard";
    // Overwrite mode at byte 0: two bytes by their digits, then Backspace on the third.
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"),
             QStringLiteral("4142")});
    xdotool({QStringLiteral("key"), QStringLiteral("BackSpace")});
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+s")});
    // The digits 41 and 42 overwrite "0" and "1" with "A" and "B", and Backspace then removes the
    // "2", so 16 bytes become 15.
    const QByteArray typed = "AB3456789abcdef";
    QByteArray saved;
    // Each look at the file keeps what it read, so a timeout reports the last contents seen.
    EXPECT_TRUE(fileWritten(path, [&](const QByteArray &bytes) {
        saved = bytes;
        return bytes == typed;
    })) << "the saved file holds " << saved.toStdString();
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file-type bits: a regular file's 0100600 becomes 0600, read and write for
    // the owner alone.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    screenshot(QStringLiteral("endtoend-typed-document"));
    quit(program, window);
}

// Grammar suggestion in the built program under a window manager, each run in a fresh HOME:
// files are offered the grammar of their content (an ELF program and shared library without
// a grammar's extension, a PNG named .ico, a ZIP named .jar; file(1) says what they are); a
// file opened before the online catalogue (served over HTTPS on loopback) arrived is asked
// once it has, and a grammar downloaded for one file is offered to that file first and parses
// it there; a grammar installed from File > Online Grammars is offered to the open file it
// fits.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <dlfcn.h>
#include <gnu/libc-version.h>

#include "endtoend.h"
#include "waituntil.h"

using namespace std::chrono_literals;

namespace {

// Runs program with arguments to its end; true when it exited with 0.
bool runs(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    const bool ended = tool.waitForFinished(60000);
    if (!ended)
        tool.kill();
    tool.waitForFinished();
    EXPECT_TRUE(ended && tool.exitCode() == 0)
        << program.toStdString() << ": " << tool.readAllStandardError().toStdString();
    return ended && tool.exitCode() == 0;
}

// Runs a Python script with the path as its argument.
bool python(const char *script, const QString &path, const QStringList &more = {})
{
    return runs(QStringLiteral("/usr/bin/python3.11"),
                QStringList{QStringLiteral("-I"), QStringLiteral("-c"), QString::fromLatin1(script), path} + more);
}

// A loopback HTTPS server of the download suites' fixture, in a folder of the test's own.
class LoopbackServer {
public:
    explicit LoopbackServer(const QString &folder) : m_folder(folder)
    {
        m_started = runs(QStringLiteral(QUILVAR_LOOPBACK_FIXTURE), {QStringLiteral("start"), folder});
    }
    ~LoopbackServer() { runs(QStringLiteral(QUILVAR_LOOPBACK_FIXTURE), {QStringLiteral("stop"), m_folder}); }
    bool started() const { return m_started && port() > 0; }
    int port() const { return contents(m_folder + QStringLiteral("/port")).trimmed().toInt(); }
    QString address(const QString &path) const
    {
        return QStringLiteral("https://127.0.0.1:%1/%2").arg(port()).arg(path);
    }
    QString certificate() const { return m_folder + QStringLiteral("/server.pem"); }
    // Writes bytes as path under the served folder.
    void serve(const QString &path, const QByteArray &bytes) const
    {
        const QString file = m_folder + QStringLiteral("/root/") + path;
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file + QStringLiteral(".new"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        ASSERT_TRUE(QFile::rename(file + QStringLiteral(".new"), file));
    }
    bool requested(const QString &path) const
    {
        return QString::fromUtf8(contents(m_folder + QStringLiteral("/requests.log")))
            .contains(QStringLiteral("GET /") + path + u' ');
    }

private:
    QString m_folder;
    bool m_started = false;
};

// A GIF whose logical screen is width by height.
const char kGif[] = R"(
import struct, sys
width, height = int(sys.argv[2]), int(sys.argv[3])
image = b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00"
open(sys.argv[1], "wb").write(b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0)
    + b"\0\0\0\xff\xff\xff" + image + b"\x3b")
)";

const char kPng[] = R"(
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 6, 0, 0, 0))
    + chunk(b"IDAT", zlib.compress(b"\0" + bytes(8) + b"\0" + bytes(8))) + chunk(b"IEND", b""))
)";

const char kZip[] = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    archive.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")
)";

QString grammarFolder(const Home &home)
{
    return home.folder.filePath(QStringLiteral(".local/share/quilvar-pro/Grammars"));
}

QStringList installedGrammars(const Home &home)
{
    return QDir(grammarFolder(home)).entryList({QStringLiteral("*.grammar")}, QDir::Files);
}

// The long names of the shipped catalogue's formats, in its order.
QStringList catalogueNames()
{
    const QString xml = QString::fromUtf8(contents(QStringLiteral(QUILVAR_CATALOGUE "/formats.xml")));
    QStringList names;
    for (const QRegularExpressionMatch &match :
         QRegularExpression(QStringLiteral("<name long=\"([^\"]*)\"")).globalMatch(xml))
        names << match.captured(1);
    return names;
}

// The path of the C library, a shared library of the system.
QString systemLibrary()
{
    Dl_info info{};
    return dladdr(reinterpret_cast<void *>(&gnu_get_libc_version), &info) && info.dli_fname
               ? QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath()
               : QString();
}

// Where window lies on the screen (without the frame), from xdotool.
QRect geometryOf(const QString &window)
{
    QRect rect;
    for (const QString &line :
         xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
             .split(u'\n')) {
        const QString key = line.section(u'=', 0, 0);
        const int value = line.section(u'=', 1).toInt();
        if (key == QLatin1String("X"))
            rect.moveLeft(value);
        else if (key == QLatin1String("Y"))
            rect.moveTop(value);
        else if (key == QLatin1String("WIDTH"))
            rect.setWidth(value);
        else if (key == QLatin1String("HEIGHT"))
            rect.setHeight(value);
    }
    return rect;
}

// A question's window leaves room for its title as the window manager shows it, beside the
// frame's buttons.
void expectRoomForTitle(const QString &window, const QString &title)
{
    QFont bold = QGuiApplication::font();
    bold.setBold(true);
    const int needed =
        QFontMetrics(bold).horizontalAdvance(title + QStringLiteral(" — Quilvar Pro")) + 100;
    EXPECT_GE(geometryOf(window).width(), needed) << title.toStdString();
}

} // namespace

// On the screen the program opens on (1024x768 in the suites' runs): the shipped grammar's
// question reads as an install, each question is wide enough for its title, and the file
// window and the grammar's own window opened from it lie on the screen.
TEST(EndToEndSuggestion, QuestionsAndWindowsFitTheScreen)
{
    Home home;
    WindowManager manager(home.environment);
    ASSERT_TRUE(manager.failure().isEmpty()) << manager.failure().toStdString();
    const QString path = home.folder.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(python(kPng, path));
    QProcess program;
    home.start(program, {path});
    const QString window = windowNamed(QStringLiteral("picture.png"));
    ASSERT_FALSE(window.isEmpty()) << program.readAllStandardError().toStdString();
    const QString install = questionOver(QStringLiteral("Install grammar?"), window);
    ASSERT_FALSE(install.isEmpty()) << "the shipped grammar is not offered as an install";
    expectRoomForTitle(install, QStringLiteral("Install grammar?"));
    screenshot(QStringLiteral("endtoend-small-screen-install"));
    press(install, QStringLiteral("Return"));
    const QString apply = questionOver(QStringLiteral("Apply installed grammar?"), window);
    ASSERT_FALSE(apply.isEmpty());
    expectRoomForTitle(apply, QStringLiteral("Apply installed grammar?"));
    screenshot(QStringLiteral("endtoend-small-screen-apply"));
    press(apply, QStringLiteral("Return"));
    // The grammar's window, from File > Open Recent (the grammar opened for the parse).
    focus(window);
    keys({"alt+f", "r", "1"});
    const QString grammar = windowNamed(QStringLiteral("png.grammar"));
    ASSERT_FALSE(grammar.isEmpty()) << program.readAllStandardError().toStdString();
    QTest::qWait(300); // drawn before the picture is taken
    screenshot(QStringLiteral("endtoend-small-screen-grammar"));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (const QString &shown : {window, grammar})
        EXPECT_TRUE(screen.contains(geometryOf(shown)))
            << "window at " << geometryOf(shown).x() << "," << geometryOf(shown).y() << " "
            << geometryOf(shown).width() << "x" << geometryOf(shown).height() << " on "
            << screen.width() << "x" << screen.height();
    quit(program, window);
}

// Each file's questions lie on that file's window, the first file's and one handed over to
// the running program by the launcher alike.
TEST(EndToEndSuggestion, QuestionsLieOnTheirFilesWindow)
{
    Home home;
    WindowManager manager(home.environment);
    ASSERT_TRUE(manager.failure().isEmpty()) << manager.failure().toStdString();
    const QString first = home.folder.filePath(QStringLiteral("first.png")),
                  second = home.folder.filePath(QStringLiteral("second.png"));
    ASSERT_TRUE(python(kPng, first));
    ASSERT_TRUE(python(kPng, second));
    QProcess program;
    home.start(program, {first});
    const auto expectOn = [](const QString &question, const QString &window, const char *what) {
        ASSERT_FALSE(question.isEmpty()) << what;
        const QRect over = geometryOf(window), shown = geometryOf(question);
        EXPECT_TRUE(over.contains(shown))
            << what << " at " << shown.x() << "," << shown.y() << " " << shown.width() << "x"
            << shown.height() << ", its window at " << over.x() << "," << over.y() << " "
            << over.width() << "x" << over.height();
    };
    const QString firstWindow = windowNamed(QStringLiteral("first.png"));
    ASSERT_FALSE(firstWindow.isEmpty()) << program.readAllStandardError().toStdString();
    const QString install = questionOver(QStringLiteral("Install grammar?"), firstWindow);
    expectOn(install, firstWindow, "Install grammar?");
    screenshot(QStringLiteral("endtoend-question-on-first-window"));
    press(install, QStringLiteral("Return"));
    const QString apply = questionOver(QStringLiteral("Apply installed grammar?"), firstWindow);
    expectOn(apply, firstWindow, "Apply installed grammar?");
    press(apply, QStringLiteral("Escape"));

    QProcess launcher;
    launcher.setProcessEnvironment(home.environment);
    launcher.start(QStringLiteral(QUILVAR_LAUNCHER), {second});
    ASSERT_TRUE(launcher.waitForFinished(60000));
    EXPECT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
    const QString secondWindow = windowNamed(QStringLiteral("second.png"));
    ASSERT_FALSE(secondWindow.isEmpty()) << program.readAllStandardError().toStdString();
    const QString again = questionOver(QStringLiteral("Apply installed grammar?"), secondWindow);
    expectOn(again, secondWindow, "the handed-over file's question");
    screenshot(QStringLiteral("endtoend-question-on-second-window"));
    press(again, QStringLiteral("Escape"));
    quit(program, secondWindow);
}

TEST(EndToEndSuggestion, FilesAreOfferedTheGrammarOfTheirContent)
{
    const struct {
        const char *name;
        QString copyOf;      // a file of the system, or
        const char *script;  // the Python script that makes it
        const char *fileSays; // the start of file(1)'s description
        const char *grammar;  // what the offer installs
    } cases[] = {
        {"true", QStringLiteral("/bin/true"), nullptr, "ELF ", "elf.grammar"},
        {"", systemLibrary(), nullptr, "ELF ", "elf.grammar"},
        {"picture.ico", QString(), kPng, "PNG image data", "png.grammar"},
        {"archive.jar", QString(), kZip, "Zip archive data", "zip.grammar"},
    };
    WindowManager manager(QProcessEnvironment::systemEnvironment());
    const QString failure = manager.failure();
    ASSERT_TRUE(failure.isEmpty()) << "no window manager: " << failure.toStdString();
    for (const auto &c : cases) {
        const QString name = *c.name ? QString::fromLatin1(c.name) : QFileInfo(c.copyOf).fileName();
        SCOPED_TRACE(name.toStdString());
        Home home;
        const QString path = home.folder.filePath(name);
        if (c.script)
            ASSERT_TRUE(python(c.script, path));
        else
            ASSERT_TRUE(QFile::copy(c.copyOf, path)) << c.copyOf.toStdString();
        const QString fileSays = toolOutput(QStringLiteral("file"), {QStringLiteral("-b"), path});
        ASSERT_TRUE(fileSays.startsWith(QString::fromLatin1(c.fileSays))) << fileSays.toStdString();

        QProcess program;
        home.start(program, {path});
        const QString window = windowNamed(name);
        ASSERT_FALSE(window.isEmpty()) << program.readAllStandardError().toStdString();
        const QString question = questionOver(QStringLiteral("Install grammar?"), window);
        EXPECT_FALSE(question.isEmpty()) << "no grammar offered";
        if (!question.isEmpty()) {
            QTest::qWait(300); // drawn before the picture is taken
            screenshot(QStringLiteral("endtoend-content-offer-") + name);
            press(question, QStringLiteral("Return"));
            EXPECT_TRUE(waitUntil([&] { return !installedGrammars(home).isEmpty(); }, 60s));
            EXPECT_EQ(installedGrammars(home), QStringList(QString::fromLatin1(c.grammar)));
            const QString apply = questionOver(QStringLiteral("Apply installed grammar?"), window);
            EXPECT_FALSE(apply.isEmpty()) << "the installed grammar is not offered";
            if (!apply.isEmpty())
                press(apply, QStringLiteral("Escape"));
        }
        quit(program, window);
    }
}

TEST(EndToEndSuggestion, LateCatalogueAsksTheEarlierFileAndADownloadServesTheFileThatAsked)
{
    Home home;
    WindowManager manager(home.environment);
    const QString failure = manager.failure();
    ASSERT_TRUE(failure.isEmpty()) << "no window manager: " << failure.toStdString();
    LoopbackServer server(home.folder.filePath(QStringLiteral("loopback")));
    ASSERT_TRUE(server.started());
    server.serve(QStringLiteral("x/gif.grammar"),
                 contents(QStringLiteral(QUILVAR_CATALOGUE "/gif.grammar")));
    {
        QSettings ini(home.ini(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("GrammarCollectionXML"), server.address(QStringLiteral("hold/formats.xml")));
        ini.setValue(QStringLiteral("CertificateAuthoritiesFile"), server.certificate());
    }
    const QString first = home.folder.filePath(QStringLiteral("tiny.gif"));
    const QString second = home.folder.filePath(QStringLiteral("tiny2.gif"));
    ASSERT_TRUE(python(kGif, first, {QStringLiteral("37"), QStringLiteral("11")}));
    ASSERT_TRUE(python(kGif, second, {QStringLiteral("5"), QStringLiteral("3")}));

    // tiny.gif is open while the catalogue is held back, then the catalogue is served.
    QProcess program;
    home.start(program, {first});
    const QString firstWindow = windowNamed(QStringLiteral("tiny.gif"));
    ASSERT_FALSE(firstWindow.isEmpty()) << program.readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return server.requested(QStringLiteral("hold/formats.xml")); }, 60s));
    server.serve(QStringLiteral("formats.xml"),
                 QStringLiteral("<formats><format><name long=\"GIF\" short=\"GIF\"/>"
                                "<type uti=\"com.compuserve.gif\" extension=\"gif\"/>"
                                "<grammar url=\"%1\"/></format></formats>\n")
                     .arg(server.address(QStringLiteral("x/gif.grammar")))
                     .toUtf8());
    QStringList owners;
    const QString early = questionOver(QStringLiteral("Download grammar?"), firstWindow, &owners);
    ASSERT_FALSE(early.isEmpty()) << "tiny.gif is not asked once the catalogue arrived; questions over "
                                  << owners.join(u' ').toStdString();
    QTest::qWait(300); // drawn before the picture is taken
    screenshot(QStringLiteral("endtoend-late-catalogue-question"));
    press(early, QStringLiteral("Escape")); // No

    // The launcher hands tiny2.gif over; its question's OK downloads the grammar for it.
    QProcess launcher;
    launcher.setProcessEnvironment(home.environment);
    launcher.start(QStringLiteral(QUILVAR_LAUNCHER), {second});
    ASSERT_TRUE(launcher.waitForFinished(60000));
    EXPECT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
    const QString secondWindow = windowNamed(QStringLiteral("tiny2.gif"));
    ASSERT_FALSE(secondWindow.isEmpty());
    const QString download = questionOver(QStringLiteral("Download grammar?"), secondWindow, &owners);
    ASSERT_FALSE(download.isEmpty()) << "questions over " << owners.join(u' ').toStdString();
    press(download, QStringLiteral("Return"));
    const QString apply = questionOver(QStringLiteral("Apply installed grammar?"), secondWindow, &owners);
    ASSERT_FALSE(apply.isEmpty()) << "the grammar is not offered to tiny2.gif first; questions over "
                                  << owners.join(u' ').toStdString() << " (tiny.gif is "
                                  << firstWindow.toStdString() << ")";
    EXPECT_EQ(installedGrammars(home), QStringList(QStringLiteral("gif.grammar")));
    QTest::qWait(300); // drawn before the picture is taken
    screenshot(QStringLiteral("endtoend-download-applies-to-the-asker"));
    press(apply, QStringLiteral("Return"));

    // Then tiny.gif, which the grammar fits too, is asked; it says Cancel.
    const QString then = questionOver(QStringLiteral("Apply installed grammar?"), firstWindow, &owners);
    EXPECT_FALSE(then.isEmpty()) << "questions over " << owners.join(u' ').toStdString();
    if (!then.isEmpty())
        press(then, QStringLiteral("Escape"));

    const QString xml =
        exportedResults(program, secondWindow, home.folder.filePath(QStringLiteral("results.xml")));
    EXPECT_TRUE(xml.contains(QStringLiteral("name=\"ScreenWidth\" iteration=\"0\" value=\"5\"")))
        << xml.toStdString();
    quit(program, firstWindow);
}

TEST(EndToEndSuggestion, GrammarInstalledFromTheOnlineMenuIsOfferedToTheFileItFits)
{
    Home home;
    WindowManager manager(home.environment);
    const QString failure = manager.failure();
    ASSERT_TRUE(failure.isEmpty()) << "no window manager: " << failure.toStdString();
    const QString path = home.folder.filePath(QStringLiteral("true"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), path));
    QProcess program;
    home.start(program, {path});
    const QString window = windowNamed(QStringLiteral("true"));
    ASSERT_FALSE(window.isEmpty()) << program.readAllStandardError().toStdString();
    const QString offer = questionOver(QStringLiteral("Install grammar?"), window);
    ASSERT_FALSE(offer.isEmpty());
    press(offer, QStringLiteral("Escape")); // No
    ASSERT_TRUE(waitUntil([&] { return !visibleWindows(QStringLiteral(".")).contains(offer); }, 60s))
        << "the question stayed";

    // File > Online Grammars > ELF, from the keyboard: up from Quit past the file window's
    // Print…, Print Preview…, Page Setup… and Compare With… (Save Selection is disabled).
    const int elf = int(catalogueNames().indexOf(QStringLiteral("ELF")));
    ASSERT_GE(elf, 0);
    const int shown = windowsShown(program);
    press(window, QStringLiteral("alt"));
    keys({"Return"});
    ASSERT_TRUE(showsWindows(program, shown + 1)) << "the File menu did not open";
    keys({"Up", "Up", "Up", "Up", "Up", "Up"});
    screenshot(QStringLiteral("endtoend-file-menu-online"));
    keys({"Right"});
    ASSERT_TRUE(showsWindows(program, shown + 2)) << "Online Grammars did not open";
    for (int i = 0; i < elf; ++i)
        keys({"Down"});
    screenshot(QStringLiteral("endtoend-online-menu-elf"));
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});

    EXPECT_TRUE(waitUntil([&] { return !installedGrammars(home).isEmpty(); }, 60s));
    EXPECT_EQ(installedGrammars(home), QStringList(QStringLiteral("elf.grammar")));
    const QString apply = questionOver(QStringLiteral("Apply installed grammar?"), window);
    EXPECT_FALSE(apply.isEmpty()) << "the open ELF file is not offered the installed grammar";
    if (!apply.isEmpty()) {
        QTest::qWait(300); // drawn before the picture is taken
        screenshot(QStringLiteral("endtoend-online-menu-install-offered"));
        press(apply, QStringLiteral("Escape"));
    }
    quit(program, window);
}

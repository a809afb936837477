// The built program under a window manager: a PNG opened with the PNG grammar installed asks
// whether to apply it; after Apply the grammar's window is open behind the file's window,
// which is the active window and stacked above it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include "endtoend.h"
#include "waituntil.h"

using namespace std::chrono_literals;

namespace {

// The managed windows as xdotool names them, bottom to top.
QStringList stackingOrder()
{
    // xprop prints one line such as "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x1e00007,
    // 0x2000003"; the part after "#" is the id list. Without the property there is no "#", so the
    // list comes out empty.
    const QString list =
        toolOutput(QStringLiteral("xprop"),
                   {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")})
            .section(u'#', 1);
    QStringList windows;
    // Base 0 lets the 0x prefix select hexadecimal: 0x1e00007 becomes "31457287", the decimal form
    // xdotool prints, so ids from both tools compare as plain strings.
    for (const QString &id : list.split(u',', Qt::SkipEmptyParts))
        windows << QString::number(id.trimmed().toULongLong(nullptr, 0));
    return windows;
}

bool isInFront(const QString &window, const QString &behind)
{
    // indexOf gives -1 for an id not listed. Unless `behind` is checked with contains, its -1
    // would let any listed `window` pass as in front; a missing `window` fails the comparison by
    // itself.
    const QStringList order = stackingOrder();
    return activeWindow() == window && order.contains(behind) &&
           order.indexOf(window) > order.indexOf(behind);
}

QString windowName(const QString &window)
{
    return u'"' + xdotool({QStringLiteral("getwindowname"), window}) + u'"';
}

QString describeFront()
{
    QStringList order;
    for (const QString &window : stackingOrder())
        order << windowName(window);
    // Both values go into one arg() call, so a "%2" inside a window title is not taken for a
    // placeholder.
    return QStringLiteral("active: %1; bottom to top: %2")
        .arg(windowName(activeWindow()), order.join(QStringLiteral(", ")));
}

} // namespace

TEST(EndToEndGrammarFront, TheFileWindowIsInFrontAfterApply)
{
    Home home;
    // Declared after `home`, so it is destroyed before it.
    WindowManager manager(home.environment);
    const QString failure = manager.failure();
    ASSERT_TRUE(failure.isEmpty()) << "no window manager, so no stacking order to check: "
                                   << failure.toStdString();

    const QString grammars = home.folder.filePath(QStringLiteral(".local/share/quilvar-pro/Grammars"));
    // QFile::copy does not create folders, and the grammar has to be in place before the program
    // starts.
    ASSERT_TRUE(QDir().mkpath(grammars));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILVAR_CATALOGUE "/png.grammar"),
                            grammars + QStringLiteral("/png.grammar")));
    const QString picture = home.folder.filePath(QStringLiteral("front.png"));
    QImage image(4, 4, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels.
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture, "PNG"));

    QProcess program;
    home.start(program, {picture});
    const QString fileWindow = visibleWindow(QStringLiteral("^front\\.png"));
    ASSERT_FALSE(fileWindow.isEmpty()) << program.readAllStandardError().toStdString();
    const QString question = visibleWindow(QStringLiteral("^Apply installed grammar"));
    ASSERT_FALSE(question.isEmpty()) << program.readAllStandardError().toStdString();
    // The Return below names no window and goes to whichever has the keyboard, so the question
    // must be active first.
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == question; }, 60s))
        << "the question has the keyboard; " << describeFront().toStdString();

    // Return presses the question's default button, Apply.
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
    const QString grammarWindow = visibleWindow(QStringLiteral("^png\\.grammar"));
    ASSERT_FALSE(grammarWindow.isEmpty()) << "the grammar's window opened";
    const bool inFront = waitUntil([&] { return isInFront(fileWindow, grammarWindow); }, 90s);
    EXPECT_TRUE(inFront) << describeFront().toStdString();
    // The wait is inverted: it looks for the order to break, so a pass takes the full 3 s and a
    // grammar window raised late still fails the test.
    if (inFront)
        EXPECT_FALSE(waitUntil([&] { return !isInFront(fileWindow, grammarWindow); }, 3s))
            << "the file window stays in front; " << describeFront().toStdString();
    screenshot(QStringLiteral("endtoend-grammar-apply-front"));
    quit(program, fileWindow);
}

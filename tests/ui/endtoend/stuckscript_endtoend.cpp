// The built program under a window manager with a grammar, installed on disk, whose Python
// script element does not stop (one long call into C, or a loop that takes the cancel trace
// away) applied to a file: two digits typed while the call runs on are each refused and the
// window says why; Ctrl+W closes the file window at once, the Messages window says the parse
// was left, and the program still answers a hand-off; the Python console opened meanwhile
// opens at once and says it waits for that parse; a file whose own grammar's script waits
// behind it says what it waits for; closing the window of another Python-scripted grammar
// meanwhile keeps every window answering; Ctrl+Q ends the process, and the program starts
// again. A Lua loop's window shows the progress sheet, whose Stop ends it. With each kind of
// script that does not stop running in one window, the user's other commands all answer
// within a bound.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "endtoend.h"
#include "waituntil.h"

using namespace std::chrono_literals;

namespace {

// A run with the grammar "stuck.grammar" installed for the file extension "stk", whose script
// element touches started and then runs body.
class StuckRun : public ManagedRun {
public:
    explicit StuckRun(const QString &body)
    {
        const QString grammars =
            home.folder.filePath(QStringLiteral(".local/share/quilvar-pro/Grammars"));
        QDir().mkpath(grammars);
        QFile grammar(grammars + QStringLiteral("/stuck.grammar"));
        grammar.open(QIODevice::WriteOnly);
        grammar.write(QStringLiteral(
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">"
                          "<grammar name=\"Stuck\" start=\"id:1\" fileextension=\"stk\">"
                          "<structure name=\"File\" id=\"1\"><scriptelement name=\"spin\" id=\"2\">"
                          "<script name=\"s\" type=\"Element\"><source language=\"Python\">"
                          "open('%1', 'w').close()\n%2</source></script></scriptelement>"
                          "</structure></grammar></gfmt>\n")
                          .arg(started, body)
                          .toUtf8());
    }

    // Opens name (a .stk file), applies the installed grammar when asked and waits until its
    // script runs; the file window, or empty.
    QString openStuck(const QString &name)
    {
        const QString path = home.file(name, QByteArray(64, 'z'));
        if (!start({path}).isEmpty())
            return QString();
        const QString window = windowNamed(name);
        const QString question = visibleWindow(QStringLiteral("^Apply installed grammar"));
        if (window.isEmpty() || question.isEmpty())
            return QString();
        press(question, QStringLiteral("Return")); // Apply
        if (!waitUntil([&] { return QFileInfo::exists(started); }, 120s))
            return QString();
        return window;
    }

    // A second start hands a file over (made with "bytes\n" unless it is there): true once its
    // window shows within bound of the hand-off's end.
    bool answersHandOff(const QString &name, std::chrono::milliseconds bound = 2s)
    {
        const QString path = home.folder.filePath(name);
        QProcess second;
        second.setProcessEnvironment(home.environment);
        second.start(QStringLiteral(QUILVAR_PROGRAM),
                     {QFileInfo::exists(path) ? path : home.file(name)});
        if (!second.waitForFinished(60000)) {
            second.kill();
            second.waitForFinished();
            return false;
        }
        return !visibleWindow(QStringLiteral("^%1$").arg(name), bound).isEmpty();
    }

    // Hands the file name over to the running program and waits for its window; the window,
    // or empty.
    QString handOver(const QString &name)
    {
        return answersHandOff(name) ? windowNamed(name) : QString();
    }

    // Installs grammar name.grammar for files ending in extension, with a script element of
    // source in language.
    void install(const QString &name, const QString &extension, const QString &source,
                 const QString &language = QStringLiteral("Python"))
    {
        QFile grammar(home.folder.filePath(
            QStringLiteral(".local/share/quilvar-pro/Grammars/%1.grammar").arg(name)));
        grammar.open(QIODevice::WriteOnly);
        grammar.write(QStringLiteral(
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">"
                          "<grammar name=\"%1\" start=\"id:1\" fileextension=\"%2\">"
                          "<structure name=\"File\" id=\"1\"><scriptelement name=\"set\" id=\"2\">"
                          "<script name=\"s\" type=\"Element\"><source language=\"%4\">"
                          "%3</source></script></scriptelement>"
                          "</structure></grammar></gfmt>\n")
                          .arg(name, extension, source, language)
                          .toUtf8());
    }

    // Ctrl+Q: whether the process ended within 20 s (it is killed otherwise).
    bool quitsByKey()
    {
        xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                 QStringLiteral("ctrl+q")});
        const bool ended = program.waitForFinished(20000);
        if (!ended) {
            program.kill();
            program.waitForFinished();
        }
        return ended;
    }

    QString started = home.folder.filePath(QStringLiteral("started"));
};

// What window puts on the clipboard after the keys pressed there, read back with xclip, once
// it holds expected (whatever it holds after 20 s else; the keys are pressed again meanwhile).
QString copiedFrom(const QString &window, const QStringList &keyNames, const QString &expected)
{
    QString copied;
    (void)waitUntil(
        [&] {
            for (const QString &key : keyNames)
                press(window, key);
            copied = toolOutput(QStringLiteral("xclip"),
                                {QStringLiteral("-o"), QStringLiteral("-selection"),
                                 QStringLiteral("clipboard")});
            return copied.contains(expected);
        },
        20s);
    return copied;
}

// The words of a question: a click into its text, which takes the focus, then all of it copied.
QString wordsOf(const QString &question, const QString &expected)
{
    int width = 0;
    for (const QString &line : xdotool({QStringLiteral("getwindowgeometry"),
                                         QStringLiteral("--shell"), question})
                                   .split(u'\n'))
        if (line.startsWith(QStringLiteral("WIDTH=")))
            width = line.mid(6).toInt();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), question,
             QString::number(width * 3 / 5), QStringLiteral("30")});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    return copiedFrom(question, {QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")}, expected);
}

const QString kRunGoesOn = QStringLiteral("A script of the grammar's running parse does not stop.");

struct Script {
    const char *name;
    const char *body;
    bool stopsWhenCancelled; // the cancel puts the trace back
};

const Script kScripts[] = {
    {"call into C", "x = sum(range(10**12))\n", false},
    {"trace taken away", "import sys\nsys.settrace(None)\nwhile True: pass\n", true},
};

// Every kind of script that does not stop: a long call into C, a sleep, a loop without the
// cancel trace, and a thread the script starts that loops (the script itself ends).
const Script kStuckKinds[] = {
    kScripts[0],
    {"sleep", "import time\ntime.sleep(10**6)\n", false},
    kScripts[1],
    {"thread it starts",
     "import threading\ndef spin():\n    while True: pass\n"
     "threading.Thread(target=spin, daemon=True).start()\n",
     true},
};

// How long a command may take to answer while the script runs on.
constexpr auto kAnswers = 20s;

// Answers every refusal of a parse that waits behind the stuck one (a window's grammar closing
// or switching), wherever it lies.
void dismissRefusals()
{
    for (const QString &refusal : visibleWindows(QStringLiteral("^Parse still running$")))
        press(refusal, QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil(
        [] { return visibleWindows(QStringLiteral("^Parse still running$")).isEmpty(); }, kAnswers));
}

} // namespace

TEST(EndToEndStuckScript, CtrlWClosesTheFileWindowAtOnceAndTheProgramAnswers)
{
    for (const Script &script : kScripts) {
        SCOPED_TRACE(script.name);
        StuckRun run{QString::fromLatin1(script.body)};
        const QString window = run.openStuck(QStringLiteral("some.stk"));
        ASSERT_FALSE(window.isEmpty()) << "the script never ran: " << run.describe();
        screenshot(QStringLiteral("endtoend-stuck-script-running"));
        for (const char *digit : {"4", "5"}) {
            if (script.stopsWhenCancelled)
                break;
            SCOPED_TRACE(digit);
            press(window, QString::fromLatin1(digit));
            const QString refusal = visibleWindow(QStringLiteral("^Parse still running$"), 10s);
            EXPECT_FALSE(refusal.isEmpty()) << "the typed digit was lost without a word: "
                                            << run.describe();
            if (refusal.isEmpty())
                continue;
            screenshot(QStringLiteral("endtoend-stuck-script-edit-refused"));
            const QString said = wordsOf(refusal, kRunGoesOn);
            EXPECT_TRUE(said.contains(QStringLiteral("The bytes were not changed. ") + kRunGoesOn))
                << said.toStdString();
            press(refusal, QStringLiteral("Return"));
            EXPECT_TRUE(waitUntil(
                [] { return visibleWindows(QStringLiteral("^Parse still running$")).isEmpty(); },
                5s))
                << run.describe();
        }
        press(window, QStringLiteral("ctrl+w"));
        EXPECT_TRUE(waitUntil(
            [] { return visibleWindows(QStringLiteral("^some\\.stk$")).isEmpty(); }, 5s))
            << "the file window did not close: " << run.describe();
        if (!script.stopsWhenCancelled) {
            const QString messages = visibleWindow(QStringLiteral("^Messages$"), 10s);
            ASSERT_FALSE(messages.isEmpty()) << "no Messages window: " << run.describe();
            const QString left = QStringLiteral(
                "A parse did not stop when its window closed (the parse of some.stk with the "
                "grammar Stuck); it is left to end on its own.");
            const QString said =
                copiedFrom(messages, {QStringLiteral("alt+m"), QStringLiteral("c")}, left);
            EXPECT_TRUE(said.contains(left)) << said.toStdString() << "; " << run.describe();
            screenshot(QStringLiteral("endtoend-stuck-script-left-notice"));
        }
        EXPECT_TRUE(run.answersHandOff(QStringLiteral("other.bin")))
            << "no hand-off answered: " << run.describe();
        screenshot(QStringLiteral("endtoend-stuck-script-closed"));
        EXPECT_TRUE(run.quitsByKey()) << "Ctrl+Q did not end the program: " << run.describe();
        EXPECT_EQ(run.errors().indexOf(QStringLiteral("Sanitizer")), -1) << run.describe();
    }
}

// The repro: OkPy's grammar applied, an unsaved edit in another file, then Python held
// by a parse whose script is one long call into C, or by a console line of one that Stop cannot
// end; closing OkPy's grammar window (whose compiled script and engine need Python to be
// released) keeps every window answering: Ctrl+S saves the edit, a hand-off shows; Ctrl+Q ends
// the process and a second start runs.
TEST(EndToEndStuckScript, ClosingAnotherPythonGrammarsWindowKeepsTheProgramAnswering)
{
    for (const bool byConsole : {false, true}) {
        SCOPED_TRACE(byConsole ? "console line" : "parse");
        StuckRun run{QString::fromLatin1(kScripts[0].body)};
        const QString okDone = run.home.folder.filePath(QStringLiteral("okdone"));
        run.install(QStringLiteral("okpy"), QStringLiteral("okp"),
                    QStringLiteral("open('%1', 'w').close()\nx = 1\n").arg(okDone));
        run.home.file(Home::iniName(), "[General]\ncreateBackupFiles=-1\n"); // edits ask nothing
        ASSERT_TRUE(
            run.start({run.home.file(QStringLiteral("x.okp"), QByteArray(64, 'o'))}).isEmpty());
        const QString question = visibleWindow(QStringLiteral("^Apply installed grammar"));
        ASSERT_FALSE(question.isEmpty()) << run.describe();
        press(question, QStringLiteral("Return"));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(okDone); }, 120s)) << run.describe();
        const QString okGrammar = visibleWindow(QStringLiteral("^okpy\\.grammar"));
        ASSERT_FALSE(okGrammar.isEmpty()) << "OkPy's grammar window never showed: "
                                          << run.describe();

        const QString k7 = run.handOver(QStringLiteral("k7.bin")); // "bytes\n"
        const QString edited = run.home.folder.filePath(QStringLiteral("k7.bin"));
        ASSERT_FALSE(k7.isEmpty()) << run.describe();
        press(k7, QStringLiteral("4"));
        press(k7, QStringLiteral("1"));

        if (byConsole) {
            const QString console = openPythonConsole(k7, 60s);
            ASSERT_FALSE(console.isEmpty()) << run.describe();
            typeConsoleLine(console, QStringLiteral("open('%1', 'w').close(); sum(range(10**12))")
                                         .arg(run.started));
            ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(run.started); }, 120s))
                << run.describe();
            press(console, QStringLiteral("alt+s")); // Stop: the call goes on
        } else {
            run.home.file(QStringLiteral("b.stk"), QByteArray(64, 'z'));
            ASSERT_TRUE(run.answersHandOff(QStringLiteral("b.stk"))) << run.describe();
            const QString apply = visibleWindow(QStringLiteral("^Apply installed grammar"));
            ASSERT_FALSE(apply.isEmpty()) << run.describe();
            press(apply, QStringLiteral("Return"));
            ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(run.started); }, 120s))
                << run.describe();
        }

        press(okGrammar, QStringLiteral("ctrl+w"));
        EXPECT_TRUE(waitUntil(
            [] { return visibleWindows(QStringLiteral("^okpy\\.grammar")).isEmpty(); }, 10s))
            << "OkPy's grammar window did not close: " << run.describe();
        press(k7, QStringLiteral("ctrl+s"));
        EXPECT_TRUE(waitUntil([&] { return contents(edited) == "Aytes\n"; }, 10s))
            << "Ctrl+S did not save the typed byte: " << contents(edited).toStdString() << "; "
            << run.describe();
        EXPECT_TRUE(run.answersHandOff(QStringLiteral("other.bin")))
            << "no hand-off answered: " << run.describe();
        screenshot(QStringLiteral("endtoend-stuck-script-other-grammar-closed"));
        // x.okp's parse waits behind the stuck one, so it keeps the grammar and says so.
        (void)visibleWindow(QStringLiteral("^Parse still running$"), 5s);
        dismissRefusals();
        EXPECT_TRUE(run.quitsByKey()) << "Ctrl+Q did not end the program: " << run.describe();
        EXPECT_EQ(run.errors().indexOf(QStringLiteral("Sanitizer")), -1) << run.describe();

        QProcess second;
        run.home.start(second, {run.home.file(QStringLiteral("again.bin"))});
        EXPECT_FALSE(visibleWindow(QStringLiteral("^again\\.bin$")).isEmpty())
            << "the second start showed no window: " << second.readAllStandardError().toStdString();
        quit(second, windowNamed(QStringLiteral("again.bin")));
    }
}

TEST(EndToEndStuckScript, PythonConsoleOpensAtOnceAndSaysItWaitsForTheRunningScript)
{
    StuckRun run{QString::fromLatin1(kScripts[0].body)};
    const QString window = run.openStuck(QStringLiteral("some.stk"));
    ASSERT_FALSE(window.isEmpty()) << "the script never ran: " << run.describe();
    const QString console = openPythonConsole(window, 5s);
    ASSERT_FALSE(console.isEmpty()) << "the console did not open at once: " << run.describe();
    // The output above the input line, copied whole, read back from the X clipboard.
    const auto output = [&] {
        press(console, QStringLiteral("shift+Tab"));
        keys({"ctrl+a", "ctrl+c"});
        return toolOutput(QStringLiteral("xclip"),
                          {QStringLiteral("-o"), QStringLiteral("-selection"),
                           QStringLiteral("clipboard")});
    };
    QString said;
    EXPECT_TRUE(waitUntil(
        [&] {
            said = output();
            return said.contains(QStringLiteral("Waiting for a running script to end...\nPython "
                                                "is held by the parse of some.stk with the "
                                                "grammar Stuck."));
        },
        10s))
        << said.toStdString() << "; " << run.describe();
    screenshot(QStringLiteral("endtoend-stuck-script-console-waiting"));
    EXPECT_TRUE(run.answersHandOff(QStringLiteral("other.bin")))
        << "no hand-off answered: " << run.describe();
    EXPECT_TRUE(run.quitsByKey()) << "Ctrl+Q did not end the program: " << run.describe();
    EXPECT_EQ(run.errors().indexOf(QStringLiteral("Sanitizer")), -1) << run.describe();
}

// A file whose grammar's script is "x = 1" applied while Python is held by the stuck parse: its
// parse waits, and a digit typed there is refused naming the parse that holds Python, not
// blaming its own grammar's script.
TEST(EndToEndStuckScript, AParseWaitingForPythonNamesTheParseThatHoldsIt)
{
    StuckRun run{QString::fromLatin1(kScripts[0].body)};
    run.install(QStringLiteral("okpy"), QStringLiteral("okp"), QStringLiteral("x = 1\n"));
    const QString stuck = run.openStuck(QStringLiteral("b.stk"));
    ASSERT_FALSE(stuck.isEmpty()) << "the script never ran: " << run.describe();
    run.home.file(QStringLiteral("x.okp"), QByteArray(64, 'o'));
    ASSERT_TRUE(run.answersHandOff(QStringLiteral("x.okp"))) << run.describe();
    const QString window = windowNamed(QStringLiteral("x.okp"));
    const QString apply = visibleWindow(QStringLiteral("^Apply installed grammar"));
    ASSERT_FALSE(apply.isEmpty()) << run.describe();
    press(apply, QStringLiteral("Return"));

    press(window, QStringLiteral("4"));
    const QString refusal = questionOver(QStringLiteral("Parse still running"), window);
    ASSERT_FALSE(refusal.isEmpty()) << "the typed digit was lost without a word: "
                                    << run.describe();
    const QString waits = QStringLiteral(
        "The bytes were not changed. The parse waits for Python, which the parse of b.stk with "
        "the grammar Stuck holds");
    const QString said = wordsOf(refusal, waits);
    screenshot(QStringLiteral("endtoend-stuck-script-waiting-parse"));
    EXPECT_TRUE(said.contains(waits)) << said.toStdString();
    EXPECT_FALSE(said.contains(kRunGoesOn)) << said.toStdString();
    press(refusal, QStringLiteral("Return"));
    EXPECT_TRUE(run.answersHandOff(QStringLiteral("other.bin")))
        << "no hand-off answered: " << run.describe();
    EXPECT_TRUE(run.quitsByKey()) << "Ctrl+Q did not end the program: " << run.describe();
    EXPECT_EQ(run.errors().indexOf(QStringLiteral("Sanitizer")), -1) << run.describe();
}

// A Lua loop without end, applied on opening: past a moment its window shows the progress sheet,
// whose Stop (Escape) ends the loop; Parse File (Ctrl+R) is then offered and runs it again.
TEST(EndToEndStuckScript, TheProgressSheetsStopEndsALuaLoop)
{
    StuckRun run{QString::fromLatin1(kScripts[0].body)};
    run.install(QStringLiteral("spin"), QStringLiteral("spn"),
                QStringLiteral("io.open('%1', 'w'):close()\nwhile true do end\n").arg(run.started),
                QStringLiteral("Lua"));
    ASSERT_TRUE(run.start({run.home.file(QStringLiteral("a.spn"), QByteArray(64, 's'))}).isEmpty());
    const QString window = windowNamed(QStringLiteral("a.spn"));
    const QString apply = visibleWindow(QStringLiteral("^Apply installed grammar"));
    ASSERT_FALSE(apply.isEmpty()) << run.describe();
    press(apply, QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(run.started); }, 120s)) << run.describe();
    // Escape stops the run once the sheet shows; until the run has stopped Parse File does
    // nothing.
    EXPECT_TRUE(waitUntil(
        [&] {
            screenshot(QStringLiteral("endtoend-lua-loop-sheet"));
            press(window, QStringLiteral("Escape"));
            QFile::remove(run.started);
            press(window, QStringLiteral("ctrl+r"));
            return waitUntil([&] { return QFileInfo::exists(run.started); }, 3s);
        },
        60s))
        << "the loop was not stopped, or Parse File did not start it again: " << run.describe();
    EXPECT_TRUE(run.quitsByKey()) << "Ctrl+Q did not end the program: " << run.describe();
    EXPECT_EQ(run.errors().indexOf(QStringLiteral("Sanitizer")), -1) << run.describe();
}

// With a script that does not stop in one window, every other command answers: a file opens
// and saves, another Python-scripted grammar is applied and its window closed, a grammar file
// opens in the grammar editor and closes, the console opens and closes, a compare starts, a
// Generic script chosen in the Scripts menu says what it waits for (or runs), Ctrl+Q ends the
// process and the program starts again.
TEST(EndToEndStuckScript, EveryOtherCommandAnswersWhileAScriptDoesNotStop)
{
    for (const Script &script : kStuckKinds) {
        SCOPED_TRACE(script.name);
        StuckRun run{QString::fromLatin1(script.body)};
        run.install(QStringLiteral("okpy"), QStringLiteral("okp"), QStringLiteral("x = 1\n"));
        run.home.file(Home::iniName(), "[General]\ncreateBackupFiles=-1\n"); // edits ask nothing
        const QString generic = run.home.folder.filePath(QStringLiteral("generic"));
        run.home.file(QStringLiteral(".local/share/quilvar-pro/Scripts/generic.script"),
                      QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<script name=\"&amp;Generic\" type=\"Generic\">"
                                     "<source language=\"Python\">open('%1', 'w').close()"
                                     "</source></script>\n")
                          .arg(generic)
                          .toUtf8());
        run.home.file(QStringLiteral("plain.grammar"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">"
                      "<grammar name=\"Plain\" start=\"id:1\"><structure name=\"File\" id=\"1\">"
                      "</structure></grammar></gfmt>\n");
        const QString stuck = run.openStuck(QStringLiteral("some.stk"));
        ASSERT_FALSE(stuck.isEmpty()) << "the script never ran: " << run.describe();

        // Open a file, type into it and save it.
        const QString k7 = run.handOver(QStringLiteral("k7.bin")); // "bytes\n"
        ASSERT_FALSE(k7.isEmpty()) << "no file opened: " << run.describe();
        press(k7, QStringLiteral("4"));
        press(k7, QStringLiteral("1"));
        press(k7, QStringLiteral("ctrl+s"));
        const QString edited = run.home.folder.filePath(QStringLiteral("k7.bin"));
        EXPECT_TRUE(waitUntil([&] { return contents(edited) == "Aytes\n"; }, kAnswers))
            << "Ctrl+S did not save: " << contents(edited).toStdString() << "; " << run.describe();

        // A Generic script from the Scripts menu: the window answers and the run says what it
        // does in the Messages window (or, with Python free, it has run).
        press(k7, QStringLiteral("alt+s"));
        xdotool({QStringLiteral("key"), QStringLiteral("1")}); // the menu numbers its scripts
        EXPECT_TRUE(waitUntil(
            [&] {
                return QFileInfo::exists(generic) ||
                       !visibleWindows(QStringLiteral("^Messages")).isEmpty();
            },
            kAnswers))
            << "the Scripts menu's script said nothing: " << run.describe();
        screenshot(QStringLiteral("endtoend-stuck-script-generic-waits"));

        // Another Python-scripted grammar applied, its window closed.
        run.home.file(QStringLiteral("x.okp"), QByteArray(64, 'o'));
        ASSERT_TRUE(run.answersHandOff(QStringLiteral("x.okp"), kAnswers)) << run.describe();
        const QString apply = visibleWindow(QStringLiteral("^Apply installed grammar"), kAnswers);
        ASSERT_FALSE(apply.isEmpty()) << run.describe();
        press(apply, QStringLiteral("Return"));
        const QString okGrammar = visibleWindow(QStringLiteral("^okpy\\.grammar"), kAnswers);
        ASSERT_FALSE(okGrammar.isEmpty()) << "OkPy's grammar window never showed: "
                                          << run.describe();
        press(okGrammar, QStringLiteral("ctrl+w"));
        EXPECT_TRUE(waitUntil(
            [] { return visibleWindows(QStringLiteral("^okpy\\.grammar")).isEmpty(); }, kAnswers))
            << "OkPy's grammar window did not close: " << run.describe();
        screenshot(QStringLiteral("endtoend-stuck-script-other-grammar-closed"));
        // x.okp's parse waits behind the stuck one, so it keeps the grammar and says so.
        (void)visibleWindow(QStringLiteral("^Parse still running$"), 5s);
        dismissRefusals();

        // The grammar editor over a grammar file, opened and closed.
        const QString editor = run.handOver(QStringLiteral("plain.grammar"));
        screenshot(QStringLiteral("endtoend-stuck-script-grammar-editor"));
        ASSERT_FALSE(editor.isEmpty()) << "the grammar editor did not open: " << run.describe();
        press(editor, QStringLiteral("ctrl+w"));
        EXPECT_TRUE(waitUntil(
            [] { return visibleWindows(QStringLiteral("^plain\\.grammar$")).isEmpty(); },
            kAnswers))
            << "the grammar editor did not close: " << run.describe();

        // The console, opened and closed.
        const QString console = openPythonConsole(k7, kAnswers);
        ASSERT_FALSE(console.isEmpty()) << "the console did not open: " << run.describe();
        press(console, QStringLiteral("ctrl+w"));
        EXPECT_TRUE(waitUntil(
            [] { return visibleWindows(QStringLiteral("^Python Console$")).isEmpty(); },
            kAnswers))
            << "the console did not close: " << run.describe();

        dismissRefusals(); // a hand-off waits while a question is up
        EXPECT_TRUE(run.answersHandOff(QStringLiteral("other.bin"), kAnswers))
            << "no hand-off answered: " << run.describe();

        // A compare: its chooser of the reference file shows, and goes.
        press(k7, QStringLiteral("ctrl+shift+n"));
        const QString chooser = visibleWindow(QStringLiteral("^Select reference file$"), kAnswers);
        EXPECT_FALSE(chooser.isEmpty()) << "the compare did not start: " << run.describe();
        screenshot(QStringLiteral("endtoend-stuck-script-compare"));
        if (!chooser.isEmpty())
            press(chooser, QStringLiteral("Escape"));

        screenshot(QStringLiteral("endtoend-stuck-script-every-command"));
        EXPECT_TRUE(run.quitsByKey()) << "Ctrl+Q did not end the program: " << run.describe();
        EXPECT_EQ(run.errors().indexOf(QStringLiteral("Sanitizer")), -1) << run.describe();

        QProcess second;
        run.home.start(second, {run.home.file(QStringLiteral("again.bin"))});
        EXPECT_FALSE(visibleWindow(QStringLiteral("^again\\.bin$")).isEmpty())
            << "the second start showed no window: " << second.readAllStandardError().toStdString();
        quit(second, windowNamed(QStringLiteral("again.bin")));
    }
}

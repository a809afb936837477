// The built program under a window manager with a grammar, installed on disk, whose Python
// script element does not stop (one long call into C, or a loop that takes the cancel trace
// away) applied to a file: a digit typed while the call runs on is refused and the window says
// why; Ctrl+W closes the file window at once and the program still answers a hand-off; the
// Python console opened meanwhile opens at once and says it waits for the running script;
// closing the window of another Python-scripted grammar meanwhile keeps every window
// answering; Ctrl+Q ends the process, and the program starts again. With each kind of script
// that does not stop running in one window, the user's other commands all answer within a
// bound.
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

    // Installs grammar name.grammar for files ending in extension, with a Python script element
    // of source.
    void install(const QString &name, const QString &extension, const QString &source)
    {
        QFile grammar(home.folder.filePath(
            QStringLiteral(".local/share/quilvar-pro/Grammars/%1.grammar").arg(name)));
        grammar.open(QIODevice::WriteOnly);
        grammar.write(QStringLiteral(
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">"
                          "<grammar name=\"%1\" start=\"id:1\" fileextension=\"%2\">"
                          "<structure name=\"File\" id=\"1\"><scriptelement name=\"set\" id=\"2\">"
                          "<script name=\"s\" type=\"Element\"><source language=\"Python\">"
                          "%3</source></script></scriptelement>"
                          "</structure></grammar></gfmt>\n")
                          .arg(name, extension, source)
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
        if (!script.stopsWhenCancelled) {
            press(window, QStringLiteral("4"));
            const QString refusal = visibleWindow(QStringLiteral("^Parse still running$"), 10s);
            EXPECT_FALSE(refusal.isEmpty()) << "the typed digit was lost without a word: "
                                            << run.describe();
            screenshot(QStringLiteral("endtoend-stuck-script-edit-refused"));
            if (!refusal.isEmpty())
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
            return said.contains(QStringLiteral("Waiting for a running script to end..."));
        },
        10s))
        << said.toStdString() << "; " << run.describe();
    screenshot(QStringLiteral("endtoend-stuck-script-console-waiting"));
    EXPECT_TRUE(run.answersHandOff(QStringLiteral("other.bin")))
        << "no hand-off answered: " << run.describe();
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

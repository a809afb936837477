// The Tk hooks of the application object over a Tcl interpreter of the test's own, and
// tkinter scripts run as the Scripts menu runs them: under X (xvfb-run) and without DISPLAY.
#include <gtest/gtest.h>

#include <tcl.h>

#include "envvar.h"
#include "scripttest.h"
#include "shell/DorvaneApplication.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/ScriptRun.h"
#include "waituntil.h"

namespace {

// Every test gets a fresh interpreter, so procedures and global variables set by one are not seen
// by the next.
class TkHooks : public testing::Test {
protected:
    TkHooks() : interp(Tcl_CreateInterp()) {}
    ~TkHooks() override { Tcl_DeleteInterp(interp); }
    // Evaluating replaces the interpreter's result, so a test that checks what a hook left there
    // must call result() before the next eval.
    QString eval(const char *script)
    {
        EXPECT_EQ(Tcl_Eval(interp, script), TCL_OK) << Tcl_GetStringResult(interp);
        return result();
    }
    QString result() const { return QString::fromUtf8(Tcl_GetStringResult(interp)); }
    // The object is returned with one reference already counted, which passes to the context it is
    // put into.
    Tcl_Obj *command(const char *words)
    {
        Tcl_Obj *object = Tcl_NewStringObj(words, -1);
        Tcl_IncrRefCount(object);
        return object;
    }

    Tcl_Interp *interp;
};

TEST_F(TkHooks, FilePanelAnswersBecomeTheResult)
{
    // A stale result makes the difference visible between a cancel that clears it and one that
    // leaves it alone.
    Tcl_SetResult(interp, const_cast<char *>("stale"), TCL_STATIC);
    // With no command the answer goes into the interpreter's result. These contexts live on the
    // stack, so the hook must not delete them.
    TkFileDialogContext cancelled{interp, nullptr, false};
    // The code 0 decides, not the list: a path is passed along and still must not show up.
    DorvaneApplication::tkFilePanelDidEnd({QStringLiteral("/a")}, 0, &cancelled);
    EXPECT_EQ(result(), QString());

    TkFileDialogContext one{interp, nullptr, false};
    DorvaneApplication::tkFilePanelDidEnd({QStringLiteral("/tmp/Grüße.bin")}, 1, &one);
    EXPECT_EQ(result(), QStringLiteral("/tmp/Grüße.bin"));

    // The last field asks for several files, so the answer is a Tcl list in which "/a b" needs
    // braces; with false the path is returned as plain text.
    TkFileDialogContext several{interp, nullptr, true};
    DorvaneApplication::tkFilePanelDidEnd({QStringLiteral("/a b"), QStringLiteral("/c")}, 1, &several);
    EXPECT_EQ(result(), QStringLiteral("{/a b} /c"));
}

struct AlertCase {
    const char *name;
    int type;
    int code;
    const char *answer; // null: nothing answered
};

class TkAlerts : public TkHooks, public testing::WithParamInterface<AlertCase> {};

TEST_P(TkAlerts, AnswerTheWordOfTheButton)
{
    const AlertCase &c = GetParam();
    // The marker survives when the hook calls nothing, which is how rows with a null answer are
    // checked.
    eval("set ::answer none");
    auto *context = new TkAlertContext{interp, command("set ::answer"), c.type};
    DorvaneApplication::tkAlertDidEnd(c.code, context); // frees the context and command
    EXPECT_EQ(eval("set ::answer"), QString::fromLatin1(c.answer ? c.answer : "none"));
}

// Codes count the buttons from 1000 and the type picks the words: 1002 is "ignore" for type 0 and
// "cancel" for type 5. Type 1 has no third button, so 1002 answers nothing there, just like the
// negative code.
const AlertCase kAlertCases[] = {
    {"abort_retry_ignore_third", 0, 1002, "ignore"},
    {"ok", 1, 1000, "ok"},
    {"ok_cancel_second", 2, 1001, "cancel"},
    {"retry_cancel_first", 3, 1000, "retry"},
    {"yes_no_second", 4, 1001, "no"},
    {"yes_no_cancel_third", 5, 1002, "cancel"},
    {"error_answers_nothing", 5, -2, nullptr},
    {"no_third_button", 1, 1002, nullptr},
};

INSTANTIATE_TEST_SUITE_P(TkHooks, TkAlerts, testing::ValuesIn(kAlertCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TkHooks, ACommandGetsTheAnswerAsItsLastWordAtGlobalLevel)
{
    // Records its words and its call depth. Depth 1 means it was called from global level, not
    // from inside another procedure.
    eval("proc got {args} { set ::words $args; set ::level [info level] }");
    Tcl_SetResult(interp, const_cast<char *>("kept"), TCL_STATIC);
    auto *context = new TkFileDialogContext{interp, command("got first {second word}"), true};
    DorvaneApplication::tkFilePanelDidEnd({QStringLiteral("/x"), QStringLiteral("/y z")}, 1, context);
    // Read first, because the eval calls below overwrite the result.
    EXPECT_EQ(result(), QStringLiteral("kept"));
    // Both files arrive as one word, a nested list, after the words the command already had.
    EXPECT_EQ(eval("set ::words"), QStringLiteral("first {second word} {/x {/y z}}"));
    EXPECT_EQ(eval("set ::level"), QStringLiteral("1"));
    auto *empty = new TkAlertContext{interp, command(""), 1};
    DorvaneApplication::tkAlertDidEnd(1000, empty); // no words: nothing is called
    EXPECT_EQ(eval("set ::words"), QStringLiteral("first {second word} {/x {/y z}}"));
}

TEST_F(TkHooks, AnErrorIsABackgroundErrorAndLeavesResultAndErrorVariables)
{
    eval("proc bgerror {message} { set ::background [list $message $::errorInfo] }");
    // Known values to find again afterwards; the failing command would otherwise leave its own
    // message and code in both variables.
    eval("set ::errorInfo {old info}; set ::errorCode {OLD CODE}");
    Tcl_SetResult(interp, const_cast<char *>("before"), TCL_STATIC);
    // The answer is appended as a further word, which the Tcl command error takes as its second
    // argument, while "boom" stays the message.
    auto *context = new TkAlertContext{interp, command("error boom"), 4};
    DorvaneApplication::tkAlertDidEnd(1000, context);
    EXPECT_EQ(result(), QStringLiteral("before"));
    EXPECT_EQ(eval("set ::errorInfo"), QStringLiteral("old info"));
    EXPECT_EQ(eval("set ::errorCode"), QStringLiteral("OLD CODE"));
    // Tcl reports background errors from its event loop, not during the call, so bgerror runs only
    // here. TCL_DONT_WAIT ends the loop once nothing is pending.
    while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) {
    }
    const QString background = eval("set ::background");
    EXPECT_TRUE(background.startsWith(QStringLiteral("boom "))) << background.toStdString();
    EXPECT_TRUE(background.contains(QStringLiteral("(background event handler)")))
        << background.toStdString();
}

// A Generic Python script that opens a Tk root window and closes it after 100 ms.
const char kTkScript[] = "import tkinter\n"
                         "def init():\n"
                         "    root = tkinter.Tk()\n"
                         "    root.after(100, root.destroy)\n"
                         "    root.mainloop()\n"
                         "    print('Tk window closed')\n";

// Runs scripts through a real application delegate with settings, notices and a log of the test's
// own, so that a script's output and errors can be read back from the log.
class TkScripts : public testing::Test {
protected:
    TkScripts()
    {
        m_previous = Settings::shared();
        // The shared settings are swapped before the delegate is made and put back only after it
        // is gone, so it never outlives the ones it was given.
        Settings::setShared(settings.settings.get());
        delegate = std::make_unique<QuilvarApplicationDelegate>(*settings.settings, ShellHooks(),
                                                                &notices);
        delegate->log().attachDestination(log.destination);
    }
    ~TkScripts() override
    {
        delegate.reset();
        Settings::setShared(m_previous);
    }
    void runTkScript()
    {
        NodeRef<Script> script = NodeRef<Script>::adopt(new Script);
        script->setType(SCRIPT_TYPE_GENERIC);
        script->setLanguage(SCRIPT_LANGUAGE_PYTHON);
        script->setSource(QString::fromLatin1(kTkScript));
        delegate->runScript(script->handle());
        // A run exists as a child of the delegate until it ends, so no ScriptRun left means
        // finished. That alone does not show success, which is why the tests look into the log.
        EXPECT_TRUE(waitUntil([this] { return delegate->findChildren<ScriptRun *>().isEmpty(); },
                              std::chrono::seconds(60)));
    }
    bool logged(const char *text) const
    {
        for (const auto &m : log.messages)
            if (m.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string messages() const
    {
        std::string all;
        for (const auto &m : log.messages)
            all += m.text + "\n";
        return all;
    }

    TestSettings settings;
    Settings *m_previous = nullptr;
    RecordingNotices notices;
    RecordingDestination log;
    std::unique_ptr<QuilvarApplicationDelegate> delegate;
};

TEST_F(TkScripts, WithoutADisplayTheTclErrorReachesTheLog)
{
    {
        // A null value removes the variable. The scope spans the whole run, since runTkScript
        // returns only after waiting for the script.
        ScopedEnvVar noDisplay("DISPLAY", nullptr);
        runTkScript();
    }
    EXPECT_TRUE(logged("TclError")) << messages();
    // tkinter.Tk() raises before the script reaches its print, so the closing line must be
    // missing.
    EXPECT_FALSE(logged("Tk window closed"));
}

// Run by ctest under xvfb-run only (ui_tk_xvfb).
TEST_F(TkScripts, UnderXTheTkRootReturnsFromItsMainLoop)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X server (xvfb-run)";
    runTkScript();
    // The line is printed after mainloop returns, so it shows that the window opened and that
    // destroying it ended the loop.
    EXPECT_TRUE(logged("Tk window closed")) << messages();
}

} // namespace

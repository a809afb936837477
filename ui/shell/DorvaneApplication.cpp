/*
 * Runs the quit and turns the results of Tk's dialogs into Tcl answers. The quit stores the open
 * documents' URLs and the settings, notes its start time and then has the documents closed;
 * closeWait measures from that time, so it shortens waits only while a quit is under way. Each
 * dialog end builds a Tcl object, or null for no answer, and passes it to one template that
 * delivers it and frees the context. A command runs with the interpreter's result and error
 * variables saved around it.
 */
#include "shell/DorvaneApplication.h"

#include <QThread>

#include <tcl.h>

#include <algorithm>
#include <vector>

#include "shell/Settings.h"
#include "shell/StartupDecision.h"

namespace {

// Takes a reference and lets null through, as for a variable that is not set; dropped() is its
// counterpart.
Tcl_Obj *retained(Tcl_Obj *object)
{
    if (object)
        Tcl_IncrRefCount(object);
    return object;
}

void dropped(Tcl_Obj *object)
{
    if (object)
        Tcl_DecrRefCount(object);
}

// Evaluates command with answer as its last word at global level, as a background event: the
// interpreter's result, "errorInfo" and "errorCode" are the same afterwards, and an error is
// reported as a background error.
void callWithAnswer(Tcl_Interp *interp, Tcl_Obj *command, Tcl_Obj *answer)
{
    // Keeps the interpreter's memory until Tcl_Release, even if the command deletes the
    // interpreter.
    Tcl_Preserve(interp);
    Tcl_Obj *result = retained(Tcl_GetObjResult(interp));
    Tcl_Obj *errorInfo = retained(Tcl_GetVar2Ex(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY));
    Tcl_Obj *errorCode = retained(Tcl_GetVar2Ex(interp, "errorCode", nullptr, TCL_GLOBAL_ONLY));
    int count = 0;
    Tcl_Obj **words = nullptr;
    // A command that is empty or no valid list is skipped; the message a bad list leaves as the
    // result is replaced below.
    if (Tcl_ListObjGetElements(interp, command, &count, &words) == TCL_OK && count > 0) {
        // words points into the command object's own list, which the evaluation could free by
        // converting that object. The copy with a reference on each word stays valid.
        std::vector<Tcl_Obj *> call(words, words + count);
        call.push_back(answer);
        for (Tcl_Obj *word : call)
            Tcl_IncrRefCount(word);
        if (Tcl_EvalObjv(interp, int(call.size()), call.data(), TCL_EVAL_GLOBAL) == TCL_ERROR) {
            // The added line and the background report need the error's state, so both come before
            // the old values are put back.
            Tcl_AddErrorInfo(interp, "\n    (background event handler)");
            Tcl_BackgroundException(interp, TCL_ERROR);
        }
        for (Tcl_Obj *word : call)
            Tcl_DecrRefCount(word);
    }
    Tcl_SetObjResult(interp, result);
    // A variable that was not set before is unset again, so no error text of the command stays
    // behind.
    for (auto [name, value] : {std::pair{"errorInfo", errorInfo}, std::pair{"errorCode", errorCode}})
        if (value)
            Tcl_SetVar2Ex(interp, name, nullptr, value, TCL_GLOBAL_ONLY);
        else
            Tcl_UnsetVar2(interp, name, nullptr, TCL_GLOBAL_ONLY);
    dropped(result);
    dropped(errorInfo);
    dropped(errorCode);
    Tcl_Release(interp);
}

// The answer to the command, else as the result; a command and its context go afterwards.
template <typename Context> void answer(Context *context, Tcl_Obj *answer)
{
    // A new object has no references yet; this one keeps it alive until it is delivered, and
    // dropping it leaves only the references others took.
    Tcl_Obj *held = retained(answer);
    if (held && context->cmdObj)
        callWithAnswer(context->interp, context->cmdObj, held);
    else if (held)
        Tcl_SetObjResult(context->interp, held);
    dropped(held);
    // Runs without an answer too, so a cancelled dialog also frees its context. Without a command
    // the context stays the caller's.
    if (context->cmdObj) {
        Tcl_DecrRefCount(context->cmdObj);
        delete context;
    }
}

Tcl_Obj *utf8Object(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return Tcl_NewStringObj(bytes.constData(), int(bytes.size()));
}

} // namespace

DorvaneApplication::DorvaneApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("quilvar-pro"));
    setApplicationDisplayName(appName());
    setApplicationVersion(appVersion());
    setDesktopFileName(QStringLiteral("quilvar-pro"));
}

QString DorvaneApplication::appName()
{
    return QStringLiteral("Quilvar Pro");
}

QString DorvaneApplication::appVersion()
{
    return QStringLiteral(QUILVAR_VERSION);
}

QString DorvaneApplication::welcomeDialogTitle()
{
    return tr("Welcome to %1").arg(appName());
}

void DorvaneApplication::setDocumentHooks(std::function<QList<QUrl>()> openDocumentUrls,
                                          std::function<bool()> closeAllDocuments)
{
    m_openDocumentUrls = std::move(openDocumentUrls);
    m_closeAllDocuments = std::move(closeAllDocuments);
}

bool DorvaneApplication::terminate()
{
    setTerminating(true);
    // Written before a window's close can wait on a script.
    if (Settings *settings = Settings::shared()) {
        settings->setValue(QStringLiteral("recentlyOpenedFiles"),
                           recentlyOpenedFiles(m_openDocumentUrls ? m_openDocumentUrls()
                                                                  : QList<QUrl>()));
        settings->sync();
    }
    // Set before the documents close, since their windows ask closeWait. At loop level 0 no main
    // loop is left to end, so the time is cleared again below.
    m_quitBegan = std::chrono::steady_clock::now();
    const bool quitting = !m_closeAllDocuments || m_closeAllDocuments();
    if (quitting)
        quit();
    // The bound holds on for the windows deleted as the main loop ends.
    if (!quitting || QThread::currentThread()->loopLevel() == 0)
        m_quitBegan.reset();
    setTerminating(false);
    return quitting;
}

std::chrono::milliseconds DorvaneApplication::closeWait(std::chrono::milliseconds bound)
{
    auto *app = qobject_cast<DorvaneApplication *>(qApp);
    if (!app || !app->m_quitBegan)
        return bound;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *app->m_quitBegan + kQuitWait - std::chrono::steady_clock::now());
    // With a bound of 5 s, a call 1.5 s into the quit gets 500 ms, and one 3 s into it gets zero
    // instead of -1 s. bound must not be negative, as std::clamp needs ordered limits.
    return std::clamp(left, std::chrono::milliseconds::zero(), bound);
}

void DorvaneApplication::tkFilePanelDidEnd(const QStringList &files, int returnCode,
                                           TkFileDialogContext *context)
{
    Tcl_Obj *chosen = nullptr;
    if (returnCode == 0) {
        Tcl_ResetResult(context->interp);
    } else if (returnCode == 1 && context->multiple) {
        // A multiple choice answers a list even when it holds one file, so the command can read it
        // the same way each time.
        chosen = Tcl_NewListObj(0, nullptr);
        for (const QString &file : files)
            Tcl_ListObjAppendElement(context->interp, chosen, utf8Object(file));
    } else if (returnCode == 1) {
        // value(0) gives an empty string for an empty list, where an index would be out of range.
        chosen = utf8Object(files.value(0));
    }
    answer(context, chosen);
}

void DorvaneApplication::tkAlertDidEnd(int returnCode, TkAlertContext *context)
{
    // Rows follow the context's type, columns the button's place; null marks a button the box does
    // not have.
    static const char *const kButtons[6][3] = {
        {"abort", "retry", "ignore"}, {"ok", nullptr, nullptr},   {"ok", "cancel", nullptr},
        {"retry", "cancel", nullptr}, {"yes", "no", nullptr},    {"yes", "no", "cancel"},
    };
    // For type 4, code 1001 gives button 1 and the word "no"; code 1002 finds null there and
    // answers nothing.
    const int button = returnCode - 1000;
    const char *word = nullptr;
    if (returnCode != -2 && context->type >= 0 && context->type < 6 && button >= 0 && button < 3)
        word = kButtons[context->type][button];
    answer(context, word ? Tcl_NewStringObj(word, -1) : nullptr);
}

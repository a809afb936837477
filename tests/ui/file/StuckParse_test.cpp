// A file window whose parse runs a grammar's Python script that a cancel cannot cut short (a
// read from a pipe that nobody writes): a grammar switch, a typed byte, a revert and an edit
// of the grammar each answer within a short bound, are refused and say why; once the script
// ends, the same change is made. Two bytes typed one after the other are both refused within the
// bound; a window whose parse waits for Python behind that script says so and names it; the
// progress sheet shows with its Stop, which ends a Lua loop; a window closed on the script
// leaves it and the application's Messages window says so.
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "documenttest.h"
#include "dvscript.h"
#include "file/ParseController.h"
#include "file/ProgressPanel.h"
#include "file/ProgressPanelController.h"
#include "file/ProgressScroller.h"
#include "file/ReferenceDocumentCommands.h"
#include "grammar/GrammarManager.h"
#include "grammar/ResourceInstaller.h"
#include "grammar/StructureNode.h"
#include "grammartest.h"
#include "hookguard.h"
#include "parsetest.h"
#include "programwindow.h"
#include "shell/ApplicationLog.h"
#include "shell/MessageDialogController.h"
#include "tempfolder.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

// A script element that blocks in a read of fifo until the test writes to it.
std::string blockedReadGrammar(const std::string &fifo)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">"
           "<grammar name=\"Blocked\" start=\"id:1\"><structure name=\"File\" id=\"1\">"
           "<scriptelement name=\"wait\" id=\"2\"><script name=\"s\" type=\"Element\">"
           "<source language=\"Python\">import os\nos.read(os.open('" + fifo +
           "', os.O_RDONLY), 1)\n</source></script></scriptelement></structure></grammar>"
           "</gfmt>\n";
}

// The pipe's writer: release() lets the script's read return. It releases by itself after
// kWatchdog, so that a window that waits for the script without a bound fails the case instead
// of hanging the suite; the end of the scope releases and waits for the script to end, so that
// later cases find the engines free.
class PipeRelease {
public:
    static constexpr std::chrono::seconds kWatchdog{30};

    explicit PipeRelease(const std::string &fifo)
        : m_fifo(fifo), m_watchdog([this](std::stop_token stop) {
              std::mutex lock;
              std::unique_lock held(lock);
              std::condition_variable_any woken;
              woken.wait_for(held, stop, kWatchdog, [] { return false; });
              release();
          })
    {
    }
    ~PipeRelease()
    {
        m_watchdog.request_stop();
        m_watchdog.join();
        EXPECT_TRUE(waitUntil([] { return !ScriptEngineQueryPythonScriptRunning(); },
                              std::chrono::seconds(60)));
        ::close(m_fd);
    }
    PipeRelease(const PipeRelease &) = delete;
    PipeRelease &operator=(const PipeRelease &) = delete;
    void release()
    {
        // Read and write: opens at once whether or not the script opened its end yet. A byte
        // for each later run too.
        std::call_once(m_opened, [this] {
            m_fd = ::open(m_fifo.c_str(), O_RDWR);
            EXPECT_GE(m_fd, 0);
            EXPECT_EQ(::write(m_fd, "xxxxxxxx", 8), 8);
        });
    }

private:
    std::string m_fifo;
    std::once_flag m_opened;
    int m_fd = -1;
    std::jthread m_watchdog;
};

// A grammar named name whose one script element runs source in language.
std::string scriptGrammar(const std::string &name, const std::string &language,
                          const std::string &source)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">"
           "<grammar name=\"" + name + "\" start=\"id:1\"><structure name=\"File\" id=\"1\">"
           "<scriptelement name=\"run\" id=\"2\"><script name=\"s\" type=\"Element\">"
           "<source language=\"" + language + "\">" + source +
           "</source></script></scriptelement></structure></grammar></gfmt>\n";
}

// Waits until the blocked grammar's script runs in the window of some.bin: it holds Python, not
// a script another case left to end.
bool blockedScriptRuns()
{
    return waitUntil(
        [] {
            char holder[600] = {};
            return ScriptEngineQueryPythonHolder(holder, sizeof holder)
                   && ScriptEngineQueryPythonScriptRunning()
                   && QString::fromUtf8(holder)
                          == QStringLiteral("the parse of some.bin with the grammar Blocked");
        },
        std::chrono::seconds(60));
}

class StuckParseTest : public testing::Test {
protected:
    void SetUp() override
    {
        fifo = folder.file("pipe");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        file = folder.write("some.bin", std::string(64, 'z'));
        DorvaneDocument::prompts().showError = [this](DorvaneDocument &, const QString &text) {
            errors << text;
        };
    }
    void TearDown() override { DorvaneDocument::prompts().showError = savedShowError; }

    // The refusal shown on window, closed; empty without one.
    static QString takeRefusal(QWidget *window)
    {
        QString text;
        for (QMessageBox *box : window->findChildren<QMessageBox *>()) {
            text += box->text();
            box->close();
        }
        return text;
    }

    TempFolder folder;
    std::string fifo, file;
    QStringList errors;
    std::function<void(DorvaneDocument &, const QString &)> savedShowError =
        DorvaneDocument::prompts().showError;
};

// How long a refused edit may hold the window, on a busy machine.
constexpr std::chrono::milliseconds kAtOnce{1500};

struct Change {
    const char *name;
    // Makes the change; whether it was made.
    std::function<bool(ReferenceDocument &, LoadedGrammar &blocked, LoadedGrammar &other)> make;
    const char *refusal; // what the window says
};

TEST_F(StuckParseTest, ChangesDuringAScriptThatDoesNotStopAreRefusedAndSaySo)
{
    GrammarFile other(folder, kRecordsGrammar, "records.grammar");
    const Change changes[] = {
        {"switch grammar",
         [](ReferenceDocument &document, LoadedGrammar &, LoadedGrammar &records) {
             document.switchToGrammar(records.grammar, false);
             return document.appliedGrammar() == records.grammar;
         },
         "The grammar was not switched."},
        {"type a byte",
         [](ReferenceDocument &document, LoadedGrammar &, LoadedGrammar &) {
             const std::string before = arrayBytes(document.byteArray());
             QTest::keyClick(document.hexView()->viewport(), Qt::Key_A);
             return arrayBytes(document.byteArray()) != before;
         },
         "The bytes were not changed."},
        {"revert",
         [](ReferenceDocument &document, LoadedGrammar &, LoadedGrammar &) {
             return document.revertToContentsOfFile();
         },
         nullptr},
        {"grammar edit",
         [](ReferenceDocument &, LoadedGrammar &blocked, LoadedGrammar &) {
             NodeRef<StructureNode> structure =
                 StructureNode::forHandle(blocked.structure(QStringLiteral("File")));
             structure->setName(QStringLiteral("Renamed"));
             return structure->name() == QStringLiteral("Renamed");
         },
         "The grammar was not changed."},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        errors.clear();
        LoadedGrammar blocked(QString::fromStdString(folder.write("blocked.grammar",
                                                                  blockedReadGrammar(fifo))));
        std::unique_ptr<ReferenceDocument> document = openDocumentWindow(file);
        PipeRelease pipe(fifo);
        document->switchToGrammar(blocked.grammar, true);
        ASSERT_TRUE(blockedScriptRuns());

        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(change.make(*document, blocked, other.loaded));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, ParseController::kStopWait + std::chrono::seconds(2))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(arrayBytes(document->byteArray()), std::string(64, 'z'));
        if (change.refusal) {
            EXPECT_TRUE(waitUntil([&] {
                return !document->window()->findChildren<QMessageBox *>().isEmpty();
            }));
            saveScreenshot(document->window(), QStringLiteral("parse-refusal"));
            const QString said = takeRefusal(document->window());
            EXPECT_TRUE(said.contains(QString::fromLatin1(change.refusal))) << said.toStdString();
            EXPECT_TRUE(said.contains(ParseController::runGoesOnText())) << said.toStdString();
        } else {
            EXPECT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors.join(QString()).contains(ParseController::runGoesOnText()))
                << errors.join(QString()).toStdString();
        }

        pipe.release();
        ASSERT_TRUE(waitUntil([&] {
            return !ScriptEngineQueryPythonScriptRunning()
                   && !document->hexView()->progressScroller()->inProgress();
        }, std::chrono::seconds(60)));
        EXPECT_TRUE(change.make(*document, blocked, other.loaded)) << "made once the script ended";
        EXPECT_TRUE(takeRefusal(document->window()).isEmpty());
        document->switchToGrammar(nullptr, false);
    }
}

// Each typed byte answers at once, the first as the second: the window never holds for long
// on a run's first cancel.
TEST_F(StuckParseTest, TwoBytesTypedDuringTheRunAreBothRefusedAtOnce)
{
    LoadedGrammar blocked(QString::fromStdString(folder.write("blocked.grammar",
                                                              blockedReadGrammar(fifo))));
    std::unique_ptr<ReferenceDocument> document = openDocumentWindow(file);
    PipeRelease pipe(fifo);
    document->switchToGrammar(blocked.grammar, true);
    ASSERT_TRUE(blockedScriptRuns());
    for (const Qt::Key key : {Qt::Key_A, Qt::Key_B}) {
        SCOPED_TRACE(QTest::keyToAscii(key));
        const auto start = std::chrono::steady_clock::now();
        QTest::keyClick(document->hexView()->viewport(), key);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, kAtOnce)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(arrayBytes(document->byteArray()), std::string(64, 'z'));
        ASSERT_TRUE(waitUntil([&] {
            return !document->window()->findChildren<QMessageBox *>().isEmpty();
        }));
        const QString said = takeRefusal(document->window());
        EXPECT_TRUE(said.contains(QStringLiteral("The bytes were not changed.")))
            << said.toStdString();
        EXPECT_TRUE(said.contains(ParseController::runGoesOnText())) << said.toStdString();
        QCoreApplication::processEvents();
    }
    pipe.release();
    EXPECT_TRUE(waitUntil([&] { return !document->hexView()->progressScroller()->inProgress(); },
                          std::chrono::seconds(60)));
    document->switchToGrammar(nullptr, false);
}

// A window whose parse waits for Python, which another window's script holds: its sheet and a
// refused byte name that script, never blaming its own grammar's; once Python is free the
// parse, started again, shows its results.
TEST_F(StuckParseTest, AParseWaitingBehindAnotherWindowsScriptSaysWhatItWaitsFor)
{
    LoadedGrammar blocked(QString::fromStdString(folder.write("blocked.grammar",
                                                              blockedReadGrammar(fifo))));
    LoadedGrammar quick(QString::fromStdString(
        folder.write("quick.grammar", scriptGrammar("Quick", "Python", "x = 1\n"))));
    std::unique_ptr<ReferenceDocument> holder = openDocumentWindow(file);
    std::unique_ptr<ReferenceDocument> waiting =
        openDocumentWindow(folder.write("other.bin", std::string(32, 'o')));
    PipeRelease pipe(fifo);
    holder->switchToGrammar(blocked.grammar, true);
    ASSERT_TRUE(blockedScriptRuns());
    waiting->switchToGrammar(quick.grammar, true);
    ParseController *parse = waiting->parseController();
    ASSERT_TRUE(waitUntil([&] { return parse->waitsForPython(); }, std::chrono::seconds(20)));
    const QString holderName = QStringLiteral("the parse of some.bin with the grammar Blocked");

    ProgressPanelController *panel = parse->progressPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(waitUntil([&] { return panel->sheetVisible(); }, std::chrono::seconds(20)))
        << "a parse that waits shows no progress";
    EXPECT_TRUE(waitUntil([&] {
        return panel->progressText() ==
               QStringLiteral("Waiting for Python, which %1 holds...").arg(holderName);
    })) << panel->progressText().toStdString();
    saveScreenshot(waiting->window(), QStringLiteral("parse-waiting-for-python"));

    waiting->window()->activateWindow();
    QTest::keyClick(waiting->hexView()->viewport(), Qt::Key_A);
    ASSERT_TRUE(waitUntil([&] {
        return !waiting->window()->findChildren<QMessageBox *>().isEmpty();
    }));
    const QString said = takeRefusal(waiting->window());
    EXPECT_TRUE(said.contains(QStringLiteral("The parse waits for Python, which %1 holds")
                                  .arg(holderName)))
        << said.toStdString();
    EXPECT_FALSE(said.contains(ParseController::runGoesOnText())) << said.toStdString();

    pipe.release();
    ASSERT_TRUE(waitUntil([&] {
        return !ScriptEngineQueryPythonScriptRunning()
               && !waiting->hexView()->progressScroller()->inProgress();
    }, std::chrono::seconds(60)));
    EXPECT_FALSE(parse->waitsForPython());
    EXPECT_TRUE(waiting->parseEnabled()) << "the canceled parse cannot be started again";
    parse->parse();
    EXPECT_TRUE(waitUntil([&] { return parse->grammarState() == ParseController::ResultsShown; },
                          std::chrono::seconds(60)));
    waiting->switchToGrammar(nullptr, false);
    holder->switchToGrammar(nullptr, false);
}

// A Lua loop without end, parsed without the parse command: past a moment the sheet shows over
// the window with a busy bar and Stop, leaving the keyboard with the bytes; Escape (as Stop)
// ends the run, and Parse File is offered again.
TEST_F(StuckParseTest, TheSheetShowsALongRunAndItsStopEndsALuaLoop)
{
    LoadedGrammar spinning(QString::fromStdString(
        folder.write("spin.grammar", scriptGrammar("Spin", "Lua", "while true do end\n"))));
    std::unique_ptr<ReferenceDocument> document = openDocumentWindow(file);
    document->switchToGrammar(spinning.grammar, true);
    ParseController *parse = document->parseController();
    ProgressPanelController *panel = parse->progressPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->sheetVisible(); }, std::chrono::seconds(20)))
        << "no progress after " << ParseController::kProgressDelay.count() << " s";
    ProgressPanel *sheet = panel->panel();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->window(), document->window()) << "the sheet lies in the file window";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(sheet->button()->text(), QStringLiteral("Stop"));
    EXPECT_EQ(sheet->bar()->maximum(), 0) << "no percent came: the bar is busy";
    EXPECT_TRUE(document->hexView()->hasFocus()) << "the sheet took the keyboard";
    EXPECT_FALSE(document->parseEnabled());
    saveScreenshot(document->window(), QStringLiteral("parse-sheet-lua-loop"));

    QTest::keyClick(document->window(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !document->hexView()->progressScroller()->inProgress(); },
                          std::chrono::seconds(30)))
        << "Stop did not end the loop";
    EXPECT_FALSE(panel->sheetVisible());
    EXPECT_EQ(parse->grammarState(), ParseController::ParseFailed);
    EXPECT_TRUE(waitUntil([&] { return document->parseEnabled(); }));
    document->switchToGrammar(nullptr, false);
}

// Closing the window leaves the script's run to end on its own; the application's Messages
// window opens and names the parse left.
TEST_F(StuckParseTest, AWindowClosedOnTheScriptSaysSoInTheMessagesWindow)
{
    ApplicationLog log;
    MessageDialogController messages;
    log.attachDestination(messages.logDest());
    ApplicationLog *const savedLog = ApplicationLog::shared();
    MessageDialogController *const savedMessages = MessageDialogController::shared();
    const RestoredAtScopeEnd restore([&] {
        messages.hide();
        ApplicationLog::setShared(savedLog);
        MessageDialogController::setShared(savedMessages);
    });
    ApplicationLog::setShared(&log);
    MessageDialogController::setShared(&messages);

    LoadedGrammar blocked(QString::fromStdString(folder.write("blocked.grammar",
                                                              blockedReadGrammar(fifo))));
    PipeRelease pipe(fifo);
    {
        std::unique_ptr<ReferenceDocument> document = openDocumentWindow(file);
        document->switchToGrammar(blocked.grammar, true);
        ASSERT_TRUE(blockedScriptRuns());
    }
    EXPECT_TRUE(waitUntil([&] { return messages.isVisible(); }))
        << "the Messages window stays shut";
    QString said;
    EXPECT_TRUE(waitUntil([&] {
        said.clear();
        for (int row = 0; row < messages.countOfMessages(); ++row)
            said += messages.objectInMessagesAtIndex(row).message();
        return said.contains(QStringLiteral("A parse did not stop when its window closed (the "
                                            "parse of some.bin with the grammar Blocked); it is "
                                            "left to end on its own."));
    })) << said.toStdString();
    saveScreenshot(messages.window(), QStringLiteral("parse-left-notice"));
    pipe.release();
}

// The library of installed grammars made anew over one installed grammar; the shared one and
// an empty grammar folder come back at the end.
class InstalledLibrary {
public:
    explicit InstalledLibrary(const QString &name) : m_previous(GrammarManager::sharedGrammarManager())
    {
        QDir(ResourceInstaller::grammarFolder()).removeRecursively();
        QString text = QString::fromLatin1(kRecordsGrammar);
        text.replace(QStringLiteral("name=\"Records\""), QStringLiteral("name=\"%1\"").arg(name));
        writeTestFile(QDir(ResourceInstaller::grammarFolder()).filePath(QStringLiteral("installed.grammar")),
                      text.toUtf8());
        library = std::make_unique<GrammarManager>(*Settings::shared());
        library->fillInstalledGrammarMenu();
        library->waitForScan();
        QCoreApplication::processEvents();
    }
    ~InstalledLibrary()
    {
        library.reset();
        GrammarManager::setShared(m_previous);
        QDir(ResourceInstaller::grammarFolder()).removeRecursively();
    }
    InstalledLibrary(const InstalledLibrary &) = delete;
    InstalledLibrary &operator=(const InstalledLibrary &) = delete;

    std::unique_ptr<GrammarManager> library;

private:
    GrammarManager *m_previous;
};

// A grammar chosen in the window's grammar chooser while the script does not stop: the switch
// is refused and says so, and no grammar window opens, neither a new grammar's nor an
// installed one's; once the script ends, the installed one opens and is used.
TEST_F(StuckParseTest, AGrammarChosenDuringAScriptThatDoesNotStopOpensNothing)
{
    ScriptMenuSpine spine;
    Settings::shared()->setValue(QStringLiteral("createBackupFiles"), -1);
    Settings::shared()->setValue(QStringLiteral("SuggestGrammars"), false);
    const QString installed = QStringLiteral("Installed records");
    InstalledLibrary library(installed);
    for (const QString &item : {QStringLiteral("Create grammar..."), installed}) {
        SCOPED_TRACE(item.toStdString());
        LoadedGrammar blocked(QString::fromStdString(folder.write("blocked.grammar",
                                                                  blockedReadGrammar(fifo))));
        std::unique_ptr<ReferenceDocument> document = openDocumentWindow(file);
        PipeRelease pipe(fifo);
        document->switchToGrammar(blocked.grammar, true);
        ASSERT_TRUE(waitUntil([] { return ScriptEngineQueryPythonScriptRunning(); },
                              std::chrono::seconds(20)));
        const qsizetype documentsBefore = spine.documents->documents().size();
        QComboBox *grammars = document->commands()->grammarPopUpButton();
        choose(grammars, item);
        EXPECT_TRUE(waitUntil([&] {
            return !document->window()->findChildren<QMessageBox *>().isEmpty();
        }));
        saveScreenshot(document->window(), QStringLiteral("parse-refusal-chooser"));
        const QString said = takeRefusal(document->window());
        EXPECT_TRUE(said.contains(QStringLiteral("The grammar was not switched."))) << said.toStdString();
        EXPECT_EQ(spine.documents->countOfOpenedGrammars(), 0u);
        EXPECT_EQ(spine.documents->documents().size(), documentsBefore) << "a grammar window opened";
        EXPECT_EQ(document->appliedGrammar(), blocked.grammar);
        EXPECT_EQ(grammars->currentIndex(), 0) << grammars->currentText().toStdString();

        pipe.release();
        ASSERT_TRUE(waitUntil([&] {
            return !ScriptEngineQueryPythonScriptRunning()
                   && !document->hexView()->progressScroller()->inProgress();
        }, std::chrono::seconds(60)));
        if (item == installed) {
            choose(grammars, installed);
            ASSERT_EQ(spine.documents->countOfOpenedGrammars(), 1u);
            EXPECT_EQ(document->appliedGrammar(),
                      spine.documents->objectInOpenedGrammarsAtIndex(0)->grammar());
            EXPECT_TRUE(takeRefusal(document->window()).isEmpty());
        }
        document->switchToGrammar(nullptr, false);
    }
}

} // namespace

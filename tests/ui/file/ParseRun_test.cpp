// Parse runs through the controller of a document stand-in: switching grammars, the hand-over,
// failures, results scripts, grammar changes, runs that never hang when cancelled, closed or
// overtaken by an edit, and the export of the results.
#include "file/ParseController.h"

#include <QFile>
#include <QTest>

#include <chrono>
#include <QProcess>
#include <QXmlStreamReader>

#include "dvscript.h"
#include "elementnumber.h"
#include "file/ProgressScroller.h"
#include "parsetest.h"
#include "pythonholder.h"
#include "scripts.h"
#include "structure.h"

namespace {

class ParseRunTest : public testing::Test {
protected:
    // Some of these tests switch automatic parsing on or off in the shared settings; removing the
    // key gives the next test the default again.
    void TearDown() override { Settings::shared()->remove(QStringLiteral("ParseAutomatically")); }
    TempFolder folder;
};

// Looks the structure up by name first and then the element within it. The element stays part of
// the grammar, so callers change it in place and release nothing.
STRUCTURE_ELEMENT *elementNamed(const LoadedGrammar &grammar, const char *structure,
                                const char *name)
{
    STRUCTURE_ELEMENT *element = nullptr;
    bool found = false;
    EngineString engineName = EngineString::fromQString(QString::fromLatin1(name));
    EXPECT_EQ(StructureQueryElementByName(grammar.structure(QString::fromLatin1(structure)),
                                          engineName.handle(), &element, &found), 0);
    return element;
}

TEST_F(ParseRunTest, SwitchingParsesOnceAndHandsOverColouredResults)
{
    ParseHost host(folder.write("records.bin", recordBytes(300)));
    GrammarFile grammar(folder, kRecordsGrammar);
    host.controller->switchToGrammar(grammar.get(), true);
    // Checked before any event is handled: the switch itself has to start the progress and hold
    // the message window, not some later notice.
    EXPECT_TRUE(host.hexView()->progressScroller()->inProgress());
    EXPECT_FALSE(host.updating) << "the message window holds while the run goes on";
    ASSERT_TRUE(host.waitForRun());
    EXPECT_EQ(host.controller->grammarState(), ParseController::ResultsShown);
    EXPECT_TRUE(host.resultsVisible);
    EXPECT_TRUE(host.updating);
    EXPECT_FALSE(host.hexView()->progressScroller()->inProgress());
    EXPECT_EQ(host.hexView()->results(), host.controller->results());
    // The scroller stays on screen after the run; only its progress ends.
    EXPECT_TRUE(host.hexView()->progressScroller()->isVisible());
    EXPECT_EQ(host.rootCount(), 1);
    // The first selection after a parse is the index path 0, 0, 0, 0 as far as it goes.
    const QModelIndex current = host.outline->currentIndex();
    EXPECT_EQ(current.data().toString(), QStringLiteral("0x00"));
    EXPECT_EQ(current.parent().row(), 0);
    // The element's fill colour and the structure's stroke colour in the hex column.
    const QImage shot = host.hexView()->viewport()->grab().toImage();
    const HexLayout &layout = host.hexView()->layout();
    // Half a line down lies in the first line of bytes. The point sampled is two characters to the
    // right of where byte 4 starts, so that the plain fill is read and not the ink of a digit; the
    // colour is compared exactly.
    const int y = int(layout.lineHeight() / 2);
    EXPECT_EQ(shot.pixelColor(int(layout.hexByteX(4) + 2 * layout.charIncrement()), y),
              QColor(0xff, 0xcc, 0x00));
    saveScreenshot(&host, QStringLiteral("parse-results-window"));

    // The count is taken just before the repeated switch, so that even a brief emptying and
    // refilling would show.
    const int emptied = host.emptied;
    host.controller->switchToGrammar(grammar.get(), true);
    EXPECT_EQ(host.emptied, emptied) << "switching to the grammar in use does nothing";
    // New bytes (a revert) drop the results of the old ones.
    host.controller->byteArrayReplaced();
    EXPECT_EQ(host.controller->grammarState(), ParseController::NoResults);
    EXPECT_EQ(host.hexView()->results(), nullptr);
    EXPECT_FALSE(host.resultsVisible);
    host.controller->switchToGrammar(nullptr, true);
    EXPECT_EQ(host.controller->grammarState(), ParseController::NoResults);
    EXPECT_EQ(host.controller->results(), nullptr);
    EXPECT_EQ(host.hexView()->results(), nullptr);
    // The pane is hidden already, so the flag is set by hand; only a fresh notice from the
    // controller can turn it false again.
    host.resultsVisible = true;
    host.controller->switchToGrammar(nullptr, true);
    EXPECT_FALSE(host.resultsVisible) << "none to none hides the pane";
}

TEST_F(ParseRunTest, ParsingTwiceHandsOverOnlyTheSecondRun)
{
    ParseHost host(folder.write("records.bin", recordBytes(20000)));
    GrammarFile grammar(folder, kRecordsGrammar);
    host.controller->switchToGrammar(grammar.get(), false);
    int handOvers = 0;
    ResultsModel *model = host.controller->resultsModel();
    // The model is also reset when it is emptied. Only resets that leave it with results count, so
    // an emptying adds 0 and a hand-over adds 1.
    QObject::connect(model, &QAbstractItemModel::modelReset,
                     [&handOvers, model] { handOvers += model->results() ? 1 : 0; });
    host.controller->parse();
    host.controller->parse();
    // Read right after the second call, before events are handled: the controller already refers
    // to the second run's results although they are still being filled.
    RESULTS *second = host.controller->results();
    ASSERT_TRUE(host.waitForRun());
    ASSERT_TRUE(waitUntil([&] { return handOvers >= 1; })) << "the second run is handed over";
    QTest::qWait(50); // before checking that the first run is not handed over as well
    EXPECT_EQ(handOvers, 1);
    EXPECT_EQ(host.controller->resultsModel()->results(), second);
    EXPECT_EQ(host.controller->grammarState(), ParseController::ResultsShown);
}

// A reference of the test's own to the controller's results: while held, no later results
// can take their address, so that comparing pointers compares identities.
EngineHandle<RESULTS *, ResultsDestroy> holdResults(RESULTS *results)
{
    // The handle returned gives the reference back when it goes out of scope, so callers keep it
    // in a variable for as long as they compare with it.
    RESULTS *reference = nullptr;
    EXPECT_EQ(ResultsCreateReference(&reference, results), 0);
    return EngineHandle<RESULTS *, ResultsDestroy>(reference);
}

// Each prepared run counts once in runs: the generation that a pointer cannot tell.
TEST_F(ParseRunTest, GrammarChangesKeepOrRenewTheResults)
{
    ParseHost host(folder.write("records.bin", recordBytes(50)));
    GrammarFile grammar(folder, kRecordsGrammar);
    host.controller->switchToGrammar(grammar.get(), true);
    ASSERT_TRUE(host.waitForRun());
    const auto first = holdResults(host.controller->results());
    STRUCTURE_ELEMENT *value = elementNamed(grammar.loaded, "Record", "Value");
    // Connected after the first run has ended, so the counts below start at 0 and take in only
    // runs caused by the changes.
    QSignalSpy runs(host.controller.get(), &ParseController::runPrepared);

    Settings::shared()->setValue(QStringLiteral("ParseAutomatically"), false);
    QSignalSpy enabled(host.controller.get(), &ParseController::parseEnabledChanged);
    // The change makes the shown results out of date. Without automatic parsing the controller
    // only offers a parse, announced once through parseEnabledChanged.
    ASSERT_EQ(StructureElementNumberSetLength(value, 1, nullptr, LENGTH_BYTE), 0);
    EXPECT_EQ(runs.size(), 0) << "no run without automatic parsing";
    EXPECT_EQ(host.controller->results(), first.get()) << "old results stay, out of date";
    EXPECT_TRUE(host.controller->parseEnabled());
    EXPECT_EQ(enabled.size(), 1);

    // The single run counted below covers both the setting and the edit; switching the setting on
    // may not add a run of its own.
    Settings::shared()->setValue(QStringLiteral("ParseAutomatically"), true);
    ASSERT_EQ(StructureElementNumberSetLength(value, 2, nullptr, LENGTH_BYTE), 0);
    EXPECT_EQ(runs.size(), 1) << "a new run started";
    // The new results take the place of the old ones when the run is prepared, before anything is
    // mapped. The reference held in first keeps the old address from being used again.
    EXPECT_NE(host.controller->results(), first.get()) << "with results of its own";
    ASSERT_TRUE(host.waitForRun());
    EXPECT_EQ(host.controller->grammarState(), ParseController::ResultsShown);
    // Results and grammar agree again after the run, so there is nothing to parse anew.
    EXPECT_FALSE(host.controller->parseEnabled());

    const auto shown = holdResults(host.controller->results());
    // The argument tells whether the mapping itself is affected: false keeps the results and the
    // run count at 1, true starts the second run.
    host.controller->structuresChanged(false);
    EXPECT_EQ(runs.size(), 1) << "texts and colours only";
    EXPECT_EQ(host.controller->results(), shown.get());
    host.controller->structuresChanged(true);
    EXPECT_EQ(runs.size(), 2) << "a reparse";
    EXPECT_NE(host.controller->results(), shown.get());
    ASSERT_TRUE(host.waitForRun());
}

// A results script of Lua source that counts the results and, at the end marker, writes
// "count end" into path; or one that raises at its first result.
SCRIPT *countingScript(const std::string &path, bool raise)
{
    // The caller owns the script and destroys it, after taking it away from the controller. The
    // path stands between single quotes in the Lua source, so it may hold neither a quote nor a
    // backslash.
    SCRIPT *script = nullptr;
    EXPECT_EQ(ScriptCreate(&script), 0);
    const std::string source =
        raise ? "function processResult(r) error('results script broke') end\n"
              : "local count = 0\n"
                "function init() end\n"
                "function processResult(r) count = count + 1 end\n"
                "function terminate()\n"
                "  local f = io.open('" + path + "', 'w') f:write(count .. ' end') f:close()\n"
                "end\n";
    EngineString text = EngineString::fromQString(QString::fromStdString(source));
    EXPECT_EQ(ScriptSetSource(script, text.handle()), 0);
    EXPECT_EQ(ScriptSetLanguage(script, SCRIPT_LANGUAGE_LUA), 0);
    EXPECT_EQ(ScriptSetType(script, SCRIPT_TYPE_PROCESS_RESULTS), 0);
    return script;
}

std::string fileText(const std::string &path)
{
    // A file that cannot be opened gives a text no count can equal, so a script that never wrote
    // fails the comparison with a readable message.
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<none>";
}

TEST_F(ParseRunTest, ResultsScriptSeesEveryResultOnceThenTheEnd)
{
    ParseHost host(folder.write("records.bin", recordBytes(250)));
    GrammarFile grammar(folder, kRecordsGrammar);
    SCRIPT *script = countingScript(folder.file("count.txt"), false);
    // Set before the switch, so the script takes part in the run itself and its file is complete
    // once waitForRun returns.
    host.controller->setProcessResultsScript(script);
    host.controller->switchToGrammar(grammar.get(), true);
    ASSERT_TRUE(host.waitForRun());
    // The root, the file, and per record its start and two elements.
    EXPECT_EQ(fileText(folder.file("count.txt")), std::to_string(2 + 250 * 3) + " end");
    // Without the removal the file of the first pass would satisfy the check after the second.
    QFile::remove(QString::fromStdString(folder.file("count.txt")));
    // Runs the script over the results already shown, with no new mapping. The count has to start
    // at 0 again: 752 as before, where a count carried over would give 1504.
    host.controller->processResults();
    ASSERT_TRUE(waitUntil([&] { return !host.controller->processingResults(); },
                          std::chrono::seconds(60)));
    EXPECT_EQ(fileText(folder.file("count.txt")), std::to_string(2 + 250 * 3) + " end");
    host.controller->setProcessResultsScript(nullptr);
    ScriptDestroy(script);
}

// Process Results with a Python script while another script holds Python: the window thread
// goes on at once, the document says what the script waits for, and it runs once Python is
// free.
TEST_F(ParseRunTest, AResultsScriptWaitsForPythonOffTheWindowThread)
{
    ParseHost host(folder.write("records.bin", recordBytes(20)));
    GrammarFile grammar(folder, kRecordsGrammar);
    const std::string path = folder.file("count.txt");
    SCRIPT *script = nullptr;
    ASSERT_EQ(ScriptCreate(&script), 0);
    // The count is written anew at every result, so the last write stands and the file appears
    // with the first result. CPython closes the file as soon as the expression is done, which puts
    // each count on disk.
    const EngineString text = EngineString::fromQString(QString::fromStdString(
        "count = 0\n"
        "def processResult(r):\n"
        "    global count\n"
        "    count += 1\n"
        "    open('" + path + "', 'w').write(str(count))\n"));
    ASSERT_EQ(ScriptSetSource(script, text.handle()), 0);
    ASSERT_EQ(ScriptSetLanguage(script, SCRIPT_LANGUAGE_PYTHON), 0);
    ASSERT_EQ(ScriptSetType(script, SCRIPT_TYPE_PROCESS_RESULTS), 0);
    const EngineString name = EngineString::fromQString(QStringLiteral("Count"));
    ASSERT_EQ(ScriptSetName(script, name.handle()), 0);
    host.controller->switchToGrammar(grammar.get(), true);
    ASSERT_TRUE(host.waitForRun());
    // Set only after the mapping run, so that the script starts through processResults alone,
    // while Python is held.
    host.controller->setProcessResultsScript(script);
    {
        // Holds Python until the end of this block; everything that has to be seen while the
        // script waits is checked inside it.
        PythonHolder holder;
        host.controller->processResults();
        // Still holding here means that processResults came back before Python was free, so the
        // window thread did not wait for it.
        EXPECT_TRUE(holder.holds()) << "the window thread waited for Python";
        EXPECT_TRUE(host.controller->processingResults());
        EXPECT_TRUE(waitUntil(
            [&] {
                return !host.notices.filter(QStringLiteral("waits for a running script")).isEmpty();
            },
            std::chrono::seconds(30)))
            << host.notices.join('\n').toStdString();
        // The script writes at its first result, so a missing file shows that it has not begun.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    }
    ASSERT_TRUE(waitUntil([&] { return !host.controller->processingResults(); },
                          std::chrono::seconds(60)));
    // The root, the file, and per record its start and two elements.
    EXPECT_EQ(fileText(path), std::to_string(2 + 20 * 3));
    host.controller->setProcessResultsScript(nullptr);
    ScriptDestroy(script);
}

TEST_F(ParseRunTest, RaisingResultsScriptStillEndsTheRun)
{
    ParseHost host(folder.write("records.bin", recordBytes(10)));
    GrammarFile grammar(folder, kRecordsGrammar);
    SCRIPT *script = countingScript(folder.file("count.txt"), true);
    host.controller->setProcessResultsScript(script);
    host.controller->switchToGrammar(grammar.get(), true);
    // The script raises at the first result, yet the run has to end as usual: progress over and
    // the message window updating again.
    ASSERT_TRUE(host.waitForRun());
    EXPECT_FALSE(host.hexView()->progressScroller()->inProgress());
    EXPECT_TRUE(host.updating);
    bool logged = false;
    // Lua puts the place of the error before its text, so the messages are searched for the text
    // as a part.
    for (const auto &m : host.messages.messages)
        logged = logged || m.text.find("results script broke") != std::string::npos;
    EXPECT_TRUE(logged);
    host.controller->setProcessResultsScript(nullptr);
    ScriptDestroy(script);
}

TEST_F(ParseRunTest, ClosingOrSwitchingDuringARunNeverHangs)
{
    // Two million records keep a run going long enough to close the host or switch in the middle
    // of it.
    const std::string big = folder.write("records.bin", recordBytes(2000000));
    GrammarFile grammar(folder, kRecordsGrammar);
    {
        ParseHost host(folder.write("notpng.bin", std::string(40, 'y')));
        LoadedGrammar png(QStringLiteral("png.grammar"));
        host.controller->switchToGrammar(png.grammar, true);
        // Forty times the letter y is no PNG, so the run fails. Waiting on the queue alone lets
        // the run end while the controller may still have its outcome to receive, and the host
        // closes at that point.
        host.controller->mappingQueue()->waitUntilAllOperationsAreFinished();
    } // closed while the run's failure is on its way
    {
        ParseHost host(big);
        host.controller->switchToGrammar(grammar.get(), true);
        // Progress above 0 makes sure that mapping is under way; closing earlier would only test a
        // run that had not begun.
        ASSERT_TRUE(QTest::qWaitFor([&] { return host.hexView()->progressScroller()->progressPercent() > 0; }, 60000));
    } // closed during the run
    ParseHost host(big);
    host.controller->switchToGrammar(grammar.get(), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.hexView()->progressScroller()->progressPercent() > 0; }, 60000));
    LoadedGrammar other(QStringLiteral("png.grammar"));
    // The switch has to end the run over the records grammar first. The records are no PNG either,
    // so the state to expect is a failure, now from the second grammar.
    host.controller->switchToGrammar(other.grammar, true);
    ASSERT_TRUE(host.waitForRun());
    EXPECT_EQ(host.controller->grammarState(), ParseController::ParseFailed);
    // The second grammar is declared after the host and is destroyed before it, so the controller
    // lets go of it here.
    host.controller->switchToGrammar(nullptr, false);
}

// A grammar's Python script that a cancel cannot stop at once: a long call into C holds the
// interpreter lock, a sleep is not cut short. Closing the window returns within a short
// bound; a run that does not stop by then is left to end on its own and the trace says so.
TEST_F(ParseRunTest, ClosingDuringAScriptThatDoesNotStopLeavesItsRun)
{
    // The deque takes 5 * 10**9 items within one C call, with no Python code in between where a
    // stop could take effect. How long that lasts depends on the machine, so only the sleep is
    // required to leave its trace.
    const struct {
        const char *name;
        const char *source;
        bool left; // a sleep is never cut short
    } scripts[] = {
        {"call into C",
         "import collections, itertools\n"
         "collections.deque(itertools.repeat(1, 5 * 10**9), maxlen=0)\n",
         false},
        {"sleep", "import time\ntime.sleep(12)\n", true},
    };
    const std::string file = folder.write("some.bin", std::string(64, 'z'));
    for (const auto &script : scripts) {
        SCOPED_TRACE(script.name);
        // A grammar of one structure with one script element, so mapping the file means running
        // the script. The source goes into the XML as it stands and may therefore hold no markup
        // characters. Each case has a file name of its own.
        GrammarFile grammar(
            folder,
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">"
                        "<grammar name=\"Stuck\" start=\"id:1\"><structure name=\"File\" id=\"1\">"
                        "<scriptelement name=\"spin\" id=\"2\"><script name=\"s\" type=\"Element\">"
                        "<source language=\"Python\">") +
                script.source + "</source></script></scriptelement></structure></grammar></gfmt>\n",
            std::string("stuck-") + (script.name[0] == 'c' ? "call" : "sleep") + ".grammar");
        ASSERT_NE(grammar.get(), nullptr);
        // Set before the host exists, so that since() gives the trace of this case and not that of
        // an earlier one.
        TraceFileMark mark;
        // Held by pointer so that the host can be closed at a chosen point and the closing timed.
        auto host = std::make_unique<ParseHost>(file);
        host->controller->switchToGrammar(grammar.get(), true);
        // Closing before Python really runs would cancel the run early and never meet a script
        // that does not stop.
        ASSERT_TRUE(QTest::qWaitFor([] { return ScriptEngineQueryPythonScriptRunning(); }, 20000));
        const auto start = std::chrono::steady_clock::now();
        host.reset();
        const auto took = std::chrono::steady_clock::now() - start;
        // The controller may wait for kCloseWait; two seconds more allow for the rest of the
        // closing on a busy machine.
        EXPECT_LT(took, ParseController::kCloseWait + std::chrono::seconds(2))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        if (script.left)
            EXPECT_NE(mark.since().find("left to end on its own"), std::string::npos)
                << mark.since();
        // Later cases need the engines: the script ends by itself.
        EXPECT_TRUE(QTest::qWaitFor([] { return !ScriptEngineQueryPythonScriptRunning(); }, 120000));
    }
}

TEST_F(ParseRunTest, EditsAndGrammarChangesCancelTheRunFirst)
{
    ParseHost host(folder.write("records.bin", recordBytes(2000000)));
    GrammarFile grammar(folder, kRecordsGrammar);
    // The grammar change further down must not start a run of its own, whose results would replace
    // the cancelled state expected at the end.
    Settings::shared()->setValue(QStringLiteral("ParseAutomatically"), false);
    host.controller->switchToGrammar(grammar.get(), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.hexView()->progressScroller()->progressPercent() > 0; }, 60000));
    const BYTE byte = 0x5a;
    BYTEBUFFER buffer = {1, 1, 1, 0, const_cast<BYTE *>(&byte)};
    const BYTEARRAYRANGE first = {0, 1};
    // Written while the run reads the same bytes: the write may go ahead only once the run has
    // been cancelled, and it succeeds without the test waiting for that.
    ASSERT_EQ(ByteArrayWriteBuffer(host.array.get(), &first, &buffer), 0);
    // Only byte 0 is replaced. The length 2 is given because the second byte is a zero, which
    // would otherwise end the string after one character.
    EXPECT_EQ(arrayBytes(host.array.get()).substr(0, 2), std::string("\x5a\x00", 2));
    ASSERT_TRUE(host.waitForRun());
    EXPECT_EQ(host.controller->grammarState(), ParseController::ParseFailed);
    EXPECT_TRUE(host.messages.hasText("Structure mapping canceled"));

    // The grammar is still chosen, and switching to the one in use does nothing, so the second run
    // is started directly.
    host.controller->parse();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.hexView()->progressScroller()->progressPercent() > 0; }, 60000));
    // The same rule for the other side of a mapping: an edit of the grammar, not of the bytes,
    // cancels the run.
    ASSERT_EQ(StructureElementNumberSetLength(elementNamed(grammar.loaded, "Record", "Value"), 1,
                                              nullptr, LENGTH_BYTE), 0);
    // The cancelled run left nothing that matches the changed grammar, so a parse is on offer at
    // once, even before the run's end is handed back.
    EXPECT_TRUE(host.controller->parseEnabled());
    ASSERT_TRUE(host.waitForRun());
    EXPECT_EQ(host.controller->grammarState(), ParseController::ParseFailed);
}

TEST_F(ParseRunTest, ExportedXmlMatchesAPythonChunkWalk)
{
    const QString pngPath = QString::fromStdString(folder.file("three.png"));
    // Python writes the image and gives the list of its chunks, which the export has to repeat.
    // The size is checked first, so that two empty lists cannot pass as equal.
    const QStringList walk = writePngWithPython(pngPath);
    ASSERT_EQ(walk.size(), 5);

    ParseHost host(pngPath.toStdString());
    LoadedGrammar png(QStringLiteral("png.grammar"));
    host.controller->switchToGrammar(png.grammar, true);
    ASSERT_TRUE(host.waitForRun());
    ASSERT_EQ(host.controller->grammarState(), ParseController::ResultsShown);
    QString reason;
    const QString xmlPath = QString::fromStdString(folder.file("results.xml"));
    ASSERT_TRUE(host.controller->exportResults(xmlPath, 2, &reason)) << reason.toStdString();
    QProcess lint;
    // With --noout xmllint prints nothing but errors, and its exit code 0 means that the export is
    // well-formed. The tool has to be installed, else the wait fails.
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), xmlPath});
    ASSERT_TRUE(lint.waitForFinished(30000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();

    EXPECT_EQ(chunksOfExport(xmlPath), walk);

    // Clicking the IHDR chunk selects exactly its bytes.
    ResultsModel *model = host.controller->resultsModel();
    const QModelIndex file = model->index(0, 0);
    // Goes through the rows under the file until one has a text in column 4 that starts with IHDR,
    // and keeps that row's first child. The inner for runs at most once per row: it only names the
    // row and its child and skips rows without children.
    QModelIndex ihdr;
    for (int row = 0; row < model->rowCount(file) && !ihdr.isValid(); ++row)
        for (QModelIndex c = model->index(row, 0, file), child = model->index(0, 0, c);
             child.isValid() && !ihdr.isValid(); child = QModelIndex())
            if (model->index(0, 4, c).data().toString().startsWith(QStringLiteral("IHDR")))
                ihdr = model->index(0, 0, c);
    ASSERT_TRUE(ihdr.isValid());
    // Both levels have to be open and the row scrolled into view before visualRect gives a place
    // that can be clicked.
    host.outline->expand(ihdr.parent());
    host.outline->expand(file);
    host.outline->scrollTo(ihdr);
    QTest::mouseClick(host.outline->viewport(), Qt::LeftButton, {},
                      host.outline->visualRect(ihdr).center());
    ASSERT_EQ(host.selection.count(), 1);
    // The PNG signature takes bytes 0 to 7. The IHDR chunk follows with 4 bytes of length, 4 of
    // type, 13 of data and 4 of checksum, 25 in all, so it ends at byte 32.
    EXPECT_EQ(host.selection.selectionAtIndex(0)->firstByte(), 8);
    EXPECT_EQ(host.selection.selectionAtIndex(0)->lastByte(), 8 + 25 - 1);
}

TEST_F(ParseRunTest, ExportIntoAMissingFolderFailsAndLeavesNothing)
{
    ParseHost host(folder.write("records.bin", recordBytes(5)));
    GrammarFile grammar(folder, kRecordsGrammar);
    host.controller->switchToGrammar(grammar.get(), true);
    ASSERT_TRUE(host.waitForRun());
    QString reason;
    // The folder gone is never made, so the file cannot be created; the export has to say so with
    // a reason and must not make the folder.
    const QString missing = QString::fromStdString(folder.file("gone/results.txt"));
    EXPECT_FALSE(host.controller->exportResults(missing, 1, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(QFile::exists(missing));
    const QString text = QString::fromStdString(folder.file("results.txt"));
    ASSERT_TRUE(host.controller->exportResults(text, 1, &reason));
    // Looks for leftovers after the failed export and the successful one. Hidden files are listed
    // too, since names starting with a dot would be missed otherwise.
    EXPECT_EQ(QDir(QString::fromStdString(folder.path())).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".export")).size(), 0);
    EXPECT_NE(fileText(text.toStdString()).find("Record"), std::string::npos);
}

// A parse run again fills new results on the mapping queue: until they are handed over, the
// export refuses and writes nothing, then it writes the new results.
TEST_F(ParseRunTest, ExportDuringARunRefusesUntilTheResultsAreHandedOver)
{
    ParseHost host(folder.write("records.bin", recordBytes(20000)));
    GrammarFile grammar(folder, kRecordsGrammar);
    host.controller->switchToGrammar(grammar.get(), true);
    ASSERT_TRUE(host.waitForRun());
    ASSERT_EQ(host.controller->grammarState(), ParseController::ResultsShown);

    // No events are handled between this call and the export, so the new results cannot have been
    // handed over yet, however fast the mapping is.
    host.controller->parse();
    QString reason;
    const QString path = QString::fromStdString(folder.file("results.xml"));
    EXPECT_FALSE(host.controller->exportResults(path, 2, &reason));
    EXPECT_FALSE(reason.isEmpty());
    // The refusal has to come before the file is opened, or an empty or partial export would be
    // left behind.
    EXPECT_FALSE(QFile::exists(path));

    ASSERT_TRUE(host.waitForRun());
    ASSERT_EQ(host.controller->grammarState(), ParseController::ResultsShown);
    // The same path and format as in the refused call, so only the hand-over in between makes the
    // difference.
    ASSERT_TRUE(host.controller->exportResults(path, 2, &reason)) << reason.toStdString();
    EXPECT_NE(fileText(path.toStdString()).find("Record"), std::string::npos);
}

} // namespace

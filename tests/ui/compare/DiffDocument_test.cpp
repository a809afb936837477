// The compare document with an injected file chooser and settings of the test's own: the
// first panel, the algorithm choice, the panes' width, drops, files changed on disk,
// reloading and closing during a long compare, and failures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "compare/DiffDocument.h"
#include "compare/DiffDocumentView.h"
#include "compare/DiffStatusBar.h"
#include "compare/FocusRingScrollView.h"
#include "compare/PathControl.h"
#include "difftest.h"
#include "dvdiffline.h"
#include "file/HexView.h"
#include "file/HexViewContextMenu.h"
#include "lineproducerdiff.h"
#include "shell/AppNotifications.h"
#include "shell/OperationQueue.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/SavedFileWatcher.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

// Settings and a file chooser of the test's own, and a folder for the files it makes.
struct CompareTest : testing::Test {
    // Replaces two process-wide things, the shared settings and the file chooser, and keeps the
    // old ones; left in place they would reach the tests that run afterwards.
    void SetUp() override
    {
        m_previous = Settings::shared();
        Settings::setShared(t.settings.get());
        m_chooser = DiffDocument::fileChooser();
        // The chooser answers inside the call, without a dialog: it notes the title it was asked
        // with and hands over whatever the test has put in choice. With choice left empty, as it
        // is at first, it hands over no file.
        DiffDocument::fileChooser() = [this](DiffDocument &, const QString &title,
                                             std::function<void(const QStringList &)> done) {
            titles << title;
            done(choice);
        };
    }
    // The chooser holds a pointer to this fixture, so it has to be taken out before the fixture
    // goes.
    void TearDown() override
    {
        DiffDocument::fileChooser() = m_chooser;
        Settings::setShared(m_previous);
    }
    // Writes name in the test's folder, emptying a file of that name first. QFile's destructor
    // closes it, so the bytes are in the file when the path is returned.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // Makes a file of size zero bytes, with a single 0x01 at patchAt unless that is negative.
    // resize() writes no data, so even 256 MiB are made quickly and, where the file system keeps
    // holes, take little disk. patchAt has to be below size, or the write would make the file
    // longer.
    QString sparseFile(const QString &name, qint64 size, qint64 patchAt = -1)
    {
        const QString path = folder.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(size));
        if (patchAt >= 0) {
            f.seek(patchAt);
            f.write("\x01");
        }
        return path;
    }
    // True once a compare has been started and none is running. It cannot tell a first compare
    // from a later one, so a test that waits for a later one must first see comparesStarted()
    // rise.
    static bool waitForCompare(DiffDocument &d, int timeoutMs = 20000)
    {
        return QTest::qWaitFor(
            [&d] { return d.comparesStarted() > 0 && d.progressIndicatorHidden(); }, timeoutMs);
    }
    // The document belongs to no controller, and its window is sized but not shown; a test that
    // needs it on screen shows it itself. The fixed size keeps the panes from depending on the
    // window's own default.
    static std::unique_ptr<DiffDocument> makeDocument()
    {
        auto d = std::make_unique<DiffDocument>(DiffDocumentTypeIdentifier);
        d->window()->resize(1000, 500);
        return d;
    }
    // The bytes per line that a producer lays out at the moment, or 0 when it hands back no
    // settings, so that the caller's comparison fails and no null is followed.
    static int32_t producerWidth(LINE_PRODUCER *producer)
    {
        LINE_PRODUCER_SETTINGS *settings = nullptr;
        EXPECT_EQ(LineProducerQuerySettings(producer, &settings), 0);
        return settings ? settings->bytesPerLine : 0;
    }

    TestSettings t;
    QTemporaryDir folder;
    // choice is the answer to the next chooser calls; titles gathers what they were asked with, in
    // order.
    QStringList choice, titles;

private:
    // This and the chooser below are what SetUp found and TearDown puts back.
    Settings *m_previous = nullptr;
    DiffDocument::FileChooser m_chooser;
};

TEST_F(CompareTest, TwoFilesInTheFirstPanelRunOneCompare)
{
    // Two files in one answer fill both sides, and that must lead to a single compare and not to
    // one for each side.
    choice = {file(QStringLiteral("a.bin"), "0123456789"),
              file(QStringLiteral("b.bin"), "0123456789")};
    auto d = makeDocument();
    EXPECT_TRUE(d->statistics().isEmpty());
    // Showing the window brings up the first panel. The chooser answers within the call, so both
    // paths are set when this returns.
    d->showWindows();
    EXPECT_EQ(titles, QStringList{QStringLiteral("Select reference file")});
    EXPECT_EQ(d->fileUrl(DiffDocument::Reference), choice[0]);
    EXPECT_EQ(d->fileUrl(DiffDocument::Candidate), choice[1]);
    ASSERT_TRUE(waitForCompare(*d));
    EXPECT_EQ(d->comparesStarted(), 1);
    // The time is 0.000 s on an idle machine; a loaded one may take a millisecond or two.
    const QRegularExpression expected(QRegularExpression::anchoredPattern(
        QStringLiteral("Insertions: 0   \\|   Deletions: 0   \\|   Changes: 0   \\|   Matched "
                       "bytes: 20   \\|   Unmatched bytes: 0   \\|   Time: 0\\.00\\d s")));
    // The 20 matched bytes are the ten of either file added together, and the open last digit of
    // the time allows up to 9 ms.
    EXPECT_TRUE(expected.match(d->statistics()).hasMatch()) << d->statistics().toStdString();
    EXPECT_EQ(d->view()->statusBar()->statusLine()->text(), d->statistics());
    EXPECT_EQ(d->view()->pathControl(DiffDocument::Candidate)->toolTip(), choice[1]);
    EXPECT_FALSE(d->view()->statusBar()->progressIndicator()->isVisible());
    EXPECT_TRUE(d->fileWatcher(DiffDocument::Reference)->isWatching());
}

TEST_F(CompareTest, AlgorithmChoiceRunsACompareOnlyWhenItChanges)
{
    auto d = makeDocument();
    EXPECT_EQ(d->diffAlgorithmId(), DIFF_ALGORITHM_ADVANCED);
    d->updateFileUrl(DiffDocument::Reference, file(QStringLiteral("a"), "abcdefgh"));
    d->updateFileUrl(DiffDocument::Candidate, file(QStringLiteral("b"), "abXdefgh"));
    ASSERT_TRUE(waitForCompare(*d));
    EXPECT_EQ(d->comparesStarted(), 1);

    QComboBox *popUp = d->view()->statusBar()->algorithmPopUp();
    EXPECT_EQ(popUp->count(), 2);
    EXPECT_EQ(popUp->itemText(1), QStringLiteral("Byte by Byte"));
    // setCurrentIndex() does not send activated, which Qt keeps for a choice made by the user, so
    // the test emits it by hand.
    popUp->setCurrentIndex(1);
    emit popUp->activated(1);
    ASSERT_TRUE(waitForCompare(*d));
    EXPECT_EQ(d->comparesStarted(), 2);
    EXPECT_EQ(d->diffAlgorithmId(), DIFF_ALGORITHM_SIMPLE);
    EXPECT_EQ(t.settings->value(QStringLiteral("selectedDiffAlgorithm")).toString(),
              QStringLiteral("Byte by Byte"));

    // A stray value in the settings makes visible what choosing the current algorithm again does:
    // the name is written once more, but no compare is started.
    t.settings->setValue(QStringLiteral("selectedDiffAlgorithm"), QStringLiteral("scribble"));
    d->selectDiffAlgorithm(1);
    EXPECT_EQ(d->comparesStarted(), 2);
    EXPECT_EQ(t.settings->value(QStringLiteral("selectedDiffAlgorithm")).toString(),
              QStringLiteral("Byte by Byte"));
    d->selectDiffAlgorithm(2); // traced and ignored
    EXPECT_EQ(d->selectedDiffAlgorithm(), 1);

    // A name in the settings that fits no algorithm must make a new document start with index 0,
    // Advanced.
    t.settings->setValue(QStringLiteral("selectedDiffAlgorithm"), QStringLiteral("scribble"));
    auto fresh = makeDocument();
    EXPECT_EQ(fresh->selectedDiffAlgorithm(), 0);
    EXPECT_EQ(fresh->diffAlgorithmId(), DIFF_ALGORITHM_ADVANCED);
    EXPECT_EQ(fresh->view()->statusBar()->algorithmPopUp()->currentText(),
              QStringLiteral("Advanced"));
}

TEST_F(CompareTest, BothPanesShareOneWidth)
{
    auto d = makeDocument();
    d->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d->window()));
    // Unequal panes, so that the shared width has to come from the narrower one.
    d->view()->splitView()->setSizes({300, 700});
    // Lets pending layout and resize events arrive before the widths are read.
    QCoreApplication::processEvents();
    HexView *ref = d->hexView(DiffDocument::Reference), *cand = d->hexView(DiffDocument::Candidate);
    // Fatal, because with equal preferred widths the test could not tell which pane decides.
    ASSERT_LT(ref->preferredBytesPerLine(), cand->preferredBytesPerLine());
    const int32_t narrow = ref->preferredBytesPerLine();
    for (auto side : {DiffDocument::Reference, DiffDocument::Candidate}) {
        // Each side has a plain and a diff producer, and all four must use one width, or the same
        // row number would stand for different offsets in the two panes.
        EXPECT_EQ(producerWidth(d->plainProducer(side)), narrow);
        EXPECT_EQ(producerWidth(d->diffProducer(side)), narrow);
        EXPECT_EQ(d->hexView(side)->bytesPerLine(), narrow);
    }
    // The new width is checked right after the setting is written, without a turn of the event
    // loop, and it wins over the width that fits the narrow pane.
    t.settings->setValue(QStringLiteral("hexViewBytesPerLine"), QStringLiteral("16"));
    EXPECT_EQ(d->bytesPerLinePreference(), 16);
    for (auto side : {DiffDocument::Reference, DiffDocument::Candidate}) {
        EXPECT_EQ(producerWidth(d->plainProducer(side)), 16);
        EXPECT_EQ(producerWidth(d->diffProducer(side)), 16);
        EXPECT_EQ(d->hexView(side)->bytesPerLine(), 16);
    }
}

// One row: a label for the failure message, the dropped addresses and whether the control must
// take them.
struct DropCase {
    const char *name;
    QList<QUrl> urls;
    bool accepted;
};

TEST_F(CompareTest, PathControlTakesOneLocalFileOnly)
{
    const QString a = file(QStringLiteral("a"), "a"), b = file(QStringLiteral("b"), "b");
    // The folder is the telling case: it is one single local address, and it must be refused all
    // the same.
    const DropCase cases[] = {
        {"one_file", {QUrl::fromLocalFile(a)}, true},
        {"web_address", {QUrl(QStringLiteral("https://example.org/a"))}, false},
        {"two_files", {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}, false},
        {"folder", {QUrl::fromLocalFile(folder.path())}, false},
        {"nothing", {}, false},
    };
    auto d = makeDocument();
    PathControl *control = d->view()->pathControl(DiffDocument::Reference);
    EXPECT_TRUE(control->isReadOnly());
    EXPECT_FALSE(control->dragEnabled());
    for (const DropCase &c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setUrls(c.urls);
        // First the check by itself, then the same data through the real enter and drop events,
        // which have to agree with it.
        EXPECT_EQ(!PathControl::droppedFile(&data).isEmpty(), c.accepted);
        // Cleared in each round, so that a path taken in an earlier one cannot pass for the result
        // of this one.
        d->updateFileUrl(DiffDocument::Reference, QString());
        // As a drag does it: the enter, then the drop on the control that took the enter.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(control, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        // Sent even when the enter was refused; the path must stay empty then too.
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(control, &drop);
        EXPECT_EQ(d->fileUrl(DiffDocument::Reference), c.accepted ? a : QString());
    }
}

TEST_F(CompareTest, FileRewrittenByAnotherProgramIsComparedAgainOnce)
{
    auto d = makeDocument();
    const QString a = file(QStringLiteral("a"), "0123456789");
    d->updateFileUrl(DiffDocument::Reference, a);
    d->updateFileUrl(DiffDocument::Candidate, file(QStringLiteral("b"), "0123456789"));
    ASSERT_TRUE(waitForCompare(*d));
    ASSERT_EQ(d->comparesStarted(), 1);
    // A separate process opens, patches and closes the file three times in a row, each time the
    // same byte. The three writes must lead to one more compare and not to three. The mode r+b
    // keeps the other bytes as they are.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3.11"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys\nfor k in range(3):\n"
                                 "    f = open(sys.argv[1], 'r+b'); f.seek(4); f.write(b'X'); "
                                 "f.close()"),
                  a});
    ASSERT_TRUE(python.waitForFinished(10000));
    ASSERT_EQ(python.exitCode(), 0);
    // The count is awaited first, because until the change is noticed the finished first compare
    // would satisfy waitForCompare() at once.
    ASSERT_TRUE(QTest::qWaitFor([&d] { return d->comparesStarted() == 2; }, 5000));
    ASSERT_TRUE(waitForCompare(*d));
    // Waits past the watcher's batches before checking that no third compare starts.
    QTest::qWait(3 * SavedFileWatcher::kBatchMs);
    EXPECT_EQ(d->comparesStarted(), 2);
    EXPECT_TRUE(d->statistics().startsWith(QStringLiteral("Insertions: 0   |   Deletions: 0   |"
                                                          "   Changes: 1")))
        << d->statistics().toStdString();
}

TEST_F(CompareTest, ReloadAndCloseDuringALongCompare)
{
    // 256 << 20 is 268435456 bytes, meant to keep the compare at work while the test reloads and
    // closes under it.
    constexpr qint64 kSize = qint64(256) << 20;
    const QString a = sparseFile(QStringLiteral("a"), kSize);
    const QString b = sparseFile(QStringLiteral("b"), kSize, kSize / 2);
    // Written before the document is made, since a new document takes its algorithm from the
    // settings.
    t.settings->setValue(QStringLiteral("selectedDiffAlgorithm"), QStringLiteral("Byte by Byte"));
    auto d = makeDocument();
    d->updateFileUrl(DiffDocument::Reference, a);
    d->updateFileUrl(DiffDocument::Candidate, b);
    ASSERT_EQ(d->comparesStarted(), 1);
    // Progress above 0 shows that the compare is really under way, so fileChanged() below meets a
    // running one and not one that is still waiting.
    ASSERT_TRUE(QTest::qWaitFor([&d] { return d->currentProgressValue() > 0; }, 20000));
    ASSERT_FALSE(d->progressIndicatorHidden());
    // The queue's generation has to grow when the running compare is cancelled; progress and
    // failure calls take such a number too, which is how a late one can be told from a current
    // one.
    const quint64 before = d->diffQueue().generation();
    d->fileChanged(a); // cancels and awaits the running compare, then compares again
    EXPECT_GT(d->diffQueue().generation(), before);
    EXPECT_EQ(d->comparesStarted(), 2);
    EXPECT_FALSE(d->progressIndicatorHidden());
    ASSERT_TRUE(QTest::qWaitFor([&d] { return d->currentProgressValue() > 0; }, 20000));
    // Closing cancels the running compare: the window goes, and no result of it ever shows.
    QStringList shown;
    // Connected only now, so that texts from the earlier steps are not in the list. It must stay
    // empty through the close, the destruction and the events handled after that.
    QObject::connect(d.get(), &DiffDocument::statisticsChanged,
                     [&shown](const QString &text) { shown << text; });
    int closed = 0;
    QObject::connect(d.get(), &DorvaneDocument::closed, [&closed] { ++closed; });
    EXPECT_TRUE(d->close());
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(d->window()->isVisible());
    // The document is destroyed before the event loop turns again, so that anything the cancelled
    // compare had posted would arrive when its receiver is already gone.
    d.reset();
    QCoreApplication::processEvents(); // whatever the cancelled compare handed over
    // processEvents() leaves objects waiting that were given to deleteLater() outside an event
    // loop, so their deletion is sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isEmpty()) << shown.join(QStringLiteral(" / ")).toStdString();
}

// The candidate, which differs at 128 and 130 MiB, cut short at 129 MiB while Byte by Byte
// compares it where it lies (both files cached, so that the walk most likely reaches the cut
// before the change on disk is seen). The window shows the first compare's result, or that
// it failed on the read, or nothing when the change cancels it; never the missing bytes
// compared as zeros (one change only, nothing deleted). Then it compares the file again at
// its new length.
TEST_F(CompareTest, FileCutShortDuringACompareSaysSoThenIsComparedAgain)
{
    constexpr qint64 kMiB = qint64(1) << 20, kSize = 256 * kMiB;
    const QString a = sparseFile(QStringLiteral("a"), kSize);
    const QString b = sparseFile(QStringLiteral("b"), kSize, 128 * kMiB);
    // Reading both files through brings them into the system's cache. For b the same pass adds the
    // second difference, at 130 MiB; sparseFile() has already made the one at 128 MiB.
    for (const QString &path : {a, b}) {
        QFile cached(path);
        ASSERT_TRUE(cached.open(QIODevice::ReadWrite));
        if (path == b) {
            cached.seek(130 * kMiB);
            cached.write("\x01");
            // The loop below reads on from the current position, so without this it would miss the
            // first 130 MiB.
            cached.seek(0);
        }
        // The condition does all the work: read() gives an empty array at the end of the file.
        while (!cached.read(kMiB).isEmpty()) {
        }
    }
    t.settings->setValue(QStringLiteral("selectedDiffAlgorithm"), QStringLiteral("Byte by Byte"));
    auto d = makeDocument();
    QStringList shown;
    QObject::connect(d.get(), &DiffDocument::statisticsChanged,
                     [&shown](const QString &text) { shown << text; });
    d->updateFileUrl(DiffDocument::Reference, a);
    d->updateFileUrl(DiffDocument::Candidate, b);
    ASSERT_TRUE(QTest::qWaitFor([&d] { return d->currentProgressValue() > 0; }, 20000));
    // The new end at 129 MiB keeps the difference at 128 MiB and cuts off the one at 130 MiB.
    ASSERT_TRUE(QFile::resize(b, 129 * kMiB));
    // At least two compares, since how many the cut sets off is not fixed here.
    auto comparedAgain = [&d] { return d->comparesStarted() >= 2 && d->progressIndicatorHidden(); };
    ASSERT_TRUE(waitUntil(comparedAgain, std::chrono::seconds(20)))
        << shown.join(QStringLiteral(" / ")).toStdString();
    // What a compare at the new length must show: the 256 - 129 = 127 MiB that only the reference
    // still has are one deletion, and the byte at 128 MiB is the one change.
    const QString cutShort = QStringLiteral("Insertions: 0   |   Deletions: 1   |   Changes: 1");
    // What the first compare shows if it got through with both differences still in place.
    const QString uncut = QStringLiteral("Insertions: 0   |   Deletions: 0   |   Changes: 2");
    EXPECT_TRUE(d->statistics().startsWith(cutShort)) << d->statistics().toStdString();
    // One change without a deletion would mean that the cut part was read as zeros; it fits none
    // of the three texts and fails here.
    for (const QString &text : shown)
        EXPECT_TRUE(text.startsWith(cutShort) || text.startsWith(uncut) ||
                    text == QStringLiteral("Compare failed: File read"))
            << text.toStdString();
    saveScreenshot(d->window(), QStringLiteral("compare_file_cut_short"));
}

// The compare window, which cuts the file at path to length at the second progress call of a
// compare, the start of its second window: past the first window's mapping of the file.
struct CuttingDocument : DiffDocument {
    using DiffDocument::DiffDocument;
    void setDiffProgressPercent(double referencePercent, double candidatePercent,
                                quint64 generation) override
    {
        // The count starts at 1 with the first call, so the file is cut exactly once, however many
        // calls follow.
        if (++calls == 2)
            cut = ::truncate(QFile::encodeName(path).constData(), off_t(length)) == 0;
        // The base class still gets each call, so the window shows its progress as usual.
        DiffDocument::setDiffProgressPercent(referencePercent, candidatePercent, generation);
    }
    // path and length are plain members that the progress calls read, so they have to be set
    // before a compare is started.
    QString path;
    qint64 length = 0;
    // calls and cut are atomic, so progress may be reported on one thread while the test reads
    // them on another.
    std::atomic<int> calls{0};
    std::atomic<bool> cut{false};
};

// A candidate that differs at every MiB, cut short inside the second window while Byte by Byte
// compares it where it lies: the walk faults at the cut. The window says the read failed, and
// its diff holds the differences found up to the cut and the rest of both files as they were,
// one closing change from the last of them; never the walked part counted twice.
TEST_F(CompareTest, ByteByByteOverAFileCutShortSaysSoAndKeepsWhatItWalked)
{
    constexpr qint64 kMiB = qint64(1) << 20, kSize = 30 * kMiB;
    const QString a = sparseFile(QStringLiteral("a"), kSize);
    const QString b = sparseFile(QStringLiteral("b"), kSize);
    {
        // The block closes the file, and so flushes the patches, before the document opens it.
        QFile patched(b);
        ASSERT_TRUE(patched.open(QIODevice::ReadWrite));
        // Patches 30 bytes, at 0, 1 MiB, 2 MiB and so on up to 29 MiB, while the reference stays
        // all zero.
        for (qint64 at = 0; at < kSize; at += kMiB)
            ASSERT_TRUE(patched.seek(at) && patched.write("\x01") == 1);
    }
    t.settings->setValue(QStringLiteral("selectedDiffAlgorithm"), QStringLiteral("Byte by Byte"));
    CuttingDocument d(DiffDocumentTypeIdentifier);
    d.path = b;
    // 15.5 MiB, halfway between the differences at 15 and 16 MiB, so the last difference ahead of
    // the cut is the one at 15 MiB.
    d.length = 15 * kMiB + kMiB / 2;
    std::vector<Stretch> failedRuns;
    // The runs are copied at the moment the failure is announced, before anything later can change
    // the diff.
    QObject::connect(&d, &DiffDocument::statisticsChanged, [&](const QString &text) {
        if (text == QStringLiteral("Compare failed: File read"))
            failedRuns = runsOf(d.diff());
    });
    d.window()->resize(1000, 500);
    d.window()->show();
    d.updateFileUrl(DiffDocument::Reference, a);
    d.updateFileUrl(DiffDocument::Candidate, b);
    // The watcher would compare again at the new length: stopped, the failure stays on show.
    d.fileWatcher(DiffDocument::Candidate)->stopWatching();
    ASSERT_TRUE(waitForCompare(d));
    // Shows that the truncate really took place, so the failure below has the cause this test is
    // about.
    EXPECT_TRUE(d.cut);
    EXPECT_EQ(d.comparesStarted(), 1);
    EXPECT_EQ(d.view()->statusBar()->statusLine()->text(),
              QStringLiteral("Compare failed: File read"));
    // Each of the first 15 MiB gives one changed byte and then 1048575 equal ones. The difference
    // at 15 MiB opens the closing change, which runs to the old end on both sides: 30 - 15 = 15
    // MiB. Together the runs cover the 30 MiB exactly once.
    std::vector<Stretch> expected;
    for (qint64 at = 0; at < 15 * kMiB; at += kMiB)
        expected.insert(expected.end(), {C(1, 1), E(kMiB - 1)});
    expected.push_back(C(15 * kMiB, 15 * kMiB));
    EXPECT_EQ(failedRuns, expected);
    saveScreenshot(d.window(), QStringLiteral("compare_byte_by_byte_cut_short"));
}

TEST_F(CompareTest, FailuresSaySo)
{
    auto d = makeDocument();
    const QString missing = folder.filePath(QStringLiteral("missing.bin"));
    d->updateFileUrl(DiffDocument::Reference, missing);
    // Only the part up to the colon is compared; the reason that follows is left open.
    EXPECT_TRUE(d->statistics().startsWith(QStringLiteral("Could not load '%1': ").arg(missing)))
        << d->statistics().toStdString();
    d->updateFileUrl(DiffDocument::Reference, file(QStringLiteral("a"), "abc"));
    d->updateFileUrl(DiffDocument::Candidate, file(QStringLiteral("b"), "abd"));
    // A compare has to be running here, since the failure below is reported for the queue's
    // current generation.
    ASSERT_FALSE(d->progressIndicatorHidden());
    // The failure is handed in directly instead of provoking a real one; the code 1 must be worded
    // as Out of Memory and end the progress display.
    d->diffOperationFailed(d->diffQueue().generation(), 1);
    EXPECT_EQ(d->statistics(), QStringLiteral("Compare failed: Out of Memory"));
    EXPECT_TRUE(d->progressIndicatorHidden());
    waitForCompare(*d);
}

// The window's title names the chosen files. A named pipe chosen as a side is refused with the
// reason the file window gives, traces nothing, and leaves that side without a file and
// without bytes.
TEST_F(CompareTest, TitleNamesTheFilesAndANamedPipeIsRefused)
{
    auto d = makeDocument();
    d->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d->window()));
    EXPECT_EQ(d->displayName(), QStringLiteral("Untitled"));
    // The two files differ in their last byte only, 9 against 8.
    d->updateFileUrl(DiffDocument::Reference, file(QStringLiteral("a.bin"), "0123456789"));
    d->updateFileUrl(DiffDocument::Candidate, file(QStringLiteral("b.bin"), "0123456788"));
    ASSERT_TRUE(waitForCompare(*d));
    EXPECT_EQ(d->displayName(), QStringLiteral("a.bin ↔ b.bin"));
    // Only the beginning is compared, so the window may add something after the document's name.
    EXPECT_TRUE(d->window()->windowTitle().startsWith(d->displayName()))
        << d->window()->windowTitle().toStdString();

    const QString pipe = folder.filePath(QStringLiteral("pipe.bin"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Set just before the pipe is chosen, so that nothing traced by the earlier steps counts.
    const TraceFileMark mark;
    d->updateFileUrl(DiffDocument::Candidate, pipe);
    // The user's choice, not the program's failure: nothing in the trace.
    EXPECT_EQ(mark.since(), "");
    EXPECT_EQ(d->statistics(),
              QStringLiteral("Could not load '%1': \"pipe.bin\" is a named pipe, not a file.")
                  .arg(pipe));
    EXPECT_EQ(d->view()->statusBar()->statusLine()->text(), d->statistics());
    // The refused side must be emptied and not left with b.bin: no path, no watcher, an array of
    // length 0 and a pane without bytes. The reference keeps its ten bytes, and the title names it
    // alone.
    EXPECT_TRUE(d->fileUrl(DiffDocument::Candidate).isEmpty());
    EXPECT_EQ(d->fileWatcher(DiffDocument::Candidate), nullptr);
    // Starts at 1, so that the 0 expected below must have been written by the query.
    uint64_t length = 1;
    EXPECT_EQ(ByteArrayQueryLength(d->byteArray(DiffDocument::Candidate), &length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(d->hexView(DiffDocument::Candidate)->length(), 0u) << "the old bytes still show";
    EXPECT_EQ(d->hexView(DiffDocument::Reference)->length(), 10u);
    EXPECT_TRUE(d->view()->pathControl(DiffDocument::Candidate)->toolTip().isEmpty());
    EXPECT_EQ(d->displayName(), QStringLiteral("a.bin"));
    saveScreenshot(d->window(), QStringLiteral("compare_named_pipe"));
}

// A producer notice sent from a compare thread changes the view only on the view's thread.
TEST_F(CompareTest, ProducerNoticesFromACompareThreadAreQueuedToTheView)
{
    auto d = makeDocument();
    d->updateFileUrl(DiffDocument::Reference, file(QStringLiteral("a"), QByteArray(4096, 'a')));
    HexView *view = d->hexView(DiffDocument::Reference);
    const DiffDocument &doc = *d;
    // The pane is put on the diff producer before any compare has run, so the rows that the
    // compare brings will show as a longer scroll range.
    view->setByteArray(doc.byteArray(DiffDocument::Reference),
                       doc.diffProducer(DiffDocument::Reference));
    const int maximum = view->verticalScrollBar()->maximum();
    // Works on the diff directly, past the document's queue, so that the producer's notices start
    // on this thread while the view lives on the main one.
    std::thread compare([&doc] {
        DiffReset(doc.diff());
        DiffRun(doc.diff(), DIFF_ALGORITHM_SIMPLE, doc.byteArray(DiffDocument::Reference),
                doc.byteArray(DiffDocument::Candidate));
    });
    compare.join();
    // join() does not turn the event loop. The same maximum here shows that the thread changed
    // nothing in the view, and the larger one after processEvents() shows that the notice had been
    // waiting in the queue.
    EXPECT_EQ(view->verticalScrollBar()->maximum(), maximum);
    QCoreApplication::processEvents();
    EXPECT_GT(view->verticalScrollBar()->maximum(), maximum);
}

TEST_F(CompareTest, ControllerMakesACompareDocument)
{
    AppNotifications notifications;
    AppNotifications::setShared(&notifications);
    QuilvarDocumentController controller(*t.settings);
    DorvaneDocument *d = controller.newDiffDocument();
    ASSERT_NE(qobject_cast<DiffDocument *>(d), nullptr);
    EXPECT_EQ(titles, QStringList{QStringLiteral("Select reference file")});
    EXPECT_TRUE(controller.closeAllDocuments());
    // Cleared while notifications still exists, as the shared pointer must not outlast the local
    // object.
    AppNotifications::setShared(nullptr);
}

// Two files compared on screen at 16 bytes per line.
std::unique_ptr<DiffDocument> shownCompare(CompareTest &test, const QByteArray &reference,
                                           const QByteArray &candidate, QSize size = {1000, 500})
{
    // With 16 bytes per line set before the document is made, the tests can work out rows and
    // slots by dividing by 16.
    test.t.settings->setValue(QStringLiteral("hexViewBytesPerLine"), QStringLiteral("16"));
    auto d = CompareTest::makeDocument();
    d->window()->resize(size);
    d->window()->show();
    // An EXPECT, because a fatal assertion can only be used in a function that returns void.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(d->window()));
    d->updateFileUrl(DiffDocument::Reference, test.file(QStringLiteral("reference.bin"), reference));
    d->updateFileUrl(DiffDocument::Candidate, test.file(QStringLiteral("candidate.bin"), candidate));
    EXPECT_TRUE(CompareTest::waitForCompare(*d));
    // Lets what the finished compare left in the event queue take effect before a caller reads
    // rows or grabs pixels.
    QCoreApplication::processEvents();
    return d;
}

// The colour painted behind byte slot of the first line, between its digits and the next.
QColor cellColor(const QImage &image, const HexView &view, int32_t slot, uint64_t line = 0)
{
    const HexLayout &layout = view.layout();
    // The two digits take two character widths from the cell's left edge, so 2.25 lands a quarter
    // of a character into the gap after them, where no glyph covers the background.
    const double x = layout.hexByteX(slot) + 2.25 * layout.charIncrement();
    // Half a line further down is the middle of the row. line counts from the pane's top row, not
    // from the start of the file.
    const double y = (double(line) + 0.5) * layout.lineHeight();
    return image.pixelColor(int(x), int(y));
}

// The text column of a row, from iTextStart to the last used character, or an empty array when
// there is no such line. rowHead() gives the part before it.
QByteArray lineText(LINE_PRODUCER *producer, uint64_t index)
{
    LINE *line = nullptr;
    EXPECT_EQ(LineProducerQueryLine(producer, index, &line, nullptr), 0);
    if (!line)
        return {};
    const auto *characters = static_cast<const UCCHAR *>(line->Characters.pEntries);
    QByteArray text;
    for (int32_t k = line->iTextStart; k < line->Characters.cUsedEntries; ++k)
        text += char(characters[k]);
    return text;
}

// The characters of a pane's row before its text column: the offset column and the hex cells.
QString rowHead(LINE_PRODUCER *producer, uint64_t index)
{
    LINE *line = nullptr;
    EXPECT_EQ(LineProducerQueryLine(producer, index, &line, nullptr), 0);
    QString text;
    if (line)
        for (int32_t k = 0; k < line->iTextStart; ++k)
            text += QChar(static_cast<const UCCHAR *>(line->Characters.pEntries)[k]);
    return text;
}

// A compare window as the user opens it (the preferred width, the window's own size or
// maximized, also maximized while the compare runs) shows the row of the first difference on
// top, in both panes, or the first row when there is none; the window made wider (more bytes
// per line) still does.
TEST_F(CompareTest, PanesOpenOnTheRowOfTheFirstDifference)
{
    enum Window { OwnSize, Maximized, MaximizedWhileComparing };
    struct Pair {
        const char *name;
        qint64 size, difference; // -1: the same bytes
    };
    // Written in hex as the offset column shows them: 0x1F4 is 500, 0xDBBA0 is 900000 and 0x1388
    // is 5000. At 16 bytes per line, 500 would be cell 4 of row 31, which starts at 496.
    const Pair pairs[] = {{"small", 4096, 0x1F4},
                          {"100k", 100000, 0x1F4},
                          {"1M", 1000000, 0xDBBA0},
                          {"large", qint64(64) << 20, 0x1388},
                          {"same", 4096, -1}};
    for (const Window window : {OwnSize, Maximized, MaximizedWhileComparing}) {
        for (const Pair &pair : pairs) {
            // The pair and the window mode make the name, so each of the 15 rounds has files and a
            // screenshot of its own.
            const QString name = QString::fromLatin1(pair.name) + QLatin1Char('-') +
                                 QString::number(int(window));
            SCOPED_TRACE(name.toStdString());
            // Not made by makeDocument(), which would set a size; here the size that the window
            // chooses for itself is one of the cases.
            auto d = std::make_unique<DiffDocument>(DiffDocumentTypeIdentifier);
            if (window == Maximized)
                d->window()->showMaximized();
            else
                d->window()->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(d->window()));
            d->updateFileUrl(DiffDocument::Reference,
                             sparseFile(name + QStringLiteral("-a"), pair.size));
            d->updateFileUrl(DiffDocument::Candidate,
                             sparseFile(name + QStringLiteral("-b"), pair.size, pair.difference));
            if (window == MaximizedWhileComparing) {
                // The width before the window grows. The wait below sees it rise, which shows that
                // the new layout arrived after the files had been given.
                const int32_t plain = producerWidth(d->plainProducer(DiffDocument::Reference));
                d->window()->showMaximized();
                ASSERT_FALSE(d->progressIndicatorHidden()); // its end comes in the event loop
                ASSERT_TRUE(waitUntil([&] {
                    return producerWidth(d->plainProducer(DiffDocument::Reference)) > plain;
                }));
            }
            ASSERT_TRUE(waitForCompare(*d));
            QCoreApplication::processEvents();
            // Used twice, once for the first layout and once after the resize, so it reads the
            // width anew each time.
            const auto expectFirstDifferenceOnTop = [&] {
                const uint64_t width =
                    uint64_t(producerWidth(d->diffProducer(DiffDocument::Reference)));
                ASSERT_GT(width, 0u);
                // Dividing and multiplying back gives the offset of the row's first byte: 500 at
                // 16 bytes per line gives 496, and at 24 bytes it gives 480. Without a difference
                // the first row is expected.
                const uint64_t row =
                    pair.difference < 0 ? 0 : uint64_t(pair.difference) / width * width;
                for (DiffDocument::Side side : {DiffDocument::Reference, DiffDocument::Candidate}) {
                    SCOPED_TRACE(side);
                    HexView *pane = d->hexView(side);
                    EXPECT_EQ(pane->bytesPerLine(), int32_t(width));
                    // The offset is read out of the row's own characters: the first field, without
                    // its colon, as a hex number. So the test checks what the user would read
                    // there, not merely the value of topLine().
                    const QString head = rowHead(d->diffProducer(side), pane->topLine());
                    bool read = false;
                    const uint64_t shown =
                        head.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty)
                            .remove(QLatin1Char(':'))
                            .toULongLong(&read, 16);
                    // Fatal when the first field is no hex number, since the value would then be 0
                    // and could match the first row by accident.
                    ASSERT_TRUE(read) << head.toStdString();
                    EXPECT_EQ(shown, row) << head.toStdString();
                    // Apart from the patched 01 the files are all zero, so that cell may show up
                    // only on the candidate's side, and on neither side for equal files. The
                    // blanks around it keep digits of the offset from matching.
                    EXPECT_EQ(head.contains(QStringLiteral(" 01 ")),
                              side == DiffDocument::Candidate && pair.difference >= 0)
                        << head.toStdString();
                }
            };
            expectFirstDifferenceOnTop();
            const int32_t narrow = producerWidth(d->diffProducer(DiffDocument::Reference));
            // A maximized window has to be made normal first, so that the size set next applies to
            // it.
            d->window()->showNormal();
            d->window()->resize(1100, 480);
            // The new size must give more bytes per line than the first layout did; the row on top
            // then starts at another offset, which is what the second check is about.
            ASSERT_TRUE(waitUntil([&] {
                return producerWidth(d->diffProducer(DiffDocument::Reference)) > narrow;
            }));
            QCoreApplication::processEvents();
            expectFirstDifferenceOnTop();
            saveScreenshot(d->window(), QStringLiteral("compare_first_difference_") + name);
        }
    }
}

TEST_F(CompareTest, InsertedBytesShowAlignedInTheDiffColours)
{
    QByteArray reference;
    // The letters A to Z and then A to N, 40 bytes.
    for (int k = 0; k < 40; ++k)
        reference += char('A' + k % 26);
    QByteArray candidate = reference;
    // The three new bytes take cells 10 to 12 of the first row, so the run lies wholly inside one
    // row.
    candidate.insert(10, "xyz");
    auto d = shownCompare(*this, reference, candidate);
    // The count is of runs and not of bytes: three inserted bytes are one insertion.
    EXPECT_TRUE(d->statistics().startsWith(QStringLiteral("Insertions: 1   |   Deletions: 0   |"
                                                          "   Changes: 0")))
        << d->statistics().toStdString();
    HexView *ref = d->hexView(DiffDocument::Reference), *cand = d->hexView(DiffDocument::Candidate);
    ASSERT_EQ(ref->bytesPerLine(), 16);
    // The cells left empty for the insertion make the reference 43 cells long like the candidate,
    // so both panes have 3 rows of 16.
    ASSERT_EQ(ref->lineCount(), cand->lineCount());
    const QImage refImage = ref->viewport()->grab().toImage();
    const QImage candImage = cand->viewport()->grab().toImage();
    const HexViewColors &colors = ref->colors();
    // The same cells in both panes: inserted bytes on the one side, the colour for absent bytes on
    // the other.
    for (int32_t slot = 10; slot < 13; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(cellColor(candImage, *cand, slot), colors.diffInsert);
        EXPECT_EQ(cellColor(refImage, *ref, slot), colors.diffNotPresent);
    }
    // The neighbours on either side of the run show that its colours stop where it does.
    for (int32_t slot : {9, 13}) {
        EXPECT_NE(cellColor(candImage, *cand, slot), colors.diffInsert);
        EXPECT_NE(cellColor(refImage, *ref, slot), colors.diffNotPresent);
    }
    // From the second row on both panes must read alike, which they do only if the gap has moved
    // the reference on by three cells.
    for (uint64_t line = 1; line < ref->lineCount(); ++line) {
        SCOPED_TRACE(line);
        EXPECT_EQ(lineText(d->diffProducer(DiffDocument::Reference), line),
                  lineText(d->diffProducer(DiffDocument::Candidate), line));
    }
    saveScreenshot(d->window(), QStringLiteral("compare_insert"));
}

TEST_F(CompareTest, ChangedBytesAreTheOnesCmpLists)
{
    QByteArray reference(4096, '\0');
    // Gives bytes that vary along the file; the largest product, 4095 x 7919 = 32428305, still
    // fits an int.
    for (int k = 0; k < reference.size(); ++k)
        reference[k] = char((k * 7919) >> 3);
    QByteArray candidate = reference;
    // Flipping all bits makes each patched byte differ for certain. The offsets take in the first
    // and the last byte and one pair of neighbours.
    for (int at : {0, 17, 1000, 1001, 4095})
        candidate[at] = char(~candidate[at]);
    t.settings->setValue(QStringLiteral("selectedDiffAlgorithm"), QStringLiteral("Byte by Byte"));
    auto d = shownCompare(*this, reference, candidate);
    QProcess cmp;
    cmp.start(QStringLiteral("cmp"), {QStringLiteral("-l"), d->fileUrl(DiffDocument::Reference),
                                      d->fileUrl(DiffDocument::Candidate)});
    ASSERT_TRUE(cmp.waitForFinished(10000));
    std::set<uint64_t> listed;
    // cmp counts offsets from 1, hence the subtraction; the blanks it may pad with are trimmed off
    // before the row is split.
    for (const QByteArray &row : cmp.readAllStandardOutput().split('\n'))
        if (!row.trimmed().isEmpty())
            listed.insert(row.trimmed().split(' ').first().toULongLong() - 1);
    std::set<uint64_t> changed;
    uint64_t at = 0;
    // Turns runs back into offsets: at is the reference offset where the run starts, each byte of
    // a C run goes into the set, and each run moves at on by its reference length.
    for (const Stretch &run : runsOf(d->diff())) {
        if (run.type == 'C')
            for (uint64_t k = 0; k < run.ref; ++k)
                changed.insert(at + k);
        at += run.ref;
    }
    EXPECT_EQ(changed, listed);
    // Five changed bytes but four changes, because 1000 and 1001 are neighbours and make one run.
    EXPECT_TRUE(d->statistics().contains(QStringLiteral("Changes: 4   |")))
        << d->statistics().toStdString();
    saveScreenshot(d->window(), QStringLiteral("compare_window"));
}

TEST_F(CompareTest, VerticalScrollingFollowsTheOtherPane)
{
    QByteArray bytes(64 * 1024, 'q');
    QByteArray other = bytes;
    // Puts the first difference in row 30000 / 16 = 1875, so that both row 100 and row 2000 below
    // are real moves.
    other[30000] = 'Q';
    // Narrow, so that 16 bytes per line do not fit a pane and there is something to scroll
    // sideways; the assertion further down makes sure of it.
    auto d = shownCompare(*this, bytes, other, {700, 400});
    HexView *ref = d->hexView(DiffDocument::Reference), *cand = d->hexView(DiffDocument::Candidate);
    ref->verticalScrollBar()->setValue(100);
    EXPECT_EQ(ref->topLine(), 100u);
    EXPECT_EQ(cand->topLine(), 100u);
    // The other direction: the candidate is moved, by a call this time and not by its scroll bar,
    // and the reference has to follow.
    cand->setTopLine(2000);
    EXPECT_EQ(ref->topLine(), 2000u);
    ASSERT_GT(ref->horizontalScrollBar()->maximum(), 0);
    ref->horizontalScrollBar()->setValue(20);
    // Only the vertical position is shared; sideways each pane stays where its user put it.
    EXPECT_EQ(cand->horizontalScrollBar()->value(), 0);
    ref->setFocus();
    QTest::keyClick(ref, Qt::Key_PageDown);
    // How many rows a page has depends on the window and the font, so only the direction is
    // checked, and that both panes agree.
    EXPECT_GT(ref->topLine(), 2000u);
    EXPECT_EQ(cand->topLine(), ref->topLine());
    EXPECT_TRUE(d->view()->pane(DiffDocument::Reference)->shouldDrawFocusRing());
    EXPECT_FALSE(d->view()->pane(DiffDocument::Candidate)->shouldDrawFocusRing());
    EXPECT_FALSE(d->view()->splitView()->handle(1)->isEnabled());
    saveScreenshot(d->window(), QStringLiteral("compare_scrolled"));
}

TEST_F(CompareTest, PanesOfferTheHexViewMenuWithoutTheFileDocumentsCommands)
{
    auto d = shownCompare(*this, QByteArray(64, 'a'), QByteArray(64, 'b'));
    HexView *pane = d->hexView(DiffDocument::Candidate);
    // A right click over the bytes: find belongs to the file document, so it is there but off.
    QStringList shown;
    // Sending the context menu event returns only after the menu has closed, so the look at it has
    // to be scheduled beforehand. Closing the popup at the end is what lets the test go on.
    QTimer::singleShot(200, [&] {
        auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(popup, nullptr);
        // An exclamation mark after the text stands for a disabled item, so one string holds both
        // facts.
        for (const QAction *item : popup->actions())
            shown << item->text() + (item->isEnabled() ? "" : "!");
        saveScreenshot(popup, QStringLiteral("compare_pane_context_menu"));
        popup->close();
    });
    const HexLayout &layout = pane->layout();
    // A point over the third byte of the first row, half a line down, so the menu is the one for
    // bytes and not the one for the offset column.
    const QPoint at(int(layout.hexByteX(2) + layout.charIncrement()), int(layout.lineHeight() / 2));
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
    QApplication::sendEvent(pane->viewport(), &event);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Find...!")});
    // The offset column's formats apply to the panes too.
    const std::unique_ptr<QMenu> formats(pane->contextMenu()->menuForPoint(QPointF(2, 5), pane));
    ASSERT_EQ(formats->actions().size(), 4);
    // The second of the four formats, index 1: it must be stored in the settings, and the other
    // pane must take it over although the menu belonged to this one.
    formats->actions().at(1)->trigger();
    EXPECT_EQ(t.settings->value(QStringLiteral("LineOffsetFormat")).toInt(), 1);
    EXPECT_EQ(d->hexView(DiffDocument::Reference)->lineOffsetFormat(), 1);
}

} // namespace

namespace {

TEST_F(CompareTest, PathControlAsksForItsSideOnAClickOrReturn)
{
    auto d = makeDocument();
    d->window()->show();
    // For each side one click, one Return and one letter. The first two ask once each and the
    // letter does not, which makes the four titles expected at the end, in this order.
    for (auto side : {DiffDocument::Reference, DiffDocument::Candidate}) {
        PathControl *control = d->view()->pathControl(side);
        QTest::mouseClick(control, Qt::LeftButton);
        control->setFocus();
        QTest::keyClick(control, Qt::Key_Return);
        QTest::keyClick(control, Qt::Key_A); // other keys do nothing, the field is read-only
        // choice is empty in this test, so nothing was chosen, and the letter must not have been
        // typed in either.
        EXPECT_TRUE(control->text().isEmpty());
    }
    const QString reference = QStringLiteral("Select reference file");
    const QString candidate = QStringLiteral("Select candidate file");
    EXPECT_EQ(titles, (QStringList{reference, reference, candidate, candidate}));
}

TEST_F(CompareTest, CellsPastTheEndOfBothFilesAreNotPainted)
{
    QByteArray reference(20, 'r');
    QByteArray candidate = reference;
    // Byte 18 is slot 2 of the second row, and the 20 bytes of both files end at slot 3 of that
    // row.
    candidate[18] = 'c';
    t.settings->setValue(QStringLiteral("selectedDiffAlgorithm"), QStringLiteral("Byte by Byte"));
    auto d = shownCompare(*this, reference, candidate);
    for (auto side : {DiffDocument::Reference, DiffDocument::Candidate}) {
        SCOPED_TRACE(side);
        HexView *pane = d->hexView(side);
        ASSERT_EQ(pane->lineCount(), 2u);
        const QImage image = pane->viewport()->grab().toImage();
        EXPECT_EQ(cellColor(image, *pane, 2, 1), pane->colors().diffDifferent);
        // Slots 4 to 15 have no byte in either file. The colour for absent bytes belongs to a gap
        // that faces bytes of the other side, so it must not appear here.
        for (int32_t slot = 4; slot < 16; ++slot)
            EXPECT_NE(cellColor(image, *pane, slot, 1), pane->colors().diffNotPresent) << slot;
    }
    saveScreenshot(d->window(), QStringLiteral("compare_last_row"));
}

// Up, Down, Page Up and Page Down scroll both panes although they select nothing.
TEST_F(CompareTest, ArrowAndPageKeysScrollBothPanes)
{
    QByteArray bytes(64 * 1024, 'q');
    QByteArray other = bytes;
    other[100] = 'Q';
    auto d = shownCompare(*this, bytes, other, {700, 400});
    HexView *ref = d->hexView(DiffDocument::Reference), *cand = d->hexView(DiffDocument::Candidate);
    cand->setFocus();
    const uint64_t first = ref->topLine(); // the first difference's row
    // 100 / 16 = 6, with the integer division that finds the row of an offset.
    ASSERT_EQ(first, 100u / 16);
    QTest::keyClick(cand, Qt::Key_Down);
    EXPECT_EQ(cand->topLine(), first + 1);
    EXPECT_EQ(ref->topLine(), first + 1);
    QTest::keyClick(cand, Qt::Key_PageDown);
    const uint64_t paged = cand->topLine();
    // The top was at first + 1, so one more line would give first + 2; a page has to move further
    // than that.
    EXPECT_GT(paged, first + 2);
    QTest::keyClick(cand, Qt::Key_Up);
    EXPECT_EQ(cand->topLine(), paged - 1);
    QTest::keyClick(cand, Qt::Key_PageUp);
    // The moves cancel out: one line and one page down, one line and one page up. With a page of
    // 20 rows and first = 6 the top goes to 7, 27, 26 and back to 6.
    EXPECT_EQ(cand->topLine(), first);
    EXPECT_EQ(ref->topLine(), cand->topLine());
}

} // namespace

namespace {

// Alt and the letter of a label reach its control: the path controls (Return then asks for
// that side's file) and the algorithm pop-up.
TEST_F(CompareTest, LabelsMnemonicsReachTheControls)
{
    auto d = makeDocument();
    QMainWindow *window = d->window();
    window->show();
    window->activateWindow();
    // Mnemonics are keys of the active window, so nothing is sent before the activation has come.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // The letter of each label and the control that has to get the focus from it.
    const struct {
        Qt::Key key;
        QWidget *control;
    } cases[] = {
        {Qt::Key_R, d->view()->pathControl(DiffDocument::Reference)},
        {Qt::Key_C, d->view()->pathControl(DiffDocument::Candidate)},
        {Qt::Key_L, d->view()->statusBar()->algorithmPopUp()},
    };
    for (const auto &c : cases) {
        QTest::keyClick(window, c.key, Qt::AltModifier);
        EXPECT_TRUE(waitUntil([&c] { return c.control->hasFocus(); })) << int(c.key);
        // The mnemonic only moves the focus; a path control asks for its file on the Return that
        // follows. The pop-up gets no Return, as it has no file to ask for.
        if (qobject_cast<PathControl *>(c.control))
            QTest::keyClick(c.control, Qt::Key_Return);
    }
    // One title for each path control, so neither the mnemonics nor the pop-up's turn opened a
    // panel of their own.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Select reference file"),
                                   QStringLiteral("Select candidate file")}));
    saveScreenshot(window, QStringLiteral("compare_empty_window"));
}

} // namespace

// The saved-file watcher against files changed by other processes, and its Keep / Revert
// sheet.
#include <gtest/gtest.h>

#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "shell/DorvaneDocument.h"
#include "shell/FileChangeObserver.h"
#include "shell/FileChangedPanel.h"
#include "shell/SavedFileWatcher.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

class ObservingDocument : public DorvaneDocument, public FileChangeObserver {
public:
    ObservingDocument() : DorvaneDocument(QStringLiteral("public.data")) {}
    void fileChanged(const QString &path) override { changes << path; }
    QStringList changes;
    int reads = 0;

protected:
    RC readFromFile(const QString &) override
    {
        reads++;
        return 0;
    }
};

// Runs a Python program in another process (Debian's interpreter), waiting for its end.
void python(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3.11"),
                  QStringList{QStringLiteral("-c"), program} + arguments);
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

struct WatchedFile {
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("watched.bin"));
    WatchedFile()
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("start\n");
    }
};

// Python programs that change the file named by their first argument.
const QString kReplace = QStringLiteral("import os, sys\nopen(sys.argv[1] + '.new', 'w').write('new')\n"
                                        "os.replace(sys.argv[1] + '.new', sys.argv[1])");

// A watched file and a document observing it; batches counts the event batches.
struct Watching {
    WatchedFile w;
    ObservingDocument document;
    SavedFileWatcher watcher{&document, w.path};
    QSignalSpy batches{&watcher, &SavedFileWatcher::batchSeen};
};

} // namespace

TEST(SavedFileWatcher, BurstOfAppendsIsOneChange)
{
    Watching f;
    auto &[w, document, watcher, batches] = f;
    python(QStringLiteral("import sys\nfor i in range(20):\n"
                          "    open(sys.argv[1], 'a').write('line %d\\n' % i)"),
           {w.path});
    ASSERT_TRUE(waitUntil([&] { return batches.count() >= 1; })) << "the appends are seen";
    // Waits past a batch before checking that no second batch comes.
    QTest::qWait(SavedFileWatcher::kBatchMs * 2);
    EXPECT_EQ(batches.count(), 1);
    EXPECT_EQ(document.changes, QStringList{w.path});
    EXPECT_TRUE(watcher.fileHasChanged());
    // Another file in the folder is not the watched one.
    QFile other(w.folder.filePath(QStringLiteral("other")));
    other.open(QIODevice::WriteOnly);
    other.close();
    // Waits past a batch before checking that the other file brings none.
    QTest::qWait(SavedFileWatcher::kBatchMs * 2);
    EXPECT_EQ(batches.count(), 1);
}

TEST(SavedFileWatcher, ReplacedFileIsFollowed)
{
    Watching f;
    auto &[w, document, watcher, batches] = f;
    python(kReplace, {w.path});
    ASSERT_TRUE(waitUntil([&] { return batches.count() >= 1; })) << "the replacement is seen";
    // Waits past a batch before checking that no second batch comes.
    QTest::qWait(SavedFileWatcher::kBatchMs * 2);
    ASSERT_EQ(batches.count(), 1);
    python(QStringLiteral("import sys\nopen(sys.argv[1], 'a').write('more')"), {w.path});
    ASSERT_TRUE(waitUntil([&] { return batches.count() >= 2; })) << "the file is still watched";
    EXPECT_EQ(batches.count(), 2);
    watcher.checkIfFileChanged();
    EXPECT_TRUE(watcher.fileHasChanged());
}

TEST(SavedFileWatcher, StoppedWatcherSetsNoFlags)
{
    WatchedFile w;
    ObservingDocument document;
    SavedFileWatcher watcher(&document, w.path);
    watcher.stopWatching();
    watcher.setFileHasChanged();
    watcher.setFileHasDisappeared();
    QFile::remove(w.path);
    watcher.checkIfFileChanged();
    EXPECT_FALSE(watcher.fileHasChanged());
    EXPECT_FALSE(watcher.fileHasDisappeared());
    EXPECT_TRUE(document.changes.isEmpty());
}

TEST(SavedFileWatcher, CreationTimeTellsAReplacedFile)
{
    WatchedFile w;
    ObservingDocument document;
    SavedFileWatcher watcher(&document, w.path);
    watcher.checkIfFileChanged();
    EXPECT_FALSE(watcher.fileHasChanged());
    python(kReplace, {w.path});
    watcher.checkIfFileChanged();
    EXPECT_TRUE(watcher.fileHasChanged());
    watcher.resetFileHasChanged();
    watcher.updateModifiedDate();
    watcher.checkIfFileChanged();
    EXPECT_FALSE(watcher.fileHasChanged());
    QFile::remove(w.path);
    watcher.checkIfFileChanged();
    EXPECT_TRUE(watcher.fileHasDisappeared());
}

// The sheet: its text for each case, Keep marks the document changed, Revert reads again,
// a second request while it is open does nothing.
TEST(SavedFileWatcher, SheetKeepsOrReverts)
{
    const struct {
        const char *name;
        bool deleted, unsaved, keep;
        const char *text;
    } cases[] = {
        {"modified, keep", false, false, true,
         "The file has been modified by another application.\n\nDo you want to keep the Quilvar "
         "version or revert to the version on disk?"},
        {"modified with unsaved changes, revert", false, true, false,
         "The file has been modified by another application.\nThere are also unsaved changes in "
         "Quilvar\n\nDo you want to keep the Quilvar version or revert to the version on disk?"},
        {"deleted, keep", true, false, true,
         "The file has been deleted by another application.\n\nDo you want to keep the Quilvar "
         "version or revert to the version on disk?"},
    };
    for (const auto &c : cases) {
        WatchedFile w;
        ObservingDocument document;
        ASSERT_EQ(document.readFromPath(w.path), 0);
        document.showWindows();
        if (c.unsaved)
            document.markChanged();
        SavedFileWatcher watcher(&document, w.path);
        if (c.deleted)
            watcher.setFileHasDisappeared();
        else
            watcher.setFileHasChanged();
        bool sawSheet = false;
        QTimer::singleShot(100, &watcher, [&] {
            FileChangedPanel *panel = watcher.panel();
            ASSERT_NE(panel, nullptr);
            sawSheet = panel->isVisible() && watcher.displayingSheet();
            EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
            EXPECT_EQ(panel->warningText(), QString::fromUtf8(c.text)) << c.name;
            watcher.setFileHasChanged();
            watcher.askUserIfChanged(); // while open: nothing
            if (!c.deleted && !c.unsaved)
                saveScreenshot(panel, QStringLiteral("file-changed-sheet"));
            (c.keep ? panel->keepButton() : panel->revertButton())->click();
        });
        QTimer::singleShot(5000, &watcher, [&] { // a sheet that never came up must not hang the test
            if (watcher.displayingSheet() && !sawSheet && watcher.panel())
                watcher.panel()->keepButton()->click();
        });
        watcher.askUserIfChanged();
        EXPECT_TRUE(sawSheet) << c.name;
        EXPECT_FALSE(watcher.displayingSheet());
        EXPECT_EQ(document.isModified(), c.keep) << c.name;
        EXPECT_EQ(document.reads, c.keep ? 1 : 2) << c.name;
    }
}

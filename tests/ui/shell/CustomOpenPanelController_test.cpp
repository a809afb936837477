// The open dialog: hidden files with the box on, a folder for one run, cancel and several
// files chosen at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "shell/CustomOpenPanelController.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

// Opening the file for writing is what creates it, empty; the QFile closes it on leaving. The full
// path comes back so that a test can compare it with what the dialog returns.
QString touch(const QTemporaryDir &folder, const QString &name)
{
    QFile file(folder.filePath(name));
    file.open(QIODevice::WriteOnly);
    return folder.filePath(name);
}

// Runs the dialog with inspect called on it once it is up; inspect ends it.
template <typename Inspect>
QStringList runWith(CustomOpenPanelController &panel, Inspect inspect)
{
    // The timer has to be armed before showOpenDialog, which does not return until the dialog
    // ends; inspect then runs from the dialog's own event loop.
    QTimer::singleShot(50, [&panel, inspect] { inspect(panel.openPanel()); });
    return panel.showOpenDialog();
}

// Sees only the rows the model holds at this moment. QFileSystemModel fills a folder in the
// background, so false can also mean "not loaded yet", and callers waiting for a name poll this
// through waitUntil.
bool modelLists(QFileDialog *dialog, const QString &name)
{
    auto *model = dialog->findChild<QFileSystemModel *>();
    if (!model)
        return false;
    const QModelIndex root = model->index(dialog->directory().absolutePath());
    for (int row = 0; row < model->rowCount(root); row++)
        if (model->index(row, 0, root).data().toString() == name)
            return true;
    return false;
}

} // namespace

TEST(CustomOpenPanelController, HiddenFilesShowWithTheBoxOn)
{
    QTemporaryDir folder;
    touch(folder, QStringLiteral(".hidden"));
    touch(folder, QStringLiteral("plain"));
    CustomOpenPanelController panel;
    EXPECT_EQ(panel.showHiddenFilesButton()->text(), QStringLiteral("Show hidden files"));
    panel.setDirectoryURL(folder.path());
    // Each flag starts at the opposite of what is expected below, so an inspect that never ran
    // fails the test.
    bool plainListed = false, hiddenBefore = true, hiddenAfter = false;
    runWith(panel, [&](QFileDialog *dialog) {
        // Once "plain" is listed the folder has been loaded, so a missing ".hidden" on the next
        // line means it is filtered out, not late.
        plainListed = waitUntil([&] { return modelLists(dialog, QStringLiteral("plain")); });
        hiddenBefore = modelLists(dialog, QStringLiteral(".hidden"));
        panel.showHiddenFilesButton()->click();
        hiddenAfter = waitUntil([&] { return modelLists(dialog, QStringLiteral(".hidden")); });
        saveScreenshot(dialog, QStringLiteral("open-dialog-hidden-files"));
        dialog->reject();
    });
    EXPECT_TRUE(plainListed);
    EXPECT_FALSE(hiddenBefore);
    EXPECT_TRUE(hiddenAfter);
    EXPECT_TRUE(panel.showHiddenFiles());
}

TEST(CustomOpenPanelController, FolderHoldsForOneRunAndCancelGivesNothing)
{
    QTemporaryDir plain, special;
    CustomOpenPanelController panel;
    // Two different folders tell the cases apart: the panel's own folder is plain, and
    // setDirectoryURL puts special over it for the next run.
    panel.openPanel()->setDirectory(plain.path());
    panel.setDirectoryURL(special.path());
    EXPECT_TRUE(panel.pathWasSet());
    QString seen;
    const QStringList cancelled = runWith(panel, [&](QFileDialog *dialog) {
        seen = dialog->directory().absolutePath();
        dialog->reject();
    });
    EXPECT_TRUE(cancelled.isEmpty());
    EXPECT_EQ(seen, special.path());
    // A cancelled run uses up the folder too: the flag is down again, and the second run starts in
    // plain.
    EXPECT_FALSE(panel.pathWasSet());
    runWith(panel, [&](QFileDialog *dialog) {
        seen = dialog->directory().absolutePath();
        dialog->reject();
    });
    EXPECT_EQ(seen, plain.path());
}

TEST(CustomOpenPanelController, SeveralFilesInOrder)
{
    QTemporaryDir folder;
    const QString a = touch(folder, QStringLiteral("a.bin"));
    const QString b = touch(folder, QStringLiteral("b.bin"));
    CustomOpenPanelController panel;
    panel.setDirectoryURL(folder.path());
    const QStringList chosen = runWith(panel, [&](QFileDialog *dialog) {
        // "fileNameEdit" is the object name Qt gives the name field inside its own, non-native
        // file dialog.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        // Quoted names separated by a space are how QFileDialog takes several files. b comes
        // before a so that a sorted result would not pass for the typed order.
        name->setText(QStringLiteral("\"b.bin\" \"a.bin\""));
        // accept is protected in QFileDialog but public in QDialog; the call through the base is
        // virtual and still runs the file dialog's version.
        static_cast<QDialog *>(dialog)->accept();
    });
    EXPECT_EQ(chosen, (QStringList{b, a}));
}

// The document base: reading and writing through the subclass, the save, revert and close
// questions, the window frame per file, and the recent-document list.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoCommand>

#include "shell/DorvaneDocument.h"
#include "shell/RecentDocuments.h"
#include "shell/Settings.h"
#include "uitest.h"

namespace {

// Stands in for a real document type: it notes each path it is given and answers with a preset
// code, without touching the disk. That is why a path such as /some/file can be "read" with
// success.
class TestDocument : public DorvaneDocument {
public:
    using DorvaneDocument::DorvaneDocument;
    // 0 is success; any other value set here makes the next read or write fail with that code.
    RC readResult = 0, writeResult = 0;
    QStringList reads, writes;
    // A pushed command moves the undo stack off its clean state, which is what makes the document
    // modified. The stack owns the command.
    void edit() { undoStack()->push(new QUndoCommand(QStringLiteral("edit"))); }

protected:
    RC readFromFile(const QString &path) override
    {
        reads << path;
        return readResult;
    }
    RC writeToFile(const QString &path) override
    {
        writes << path;
        return writeResult;
    }
};

// Replaces the application's questions with scripted answers for the test's span.
struct ScriptedPrompts {
    // The prompts are shared by all documents, so the old set is copied first and put back by the
    // destructor. The lambdas hold this object's address: it must stay in place and outlive every
    // document that may ask, hence its declaration ahead of the document in the tests.
    ScriptedPrompts() : saved(DorvaneDocument::prompts())
    {
        auto &p = DorvaneDocument::prompts();
        // The answers are read when the question comes, not when the lambda is installed, so a
        // test can change them between two calls.
        p.askSaveChanges = [this](DorvaneDocument &) {
            asked << QStringLiteral("save");
            return closeAnswer;
        };
        p.askRevert = [this](DorvaneDocument &) {
            asked << QStringLiteral("revert");
            return revertAnswer;
        };
        p.chooseSavePath = [this](DorvaneDocument &) {
            asked << QStringLiteral("path");
            return savePath;
        };
        p.showError = [this](DorvaneDocument &, const QString &text) { errors << text; };
    }
    ~ScriptedPrompts() { DorvaneDocument::prompts() = saved; }
    DorvaneDocument::Prompts saved;
    DorvaneDocument::CloseAnswer closeAnswer = DorvaneDocument::CloseAnswer::Cancel;
    bool revertAnswer = true;
    // Left unset, it plays the user cancelling the path question.
    QString savePath;
    QStringList asked, errors;
};

} // namespace

TEST(DorvaneDocument, BaseReaderAndWriterFailWithMinusFour)
{
    ScriptedPrompts prompts;
    DorvaneDocument document(QStringLiteral("public.data"));
    QTemporaryDir folder;
    EXPECT_EQ(document.readFromPath(folder.filePath(QStringLiteral("x"))), -4);
    EXPECT_FALSE(document.saveToPath(folder.filePath(QStringLiteral("x"))));
    // One error for two failures: readFromPath only returns its code, while saveToPath returns
    // false and shows the code in a message.
    ASSERT_EQ(prompts.errors.size(), 1);
    EXPECT_TRUE(prompts.errors[0].contains(QStringLiteral("-4"))) << prompts.errors[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("x"))));
}

TEST(DorvaneDocument, UntitledNamesAndModifiedTitle)
{
    TestDocument document(QStringLiteral("public.data"));
    EXPECT_EQ(document.displayName(), QStringLiteral("Untitled"));
    document.setUntitledNumber(2);
    EXPECT_EQ(document.displayName(), QStringLiteral("Untitled 2"));
    QMainWindow *window = document.window();
    // "[*]" is Qt's placeholder for the modified mark. It stays in the title at all times, and
    // isWindowModified decides whether the mark is drawn.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled 2[*]"));
    EXPECT_FALSE(window->isWindowModified());
    document.edit();
    EXPECT_TRUE(document.isModified());
    EXPECT_TRUE(window->isWindowModified());
    // Undoing the only edit brings the stack back to its clean state, so the document counts as
    // unmodified without a save.
    document.undoStack()->undo();
    EXPECT_FALSE(document.isModified());
}

TEST(DorvaneDocument, SaveAndSaveAsGoThroughTheWriter)
{
    ScriptedPrompts prompts;
    QTemporaryDir folder;
    TestDocument document(QStringLiteral("public.data"));
    document.edit();
    // Untitled: Save asks for a path; cancelling keeps the document modified.
    EXPECT_FALSE(document.save());
    // The list is compared whole: one path question and no other.
    EXPECT_EQ(prompts.asked, QStringList{"path"});
    EXPECT_TRUE(document.isModified());
    prompts.savePath = folder.filePath(QStringLiteral("a.bin"));
    EXPECT_TRUE(document.save());
    // The writer gets the chosen path itself, and one time only; the cancelled save before did not
    // reach it.
    EXPECT_EQ(document.writes, QStringList{prompts.savePath});
    EXPECT_EQ(document.filePath(), prompts.savePath);
    EXPECT_FALSE(document.isModified());
    // A failing writer: shown, still modified, the path unchanged.
    document.edit();
    document.writeResult = 17;
    prompts.savePath = folder.filePath(QStringLiteral("b.bin"));
    EXPECT_FALSE(document.saveAs());
    EXPECT_TRUE(document.isModified());
    // The new path is taken over only after a successful write; otherwise the next save would go
    // to b.bin, which was not written.
    EXPECT_EQ(document.filePath(), folder.filePath(QStringLiteral("a.bin")));
    // Just the failed write shows an error; the cancelled path question above counts as no
    // failure.
    EXPECT_EQ(prompts.errors.size(), 1);
}

TEST(DorvaneDocument, RevertAsksAndAFailureCountsAsChanged)
{
    ScriptedPrompts prompts;
    TestDocument document(QStringLiteral("public.data"));
    // A successful read gives the document its file, which the reverts below read again.
    ASSERT_EQ(document.readFromPath(QStringLiteral("/some/file")), 0);
    document.edit();
    prompts.revertAnswer = false;
    EXPECT_FALSE(document.revertDocumentToSaved());
    // Still the one read from the start: a declined revert returns before the file is touched.
    EXPECT_EQ(document.reads.size(), 1);
    prompts.revertAnswer = true;
    EXPECT_TRUE(document.revertDocumentToSaved());
    EXPECT_FALSE(document.isModified());
    document.readResult = 4;
    EXPECT_FALSE(document.revertDocumentToSaved());
    // The revert before left the document unmodified, so the flag seen here comes from the failed
    // read itself.
    EXPECT_TRUE(document.isModified());
    EXPECT_EQ(prompts.errors.size(), 1);
}

TEST(DorvaneDocument, CloseAsksOnlyWhenModified)
{
    using Answer = DorvaneDocument::CloseAnswer;
    // The closes and writes columns hold the expected outcome. "unchanged" carries the answer
    // Cancel on purpose: if the question were asked there, the close would be refused and the row
    // would fail.
    const struct {
        const char *name;
        bool modified;
        Answer answer;
        RC writeResult;
        bool closes;
        int writes;
    } cases[] = {
        {"unchanged", false, Answer::Cancel, 0, true, 0},
        {"cancel", true, Answer::Cancel, 0, false, 0},
        {"don't save", true, Answer::DontSave, 0, true, 0},
        {"save", true, Answer::Save, 0, true, 1},
        {"save fails", true, Answer::Save, 17, false, 1},
    };
    // Prompts and document are made anew for each row, so question lists, write counts and undo
    // state do not carry over.
    for (const auto &c : cases) {
        ScriptedPrompts prompts;
        prompts.closeAnswer = c.answer;
        TestDocument document(QStringLiteral("public.data"));
        ASSERT_EQ(document.readFromPath(QStringLiteral("/some/file")), 0);
        document.writeResult = c.writeResult;
        if (c.modified)
            document.edit();
        int closedSignals = 0;
        // closed is sent once for a close that goes through and not at all for one that is
        // refused.
        QObject::connect(&document, &DorvaneDocument::closed, [&] { closedSignals++; });
        EXPECT_EQ(document.close(), c.closes) << c.name;
        EXPECT_EQ(closedSignals, c.closes ? 1 : 0) << c.name;
        // In "save fails" the writer is called once and answers 17; the close is then called off
        // and the edit is kept.
        EXPECT_EQ(document.writes.size(), c.writes) << c.name;
        EXPECT_EQ(prompts.asked.contains(QStringLiteral("save")), c.modified) << c.name;
        if (!c.closes)
            EXPECT_TRUE(document.isModified()) << c.name;
    }
}

// The window's own close (its title bar's button) closes the document as Close does, and the
// window goes with it, also while nothing deletes the document.
TEST(DorvaneDocument, ClosingTheWindowClosesTheDocument)
{
    using Answer = DorvaneDocument::CloseAnswer;
    const struct {
        const char *name;
        bool modified;
        Answer answer;
        bool closes;
    } cases[] = {
        {"unchanged", false, Answer::Cancel, true},
        {"cancel", true, Answer::Cancel, false},
        {"don't save", true, Answer::DontSave, true},
    };
    for (const auto &c : cases) {
        ScriptedPrompts prompts;
        prompts.closeAnswer = c.answer;
        TestDocument document(QStringLiteral("public.data"));
        ASSERT_EQ(document.readFromPath(QStringLiteral("/some/file")), 0);
        // The window has to be on screen first, or the isVisible check would hold for the closing
        // rows without proving anything.
        document.showWindows();
        if (c.modified)
            document.edit();
        int closedSignals = 0;
        QObject::connect(&document, &DorvaneDocument::closed, [&] { closedSignals++; });
        // QWidget::close returns false when the close event is ignored, which is how a cancelled
        // question shows up here.
        EXPECT_EQ(document.window()->close(), c.closes) << c.name;
        EXPECT_EQ(document.window()->isVisible(), !c.closes) << c.name;
        EXPECT_EQ(closedSignals, c.closes ? 1 : 0) << c.name;
        EXPECT_EQ(prompts.asked.contains(QStringLiteral("save")), c.modified) << c.name;
    }
}

// The application's own question, answered by clicking it.
TEST(DorvaneDocument, CloseQuestionOffersSaveDontSaveAndCancel)
{
    // No ScriptedPrompts here: the application's real message box has to come up.
    TestDocument document(QStringLiteral("public.data"));
    ASSERT_EQ(document.readFromPath(QStringLiteral("/some/file.bin")), 0);
    document.showWindows();
    document.edit();
    QStringList buttons;
    // Armed before close(), which waits inside the message box; the lambda runs from the box's
    // event loop, and its click on Cancel lets close() return false.
    QTimer::singleShot(100, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton *button : box->buttons())
            buttons << button->text();
        saveScreenshot(box, QStringLiteral("document-close-question"));
        box->button(QMessageBox::Cancel)->click();
    });
    EXPECT_FALSE(document.close());
    // The order of the buttons in a message box depends on the platform, so the texts are sorted
    // before the comparison.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Cancel", "Don't Save", "Save"}));
    EXPECT_TRUE(document.existingWindow()->isVisible());
}

TEST(DorvaneDocument, WindowFrameIsRememberedPerFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("a.bin"));
    // The file must exist, since canonicalFilePath gives an empty string for a missing one.
    QFile(path).open(QIODevice::WriteOnly);
    Settings &settings = *Settings::shared();
    const QString key = DorvaneDocument::frameKey(QFileInfo(path).canonicalFilePath());
    // The key is made from a full path, yet no slash may be left after its first 13 characters.
    EXPECT_FALSE(key.mid(13).contains(u'/'));
    {
        TestDocument document(QStringLiteral("public.data"));
        document.window()->resize(500, 300);
        // No frame is stored for this file yet, so naming the document stores the present one, 500
        // x 300.
        document.setFilePath(path);
        const QByteArray stored = settings.value(key).toByteArray();
        EXPECT_FALSE(stored.isEmpty());
        document.window()->resize(700, 350);
        document.setFilePath(path); // the same name again writes nothing
        EXPECT_EQ(settings.value(key).toByteArray(), stored);
        // Up to here the settings hold the 500 x 300 frame. The 700 x 350 that the second document
        // finds is stored only as this one closes and goes.
        document.close();
    }
    TestDocument again(QStringLiteral("public.data"));
    again.window();
    // The window exists already at its default size; giving the document its path is what applies
    // the stored frame.
    again.setFilePath(path);
    EXPECT_EQ(again.window()->size(), QSize(700, 350));
    // These are the shared settings, not a TestSettings of this test's own, so the key is taken
    // out again.
    settings.remove(key);
}

TEST(RecentDocuments, NewestFirstWithoutDuplicatesUpToTheMaximum)
{
    TestSettings s;
    RecentDocuments recent(*s.settings);
    EXPECT_EQ(recent.maximum(), 10);
    EXPECT_TRUE(recent.paths().isEmpty());
    // Adding /f0 to /f11 with a maximum of 10 leaves /f11 down to /f2. Adding /f5 again moves it
    // to the front instead of listing it twice, so the count stays 10 and /f2 is not pushed out.
    for (int i = 0; i < 12; i++)
        recent.add(QStringLiteral("/f%1").arg(i));
    recent.add(QStringLiteral("/f5"));
    QStringList expected{"/f5", "/f11", "/f10", "/f9", "/f8", "/f7", "/f6", "/f4", "/f3", "/f2"};
    EXPECT_EQ(recent.paths(), expected);
    // The maximum is read at each call: lowering it shortens the list at once, without another
    // add.
    s.settings->setValue(QStringLiteral("MaximumRecentDocumentCount"), 2);
    EXPECT_EQ(recent.paths(), (QStringList{"/f5", "/f11"}));
    s.settings->setValue(QStringLiteral("MaximumRecentDocumentCount"), 0);
    recent.add(QStringLiteral("/g"));
    EXPECT_TRUE(recent.paths().isEmpty());
    s.settings->setValue(QStringLiteral("MaximumRecentDocumentCount"), 10);
    // With the maximum back at 10 the list has at least this entry, so the emptiness after clear()
    // is clear's doing and not the limit's.
    recent.add(QStringLiteral("/h"));
    recent.clear();
    EXPECT_TRUE(recent.paths().isEmpty());
}

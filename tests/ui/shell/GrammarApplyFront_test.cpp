// After "Apply" in the question for an installed grammar, the grammar's window is open, shown
// without taking the activation, and the file's window is the active one. The offscreen
// platform activates every window it shows and stacks none, so the order the windows end in
// under a window manager is checked end to end (EndToEndGrammarFront).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "grammar/librarytest.h"
#include "grammar/suggestionhost.h"
#include "shell/QuilvarDocumentController.h"
#include "waituntil.h"

namespace {

class GrammarApplyFront : public LibraryTest {};

TEST_F(GrammarApplyFront, TheGrammarWindowOpensWithoutTakingTheFront)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILVAR_TEST_DATA "/grammars/png.grammar"),
                            grammarFolder() + "/png.grammar"));
    std::unique_ptr<GrammarManager> manager = scannedManager();
    QuilvarDocumentController controller(*settings.settings);
    GrammarSuggester suggester(*settings.settings, *manager, controller);
    settings.settings->setValue(QStringLiteral("AskBeforeApplyingGrammar"), true);
    const QString path = QDir::tempPath() + QStringLiteral("/front.png");
    writeFile(path, QByteArray("\x89PNG\r\n\x1a\n", 8));
    HostDocument document(path);
    QWidget *window = document.windowForSheet();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    suggester.suggestGrammarForDocument(&document);
    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        box = window->findChild<QMessageBox *>(QStringLiteral("GrammarQuestion"));
        return box && box->isVisible();
    }));
    QAbstractButton *apply = nullptr;
    for (QAbstractButton *button : box->buttons())
        if (button->text().remove(QLatin1Char('&')) == QStringLiteral("Apply"))
            apply = button;
    ASSERT_NE(apply, nullptr);
    QTest::mouseClick(apply, Qt::LeftButton);

    ASSERT_EQ(document.applied.size(), 1u);
    ASSERT_EQ(controller.documents().size(), 1);
    QWidget *grammarWindow = controller.documents().first()->existingWindow();
    ASSERT_NE(grammarWindow, nullptr);
    EXPECT_TRUE(grammarWindow->isVisible()) << "the grammar's window opened";
    EXPECT_TRUE(grammarWindow->testAttribute(Qt::WA_ShowWithoutActivating))
        << "a window manager gives the grammar's window the front otherwise";
    // Activations still on their way arrive before checking that the grammar's window did
    // not take the front.
    QTest::qWait(100);
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window; }))
        << "in front: "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString()
                                         : "none");
    EXPECT_FALSE(grammarWindow->isActiveWindow());
    grammarWindow->hide();
}

} // namespace

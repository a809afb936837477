// The file window on the desktop: a file dropped on it opens, every control is reached with
// the keyboard, and the tool windows' titles follow Save As.
#include <QComboBox>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <set>

#include "file/ChecksumPanel.h"
#include "file/CodepageCompareDialog.h"
#include "file/DataPanel.h"
#include "file/DocumentSelectionCommands.h"
#include "file/GoToPositionTextField.h"
#include "file/Histogram.h"
#include "file/ReferenceDocumentCommands.h"
#include "filewindowtest.h"
#include "hookguard.h"
#include "shell/AppNotifications.h"

namespace {

class FileWindowDesktop : public FileWindowTest {
protected:
    void SetUp() override
    {
        FileWindowTest::SetUp();
        AppNotifications::setShared(&hub);
    }
    void TearDown() override
    {
        FileWindowTest::TearDown();
        AppNotifications::setShared(nullptr);
    }
    AppNotifications hub;
};

TEST_F(FileWindowDesktop, AFileDroppedOnTheHexViewOpens)
{
    open("ABCDEFGH");
    const std::string other = folder.write("other.bin", "other");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(other))});
    // The drag as the window gets it from over the hex view, which takes no drops itself.
    const QPointF point = view()->viewport()->mapTo(window(), view()->viewport()->rect().center());
    EXPECT_FALSE(view()->viewport()->acceptDrops());
    EXPECT_FALSE(view()->acceptDrops());
    QDragEnterEvent enter(point.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window(), &enter);
    EXPECT_TRUE(enter.isAccepted()) << "the window takes the drag";
    QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(waitUntil([&] {
        return spine->documents->documentForPath(QString::fromStdString(other)) != nullptr;
    })) << "the dropped file is not open";
    EXPECT_EQ(bytes(), "ABCDEFGH") << "the window's own file is untouched";

    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    QDragEnterEvent refused(point.toPoint(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    refused.ignore();
    QApplication::sendEvent(window(), &refused);
    EXPECT_FALSE(refused.isAccepted()) << "text is not a file";
}

TEST_F(FileWindowDesktop, TheBytesHaveTheFirstFocusAndTabReachesEveryControl)
{
    path = folder.write("data.bin", "ABCDEFGH");
    document = std::make_unique<ReferenceDocument>();
    ASSERT_EQ(document->readFromPath(QString::fromStdString(path)), 0);
    window()->resize(1000, 520);
    window()->show();
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    EXPECT_EQ(QApplication::focusWidget(), view()) << "the window starts on the bytes";

    ReferenceDocumentCommands *commands = document->commands();
    const std::set<QWidget *> controls = {
        view(), document->selectionCommands()->goToField(), commands->encodingPopUpButton(),
        commands->grammarPopUpButton(), commands->processScriptPopUpButton()};
    // Shift+Tab leaves the bytes (Tab switches their columns) and goes round every control
    // back to them.
    std::set<QWidget *> reached;
    QStringList order;
    QTest::keyClick(view(), Qt::Key_Backtab);
    for (int presses = 0; presses < 60 && QApplication::focusWidget() != view(); ++presses) {
        QWidget *focused = QApplication::focusWidget();
        reached.insert(focused);
        order << QString::fromLatin1(focused->metaObject()->className()) + QLatin1Char('/') +
                     focused->objectName();
        QTest::keyClick(focused, Qt::Key_Backtab);
    }
    EXPECT_EQ(QApplication::focusWidget(), view()) << order.join(QLatin1Char(' ')).toStdString();
    for (QWidget *control : controls)
        if (control != view())
            EXPECT_TRUE(reached.count(control))
                << control->objectName().toStdString() << " not among "
                << order.join(QLatin1Char(' ')).toStdString();
}

TEST_F(FileWindowDesktop, ToolWindowTitlesFollowSaveAs)
{
    open("ABCDEFGH");
    const QList<QWidget *> panels = {document->showChecksumPanel(), document->showHistogram(),
                                     document->showDataPanel(),
                                     document->showCodepageCompareDialog()};
    for (QWidget *panel : panels)
        EXPECT_TRUE(panel->windowTitle().startsWith(QStringLiteral("data.bin")))
            << panel->windowTitle().toStdString();
    const std::string renamed = folder.file("renamed.bin");
    {
        HookGuard chooser(DorvaneDocument::prompts().chooseSavePath, [&](DorvaneDocument &) {
            return QString::fromStdString(renamed);
        });
        ASSERT_TRUE(document->saveAs());
    }
    for (QWidget *panel : panels)
        EXPECT_TRUE(panel->windowTitle().startsWith(QStringLiteral("renamed.bin")))
            << panel->windowTitle().toStdString();
}

} // namespace

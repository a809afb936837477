// The file window on the desktop: a file dropped on it opens, every control is reached with
// the keyboard, and the tool windows' titles follow Save As.
#include <QComboBox>
#include <QFileInfo>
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
#include "shell/RequestQueue.h"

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

// A drop offered as a copy or a move, as file managers offer it (the move proposed): the
// window takes it as a copy. The drag is sent as the window gets it from over the hex view.
Qt::DropAction dropOn(QWidget *window, const QPoint &point, const QList<QUrl> &urls)
{
    QMimeData data;
    data.setUrls(urls);
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(point, offered, &data, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(window, &enter);
    EXPECT_TRUE(enter.isAccepted()) << "the window takes the drag";
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction) << "the drag is taken as a copy";
    QDropEvent drop(QPointF(point), offered, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    return drop.dropAction();
}

// Files dropped together with a web link: the files open, the link is named in one alert, and
// the source is told the drop was a copy, so that it deletes nothing.
TEST_F(FileWindowDesktop, FilesDroppedWithAWebLinkOpenAsCopiesAndTheLinkIsNamed)
{
    open("ABCDEFGH");
    QStringList shown;
    spine->documents->interaction().alert = [&](const QString &text) { shown << text; };
    const QString a = QString::fromStdString(folder.write("a.bin", "a"));
    const QString b = QString::fromStdString(folder.write("b.bin", "b"));
    const QPoint point = view()->viewport()->mapTo(window(), view()->viewport()->rect().center());
    EXPECT_EQ(dropOn(window(), point,
                     {QUrl::fromLocalFile(a), QUrl(QStringLiteral("http://example.org/x.bin")),
                      QUrl::fromLocalFile(b)}),
              Qt::CopyAction);
    ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty(); })) << "no alert";
    EXPECT_NE(spine->documents->documentForPath(a), nullptr);
    EXPECT_NE(spine->documents->documentForPath(b), nullptr);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], QStringLiteral("\"http://example.org/x.bin\" was not opened: only files "
                                       "are opened when dropped."));
    EXPECT_TRUE(QFileInfo::exists(a) && QFileInfo::exists(b));
}

// A drop of more files than the request queue keeps opens that many, and one alert says how
// many more were not opened.
TEST_F(FileWindowDesktop, ADropOfManyFilesOpensABoundedNumberWithOneAlert)
{
    open("ABCDEFGH");
    QStringList shown;
    spine->documents->interaction().alert = [&](const QString &text) { shown << text; };
    const int extra = 20;
    QList<QUrl> urls;
    for (int i = 0; i < RequestQueue::kLimit + extra; i++)
        urls << QUrl::fromLocalFile(
            QString::fromStdString(folder.write("many" + std::to_string(i) + ".bin", "m")));
    const QPoint point = view()->viewport()->mapTo(window(), view()->viewport()->rect().center());
    EXPECT_EQ(dropOn(window(), point, urls), Qt::CopyAction);
    ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty(); }, std::chrono::minutes(3)))
        << "no alert; " << spine->documents->documents().size() << " open";
    EXPECT_EQ(shown, QStringList{RequestQueue::droppedText(extra)});
    EXPECT_EQ(spine->documents->documents().size(), RequestQueue::kLimit);
    EXPECT_NE(spine->documents->documentForPath(urls[RequestQueue::kLimit - 1].toLocalFile()),
              nullptr);
    EXPECT_EQ(spine->documents->documentForPath(urls[RequestQueue::kLimit].toLocalFile()),
              nullptr);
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

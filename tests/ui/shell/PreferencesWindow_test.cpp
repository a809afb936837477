// The preferences window beside a hex view: page heights with the top edge kept, the font and
// its one notice, the colour reset, each page's controls writing their settings, screenshots.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>

#include "../file/TestSelectionSource.h"
#include "file/HexView.h"
#include "shell/AppNotifications.h"
#include "shell/PreferencesController.h"
#include "shell/PreferencesWindow.h"
#include "shell/HelpBook.h"
#include "uitest.h"

namespace {

// Settings and notices of the test's own, a hex view over a few bytes, and the window.
struct PreferencesFixture {
    // HexView is given neither settings nor notices, so the shared ones must be in place before it
    // is built. The former shared objects are remembered first, for the destructor to put back.
    PreferencesFixture()
        : previousSettings(Settings::shared()), previousNotices(AppNotifications::shared())
    {
        Settings::setShared(settings.settings.get());
        AppNotifications::setShared(&notices);
        hexView = std::make_unique<HexView>();
        hexView->setByteArray(document.byteArray());
        hexView->resize(520, 200);
        controller = std::make_unique<PreferencesController>(*settings.settings);
        window = std::make_unique<PreferencesWindow>(*controller, *settings.settings);
        window->move(100, 150);
        window->show();
    }
    ~PreferencesFixture()
    {
        // The window goes first, as it was built on the controller and the settings. Both widgets
        // are gone before the shared objects change back, so neither is left with notices that are
        // about to be destroyed.
        window.reset();
        hexView.reset();
        AppNotifications::setShared(previousNotices);
        Settings::setShared(previousSettings);
    }
    // Opens a page and jumps a running height animation to its end, so that the caller can read
    // the final geometry at once. When the page needs no change of height there may be no
    // animation running, hence the test of its state.
    void select(const QString &page)
    {
        window->tabSelected(page);
        QPropertyAnimation *animation = window->animation();
        if (animation->state() == QAbstractAnimation::Running)
            animation->setCurrentTime(animation->duration());
    }
    Settings &s() { return *settings.settings; }

    // Members are destroyed in reverse order, so the settings and the notices, declared first,
    // outlive the controller that uses them.
    TestSettings settings;
    AppNotifications notices;
    Settings *previousSettings;
    AppNotifications *previousNotices;
    TestSelectionSource document{QByteArray("Quilvar preferences: the hex view follows them.")};
    std::unique_ptr<HexView> hexView;
    std::unique_ptr<PreferencesController> controller;
    std::unique_ptr<PreferencesWindow> window;
};

TEST(PreferencesWindow, PagesResizeTheWindowWithTheTopKept)
{
    PreferencesFixture f;
    QStringList shown;
    // The object name of a toolbar action is the name of its page, the same text that select()
    // takes.
    for (QAction *action : f.window->toolbar()->actions())
        shown << action->objectName();
    EXPECT_EQ(shown, QStringList({"colors", "messages", "limits", "grammars", "hexEditor"}))
        << "the updates page is removed";
    EXPECT_EQ(f.window->selectedPage(), QStringLiteral("colors"));
    EXPECT_EQ(f.window->height(), 560);

    f.select(QStringLiteral("messages"));
    const QRect messages = f.window->geometry();
    EXPECT_EQ(messages.height(), 230);
    f.select(QStringLiteral("colors"));
    const QRect colors = f.window->geometry();
    // The first page is 560 high and the messages page 230, which makes the difference 330.
    EXPECT_EQ(colors.height() - messages.height(), 330);
    // With the top unchanged, the whole difference is added or taken away at the bottom edge.
    EXPECT_EQ(colors.top(), messages.top()) << "the title bar stays";
    EXPECT_EQ(f.window->pages()->currentWidget(), f.window->page(QStringLiteral("colors")));

    // The last two names have no page. Selecting them must change nothing, so they stand after
    // hexEditor and expect its height of 380 again, and hexEditor is still the selected page after
    // the loop.
    const struct { const char *page; int height; } heights[] = {
        {"limits", 400}, {"grammars", 510}, {"hexEditor", 380}, {"updates", 380}, {"nothing", 380}};
    for (const auto &h : heights) {
        f.select(QString::fromLatin1(h.page));
        EXPECT_EQ(f.window->height(), h.height) << h.page;
        EXPECT_EQ(f.window->geometry().top(), messages.top());
    }
    EXPECT_EQ(f.window->selectedPage(), QStringLiteral("hexEditor"));
    // A page's help goes in two steps: the controller gives the anchor for the page, and the help
    // book finds the document that holds the anchor. A page that is not there gives an empty
    // anchor.
    EXPECT_EQ(f.controller->helpAnchorForPage(QStringLiteral("grammars")),
              QStringLiteral("Preferences_Grammars"));
    EXPECT_EQ(HelpBook::anchorUrl(QStringLiteral("Preferences_Grammars")).fileName(),
              QStringLiteral("preferences.html"));
    EXPECT_EQ(f.controller->helpAnchorForPage(QStringLiteral("updates")), QString());
}

TEST(PreferencesWindow, FontChangesReachOpenHexViewsWithOneNotice)
{
    PreferencesFixture f;
    // Before any change, the font read from the settings and the one the open view uses must agree
    // on the registered default, 10 points.
    EXPECT_EQ(PreferencesController::hexViewFont(&f.s()).family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(PreferencesController::hexViewFont(&f.s()).pointSize(), 10);
    EXPECT_EQ(f.hexView->hexFont().family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(f.hexView->hexFont().pointSize(), 10);

    // The spies are attached after the fixture is built, so they count only what the clicks below
    // cause.
    QSignalSpy notices(&f.notices, &AppNotifications::hexViewFontChanged);
    QSignalSpy names(f.controller.get(), &PreferencesController::hexViewFontNameChanged);
    QFont offered;
    // Stands in for the modal font dialog, so that the click returns without a user. It also
    // records the font it was offered, which must be the current one.
    f.window->chooseFont = [&offered](const QFont &current, QWidget *) -> std::optional<QFont> {
        offered = current;
        return QFont(QStringLiteral("DejaVu Sans Mono"), 16);
    };
    f.select(QStringLiteral("hexEditor"));
    f.window->fontButton()->click();
    EXPECT_EQ(offered.pointSize(), 10);
    EXPECT_EQ(notices.count(), 1);
    // The family stays the same and only the size goes from 10 to 16, yet the name signal comes,
    // and just once.
    EXPECT_EQ(names.count(), 1);
    // The notice carries its sender as the first argument.
    EXPECT_EQ(notices.first().first().value<QObject *>(), f.controller.get());
    EXPECT_EQ(f.hexView->hexFont().pointSize(), 16);
    EXPECT_EQ(PreferencesController::hexViewFont(&f.s()).pointSize(), 16);

    // An empty optional is what a cancelled dialog returns.
    f.window->chooseFont = [](const QFont &, QWidget *) { return std::optional<QFont>(); };
    f.window->fontButton()->click();
    EXPECT_EQ(notices.count(), 1) << "a cancelled font dialog changes nothing";
}

TEST(PreferencesWindow, ResetColorsRestoresTheRegisteredColoursAndKeepsTheFont)
{
    PreferencesFixture f;
    // Taken from the view before anything is changed, as the value that the reset has to bring
    // back.
    const QColor registered = f.hexView->colors().background;
    // The colour is half transparent, so the comparisons below also fail if the alpha value is
    // lost on its way to the settings or the view.
    f.window->chooseColor = [](const QColor &, QWidget *) { return QColor(200, 30, 30, 128); };
    f.window->colorButton(QStringLiteral("hexViewBackgroundColor"))->click();
    EXPECT_EQ(f.s().color(QStringLiteral("hexViewBackgroundColor")), QColor(200, 30, 30, 128));
    EXPECT_EQ(f.hexView->colors().background, QColor(200, 30, 30, 128));
    // 13 points differs from the default of 10, so a reset that touched the font would be noticed
    // at the end.
    f.controller->setHexViewFont(QFont(QStringLiteral("DejaVu Sans Mono"), 13));
    f.s().setColor(QStringLiteral("diffInsertColor"), Qt::blue);

    f.window->resetColorsButton()->click();
    EXPECT_EQ(f.hexView->colors().background, registered);
    // The view shows the background only as one of its colours, so every colour key is compared
    // with its registered default in the settings as well.
    for (const QString &key : PreferencesController::colorKeys())
        EXPECT_EQ(f.s().value(key), f.s().defaultValue(key)) << key.toStdString();
    EXPECT_EQ(f.hexView->hexFont().pointSize(), 13) << "the font stays";
}

TEST(PreferencesWindow, EachPagesControlsWriteTheirSettings)
{
    PreferencesFixture f;
    // Each control has its settings key as its object name, so one table of page and key is enough
    // to find a box and the value it writes.
    const struct {
        const char *page, *key;
    } checkBoxes[] = {
        {"messages", "HideMessagesIfSuccessful"}, {"limits", "ShowStartupPanel"},
        {"grammars", "SuggestGrammars"},
        {"grammars", "AskBeforeApplyingGrammar"}, {"grammars", "ShowRemoteGrammars"},
        {"grammars", "HideCompleteGrammars"},     {"grammars", "ParseAutomatically"},
        {"grammars", "displayTextWithResults"},   {"grammars", "ShowSpaceInElementNameWarning"},
        {"hexEditor", "highlightInvalidBytes"},   {"hexEditor", "displayLineOffsetPrefix"},
        {"hexEditor", "displayHexViewHeaderLine"}, {"hexEditor", "HexViewConnectedToResults"},
        {"hexEditor", "ConnectResultViewToHexView"}, {"hexEditor", "ClipboardInsertSpaces"},
        {"hexEditor", "DecodeOnlySelectedData"},
    };
    for (const auto &c : checkBoxes) {
        const QString key = QString::fromLatin1(c.key);
        auto *box = f.window->page(QString::fromLatin1(c.page))->findChild<QCheckBox *>(key);
        // An assertion that ends the test, since the pointer is used right after it.
        ASSERT_NE(box, nullptr) << c.key;
        // Starting from the present value, whatever the default is, the loop checks both
        // directions: the box shows the setting, and a click stores the opposite.
        const bool before = f.s().value(key).toBool();
        EXPECT_EQ(box->isChecked(), before) << c.key;
        box->click();
        EXPECT_EQ(f.s().value(key).toBool(), !before) << c.key;
    }
    auto *hex = f.window->page(QStringLiteral("hexEditor"));
    hex->findChild<QComboBox *>(QStringLiteral("encoding"))->setCurrentText(QStringLiteral("UTF-8"));
    EXPECT_EQ(f.s().value(QStringLiteral("encoding")).toString(), QStringLiteral("UTF-8"));
    // For this box the index itself is stored, so the third entry gives 2.
    hex->findChild<QComboBox *>(QStringLiteral("LineOffsetFormat"))->setCurrentIndex(2);
    EXPECT_EQ(f.s().value(QStringLiteral("LineOffsetFormat")).toInt(), 2);
    // A spin box forces a value into its range, so reading back the same number also shows that
    // the range admits it.
    hex->findChild<QSpinBox *>(QStringLiteral("bytesPerColumn"))->setValue(4);
    EXPECT_EQ(f.s().value(QStringLiteral("bytesPerColumn")).toInt(), 4);
    auto *bytesPerLine = hex->findChild<QLineEdit *>(QStringLiteral("hexViewBytesPerLine"));
    bytesPerLine->setText(QStringLiteral("16"));
    // setText() does not emit this signal, which normally follows Return or the loss of focus, so
    // the test sends it itself.
    emit bytesPerLine->editingFinished();
    EXPECT_EQ(f.s().value(QStringLiteral("hexViewBytesPerLine")).toString(), QStringLiteral("16"));
    auto *messages = f.window->page(QStringLiteral("messages"));
    messages->findChild<QComboBox *>(QStringLiteral("MessageDisplayOption"))->setCurrentIndex(2);
    EXPECT_EQ(f.s().value(QStringLiteral("MessageDisplayOption")).toInt(), 2);
    messages->findChild<QSpinBox *>(QStringLiteral("TraceLevel"))->setValue(3);
    EXPECT_EQ(f.s().value(QStringLiteral("TraceLevel")).toInt(), 3);
    f.window->page(QStringLiteral("limits"))
        ->findChild<QSpinBox *>(QStringLiteral("MaximumRecentDocumentCount"))
        ->setValue(25);
    EXPECT_EQ(f.s().value(QStringLiteral("MaximumRecentDocumentCount")).toInt(), 25);
}

// The backup setting has three states: chosen in the window, read again by a new Settings
// over the same file, and shown again after a change from elsewhere.
TEST(PreferencesWindow, TheBackupChoiceKeepsItsThreeStates)
{
    PreferencesFixture f;
    f.select(QStringLiteral("limits"));
    auto *backup = f.window->page(QStringLiteral("limits"))
                       ->findChild<QComboBox *>(QStringLiteral("createBackupFiles"));
    ASSERT_NE(backup, nullptr);
    EXPECT_EQ(backup->currentText(), QStringLiteral("Ask")) << "the registered default, 0";
    // The stored numbers are not positions in the list, so entries are found by their text. The
    // box starts at Ask and each choice differs from the one before, so every pass has to store a
    // new value.
    const struct {
        const char *text;
        int value;
    } choices[] = {{"Never", -1}, {"Always", 1}, {"Ask", 0}};
    for (const auto &c : choices) {
        backup->setFocus();
        const int index = backup->findText(QString::fromLatin1(c.text));
        ASSERT_GE(index, 0) << c.text;
        // Steps towards the entry one key press at a time. Entries passed on the way may be stored
        // too; only the value at the end is checked.
        while (backup->currentIndex() != index) // the keys a user presses on the box
            QTest::keyClick(backup, backup->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
        // Writes the settings out to the file, from which the second Settings object reads them
        // afresh.
        f.s().sync();
        const Settings again(f.settings.iniPath,
                             AppFolders::shareFolder() + QStringLiteral("/UserDefaults"));
        EXPECT_EQ(again.value(QStringLiteral("createBackupFiles")).toInt(), c.value) << c.text;
        // The number alone is not enough: a stored "false" also converts to 0 and would pass for
        // Ask, but its text is not "0".
        EXPECT_EQ(again.value(QStringLiteral("createBackupFiles")).toString(),
                  QString::number(c.value))
            << c.text << ": a number, not a truth value";
    }
    // The loop ended on Ask, so the box can show Never only by following the change in the
    // settings.
    f.s().setValue(QStringLiteral("createBackupFiles"), -1); // the backup question's "Never"
    EXPECT_EQ(backup->currentText(), QStringLiteral("Never"));
    saveScreenshot(f.window.get(), QStringLiteral("preferences-limits-backup"));
}

// Goes through the pages in toolbar order and saves one picture for each, with the page on the
// left and the hex view on the right.
TEST(PreferencesWindow, ScreenshotsOfEveryPageBesideAHexView)
{
    PreferencesFixture f;
    // A background other than the registered one, so that the pictures show the view following its
    // setting.
    f.s().setColor(QStringLiteral("hexViewBackgroundColor"), QColor(255, 250, 230));
    f.hexView->show();
    for (QAction *action : f.window->toolbar()->actions()) {
        // select() also finishes the height animation, so the page is grabbed at its final size.
        f.select(action->objectName());
        const QImage page = f.window->grab().toImage();
        const QImage hex = f.hexView->grab().toImage();
        // Wide enough for both pictures and a gap of 10 pixels, and as high as the taller one.
        // What neither covers stays light grey.
        QImage shot(page.width() + hex.width() + 10, std::max(page.height(), hex.height()),
                    QImage::Format_RGB32);
        shot.fill(Qt::lightGray);
        QPainter painter(&shot);
        painter.drawImage(0, 0, page);
        painter.drawImage(page.width() + 10, 0, hex);
        // The painter must let go of the image before it is saved.
        painter.end();
        // save() does not create missing folders.
        QDir().mkpath(QStringLiteral(QUILVAR_SCREENSHOT_FOLDER));
        EXPECT_TRUE(shot.save(QStringLiteral(QUILVAR_SCREENSHOT_FOLDER "/preferences-") +
                              action->objectName() + QStringLiteral(".png")));
        // No field of the page is squashed below the height it asks for.
        for (QAbstractSpinBox *field : f.window->page(action->objectName())->findChildren<QAbstractSpinBox *>())
            if (field->isVisible())
                EXPECT_GE(field->height(), field->sizeHint().height()) << field->objectName().toStdString();
    }
}

} // namespace

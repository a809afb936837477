// The progress scroller's bar as pixels, and the progress sheet of a parse: failure, Stop.
#include "file/ProgressScroller.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleFactory>

#include "file/ProgressPanel.h"
#include "file/ProgressPanelController.h"
#include "parsetest.h"

namespace {

// Checks the clamping of the percentage and the drawn bar together: a value strictly between 0 and
// 100 gives a bar, while both ends give an empty barRect().
TEST(ProgressScroller, PercentKeptInRangeAndBarOnlyInBetween)
{
    // setStyle() doesn't take ownership, so the style is declared before the scroller and thus
    // destroyed after it. A fixed style also keeps the pixel test independent of the desktop's
    // theme.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ProgressScroller scroller;
    scroller.setStyle(fusion.get());
    scroller.setRange(0, 1000);
    scroller.setPageStep(10);
    scroller.resize(16, 300);
    scroller.setInProgress(true);
    // Samples one pixel in the middle column of the bar, one row above its last row, and compares
    // it with barColor(). The rectangle is passed in, so the place of an earlier bar can be tested
    // again once barRect() is empty.
    auto barShown = [&](const QRect &bar) {
        const QImage shot = scroller.grab().toImage();
        return shot.pixelColor(bar.center().x(), bar.bottom() - 1) == scroller.barColor();
    };
    scroller.setProgressPercent(50);
    const QRect half = scroller.barRect();
    ASSERT_FALSE(half.isEmpty());
    EXPECT_EQ(half.width(), 4);
    // The 4 pixel bar is centred in the 16 pixel widget: 8 - 2 = 6, so it covers columns 6 to 9.
    EXPECT_EQ(half.x(), 16 / 2 - 2);
    EXPECT_TRUE(barShown(half));
    saveScreenshot(&scroller, QStringLiteral("progress-scroller-half"));

    scroller.setProgressPercent(-5);
    EXPECT_EQ(scroller.progressPercent(), 0);
    EXPECT_TRUE(scroller.barRect().isEmpty());
    scroller.setProgressPercent(130);
    EXPECT_EQ(scroller.progressPercent(), 100);
    EXPECT_TRUE(scroller.barRect().isEmpty());
    EXPECT_FALSE(barShown(half)) << "no bar at 100";

    const QColor busy = scroller.barColor();
    scroller.setInProgress(false);
    EXPECT_NE(scroller.barColor(), busy);
}

class ProgressSheetTest : public testing::Test {
protected:
    TempFolder folder;
};

TEST_F(ProgressSheetTest, FailedParseLeavesTheSheetWithOK)
{
    // The 64 'x' bytes can't match the PNG grammar, so the run ends in ParseFailed with no results
    // shown.
    ParseHost host(folder.write("notpng.bin", std::string(64, 'x')));
    LoadedGrammar png(QStringLiteral("png.grammar"));
    host.controller->switchToGrammar(png.grammar, false);
    host.controller->parse();
    ASSERT_TRUE(host.waitForRun());
    EXPECT_EQ(host.controller->grammarState(), ParseController::ParseFailed);
    EXPECT_FALSE(host.resultsVisible);
    EXPECT_TRUE(host.messages.hasText("Failed to map structures"));
    ProgressPanelController *panel = host.controller->progressPanel();
    ASSERT_NE(panel, nullptr);
    // The end of the run and the change of the button to OK are separate events, so the title is
    // polled for up to 10 seconds before the sheet's texts are compared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->buttonTitle() == QStringLiteral("OK"); }, 10000));
    EXPECT_EQ(panel->progressText(), QStringLiteral("Mapping failed. Please check the log window."));
    EXPECT_TRUE(panel->sheetVisible());
    EXPECT_EQ(panel->buttonTitle(), QStringLiteral("OK"));
    EXPECT_EQ(panel->panel()->button()->text(), QStringLiteral("OK"));
    EXPECT_TRUE(panel->progressIndicatorHidden());
    EXPECT_FALSE(panel->panel()->isWindow()) << "the sheet lies in the window";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the sheet holds the window";
    saveScreenshot(panel->panel(), QStringLiteral("progress-sheet-failed"));
    QTest::mouseClick(panel->panel()->button(), Qt::LeftButton);
    EXPECT_FALSE(panel->sheetVisible());
    EXPECT_FALSE(panel->panel()->isVisible());
}

TEST_F(ProgressSheetTest, StopCancelsTheRunAndClosesTheSheet)
{
    ParseHost host(folder.write("records.bin", recordBytes(2000000)));
    GrammarFile grammar(folder, kRecordsGrammar);
    host.controller->switchToGrammar(grammar.get(), false);
    host.controller->parse();
    ProgressPanelController *panel = host.controller->progressPanel();
    ASSERT_NE(panel, nullptr);
    // The click has to land during the run. Waiting for a percentage above 0 proves that mapping
    // has begun, and the input must be large enough that it hasn't finished by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->sheetVisible() && panel->progressPercent() > 0; },
                                30000));
    EXPECT_EQ(panel->panel()->button()->text(), QStringLiteral("Stop"));
    EXPECT_TRUE(panel->panel()->bar()->isVisible());
    saveScreenshot(&host, QStringLiteral("progress-sheet-running"));
    saveScreenshot(panel->panel(), QStringLiteral("progress-sheet"));
    QTest::mouseClick(panel->panel()->button(), Qt::LeftButton);
    // The sheet closes within the click itself, before the run has ended. The state, the scroller
    // and the cancel message are therefore checked after waitForRun().
    EXPECT_FALSE(panel->sheetVisible());
    ASSERT_TRUE(host.waitForRun());
    EXPECT_EQ(host.controller->grammarState(), ParseController::ParseFailed);
    EXPECT_FALSE(host.hexView()->progressScroller()->inProgress());
    EXPECT_TRUE(host.messages.hasText("Structure mapping canceled"));
    EXPECT_TRUE(host.updating);
}

} // namespace

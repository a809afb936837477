/*
 * Drives a shown split view through several divider positions and waits for its pane sizes to
 * settle. Positions are pixels of the first pane, and the second pane must get the rest of the
 * extent.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "shell/AnimatedSplitView.h"
#include "uitest.h"
#include "waituntil.h"

// The divider moves to 0 and mid-way in both orientations; the sizes hold once the
// animation has run.
TEST(AnimatedSplitView, DividerMovesToItsPosition)
{
    for (Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        AnimatedSplitView split(orientation);
        split.addWidget(new QLabel(QStringLiteral("first")));
        split.addWidget(new QLabel(QStringLiteral("second")));
        split.resize(401, 301);
        split.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&split, 10000));
        // The panes share the length without the handle: a handle of 4 would leave 397 of 401, and
        // half of that gives sizes 198 and 199.
        const int extent = (orientation == Qt::Horizontal ? split.width() : split.height()) -
                           split.handleWidth();
        for (int position : {0, extent / 2, extent}) {
            split.setPosition(position, 1);
            // Checked right after the call, before events run, so the move must begin at once and
            // not jump.
            EXPECT_TRUE(split.isAnimating());
            ASSERT_TRUE(waitUntil([&] { return !split.isAnimating(); })) << position;
            const QList<int> expected{position, extent - position};
            ASSERT_TRUE(waitUntil([&] { return split.sizes() == expected; }))
                << split.sizes().value(0) << " for " << position;
        }
        // The form without a second argument; here only the first pane's final size counts.
        split.setPosition(extent / 3);
        ASSERT_TRUE(waitUntil([&] { return split.sizes().value(0) == extent / 3; }))
            << split.sizes().value(0) << " for " << extent / 3;
        if (orientation == Qt::Horizontal)
            saveScreenshot(&split, QStringLiteral("animated-split-view"));
    }
}

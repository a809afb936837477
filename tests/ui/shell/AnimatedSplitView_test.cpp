#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "shell/AnimatedSplitView.h"
#include "uitest.h"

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
        QTest::qWait(20);
        const int extent = (orientation == Qt::Horizontal ? split.width() : split.height()) -
                           split.handleWidth();
        for (int position : {0, extent / 2, extent}) {
            split.setPosition(position, 1);
            EXPECT_TRUE(split.isAnimating());
            QTRY_VERIFY(!split.isAnimating());
            QTRY_COMPARE(split.sizes(), (QList<int>{position, extent - position}));
        }
        split.setPosition(extent / 3);
        QTRY_COMPARE(split.sizes().value(0), extent / 3);
        if (orientation == Qt::Horizontal)
            saveScreenshot(&split, QStringLiteral("animated-split-view"));
    }
}

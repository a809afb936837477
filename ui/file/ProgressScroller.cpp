/*
 * Paints the scroll bar in three layers: the style's parts without the slider, the progress bar,
 * then the slider on top. The setters only store values and ask for a repaint; barRect works out
 * the geometry afresh on each call.
 */
#include "file/ProgressScroller.h"

#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>

namespace {
const QColor kIdleColor = QColor(211, 211, 211);
const QColor kBusyColor = QColor(128, 128, 128);
} // namespace

ProgressScroller::ProgressScroller(QWidget *parent)
    : QScrollBar(Qt::Vertical, parent), m_barColor(kIdleColor)
{
}

void ProgressScroller::setProgressPercent(double percent)
{
    m_percent = std::clamp(percent, 0.0, 100.0);
    update();
}

void ProgressScroller::setInProgress(bool inProgress)
{
    m_inProgress = inProgress;
    m_barColor = inProgress ? kBusyColor : kIdleColor;
    update();
}

QRect ProgressScroller::barRect() const
{
    if (m_percent <= 0 || m_percent >= 100)
        return {};
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                 QStyle::SC_ScrollBarGroove, this);
    // Three pixels stay free at each end: in a groove 206 high, 50 percent gives a bar of 100. A
    // very small percent can round down to height 0; the rectangle is then empty and paintEvent
    // skips it.
    const int height = int((groove.height() - 6) * m_percent / 100);
    return QRect(width() / 2 - 2, groove.y() + 3, 4, height);
}

void ProgressScroller::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SubControls(QStyle::SC_All) & ~QStyle::SubControls(QStyle::SC_ScrollBarSlider);
    style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
    const QRect bar = barRect();
    if (!bar.isEmpty())
        painter.fillRect(bar, m_barColor);
    option.subControls = QStyle::SC_ScrollBarSlider;
    if (maximum() > minimum())
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
}

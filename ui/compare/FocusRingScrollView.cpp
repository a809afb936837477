/*
 * Frames a hex view, paints a ring while the focus is inside it, and copies the other pane's top
 * line to its own. When two panes listen to each other's views, a scroll echoes back; the
 * m_following flags of the pair stop that echo.
 */
#include "compare/FocusRingScrollView.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "file/CompleteHexView.h"
#include "file/HexView.h"

namespace {

constexpr int kRingWidth = 3;

} // namespace

FocusRingScrollView::FocusRingScrollView(QWidget *parent)
    : QFrame(parent), m_content(new CompleteHexView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kRingWidth, kRingWidth, kRingWidth, kRingWidth);
    layout->addWidget(m_content);
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { focusMoved(now); });
}

HexView *FocusRingScrollView::hexView() const
{
    return m_content->hexView();
}

void FocusRingScrollView::setSynchronizedScrollView(FocusRingScrollView *other)
{
    // Dropping the old connection first leaves at most one pane followed; a null other just stops
    // the following.
    stopSynchronizing();
    m_synchronized = other;
    if (other)
        m_sync = connect(other->hexView(), &HexView::topLineChanged, this,
                         &FocusRingScrollView::synchronizedViewTopLineChanged);
}

void FocusRingScrollView::stopSynchronizing()
{
    disconnect(m_sync);
    m_synchronized = nullptr;
}

void FocusRingScrollView::synchronizedViewTopLineChanged(quint64 line)
{
    // Say A scrolls to 40: B sets its flag and its own top line to 40, and the signal from that
    // reaches A, which sees B's flag and returns.
    if (m_following || (m_synchronized && m_synchronized->m_following))
        return; // this change is the echo of our own
    m_following = true;
    if (hexView()->topLine() != line)
        hexView()->setTopLine(line);
    m_following = false;
}

void FocusRingScrollView::focusMoved(QWidget *now)
{
    const bool inside = now && isAncestorOf(now);
    if (inside == m_shouldDrawFocusRing)
        return;
    m_shouldDrawFocusRing = inside;
    update();
}

void FocusRingScrollView::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    if (!m_shouldDrawFocusRing)
        return;
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Highlight), kRingWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    // Half the pen lies on each side of the path, so an inset of 1.5 puts the 3-wide stroke
    // exactly in the layout margins.
    painter.drawRect(QRectF(rect()).adjusted(kRingWidth / 2.0, kRingWidth / 2.0,
                                             -kRingWidth / 2.0, -kRingWidth / 2.0));
}

void FocusRingScrollView::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    emit frameChanged();
}

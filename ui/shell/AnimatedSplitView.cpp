/*
 * Moves a splitter's divider by feeding each value of an integer animation to applyPosition(),
 * which turns it into pane sizes. placeDivider() and setPosition() both stop a running animation
 * first, so that an older move cannot overwrite the new position.
 */
#include "shell/AnimatedSplitView.h"

#include <QVariantAnimation>

AnimatedSplitView::AnimatedSplitView(Qt::Orientation orientation, QWidget *parent)
    : QSplitter(orientation, parent), m_animation(new QVariantAnimation(this))
{
    m_animation->setDuration(kDurationMs);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { applyPosition(value.toInt()); });
}

void AnimatedSplitView::applyPosition(int position)
{
    const int total = (orientation() == Qt::Horizontal ? width() : height()) - handleWidth();
    // The inner max keeps the upper bound at zero or more, as std::clamp requires: with total 400,
    // position 500 gives panes of 400 and 0.
    const int first = std::clamp(position, 0, std::max(0, total));
    QList<int> extents = sizes();
    while (extents.size() < 2)
        extents.append(0);
    extents[0] = first;
    extents[1] = std::max(0, total - first);
    setSizes(extents);
}

void AnimatedSplitView::placeDivider(int position)
{
    m_animation->stop();
    applyPosition(position);
}

void AnimatedSplitView::setPosition(int position, int)
{
    m_animation->stop();
    m_animation->setStartValue(sizes().value(0));
    m_animation->setEndValue(position);
    m_animation->start();
}

bool AnimatedSplitView::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

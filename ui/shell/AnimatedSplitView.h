// AnimatedSplitView: a splitter whose divider moves with a 200 ms animation. It works on
// its first two panes whatever the divider's index (document splits nest two-pane splitters).
#pragma once
#include <QSplitter>

class QVariantAnimation;

class AnimatedSplitView : public QSplitter {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 200;

    explicit AnimatedSplitView(Qt::Orientation orientation, QWidget *parent = nullptr);

    // Animates the first pane's extent to position; the second gets the rest less the handle.
    void setPosition(int position, int dividerIndex = 0);
    // Puts the divider at position at once, ending a move under way.
    void placeDivider(int position);
    bool isAnimating() const;

private:
    void applyPosition(int position);

    QVariantAnimation *m_animation;
};

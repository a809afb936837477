// ProgressScroller: the hex view's vertical scroll bar with a thin progress bar in its groove,
// drawn under the knob while 0 < percent < 100. Main thread only.
#pragma once
#include <QColor>
#include <QScrollBar>

class ProgressScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit ProgressScroller(QWidget *parent = nullptr);

    double progressPercent() const { return m_percent; }
    // Kept within 0..100.
    void setProgressPercent(double percent);
    bool inProgress() const { return m_inProgress; }
    void setInProgress(bool inProgress);
    QColor barColor() const { return m_barColor; }
    // The bar's rectangle, empty when no bar is drawn.
    QRect barRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_percent = 0;
    bool m_inProgress = false;
    QColor m_barColor;
};

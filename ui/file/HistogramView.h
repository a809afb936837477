// HistogramView: the staircase of the 256 byte values with its axes and labels; hovering over
// the plot area shows the floating panel with the bin under the mouse.
#pragma once
#include <QWidget>

#include "file/HistogramLayout.h"

class FloatingPanel;
class HistogramController;

class HistogramView : public QWidget {
    Q_OBJECT
public:
    explicit HistogramView(HistogramController *controller, QWidget *parent = nullptr);
    ~HistogramView() override;

    int minimumHeight() const { return HistogramLayout::kMinimumHeight; }
    const HistogramLayout::Graph &graph() const { return m_graph; }
    FloatingPanel *floatingPanel() const { return m_panel; }

    // Sets the panel's texts for a point in view coordinates and places it by the mouse at
    // globalPos.
    void updateFloatingPanel(QPointF point, QPointF globalPos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updatePaths();

    HistogramController *const m_controller;
    FloatingPanel *m_panel;
    HistogramLayout::Graph m_graph;
};

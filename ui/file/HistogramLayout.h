// HistogramLayout: the histogram's geometry as plain functions of the percentages and sizes:
// the staircase of the bins, the axes, the labels and their places, the bin under the mouse,
// and where the floating panel goes. Coordinates are Qt's (y grows downwards); the staircase
// grows up from the bottom margin.
#pragma once
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace HistogramLayout {

constexpr double kLeftMargin = 25, kRightMargin = 25, kBottomMargin = 20, kTopMargin = 25;
constexpr int kMinimumHeight = 65;

// The largest percentage; 100/256 when none is above 0.
double highestPercentage(const QList<double> &percents);

struct Graph {
    QPolygonF staircase;     // closed along the baseline
    QPolygonF axes;          // vertical axis, then the horizontal one
    QList<float> rightEdges; // right x of each bin, in bin order
    QString topLabel;        // "%.2f%%" of the highest percentage
    QPointF bottomLabelPoint, topLabelPoint, leftLabelPoint, rightLabelPoint; // baselines
};
Graph graph(const QList<double> &percents, QSizeF size);

// The area watched for the mouse: the plot area inside the margins.
QRectF plotArea(QSizeF size);

// The first bin whose right edge is at or right of x; the last bin past the last edge.
int binAt(const QList<float> &rightEdges, double x);

// The floating panel's top-left corner: its centre half its diagonal plus 10 away from the
// mouse, towards the centre of the screen the mouse is on (beside the mouse when it is at the
// centre).
QPointF panelOrigin(QPointF mouse, const QRectF &screen, QSizeF panel);

} // namespace HistogramLayout

/*
 * Turns percentages and a widget size into drawable points, and positions back into bins. The
 * tallest bin fills the plot height and the others are scaled against it, so the top label changes
 * with the data. The right edges stored while building the staircase are what binAt() later
 * searches, which keeps hovering in step with the drawing.
 */
#include "file/HistogramLayout.h"

#include <algorithm>
#include <cmath>


namespace HistogramLayout {

double highestPercentage(const QList<double> &percents)
{
    const double highest =
        percents.isEmpty() ? 0 : *std::max_element(percents.begin(), percents.end());
    // Keeps the scale's divisor above zero; without data the top label reads "0.39%".
    return highest > 0 ? highest : 100.0 / 256;
}

Graph graph(const QList<double> &percents, QSizeF size)
{
    const double w = size.width(), h = size.height();
    const double highest = highestPercentage(percents);
    const double scale = 100 / highest;
    const double baseline = h - kBottomMargin;
    const auto n = double(percents.size());
    Graph g;
    g.staircase << QPointF(kLeftMargin, baseline);
    double right = kLeftMargin;
    for (qsizetype i = 0; i < percents.size(); ++i) {
        const double left = double(i) / n * (w - kLeftMargin - kRightMargin) + kLeftMargin;
        right = double(i + 1) / n * (w - kLeftMargin - kRightMargin) + kLeftMargin;
        // At height 245 the baseline is 225 and the plot 200 high. With a highest value of 4, a
        // bin of 2 scales to 50 and gets y = 225 - 100 = 125.
        const double y =
            baseline - (h - kBottomMargin - kTopMargin) * (percents[i] * scale) / 100;
        g.staircase << QPointF(left, y) << QPointF(right, y);
        g.rightEdges << float(right);
    }
    g.staircase << QPointF(right, baseline) << g.staircase.first();
    g.axes << QPointF(kLeftMargin, kBottomMargin) << QPointF(kLeftMargin, baseline)
           << QPointF(w - kRightMargin, baseline);
    g.topLabel = QString::number(highest, 'f', 2) + QLatin1Char('%');
    g.bottomLabelPoint = {2, baseline};
    g.topLabelPoint = {2, 23};
    g.leftLabelPoint = {kLeftMargin, h - 2};
    g.rightLabelPoint = {w - 35, h - 2};
    return g;
}

QRectF plotArea(QSizeF size)
{
    return QRectF(kLeftMargin, kTopMargin, size.width() - kLeftMargin - kRightMargin,
                  size.height() - kBottomMargin - kTopMargin);
}

int binAt(const QList<float> &rightEdges, double x)
{
    const auto it = std::find_if(rightEdges.begin(), rightEdges.end(),
                                 [x](float edge) { return double(edge) >= x; });
    // An empty list gives -1, which callers must check for.
    if (it == rightEdges.end())
        return int(rightEdges.size()) - 1;
    return int(it - rightEdges.begin());
}

QPointF panelOrigin(QPointF mouse, const QRectF &screen, QSizeF panel)
{
    const QPointF centreOfScreen = screen.center();
    // Half the diagonal reaches the panel's corners, so the mouse stays outside it in every
    // direction. A panel of 60 by 80 gives 60.
    const double r = std::hypot(panel.width(), panel.height()) / 2 + 10;
    const double dx = std::abs(mouse.x() - centreOfScreen.x());
    const double dy = std::abs(mouse.y() - centreOfScreen.y());
    QPointF centre;
    if (dx < 5 && dy < 5) {
        centre = {mouse.x() + r, mouse.y()};
    } else {
        // The angle comes from absolute distances and lies between 0 and 90 degrees; the signs
        // below choose the quadrant. Right of and below the centre both are -1, moving the panel
        // left and up.
        const double theta = std::atan2(dy, dx);
        const double sx = mouse.x() >= centreOfScreen.x() ? -1 : 1;
        const double sy = mouse.y() >= centreOfScreen.y() ? -1 : 1;
        centre = {mouse.x() + sx * r * std::cos(theta), mouse.y() + sy * r * std::sin(theta)};
    }
    return centre - QPointF(panel.width() / 2, panel.height() / 2);
}

} // namespace HistogramLayout

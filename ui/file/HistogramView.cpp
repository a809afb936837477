/*
 * Draws the histogram from a cached geometry and shows a floating panel for the bin under the
 * mouse. The geometry is rebuilt when the controller announces new counts or the widget is
 * resized, and painting and hit testing both read that one copy. The panel's numbers come straight
 * from the controller at the moment the mouse moves.
 */
#include "file/HistogramView.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "file/FloatingPanel.h"
#include "file/HistogramController.h"

HistogramView::HistogramView(HistogramController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_panel(new FloatingPanel(this))
{
    // Without tracking, Qt sends move events just while a button is held, and hovering would show
    // nothing.
    setMouseTracking(true);
    setMinimumHeight(HistogramLayout::kMinimumHeight);
    connect(controller, &HistogramController::countsChanged, this, &HistogramView::updatePaths);
    updatePaths();
}

HistogramView::~HistogramView() = default;

void HistogramView::updatePaths()
{
    // Percentages and size both shape the graph, so a change of either has to come through here
    // before the repaint.
    m_graph = HistogramLayout::graph(m_controller->percents(), size());
    update();
}

void HistogramView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updatePaths();
}

void HistogramView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor text = palette().color(QPalette::Text);
    painter.setPen(QPen(text, 0.5));
    painter.setBrush(palette().color(QPalette::Mid));
    painter.drawPolygon(m_graph.staircase);
    painter.setPen(QPen(QColor(0, 122, 255), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(m_graph.axes);
    painter.setPen(text);
    painter.drawText(m_graph.bottomLabelPoint, QStringLiteral("0%"));
    painter.drawText(m_graph.topLabelPoint, m_graph.topLabel);
    painter.drawText(m_graph.leftLabelPoint, QStringLiteral("0x00"));
    painter.drawText(m_graph.rightLabelPoint, QStringLiteral("0xFF"));
}

void HistogramView::updateFloatingPanel(QPointF point, QPointF globalPos)
{
    const int bin = HistogramLayout::binAt(m_graph.rightEdges, point.x());
    // No bins means no byte to describe; the cast below would turn -1 into 255.
    if (bin < 0)
        return;
    const auto byte = uint8_t(bin);
    // For byte 10 with an eighth of the data the first text is "0x0A: 12.500%"; the second is the
    // bare count.
    m_panel->setText(QStringLiteral("0x%1: %2%")
                         .arg(QString::number(bin, 16).rightJustified(2, u'0').toUpper(),
                              QString::number(m_controller->countPerCent(byte), 'f', 3)),
                     QString::number(m_controller->valueForByte(byte)));
    const QScreen *screen = QGuiApplication::screenAt(globalPos.toPoint());
    // A point in a gap between screens belongs to none, so the view's own screen serves instead.
    if (!screen)
        screen = this->screen();
    m_panel->move(HistogramLayout::panelOrigin(globalPos, screen->availableGeometry(),
                                               m_panel->size())
                      .toPoint());
}

void HistogramView::mouseMoveEvent(QMouseEvent *event)
{
    // Over the margins, where the labels are, the panel is hidden.
    if (HistogramLayout::plotArea(size()).contains(event->position())) {
        updateFloatingPanel(event->position(), event->globalPosition());
        m_panel->show();
    } else {
        m_panel->hide();
    }
}

void HistogramView::leaveEvent(QEvent *event)
{
    m_panel->hide();
    QWidget::leaveEvent(event);
}

void HistogramView::hideEvent(QHideEvent *event)
{
    // The view can vanish under a resting mouse, so hiding the panel does not rely on a leave
    // event.
    m_panel->hide();
    QWidget::hideEvent(event);
}

/*
 * Paints the column numbers above the hex bytes, taking their positions from the stored layout and
 * shifting them by the scroll offset; the setters store a value and schedule a repaint.
 */
#include "ColumnHeaderView.h"

#include <QPainter>

ColumnHeaderView::ColumnHeaderView(QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
}

void ColumnHeaderView::setLayout(const HexLayout &layout)
{
    m_layout = layout;
    update();
}

void ColumnHeaderView::setBytesPerColumn(int32_t bytes)
{
    m_bytesPerColumn = bytes;
    update();
}

void ColumnHeaderView::setHorizontalOffset(int offset)
{
    m_offset = offset;
    update();
}

QString ColumnHeaderView::label(int32_t slot)
{
    // Slot 10 gives "0A" and slot 31 gives "1F".
    return QStringLiteral("%1").arg(slot, 2, 16, QLatin1Char('0')).toUpper();
}

void ColumnHeaderView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().windowText().color());
    painter.drawLine(0, height() - 1, width(), height() - 1);
    // Shifted only after the bottom line is drawn, so that line spans the widget while the labels
    // scroll.
    painter.translate(-m_offset, 0);
    painter.setFont(font());
    const double baseline = m_layout.baseline();
    for (int32_t k = 0; k < m_layout.bytesPerLine(); ++k)
        painter.drawText(QPointF(m_layout.hexByteX(k), baseline), label(k));
}

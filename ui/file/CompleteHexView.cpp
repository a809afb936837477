/*
 * Puts one hex view into a layout without margins, so that it fills the whole widget.
 */
#include "CompleteHexView.h"

#include <QVBoxLayout>

#include "HexView.h"

CompleteHexView::CompleteHexView(QWidget *parent) : QWidget(parent), m_hexView(new HexView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_hexView);
    setAccessibleName(QStringLiteral("Hex Editor"));
}

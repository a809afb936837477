#include "file/ResultsSplitter.h"

#include "file/HexView.h"

#include <algorithm>

ResultsSplitter::ResultsSplitter(QWidget *hexSide, HexView *hexView, QWidget *resultsSide,
                                 QWidget *parent)
    : AnimatedSplitView(Qt::Horizontal, parent), m_hexView(hexView)
{
    addWidget(hexSide);
    addWidget(resultsSide);
    setCollapsible(0, false);
    setCollapsible(1, true);
    setStretchFactor(0, 1);
    setStretchFactor(1, 0);
    setSizes({availableWidth(), 0});
}

void ResultsSplitter::showResultsView()
{
    m_resultsVisible = true;
    setCollapsible(1, false);
    if (m_lastLeftWidth == 0)
        m_lastLeftWidth = m_hexView->bytesPerLineFixed() ? m_hexView->preferredWidth()
                                                          : automaticHexSideWidth();
    if (m_lastLeftWidth > 0 && resultsCollapsed()) {
        if (!m_displayTextWithResults)
            m_hexView->setDisplayText(false);
        setPosition(std::min(m_lastLeftWidth, availableWidth() - 1));
    } else if (m_lastLeftWidth != sizes().value(0)) {
        m_lastLeftWidth = sizes().value(0);
    }
}

int ResultsSplitter::automaticHexSideWidth() const
{
    const int available = availableWidth();
    const int results = widget(1)->sizeHint().width();
    return available - std::clamp(results, available / 2, available * 2 / 3);
}

void ResultsSplitter::hideResultsView()
{
    m_resultsVisible = false;
    setCollapsible(1, true);
    if (resultsCollapsed())
        return;
    if (m_lastLeftWidth > 0)
        m_lastLeftWidth = sizes().value(0);
    m_hexView->setDisplayText(true);
    setPosition(availableWidth());
}

void ResultsSplitter::setDisplayTextWithResults(bool display)
{
    m_displayTextWithResults = display;
    m_hexView->setDisplayText(display || !m_resultsVisible);
}

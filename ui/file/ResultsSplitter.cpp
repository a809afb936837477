/*
 * Shows and hides the results side by moving the divider, and remembers in m_lastLeftWidth the
 * width to give the hex side next time, 0 until the first showing. Showing and hiding both set the
 * collapsible flag and the stretch factors before they look at the sizes.
 */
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
    updateStretch();
    setSizes({availableWidth(), 0});
}

void ResultsSplitter::showResultsView()
{
    m_resultsVisible = true;
    setCollapsible(1, false);
    updateStretch();
    if (m_lastLeftWidth == 0)
        m_lastLeftWidth = m_hexView->bytesPerLineFixed() ? m_hexView->preferredWidth()
                                                          : availableWidth() / 2;
    if (m_lastLeftWidth > 0 && resultsCollapsed()) {
        if (!m_displayTextWithResults)
            m_hexView->setDisplayText(false);
        // At least one pixel is left to the results, since a width of 0 counts as collapsed.
        setPosition(std::min(m_lastLeftWidth, availableWidth() - 1));
    } else if (m_lastLeftWidth != sizes().value(0)) {
        m_lastLeftWidth = sizes().value(0);
    }
}

void ResultsSplitter::updateStretch()
{
    setStretchFactor(0, m_resultsVisible && m_hexView->bytesPerLineFixed() ? 0 : 1);
    setStretchFactor(1, m_resultsVisible ? 1 : 0);
}

void ResultsSplitter::hideResultsView()
{
    m_resultsVisible = false;
    setCollapsible(1, true);
    updateStretch();
    if (resultsCollapsed())
        return;
    // Read before the divider moves, else the full width would be remembered.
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

// ResultsSplitter: the document's main split: the hex side and the results side, which alone
// collapses; its divider moves with an animation. Showing the results the first time gives the
// hex side its preferred width when the bytes per line are fixed, else half the width; while
// they show, a change of the window's width is shared by both sides (the hex side keeps its
// width when its bytes per line are fixed); hiding them gives the hex view its text column
// back; "displayTextWithResults" keeps the text column while results show.
#pragma once
#include "shell/AnimatedSplitView.h"

class HexView;

class ResultsSplitter : public AnimatedSplitView {
    Q_OBJECT
public:
    ResultsSplitter(QWidget *hexSide, HexView *hexView, QWidget *resultsSide,
                    QWidget *parent = nullptr);

    bool resultsVisible() const { return m_resultsVisible; }
    void showResultsView();
    void hideResultsView();
    void setDisplayTextWithResults(bool display);
    int lastHexSideWidth() const { return m_lastLeftWidth; }

private:
    int availableWidth() const { return width() - handleWidth(); }
    bool resultsCollapsed() const { return sizes().value(1) == 0; }
    // Who takes a change of the width: the hex side alone while the results are hidden.
    void updateStretch();

    HexView *m_hexView;
    int m_lastLeftWidth = 0;
    bool m_resultsVisible = false;
    bool m_displayTextWithResults = false;
};

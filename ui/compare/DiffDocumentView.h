// DiffDocumentView: the compare window's content: a path control (a click chooses the file)
// above each of the two panes, the panes side by side with a fixed divider, and the status area.
// It displays the document's state and forwards the user's input to it.
#pragma once
#include <QWidget>

class DiffDocument;
class DiffStatusBar;
class FocusRingScrollView;
class HexView;
class PathControl;
class QSplitter;

class DiffDocumentView : public QWidget {
    Q_OBJECT
public:
    explicit DiffDocumentView(DiffDocument &document, QWidget *parent = nullptr);

    HexView *hexView(int side) const;
    FocusRingScrollView *pane(int side) const { return m_panes[side]; }
    PathControl *pathControl(int side) const { return m_paths[side]; }
    DiffStatusBar *statusBar() const { return m_status; }
    QSplitter *splitView() const { return m_split; }

private:
    QWidget *makeSide(int side);

    DiffDocument &m_document;
    FocusRingScrollView *m_panes[2];
    PathControl *m_paths[2];
    QSplitter *m_split;
    DiffStatusBar *m_status;
};

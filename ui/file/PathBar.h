// The path bar of a file document: the results that hold the caret, outermost first, as a row
// of buttons; a click on one moves the caret to that result's start. The innermost shows
// whole, with as many of its parents as fit; the outer ones that do not go behind one "…"
// button whose menu reaches them. The bar never asks for more width than it has.
#pragma once
#include <QLabel>
#include <QList>
#include <QToolButton>
#include <QWidget>

#include "results.h"

// One button of the path bar: a title and the byte it stands for.
struct FileOffsetPathComponentCell {
    uint64_t fileOffset = 0;
    QString title;
    bool operator==(const FileOffsetPathComponentCell &) const = default;
};

// The cells at byte position: none without results; "<undefined>" at 0 where no result is;
// else "<name>[<repeat index>]" for each used element and structure start, outermost first,
// and "<unused>" for other results. A failed query (traced) gives the cells made so far.
QList<FileOffsetPathComponentCell> pathComponentCells(RESULTS *results, int64_t position);

class PathBar : public QWidget {
    Q_OBJECT
public:
    explicit PathBar(QWidget *parent = nullptr);

    void setPathComponentCells(const QList<FileOffsetPathComponentCell> &cells);
    const QList<FileOffsetPathComponentCell> &pathComponentCells() const { return m_cells; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void clickedPath(quint64 fileOffset);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Which buttons show and which go behind the mark.
    void fitTitles();

    QList<FileOffsetPathComponentCell> m_cells;
    QList<QToolButton *> m_buttons;
    QList<QLabel *> m_separators; // before each button but the first
    QToolButton *m_outerButton;
};

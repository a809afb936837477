// A table and outline cell that draws the row's icon (its decoration) left of its editable text:
// the icon takes its own width plus a gap of 3 points, and editing never covers it.
#pragma once
#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>

class ImageAndTextCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kGap = 3;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The icon's rectangle: 3 points in, centred vertically; empty without an icon.
    static QRect imageFrameForCellFrame(const QRect &cell, const QSize &icon);
    // What is left for the text: the frame less a strip of icon width + 3 (3 without icon).
    static QRect textFrameForCellFrame(const QRect &cell, const QSize &icon);
    // The text's size widened by the strip.
    static QSize cellSize(const QSize &text, const QSize &icon);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

private:
    // The option without its decoration, and the icon's size in the cell.
    QStyleOptionViewItem textOption(const QStyleOptionViewItem &option, const QModelIndex &index,
                                    QSize *icon) const;
};

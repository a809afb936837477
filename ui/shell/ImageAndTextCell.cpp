/*
 * Lays out and draws an item as an icon strip followed by its text. Painting, size and editor
 * placement all start from textOption(), which takes the decoration out of the style option and
 * hands back its size. The same frame functions then divide the cell, so the drawn text and its
 * editor start at the same edge.
 */
#include "shell/ImageAndTextCell.h"

#include <QApplication>
#include <QPainter>

#include <cmath>

QRect ImageAndTextCell::imageFrameForCellFrame(const QRect &cell, const QSize &icon)
{
    if (icon.isEmpty())
        return {};
    // Half a pixel rounds up, which moves the icon down: a cell 20 high with an icon 15 high gives
    // 2.5, so 3.
    const int y = cell.y() + int(std::ceil((cell.height() - icon.height()) / 2.0));
    return {QPoint(cell.x() + kGap, y), icon};
}

QRect ImageAndTextCell::textFrameForCellFrame(const QRect &cell, const QSize &icon)
{
    const int strip = (icon.isEmpty() ? 0 : icon.width()) + kGap;
    // The strip is limited to the cell so that the width never turns negative: a cell 10 wide with
    // an icon 16 wide has a strip of 19, is moved by 10 and leaves a width of 0.
    return cell.adjusted(std::min(strip, cell.width()), 0, 0, 0);
}

QSize ImageAndTextCell::cellSize(const QSize &text, const QSize &icon)
{
    return {text.width() + (icon.isEmpty() ? 0 : icon.width()) + kGap, text.height()};
}

QStyleOptionViewItem ImageAndTextCell::textOption(const QStyleOptionViewItem &option,
                                                  const QModelIndex &index, QSize *icon) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    *icon = opt.features & QStyleOptionViewItem::HasDecoration ? opt.decorationSize : QSize();
    // With the decoration left in, the style would draw the icon a second time and keep room for
    // it beside the strip.
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    opt.icon = QIcon();
    return opt;
}

void ImageAndTextCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    QSize icon;
    QStyleOptionViewItem opt = textOption(option, index, &icon);
    const QRect cell = option.rect;
    if (!icon.isEmpty()) {
        // The style below paints only within opt.rect, which starts after this strip, so the row's
        // own background brush has to be filled in here.
        const QRect strip(cell.topLeft(), QSize(icon.width() + kGap, cell.height()));
        if (opt.backgroundBrush.style() != Qt::NoBrush)
            painter->fillRect(strip, opt.backgroundBrush);
        const QIcon image = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
        const QPixmap pixmap = image.pixmap(icon);
        painter->drawPixmap(imageFrameForCellFrame(cell, icon), pixmap);
    }
    opt.rect = textFrameForCellFrame(cell, icon);
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize icon;
    const QStyleOptionViewItem opt = textOption(option, index, &icon);
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    // This is the size of the text alone, as the option has lost its icon; cellSize() adds the
    // strip.
    const QSize text = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), opt.widget);
    return cellSize(text, icon);
}

void ImageAndTextCell::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const
{
    QSize icon;
    QStyleOptionViewItem opt = textOption(option, index, &icon);
    opt.rect = textFrameForCellFrame(option.rect, icon);
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    // The style is asked for its text rectangle inside the narrowed frame, so the editor also
    // keeps the style's own text margins.
    editor->setGeometry(style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget));
}

/*
 * Draws digits in groups by widening the space after certain characters, leaving the text itself
 * unchanged. A Grouping function maps a text to those positions, and GroupedText::formats() turns
 * them into letter-spacing ranges. The delegate uses them for item views in paint() and
 * sizeHint(), while groupDigitsInField() applies the same ranges to a line edit.
 */
#include "shell/DigitGroupingDelegate.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPainter>

namespace {

// The text laid out on one line with its groups' gaps.
void layOut(QTextLayout &layout, const QString &text,
            const QList<QTextLayout::FormatRange> &formats, const QFont &font)
{
    layout.setText(text);
    layout.setFont(font);
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // A width far beyond any real cell keeps the text on this one line.
    if (line.isValid())
        line.setLineWidth(1e6);
    layout.endLayout();
}

} // namespace

QList<QTextLayout::FormatRange> GroupedText::formats() const
{
    QList<QTextLayout::FormatRange> ranges;
    // Letter spacing is added after a character, so position 3 opens the gap between the fourth
    // and fifth characters.
    for (int position : kerned) {
        QTextLayout::FormatRange range;
        range.start = position;
        range.length = 1;
        range.format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        range.format.setFontLetterSpacing(DigitGroupingDelegate::kGap);
        ranges.append(range);
    }
    return ranges;
}

DigitGroupingDelegate::DigitGroupingDelegate(Grouping grouping, QObject *parent)
    : QStyledItemDelegate(parent), m_grouping(std::move(grouping))
{
}

void DigitGroupingDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The text and its ranges are taken before opt.text is cleared, as formats() reads it. With an
    // empty text the style paints the rest of the item, such as the background and selection, and
    // the digits are not drawn twice.
    const QString text = opt.text;
    const QList<QTextLayout::FormatRange> ranges = formats(opt, index);
    opt.text.clear();
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    QTextLayout layout;
    layOut(layout, text, ranges, opt.font);
    const qreal width = layout.lineCount() ? layout.lineAt(0).naturalTextWidth() : 0;
    // The natural width includes the gaps, so right-aligned digits end at the cell's edge. Any
    // other alignment starts at the left.
    const qreal x = opt.displayAlignment & Qt::AlignRight ? area.right() - width : area.left();
    const qreal y = area.top() + (area.height() - QFontMetricsF(opt.font).height()) / 2;
    painter->save();
    painter->setClipRect(area);
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                         : QPalette::Text));
    layout.draw(painter, QPointF(x, y));
    painter->restore();
}

QSize DigitGroupingDelegate::sizeHint(const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QString text = index.data(Qt::DisplayRole).toString();
    // The base hint measures the text without gaps; kGap is added for each position, rounded up so
    // the last digit is not clipped.
    size.rwidth() += int(std::ceil(kGap * m_grouping(text).size()));
    return size;
}

QList<QTextLayout::FormatRange> DigitGroupingDelegate::formats(const QStyleOptionViewItem &option,
                                                               const QModelIndex &) const
{
    return GroupedText{option.text, m_grouping(option.text)}.formats();
}

void groupDigitsInField(QLineEdit *field, DigitGroupingDelegate::Grouping grouping)
{
    // A field takes formats of its text only as input-method attributes, relative to the caret.
    const auto apply = [field, grouping] {
        const GroupedText grouped{field->text(), grouping(field->text())};
        QList<QInputMethodEvent::Attribute> attributes;
        // With the caret at 5, position 3 becomes start -2. The offsets go stale when the caret
        // moves, which is why cursorPositionChanged is connected as well.
        for (const QTextLayout::FormatRange &range : grouped.formats())
            attributes.append({QInputMethodEvent::TextFormat, range.start - field->cursorPosition(),
                               range.length, range.format});
        // The empty preedit string means that the event carries formats and inserts no text.
        QInputMethodEvent event(QString(), attributes);
        QCoreApplication::sendEvent(field, &event);
    };
    // With the field as context object, the connections end with it, so the captured pointer is
    // not used afterwards. Formatting first appears at the next change of text or caret, as apply
    // is not called here.
    QObject::connect(field, &QLineEdit::textChanged, field, apply);
    QObject::connect(field, &QLineEdit::cursorPositionChanged, field, apply);
}

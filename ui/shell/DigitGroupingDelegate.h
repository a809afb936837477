// Digits spaced in groups without inserting characters: each group's last character gets 3
// points of letter spacing. The delegate draws a column's text so, with the positions that its
// grouping function gives for the text; groupDigitsInField does the same for a text field.
#pragma once
#include <QList>
#include <QString>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <functional>

class QLineEdit;

// A text and the positions of the characters after which a gap follows.
struct GroupedText {
    QString text;
    QList<int> kerned;

    // The letter-spacing formats of the kerned characters, for a QTextLayout.
    QList<QTextLayout::FormatRange> formats() const;
};

class DigitGroupingDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using Grouping = std::function<QList<int>(const QString &)>;
    static constexpr qreal kGap = 3.0;

    DigitGroupingDelegate(Grouping grouping, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    // The formats the text is drawn with: by default the groups' gaps.
    virtual QList<QTextLayout::FormatRange> formats(const QStyleOptionViewItem &option,
                                                    const QModelIndex &index) const;

private:
    Grouping m_grouping;
};

// Keeps field's digits spaced in the groups grouping gives while the field is edited.
void groupDigitsInField(QLineEdit *field, DigitGroupingDelegate::Grouping grouping);

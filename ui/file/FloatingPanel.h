// FloatingPanel: the small frameless window beside the mouse over the histogram, showing a
// bin's text ("0x41: 25.000%") and its count.
#pragma once
#include <QWidget>

class QLabel;

class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    explicit FloatingPanel(QWidget *parent = nullptr);

    void setText(const QString &text, const QString &count);
    QString text() const;
    QString count() const;

private:
    QLabel *m_text;
    QLabel *m_count;
};

/*
 * Builds a tool-tip styled window of two stacked labels, the upper one bold; setText fills both
 * and fits the window to them.
 */
#include "file/FloatingPanel.h"

#include <QLabel>
#include <QVBoxLayout>

FloatingPanel::FloatingPanel(QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint), m_text(new QLabel(this)),
      m_count(new QLabel(this))
{
    // Showing the panel must not take the activation from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    QFont bold = m_text->font();
    bold.setBold(true);
    m_text->setFont(bold);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(m_text);
    layout->addWidget(m_count);
    setText(QString(), QString());
}

void FloatingPanel::setText(const QString &text, const QString &count)
{
    m_text->setText(text);
    m_count->setText(count);
    // Nothing else resizes the window, so without this a longer text would be cut off.
    adjustSize();
}

QString FloatingPanel::text() const
{
    return m_text->text();
}

QString FloatingPanel::count() const
{
    return m_count->text();
}

/*
 * Builds a window-modal question with a wrapped message and two buttons, and passes each click on
 * as a signal. A click does not close the dialog by itself; that is left to the receiver of the
 * signal.
 */
#include "shell/FileChangedPanel.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FileChangedPanel::FileChangedPanel(QWidget *parent)
    : QDialog(parent), m_text(new QLabel), m_keep(new QPushButton(tr("Keep"))),
      m_revert(new QPushButton(tr("Revert")))
{
    setWindowTitle(tr("File Changed"));
    setWindowModality(Qt::WindowModal);
    m_text->setWordWrap(true);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(m_revert, QDialogButtonBox::DestructiveRole);
    buttons->addButton(m_keep, QDialogButtonBox::AcceptRole);
    // Return picks Keep rather than the destructive Revert, unless another button has the focus.
    m_keep->setDefault(true);
    auto *layout = new QVBoxLayout(this);
    // The label and the button box were made without a parent; adding them to the layout makes the
    // dialog their owner.
    layout->addWidget(m_text);
    layout->addWidget(buttons);
    connect(m_keep, &QPushButton::clicked, this, &FileChangedPanel::keepChosen);
    connect(m_revert, &QPushButton::clicked, this, &FileChangedPanel::revertChosen);
    resize(420, 160);
}

void FileChangedPanel::setWarningText(const QString &text)
{
    m_text->setText(text);
}

QString FileChangedPanel::warningText() const
{
    return m_text->text();
}

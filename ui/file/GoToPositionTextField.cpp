/*
 * Asks for a jump on Return or Enter and leaves other keys to the line edit.
 */
#include "file/GoToPositionTextField.h"

#include <QGuiApplication>
#include <QKeyEvent>

GoToPositionTextField::GoToPositionTextField(QWidget *parent) : QLineEdit(parent)
{
    setAlignment(Qt::AlignRight);
    setPlaceholderText(tr("Position"));
    setToolTip(tr("Position to go to. Simple formulas can be computed. Press shift to extend "
                  "the selection."));
    setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 18);
    setMaximumWidth(minimumWidth());
}

void GoToPositionTextField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Shift counts if either the event or the application's keyboard state reports it. The
        // result is stored before the signal, so that a connected slot can already read
        // shiftPressed().
        const Qt::KeyboardModifiers held =
            event->modifiers() | QGuiApplication::keyboardModifiers();
        m_shiftPressed = held.testFlag(Qt::ShiftModifier);
        event->accept();
        emit jumpRequested();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

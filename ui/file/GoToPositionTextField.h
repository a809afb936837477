// The toolbar's go-to field: a position or a formula; Return asks for the jump, and whether
// Shift was held then says whether the selection extends to the target.
#pragma once
#include <QLineEdit>

class GoToPositionTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit GoToPositionTextField(QWidget *parent = nullptr);

    // Shift was down at the last Return.
    bool shiftPressed() const { return m_shiftPressed; }

signals:
    void jumpRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_shiftPressed = false;
};

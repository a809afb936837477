// NewElementPanel: the non-modal "NewElementPanel" window over a NewElementPanelController:
// the element's name, its fill colour and, for a value, whether to keep it as a fixed value.
#pragma once
#include <QDialog>

#include "grammar/NewElementPanelController.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

class NewElementPanel : public QDialog {
    Q_OBJECT
public:
    explicit NewElementPanel(QWidget *parent = nullptr);

    NewElementPanelController *controller() { return &m_controller; }
    // Shows the panel centred on the point (the mouse, in global coordinates).
    void showAt(const QPoint &centre);
    QLineEdit *nameField() const { return m_name; }
    QPushButton *addButton() const { return m_add; }

private:
    NewElementPanelController m_controller;
    QLineEdit *m_name;
    QPushButton *m_color;
    QCheckBox *m_fixedValue;
    QPushButton *m_add;
};

// ProgressPanel: the window-modal sheet of a ProgressPanelController: a bar, a text under it
// and the button, shown as the controller says.
#pragma once
#include <QDialog>

class ProgressPanelController;
class QLabel;
class QProgressBar;
class QPushButton;

class ProgressPanel : public QDialog {
    Q_OBJECT
public:
    ProgressPanel(ProgressPanelController *controller, QWidget *parent);

    QPushButton *button() const { return m_button; }
    QProgressBar *bar() const { return m_bar; }
    QLabel *text() const { return m_text; }

protected:
    void reject() override;

private:
    void refresh();

    ProgressPanelController *m_controller;
    QProgressBar *m_bar;
    QLabel *m_text;
    QPushButton *m_button;
};

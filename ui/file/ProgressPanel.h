// ProgressPanel: the progress sheet of a ProgressPanelController: a bar (busy while no percent
// came), a text under it and the button, in a frame laid over the top of its window. It leaves
// the window's commands and the keyboard focus alone: nothing of the window waits for it, and
// Escape in the window stands for its button while it shows.
#pragma once
#include <QFrame>

class ProgressPanelController;
class QLabel;
class QProgressBar;
class QPushButton;

class ProgressPanel : public QFrame {
    Q_OBJECT
public:
    ProgressPanel(ProgressPanelController *controller, QWidget *window);

    QPushButton *button() const { return m_button; }
    QProgressBar *bar() const { return m_bar; }
    QLabel *text() const { return m_text; }

    // Shows the frame at the top of the window, over its contents.
    void open();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void place();

    ProgressPanelController *m_controller;
    QProgressBar *m_bar;
    QLabel *m_text;
    QPushButton *m_button;
};

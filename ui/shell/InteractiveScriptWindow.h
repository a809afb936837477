// InteractiveScriptWindow: the window of the Python console: the output of its engine above,
// a field for lines below, which has the focus, with "Stop", which cancels the running line
// (it reads "Stopping..." until the line stops);
// the application's menu bar (without Scripts) above. Keys with Alt or Meta never type into the
// field (Alt+S is Stop's, also while Stop is grey). Closing the window ends the console and
// its engine.
#pragma once
#include <QWidget>

#include <memory>

class InteractiveScriptWindowController;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class InteractiveScriptWindow : public QWidget {
    Q_OBJECT
public:
    explicit InteractiveScriptWindow(std::unique_ptr<InteractiveScriptWindowController> controller,
                                     QWidget *parent = nullptr);
    ~InteractiveScriptWindow() override;

    InteractiveScriptWindowController *controller() const { return m_controller.get(); }
    QPlainTextEdit *scriptOutputTextView() const { return m_output; }
    QLineEdit *scriptInputTextField() const { return m_input; }
    QPushButton *stopButton() const { return m_stop; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<InteractiveScriptWindowController> m_controller;
    QPlainTextEdit *m_output;
    QLineEdit *m_input;
    QPushButton *m_stop;
};

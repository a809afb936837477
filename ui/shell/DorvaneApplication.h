// The application object's base: the program's name, version and quit state.
#pragma once
#include <QApplication>

class DorvaneApplication : public QApplication {
    Q_OBJECT
    Q_PROPERTY(bool terminating READ terminating WRITE setTerminating)
public:
    DorvaneApplication(int &argc, char **argv);

    static QString appName();
    static QString appVersion();
    // "Welcome to Quilvar Pro".
    static QString welcomeDialogTitle();

    bool terminating() const { return m_terminating; }
    void setTerminating(bool terminating) { m_terminating = terminating; }

private:
    bool m_terminating = false;
};

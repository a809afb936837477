// FirstStartPlaceholder: the window of a first start until the greeting windows exist:
// "Welcome to Quilvar Pro" with the menu bar of every window.
#pragma once
#include <QMainWindow>

class QuilvarApplicationDelegate;

class FirstStartPlaceholder : public QMainWindow {
    Q_OBJECT
public:
    explicit FirstStartPlaceholder(QuilvarApplicationDelegate &delegate);
};

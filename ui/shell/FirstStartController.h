// FirstStartController: the window of the very first start, "Welcome to Quilvar Pro", showing
// the rich text share/quilvar-pro/FirstStart.html with Open…, New Grammar and Close.
#pragma once
#include "shell/GreetingWindow.h"

class QMenuBar;
class QTextBrowser;

class FirstStartController : public GreetingWindow {
    Q_OBJECT
public:
    // The menu bar, when given, replaces the shared one every window gets.
    FirstStartController(GreetingHost host, QMenuBar *menuBar = nullptr, QWidget *parent = nullptr);

    static QString mainText();
    QTextBrowser *textView() const { return m_text; }

private:
    QTextBrowser *m_text;
};

// GrammarQuestionAsker: asks the user one question about a grammar, on a window.
//
// The application's asker shows a window-modal message box (a sheet): the question's title
// above its message, and two buttons, centred on the window once the window is on the screen. It answers once, when the box closes: true for the
// default button; false as well when the box goes with its window.
// Tests install an asker of their own.
#pragma once
#include <QString>

#include <functional>
#include <memory>

class QWidget;

struct GrammarQuestion {
    QString title;
    QString message;
    QString defaultButton;
    QString alternateButton;
};

class GrammarQuestionAsker {
public:
    virtual ~GrammarQuestionAsker() = default;
    virtual void ask(QWidget *window, const GrammarQuestion &question,
                     std::function<void(bool accepted)> answered) = 0;

    // The message-box asker of the application.
    static std::unique_ptr<GrammarQuestionAsker> makeSheetAsker();
};

#include "grammar/GrammarQuestionAsker.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <utility>

#include "shell/TitleRoom.h"

namespace {

constexpr int kPlacingTries = 100; // 20 ms apart: two seconds for the window to be shown

// Opens box centred on window once the window lies on the screen: a question asked as the
// window opens waits for the window manager to place it.
void openOn(QMessageBox *box, const QPointer<QWidget> &window, int triesLeft)
{
    QWindow *shown = window ? window->windowHandle() : nullptr;
    if (window && (!shown || !shown->isExposed()) && triesLeft > 0) {
        QTimer::singleShot(20, box, [box, window, triesLeft] { openOn(box, window, triesLeft - 1); });
        return;
    }
    if (window) {
        box->adjustSize();
        QRect placed(QPoint(), box->size());
        placed.moveCenter(window->frameGeometry().center());
        box->move(placed.topLeft());
    }
    box->open();
}

class SheetAsker : public GrammarQuestionAsker {
public:
    void ask(QWidget *window, const GrammarQuestion &question,
             std::function<void(bool)> answered) override
    {
        auto *box = new QMessageBox(QMessageBox::Question, question.title, question.title,
                                    QMessageBox::NoButton, window);
        box->setInformativeText(question.message);
        makeRoomForTitle(*box);
        box->setObjectName(QStringLiteral("GrammarQuestion"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
        QPushButton *accept = box->addButton(question.defaultButton, QMessageBox::AcceptRole);
        box->addButton(question.alternateButton, QMessageBox::RejectRole);
        box->setDefaultButton(accept);
        // Answered once: by a button, or as the alternate when the box goes with its window.
        auto pending = std::make_shared<std::function<void(bool)>>(std::move(answered));
        auto answer = [pending](bool accepted) {
            if (auto once = std::exchange(*pending, nullptr))
                once(accepted);
        };
        QPointer<QPushButton> acceptButton = accept;
        QObject::connect(box, &QMessageBox::finished, box, [box, acceptButton, answer] {
            answer(box->clickedButton() && box->clickedButton() == acceptButton);
        });
        QObject::connect(box, &QObject::destroyed, [answer] { answer(false); });
        openOn(box, window, kPlacingTries);
    }
};

} // namespace

std::unique_ptr<GrammarQuestionAsker> GrammarQuestionAsker::makeSheetAsker()
{
    return std::make_unique<SheetAsker>();
}

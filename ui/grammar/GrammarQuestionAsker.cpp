#include "grammar/GrammarQuestionAsker.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

class SheetAsker : public GrammarQuestionAsker {
public:
    void ask(QWidget *window, const GrammarQuestion &question,
             std::function<void(bool)> answered) override
    {
        auto *box = new QMessageBox(QMessageBox::Question, question.title, question.title,
                                    QMessageBox::NoButton, window);
        box->setInformativeText(question.message);
        box->setObjectName(QStringLiteral("GrammarQuestion"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
        QPushButton *accept = box->addButton(question.defaultButton, QMessageBox::AcceptRole);
        box->addButton(question.alternateButton, QMessageBox::RejectRole);
        box->setDefaultButton(accept);
        QPointer<QPushButton> acceptButton = accept;
        QObject::connect(box, &QMessageBox::finished, box, [box, acceptButton, answered] {
            answered(box->clickedButton() && box->clickedButton() == acceptButton);
        });
        box->open();
    }
};

} // namespace

std::unique_ptr<GrammarQuestionAsker> GrammarQuestionAsker::makeSheetAsker()
{
    return std::make_unique<SheetAsker>();
}

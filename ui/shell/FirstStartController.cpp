/*
 * Builds a greeting window around an HTML page read from the share folder. Its buttons go straight
 * to the slots of GreetingWindow, which pass the work on to the host.
 */
#include "shell/FirstStartController.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QMenuBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "shell/AppFolders.h"
#include "shell/DorvaneApplication.h"

FirstStartController::FirstStartController(GreetingHost host, QMenuBar *menuBar, QWidget *parent)
    : GreetingWindow(std::move(host), parent), m_text(new QTextBrowser(this))
{
    setObjectName(QStringLiteral("FirstStart"));
    setWindowTitle(DorvaneApplication::welcomeDialogTitle());
    // Without this, a click on a link would make the browser load the target in place of the
    // welcome page.
    m_text->setOpenLinks(false);
    m_text->setHtml(mainText());
    auto *buttons = new QDialogButtonBox;
    QPushButton *open = buttons->addButton(tr("&Open…"), QDialogButtonBox::ActionRole);
    QPushButton *grammar = buttons->addButton(tr("New &Grammar"), QDialogButtonBox::ActionRole);
    QPushButton *close = buttons->addButton(QDialogButtonBox::Close);
    close->setDefault(true);
    connect(open, &QPushButton::clicked, this, &GreetingWindow::openDocument);
    connect(grammar, &QPushButton::clicked, this, &GreetingWindow::newGrammar);
    connect(close, &QPushButton::clicked, this, &GreetingWindow::cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text, 1);
    layout->addWidget(buttons);
    resize(600, 440);
    // This must follow the creation of the layout: addMenuBar() does nothing while layout() is
    // null.
    if (menuBar)
        layout->setMenuBar(menuBar);
    else
        addMenuBar();
}

QString FirstStartController::mainText()
{
    // A file that cannot be opened gives a null string, so the window still appears, with an empty
    // page.
    QFile file(AppFolders::shareFolder() + QStringLiteral("/FirstStart.html"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

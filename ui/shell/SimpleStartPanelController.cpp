/*
 * Builds a column of buttons from a table of captions and member functions. New File and New
 * Compare call the host's function and close the window only on success, while the other buttons
 * go to the inherited GreetingWindow actions.
 */
#include "shell/SimpleStartPanelController.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/DorvaneApplication.h"

SimpleStartPanelController::SimpleStartPanelController(GreetingHost host, QWidget *parent)
    : GreetingWindow(std::move(host), parent)
{
    setObjectName(QStringLiteral("SimpleStartPanel"));
    setWindowTitle(DorvaneApplication::appName());
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("What would you like to do?")));
    const struct {
        QString text;
        // Pointers to GreetingWindow members convert to this derived type, so inherited and own
        // actions fit one table.
        void (SimpleStartPanelController::*action)();
    } buttons[] = {
        {tr("&New File"), &SimpleStartPanelController::newFile},
        {tr("New &Compare"), &SimpleStartPanelController::newCompare},
        {tr("&Open…"), &GreetingWindow::openDocument},
        {tr("New &Grammar"), &GreetingWindow::newGrammar},
        {tr("Cancel"), &GreetingWindow::cancel},
    };
    for (const auto &b : buttons) {
        auto *button = new QPushButton(b.text);
        // The object name is the translated caption without its mnemonic mark: "&New File" gives
        // "New File".
        button->setObjectName(QString(b.text).remove(QLatin1Char('&')));
        connect(button, &QPushButton::clicked, this, b.action);
        layout->addWidget(button);
    }
    resize(320, 200);
    addMenuBar();
}

void SimpleStartPanelController::newFile()
{
    // A host without this function leaves the window open and does nothing.
    if (m_host.newFile && succeeded(m_host.newFile()))
        close();
}

void SimpleStartPanelController::newCompare()
{
    if (m_host.newCompare && succeeded(m_host.newCompare()))
        close();
}

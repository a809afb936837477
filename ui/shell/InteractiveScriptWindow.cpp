/*
 * Builds the console window and connects its widgets to the controller it owns. A line goes from
 * the input field to scriptLineEntered(); output comes back through textWritten and is added at
 * the end of the view. The Stop button follows runningChanged, except between a click and the next
 * such signal, when it stays grey.
 */
#include "shell/InteractiveScriptWindow.h"

#include <QFont>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/InteractiveScriptWindowController.h"
#include "shell/MainMenu.h"
#include "shell/QuilvarApplicationDelegate.h"

InteractiveScriptWindow::InteractiveScriptWindow(
    std::unique_ptr<InteractiveScriptWindowController> controller, QWidget *parent)
    : QWidget(parent, Qt::Window), m_controller(std::move(controller)),
      m_output(new QPlainTextEdit), m_input(new QLineEdit), m_stop(new QPushButton(tr("&Stop")))
{
    setObjectName(QStringLiteral("InteractiveScriptWindow"));
    setWindowTitle(tr("Python Console"));
    // Closing deletes the window and with it the controller. As a member the controller goes
    // before the child widgets, which the QWidget base deletes, so none of its signals can reach a
    // deleted view.
    setAttribute(Qt::WA_DeleteOnClose);
    const QFont fixed(QStringLiteral("DejaVu Sans Mono"), 10);
    m_output->setReadOnly(true);
    m_output->setMaximumBlockCount(InteractiveScriptWindowController::kScrollbackLines);
    m_output->setFont(fixed);
    m_input->setFont(fixed);
    m_stop->setEnabled(false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_output);
    auto *inputRow = new QHBoxLayout;
    inputRow->addWidget(m_input, 1);
    inputRow->addWidget(m_stop);
    layout->addLayout(inputRow);
    // Without a shared delegate the window simply has no menu bar.
    if (QuilvarApplicationDelegate *delegate = QuilvarApplicationDelegate::shared()) {
        // Scripts run on documents, not here; and Alt+S is Stop's.
        QMenuBar *bar = MainMenu::create(this, *delegate);
        if (QMenu *scripts = MainMenu::menuTitled(bar, QStringLiteral("Scripts")))
            bar->removeAction(scripts->menuAction());
        layout->setMenuBar(bar);
    }
    m_input->installEventFilter(this);
    m_input->setFocus(); // lines are typed as soon as the window shows
    resize(560, 360);
    connect(m_controller.get(), &InteractiveScriptWindowController::textWritten, m_output,
            [this](const QString &text) {
                // insertPlainText() writes at the cursor, which a click in the view may have
                // moved. It adds no line break, so a line printed in pieces stays one line.
                m_output->moveCursor(QTextCursor::End);
                m_output->insertPlainText(text);
            });
    // The line shows as stopping until it stops.
    connect(m_stop, &QPushButton::clicked, this, [this] {
        m_stop->setEnabled(false);
        m_stop->setText(tr("Stopping..."));
        m_controller->stop();
    });
    connect(m_controller.get(), &InteractiveScriptWindowController::runningChanged, m_stop,
            [this](bool running) {
                // Both label and state are set, since this also ends the "Stopping..." that a
                // click left behind. A running value of true can also mean threads left over from
                // earlier lines.
                m_stop->setText(tr("&Stop"));
                m_stop->setEnabled(running);
            });
    // The field stays usable while a line runs; the controller keeps further lines waiting.
    connect(m_input, &QLineEdit::returnPressed, this, [this] {
        m_controller->scriptLineEntered(m_input->text());
        m_input->clear();
    });
}

// Defined here, where the controller's type is complete, as the unique_ptr needs it for deletion.
InteractiveScriptWindow::~InteractiveScriptWindow() = default;

bool InteractiveScriptWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Only keys that would type a character are swallowed. Alt with an arrow key has no text
        // and passes on, as do Ctrl shortcuts.
        if ((key->modifiers() & (Qt::AltModifier | Qt::MetaModifier)) && !key->text().isEmpty())
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

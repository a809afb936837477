#include "file/ProgressPanel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

#include "file/ProgressPanelController.h"

ProgressPanel::ProgressPanel(ProgressPanelController *controller, QWidget *window)
    : QFrame(window), m_controller(controller), m_bar(new QProgressBar),
      m_text(new QLabel), m_button(new QPushButton)
{
    setObjectName(QStringLiteral("ProgressPanel"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    setAutoFillBackground(true);
    setFixedWidth(360);
    m_bar->setTextVisible(false);
    m_text->setWordWrap(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_button);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_bar);
    layout->addWidget(m_text);
    layout->addLayout(buttons);
    connect(m_button, &QPushButton::clicked, controller, &ProgressPanelController::stop);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, controller, &ProgressPanelController::stop);
    connect(controller, &ProgressPanelController::changed, this, &ProgressPanel::refresh);
    window->installEventFilter(this);
    hide();
    refresh();
}

void ProgressPanel::open()
{
    place();
    show();
    raise();
}

bool ProgressPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QFrame::eventFilter(watched, event);
}

void ProgressPanel::place()
{
    const QWidget *window = parentWidget();
    int top = 0;
    if (const auto *main = qobject_cast<const QMainWindow *>(window); main && main->centralWidget())
        top = main->centralWidget()->y();
    adjustSize();
    move(std::max(0, (window->width() - width()) / 2), top);
}

void ProgressPanel::refresh()
{
    // No percent yet (a script that reports none): the bar only says that the run goes on.
    const bool busy = m_controller->progressPercent() <= 0;
    m_bar->setRange(0, busy ? 0 : 100);
    m_bar->setValue(busy ? 0 : int(m_controller->progressPercent()));
    m_bar->setVisible(!m_controller->progressIndicatorHidden());
    m_text->setText(m_controller->progressText());
    m_button->setText(m_controller->buttonTitle());
    if (isVisible())
        place();
}

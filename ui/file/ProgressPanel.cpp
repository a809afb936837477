/*
 * Shows the state of a ProgressPanelController in a window-modal dialog of fixed size. It keeps no
 * progress state itself: each changed signal makes refresh read the values from the controller
 * again, and the button goes straight to the controller's stop.
 */
#include "file/ProgressPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "file/ProgressPanelController.h"
#include "shell/RequestQueue.h"

ProgressPanel::ProgressPanel(ProgressPanelController *controller, QWidget *parent)
    : QDialog(parent), m_controller(controller), m_bar(new QProgressBar),
      m_text(new QLabel), m_button(new QPushButton)
{
    setObjectName(QStringLiteral("ProgressPanel"));
    setWindowModality(Qt::WindowModal);
    // Shown without a loop of its own, it holds only its window: requests need not wait.
    setProperty(RequestQueue::kRunsNoLoop, true);
    setFixedSize(300, 120);
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_button);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_bar);
    layout->addWidget(m_text);
    layout->addStretch();
    layout->addLayout(buttons);
    connect(m_button, &QPushButton::clicked, controller, &ProgressPanelController::stop);
    connect(controller, &ProgressPanelController::changed, this, &ProgressPanel::refresh);
    refresh();
}

// QDialog sends Escape and the closing of the dialog here. The base reject is not called, so the
// panel is hidden by the controller through stop, and m_sheetVisible there stays in step.
void ProgressPanel::reject()
{
    m_controller->stop();
}

void ProgressPanel::refresh()
{
    m_bar->setValue(int(m_controller->progressPercent()));
    m_bar->setVisible(!m_controller->progressIndicatorHidden());
    m_text->setText(m_controller->progressText());
    m_button->setText(m_controller->buttonTitle());
}

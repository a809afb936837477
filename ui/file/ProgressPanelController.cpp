/*
 * Carries progress calls over to the controller's own thread and runs the panel there. Each
 * observer method wraps its work in onMainThread; the panel learns of new values through the
 * changed signal. m_sheetVisible follows the panel, and the operation is dropped when a visible
 * sheet ends.
 */
#include "file/ProgressPanelController.h"

#include <QCoreApplication>
#include <QThread>

#include "file/ProgressPanel.h"

ProgressPanelController::ProgressPanelController(QWidget *window, QObject *parent)
    : QObject(parent), m_window(window)
{
}

ProgressPanelController::~ProgressPanelController()
{
    delete m_panel;
}

void ProgressPanelController::onMainThread(std::function<void()> work)
{
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void ProgressPanelController::setProgressPercent(double percent)
{
    // The value is captured by copy, since a queued call runs after the caller has returned.
    onMainThread([this, percent] {
        m_percent = percent;
        emit changed();
    });
}

void ProgressPanelController::setProgressText(const QString &text)
{
    onMainThread([this, text] {
        m_text = text;
        emit changed();
    });
}

void ProgressPanelController::setOperation(std::shared_ptr<CancellableOperation> operation)
{
    onMainThread([this, operation] { m_operation = operation; });
}

void ProgressPanelController::setFailed(bool failed)
{
    m_indicatorHidden = failed;
    m_buttonTitle = failed ? QCoreApplication::translate("Localizable", "OK")
                           : QCoreApplication::translate("Localizable", "Stop");
    emit changed();
}

void ProgressPanelController::setFailedText(const QString &text)
{
    onMainThread([this, text] {
        setFailed(true);
        m_text = text;
        emit changed();
    });
}

void ProgressPanelController::show()
{
    onMainThread([this] { showSheet(); });
}

void ProgressPanelController::hide()
{
    onMainThread([this] { hideSheet(); });
}

void ProgressPanelController::showSheet()
{
    // A sheet that last showed a failure gets its bar and Stop button back before it shows again.
    setFailed(false);
    m_inProgress = true;
    if (m_sheetVisible || !m_window)
        return;
    if (!m_panel)
        m_panel = new ProgressPanel(this, m_window);
    m_sheetVisible = true;
    m_panel->open();
}

void ProgressPanelController::hideSheet()
{
    m_inProgress = false;
    if (!m_sheetVisible)
        return;
    m_panel->hide();
    sheetDidEnd();
}

void ProgressPanelController::sheetDidEnd()
{
    m_sheetVisible = false;
    m_operation.reset();
}

void ProgressPanelController::stop()
{
    // The local copy keeps the operation alive through cancel, even if that leads to hide and so
    // to the reset of m_operation.
    if (auto operation = m_operation)
        operation->cancel();
    m_indicatorHidden = true;
    emit changed();
    done();
}

// ProgressPanelController: the progress sheet of a document window: a bar, a text and one
// button ("Stop" while running, "OK" after a failure), laid over the window without holding
// it. The ProgressObserver calls may come from any thread; they are carried out on the main
// thread, in the order sent.
#pragma once
#include <QObject>
#include <QPointer>

#include "file/ProgressObserver.h"

#include "file/ProgressPanel.h"
class QWidget;

class ProgressPanelController : public QObject, public ProgressObserver {
    Q_OBJECT
public:
    // The sheet lies over window.
    explicit ProgressPanelController(QWidget *window, QObject *parent = nullptr);
    ~ProgressPanelController() override;

    // ProgressObserver
    void setProgressPercent(double percent) override;
    void setProgressText(const QString &text) override;
    void setOperation(std::shared_ptr<CancellableOperation> operation) override;
    void setFailedText(const QString &text) override;
    void show() override;
    void hide() override;

    void done() { hide(); }
    // The button: cancels the operation, hides the indicator, closes the sheet.
    void stop();
    void setFailed(bool failed);

    bool inProgress() const { return m_inProgress; }
    double progressPercent() const { return m_percent; }
    QString progressText() const { return m_text; }
    QString buttonTitle() const { return m_buttonTitle; }
    bool progressIndicatorHidden() const { return m_indicatorHidden; }
    bool sheetVisible() const { return m_sheetVisible; }
    bool hasOperation() const { return bool(m_operation); }
    ProgressPanel *panel() const { return m_panel; }

signals:
    void changed();

private:
    void showSheet();
    void hideSheet();
    void sheetDidEnd();
    // Runs work on the main thread: now when called there, else queued.
    void onMainThread(std::function<void()> work);

    QPointer<QWidget> m_window;
    QPointer<ProgressPanel> m_panel;
    std::shared_ptr<CancellableOperation> m_operation;
    bool m_inProgress = false;
    double m_percent = 0;
    QString m_text;
    QString m_buttonTitle;
    bool m_indicatorHidden = false;
    bool m_sheetVisible = false;
};

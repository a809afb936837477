// BackupPanel: the backup sheet, a window-modal dialog over the document window with the tabs
// "Ask" (the question and its four answers) and "Progress" (the copy's progress, and Close
// once it has ended).
#pragma once
#include <QDialog>

class BackupPanelController;
class QProgressBar;
class QPushButton;
class QTabWidget;

class BackupPanel : public QDialog {
    Q_OBJECT
public:
    BackupPanel(BackupPanelController &controller, QWidget *parent);

    QPushButton *button(const QString &text) const;
    QTabWidget *tabs() const { return m_tabs; }

protected:
    // The default answer has the keyboard, so that Return presses it.
    void showEvent(QShowEvent *event) override;

private:
    void showTab(const QString &label);

    QTabWidget *m_tabs;
    QProgressBar *m_progress;
    QPushButton *m_close;
    QPushButton *m_create = nullptr;
};

// ShellUsageWindow: the "ShellUsage" window over ShellUsageWindowController: what the link is
// for, the folder pop-up, the command to run as root when there is no privilege service, and
// Cancel and Create (Return).
#pragma once
#include <QDialog>

#include "shell/ShellUsageWindowController.h"

class QComboBox;
class QLabel;
class QPushButton;
struct ShellHooks;

class ShellUsageWindow : public QDialog {
    Q_OBJECT
public:
    explicit ShellUsageWindow(ShellUsageWindowController *controller, QWidget *parent = nullptr);

    ShellUsageWindowController *controller() const { return m_controller; }

    // Fills hooks.showCreateQuilvarLink (one window, made on first use) and adds the Help item.
    static void install(ShellHooks &hooks);

private:
    void showPathItems();
    void askOverwrite(const QString &message, const QString &informativeText);
    void showFailure(const QString &reason);
    void showCommandForRoot(const QString &command);

    ShellUsageWindowController *m_controller;
    QComboBox *m_pathPopUpButton;
    QLabel *m_rootCommand;
    QPushButton *m_createLinkButton;
};

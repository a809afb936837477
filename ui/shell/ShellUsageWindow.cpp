/*
 * Presents the choice of a folder for the command-line link and leaves the work to a controller,
 * which answers by signals. Picking an item sets the controller's path index, and the button
 * starts createLink; the result comes back as a question, a failure, a command for root or
 * success. Only success accepts the dialog. The install function puts the window behind a hook and
 * adds a Help menu item that calls this hook.
 */
#include "shell/ShellUsageWindow.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "shell/MainMenu.h"
#include "shell/ShellHooks.h"

ShellUsageWindow::ShellUsageWindow(ShellUsageWindowController *controller, QWidget *parent)
    : QDialog(parent), m_controller(controller)
{
    // The window owns the controller from here on, so both go together and m_controller stays
    // valid for the window's lifetime.
    controller->setParent(this);
    setWindowTitle(tr("Command-Line Link"));
    setObjectName(QStringLiteral("ShellUsage"));
    auto *explanation = new QLabel(
        tr("A link named \"quilvar\" in a folder of your command search path lets you open "
           "files from a shell:\n\n    quilvar FILE...\n\nChoose the folder for the link:"));
    explanation->setWordWrap(true);
    m_pathPopUpButton = new QComboBox;
    m_rootCommand = new QLabel;
    m_rootCommand->setWordWrap(true);
    // Lets the user copy the command with the mouse. The label stays hidden until there is a
    // command to show.
    m_rootCommand->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_rootCommand->hide();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    m_createLinkButton = buttons->addButton(tr("Create Link"), QDialogButtonBox::AcceptRole);
    m_createLinkButton->setDefault(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addWidget(m_pathPopUpButton);
    layout->addWidget(m_rootCommand);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The button box's accepted signal is left unconnected, so a click does not close the dialog;
    // it remains open behind a question or a failure.
    connect(m_createLinkButton, &QPushButton::clicked, controller,
            &ShellUsageWindowController::createLink);
    // The activated signal comes from a user's choice only, so refilling the box does not change
    // the controller's index.
    connect(m_pathPopUpButton, &QComboBox::activated, controller, [controller](int index) {
        // The separator is an item of the combo box but no index of the controller.
        const qint64 folders = controller->folders().size();
        // With three folders the items are 0 to 2, the separator 3 and "Other..." 4, which becomes
        // index 3. Without folders there is no separator, and "Other..." is 0 in both countings.
        controller->setSelectedPathIndex(folders > 0 && index > folders ? index - 1 : index);
    });
    connect(controller, &ShellUsageWindowController::pathItemsChanged, this,
            &ShellUsageWindow::showPathItems);
    connect(controller, &ShellUsageWindowController::overwriteQuestion, this,
            &ShellUsageWindow::askOverwrite);
    connect(controller, &ShellUsageWindowController::failed, this, &ShellUsageWindow::showFailure);
    connect(controller, &ShellUsageWindowController::commandForRoot, this,
            &ShellUsageWindow::showCommandForRoot);
    connect(controller, &ShellUsageWindowController::linkCreated, this, &QDialog::accept);
    // A cancelled folder dialog gives the controller an empty string.
    controller->setFolderChooser([this] {
        return QFileDialog::getExistingDirectory(this, tr("Folder for the Link"),
                                                 QStringLiteral("/"));
    });
    // Comes last, so that anything the controller announces while filling finds its slots
    // connected.
    controller->fillPathList();
}

void ShellUsageWindow::showPathItems()
{
    // clear and addItems move the current index by themselves; the blocker keeps these passing
    // states from listeners.
    const QSignalBlocker blocker(m_pathPopUpButton);
    m_pathPopUpButton->clear();
    m_pathPopUpButton->addItems(m_controller->folders());
    // The separator divides folders from "Other..." and is left out when there are none, a case
    // the index conversion in the constructor relies on.
    if (m_pathPopUpButton->count() > 0)
        m_pathPopUpButton->insertSeparator(m_pathPopUpButton->count());
    m_pathPopUpButton->addItem(tr("Other..."));
    m_pathPopUpButton->setCurrentIndex(static_cast<int>(m_controller->selectedPathIndex()));
}

void ShellUsageWindow::askOverwrite(const QString &message, const QString &informativeText)
{
    auto *alert = new QMessageBox(QMessageBox::Warning, windowTitle(), message,
                                  QMessageBox::NoButton, this);
    alert->setInformativeText(informativeText);
    QPushButton *overwrite = alert->addButton(tr("Overwrite"), QMessageBox::AcceptRole);
    alert->addButton(QMessageBox::Cancel);
    alert->setDefaultButton(overwrite);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Every way of closing the alert reports back, and anything but the Overwrite button, Escape
    // included, counts as no. The alert is opened without blocking, so the answer arrives here and
    // not after open().
    connect(alert, &QMessageBox::finished, this, [this, alert, overwrite] {
        m_controller->alertDidEnd(alert->clickedButton() == overwrite);
    });
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}

void ShellUsageWindow::showFailure(const QString &reason)
{
    auto *alert = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                  tr("The link '%1' could not be made.")
                                      .arg(m_controller->linkPath()),
                                  QMessageBox::Ok, this);
    alert->setInformativeText(reason);
    // The alert outlives this function and deletes itself once closed.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}

void ShellUsageWindow::showCommandForRoot(const QString &command)
{
    m_rootCommand->setText(tr("This folder needs an administrator. Run as root:\n\n%1")
                               .arg(command));
    m_rootCommand->show();
    // The dialog was laid out without the label and has to grow to hold it.
    adjustSize();
}

void ShellUsageWindow::install(ShellHooks &hooks)
{
    hooks.showCreateQuilvarLink = [] {
        // One window serves all calls. Closing it only hides it, so it is found again here; if it
        // has been deleted the pointer is null and the next call makes a new one.
        static QPointer<ShellUsageWindow> window;
        if (!window)
            window = new ShellUsageWindow(new ShellUsageWindowController(
                ShellUsageWindowController::defaultLauncherPath(), LinkOperations::system()));
        // Refills on each call, since a reused window would otherwise show the list of its last
        // opening.
        window->controller()->fillPathList();
        window->show();
        window->raise();
        window->activateWindow();
    };
    // Captured by reference: hooks must outlive the contributor and the menu items it makes.
    MainMenu::addContributor([&hooks](QMenuBar *bar, QWidget *) {
        QMenu *help = MainMenu::menuTitled(bar, QStringLiteral("Help"));
        if (!help)
            return;
        QAction *item = new QAction(QObject::tr("Create Command-&Line Link…"), help);
        QObject::connect(item, &QAction::triggered, [&hooks] {
            // The hook is looked up at the click, so one that was replaced or emptied after the
            // menu was built is respected.
            if (hooks.showCreateQuilvarLink)
                hooks.showCreateQuilvarLink();
        });
        // The item goes before the last action with the About role. If there is none, before stays
        // null and insertAction appends the item at the end.
        QAction *before = nullptr;
        for (QAction *action : help->actions())
            if (action->menuRole() == QAction::AboutRole)
                before = action;
        help->insertAction(before, item);
    });
}

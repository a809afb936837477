/*
 * Lays out the backup sheet's two pages and ties them to the controller, which makes the
 * decisions. Button clicks go straight to controller methods; the controller's signals come back
 * to switch the page, move the progress bar and enable Close. Typed characters take a separate
 * path: keyPressEvent, or eventFilter when a button has the focus, collects them in m_heldKeys,
 * and hideEvent hands the list to typeInto once the sheet goes.
 */
#include "file/BackupPanel.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

#include "file/BackupPanelController.h"

BackupPanel::BackupPanel(BackupPanelController &controller, QWidget *parent)
    : QDialog(parent), m_tabs(new QTabWidget(this)), m_progress(new QProgressBar),
      m_close(new QPushButton(tr("Close")))
{
    setObjectName(QStringLiteral("BackupPanel"));
    setWindowTitle(tr("Backup"));
    setWindowModality(Qt::WindowModal);
    // With the tab bar hidden the user cannot change pages; showTab does it on the controller's
    // word.
    m_tabs->tabBar()->hide();
    m_tabs->setDocumentMode(true);

    auto *ask = new QWidget;
    auto *askLayout = new QVBoxLayout(ask);
    auto *question = new QLabel(tr("<b>Do you want to make a backup copy of this file?</b><br>"
                                   "The file as it is now is copied into the folder \"BackupFiles\". "
                                   "The file itself stays unchanged until "
                                   "you save it."));
    question->setWordWrap(true);
    askLayout->addWidget(question);
    auto *answers = new QDialogButtonBox;
    // The order matters: the loop below leaves m_create on the last entry, which showEvent makes
    // the default button.
    const std::pair<QString, void (BackupPanelController::*)()> buttons[] = {
        {tr("&Never"), &BackupPanelController::neverCreateBackup},
        {tr("&Always"), &BackupPanelController::alwaysCreateBackup},
        {tr("&Don't Create"), &BackupPanelController::dontCreateBackup},
        {tr("&Create Backup"), &BackupPanelController::createBackup},
    };
    for (const auto &[text, action] : buttons) {
        QPushButton *button = answers->addButton(text, QDialogButtonBox::ActionRole);
        button->setAutoDefault(false); // Return presses the default, whichever has the focus
        button->installEventFilter(this);
        connect(button, &QPushButton::clicked, &controller, action);
        m_create = button;
    }
    askLayout->addWidget(answers);
    m_tabs->addTab(ask, tr("Ask"));

    auto *progress = new QWidget;
    auto *progressLayout = new QVBoxLayout(progress);
    progressLayout->addWidget(new QLabel(tr("Writing the backup copy…")));
    m_progress->setRange(0, 100);
    progressLayout->addWidget(m_progress);
    auto *closeBox = new QDialogButtonBox;
    closeBox->addButton(m_close, QDialogButtonBox::RejectRole);
    m_close->installEventFilter(this);
    connect(m_close, &QPushButton::clicked, &controller, &BackupPanelController::endSheet);
    progressLayout->addWidget(closeBox);
    m_tabs->addTab(progress, tr("Progress"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    connect(&controller, &BackupPanelController::selectedTabLabelChanged, this,
            &BackupPanel::showTab);
    // The percentage is cut, not rounded: 99.9 shows as 99, so the bar is full only at 100.
    connect(&controller, &BackupPanelController::progressPercentChanged, m_progress,
            [this](double percent) { m_progress->setValue(int(percent)); });
    // Close stays disabled while a copy runs and comes back when it ends, whether or not it
    // succeeded.
    connect(&controller, &BackupPanelController::backupInProgressChanged, m_close,
            [this](bool running) { m_close->setEnabled(!running); });
    // Escape and the title bar's close end the sheet through the controller.
    connect(this, &QDialog::rejected, &controller, &BackupPanelController::endSheet);
    // The controller picks its tab before it creates the panel, so that signal has been missed by
    // now and the label is read directly.
    showTab(controller.selectedTabLabel());
}

void BackupPanel::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Index 0 is the question page, added first: there the focus goes to Create Backup, on the
    // progress page to Close.
    m_create->setDefault(true);
    (m_tabs->currentIndex() == 0 ? m_create : m_close)->setFocus();
}

bool BackupPanel::holdsKey(const QKeyEvent &event)
{
    // Shift is left out on purpose: Shift+A types a capital letter and must be held like any other
    // character.
    constexpr Qt::KeyboardModifiers commands =
        Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const QString text = event.text();
    // Return and Escape carry control characters as text, which are not printable, so they still
    // reach the dialog. A space is printable and is held.
    return !text.isEmpty() && text.at(0).isPrint() && !(event.modifiers() & commands);
}

void BackupPanel::keyPressEvent(QKeyEvent *event)
{
    if (!holdsKey(*event)) {
        QDialog::keyPressEvent(event);
        return;
    }
    m_heldKeys.append({event->key(), event->modifiers(), event->text()});
    event->accept();
}

bool BackupPanel::eventFilter(QObject *watched, QEvent *event)
{
    // A typed character, the space too, is the document's, never a press of the focused button.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (holdsKey(*key)) {
            // Only the press is stored. The release is swallowed as well, because typeInto makes a
            // release of its own for each held key.
            if (event->type() == QEvent::KeyPress)
                keyPressEvent(key);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void BackupPanel::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // A window remembers its focus widget while another window is active, so this is where the
    // user was typing before the sheet came up. Without a parent or a focus widget the held keys
    // are dropped.
    QWidget *target = parentWidget() ? parentWidget()->window()->focusWidget() : nullptr;
    // Emptying the list here means the next showing starts with none, and no key is delivered
    // twice.
    const QList<HeldKey> keys = std::exchange(m_heldKeys, {});
    if (target && !keys.isEmpty())
        QMetaObject::invokeMethod(
            target, [target, keys] { typeInto(target, keys); }, Qt::QueuedConnection);
}

void BackupPanel::typeInto(QWidget *target, const QList<HeldKey> &keys)
{
    // A key can set off anything in the receiver, even its own deletion, so the pointer is checked
    // before every event sent.
    const QPointer<QWidget> guard(target);
    for (const HeldKey &held : keys) {
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            if (!guard)
                return;
            QKeyEvent key(type, held.key, held.modifiers, held.text);
            QCoreApplication::sendEvent(target, &key);
        }
    }
}

void BackupPanel::showTab(const QString &label)
{
    // A label that matches no page leaves the current page showing.
    for (int k = 0; k < m_tabs->count(); ++k)
        if (m_tabs->tabText(k) == label)
            m_tabs->setCurrentIndex(k);
}

QPushButton *BackupPanel::button(const QString &text) const
{
    // Mnemonic marks are removed before comparing, so "&Create Backup" is found as "Create
    // Backup".
    for (QPushButton *button : findChildren<QPushButton *>())
        if (QString(button->text()).remove(QLatin1Char('&')) == text)
            return button;
    return nullptr;
}

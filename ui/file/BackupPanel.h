// BackupPanel: the backup sheet, a window-modal dialog over the document window with the tabs
// "Ask" (the question and its four answers, each with its Alt key) and "Progress" (the copy's
// progress, and Close once it has ended). Characters typed while it shows, the space too, wait
// for it to go, then reach the document window's focus in the order typed; the question is
// answered by a click, Return, Escape or an answer's Alt key.
#pragma once
#include <QDialog>
#include <QList>

class BackupPanelController;
class QProgressBar;
class QPushButton;
class QTabWidget;

class BackupPanel : public QDialog {
    Q_OBJECT
public:
    BackupPanel(BackupPanelController &controller, QWidget *parent);

    // The button whose text, without its mnemonic mark, is text.
    QPushButton *button(const QString &text) const;
    QTabWidget *tabs() const { return m_tabs; }

protected:
    // The default answer has the keyboard, so that Return presses it.
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // Holds the characters typed while a button has the focus.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct HeldKey {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    // A character typed without a command key: held for the document.
    static bool holdsKey(const QKeyEvent &event);
    void showTab(const QString &label);
    // The held keys, pressed and released in the document window's focus widget.
    static void typeInto(QWidget *target, const QList<HeldKey> &keys);

    QTabWidget *m_tabs;
    QProgressBar *m_progress;
    QPushButton *m_close;
    QPushButton *m_create = nullptr;
    QList<HeldKey> m_heldKeys;
};

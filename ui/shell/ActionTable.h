// ActionTable: a window's commands declared once, each with its name (the command's
// selector), its text with an & mnemonic, its key, what it does and when it is enabled. The
// window's menus and tool bar hold the actions made from it; validate() applies every
// enabling rule, and a menu made here validates each time it opens.
#pragma once
#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

class ActionTable : public QObject {
    Q_OBJECT
public:
    struct Entry {
        const char *name;
        QString text;
        QKeySequence key;
        std::function<void()> command;
        std::function<bool()> enabled = nullptr; // null: always
    };

    // The actions belong to window, so that their keys work there.
    ActionTable(QWidget *window, std::vector<Entry> entries);

    QAction *action(const char *name) const;
    QList<QAction *> actions() const { return m_actions; }
    // A menu of bar titled title (with its mnemonic) holding every action, before before.
    QMenu *addMenu(QMenuBar *bar, const QString &title, QMenu *before = nullptr);
    void validate();

private:
    std::vector<Entry> m_entries;
    QList<QAction *> m_actions;
};

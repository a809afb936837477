/*
 * Turns a list of command entries into window actions and keeps their enabled state in step with
 * each entry's rule. Entry i and action i share an index, which validate() relies on, so both
 * lists must keep the same order and length.
 */
#include "shell/ActionTable.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

ActionTable::ActionTable(QWidget *window, std::vector<Entry> entries)
    : QObject(window), m_entries(std::move(entries))
{
    for (const Entry &entry : m_entries) {
        auto *action = new QAction(entry.text, window);
        action->setObjectName(QString::fromLatin1(entry.name));
        action->setShortcut(entry.key);
        connect(action, &QAction::triggered, this, entry.command);
        window->addAction(action);
        m_actions.append(action);
    }
    validate();
}

QAction *ActionTable::action(const char *name) const
{
    for (QAction *action : m_actions)
        if (action->objectName() == QLatin1String(name))
            return action;
    return nullptr;
}

QMenu *ActionTable::addMenu(QMenuBar *bar, const QString &title, QMenu *before)
{
    auto *menu = new QMenu(title, bar);
    menu->addActions(m_actions);
    // A null action makes insertMenu append the menu at the end of the bar.
    bar->insertMenu(before ? before->menuAction() : nullptr, menu);
    connect(menu, &QMenu::aboutToShow, this, &ActionTable::validate);
    return menu;
}

void ActionTable::validate()
{
    // An entry without a rule is passed over, so its action stays enabled.
    for (qsizetype i = 0; i < m_actions.size(); ++i)
        if (const std::function<bool()> &enabled = m_entries[size_t(i)].enabled)
            m_actions[i]->setEnabled(enabled());
}

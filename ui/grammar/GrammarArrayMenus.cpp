/*
 * Turns the title and object lists of a GrammarArray into menus. Both named menus only choose a
 * title and a list and pass them to menu, which makes the items and connects them to the callback.
 */
#include "grammar/GrammarArrayMenus.h"

#include <QCoreApplication>

QMenu *GrammarArrayMenus::structuresMenu(const GrammarArray &array, const QString &except,
                                         QObject *receiver, Chosen chosen, QWidget *parent)
{
    return menu(QCoreApplication::translate("GrammarArray", "Structures menu"),
                array.structuresMenuExcept(except), receiver, std::move(chosen), parent);
}

QMenu *GrammarArrayMenus::customTypesMenu(const GrammarArray &array, QObject *receiver,
                                          Chosen chosen, QWidget *parent)
{
    return menu(QCoreApplication::translate("GrammarArray", "Custom types menu"),
                array.customTypesMenu(), receiver, std::move(chosen), parent);
}

QMenu *GrammarArrayMenus::menu(const QString &title, const GrammarArray::MenuEntries &entries,
                               QObject *receiver, Chosen chosen, QWidget *parent)
{
    // Callers get null, not an empty menu, and must check before using it.
    if (entries.isEmpty())
        return nullptr;
    auto *menu = new QMenu(title, parent);
    for (const auto &[text, object] : entries) {
        QAction *action = menu->addAction(text);
        action->setData(object);
        // The lambda holds its own copies of chosen and object, so the entries may go before the
        // menu does. With receiver as context, the connection ends when the receiver is deleted.
        QObject::connect(action, &QAction::triggered, receiver,
                         [chosen, object] { chosen(object); });
    }
    return menu;
}

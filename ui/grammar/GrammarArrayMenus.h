// GrammarArrayMenus: the menus of a grammar array's (title, object) lists, each item calling
// back with its object.
#pragma once
#include <QMenu>

#include <functional>

#include "grammar/GrammarArray.h"

class GrammarArrayMenus {
public:
    using Chosen = std::function<void(const QVariant &object)>;

    // "Structures menu": the top-level structures but the one named except; none without items.
    static QMenu *structuresMenu(const GrammarArray &array, const QString &except, QObject *receiver,
                                 Chosen chosen, QWidget *parent = nullptr);
    // "Custom types menu": the data-type scripts; none without items.
    static QMenu *customTypesMenu(const GrammarArray &array, QObject *receiver, Chosen chosen,
                                  QWidget *parent = nullptr);
    // A menu titled title with one item per entry, the entry's object as the item's data.
    static QMenu *menu(const QString &title, const GrammarArray::MenuEntries &entries,
                       QObject *receiver, Chosen chosen, QWidget *parent = nullptr);
};

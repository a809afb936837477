// GrammarArray: the top-level structures of a grammar as an array of structure nodes, read
// and written straight through the grammar, and the menus of its structures and data-type
// scripts as lists of (title, object).
#pragma once
#include <QObject>
#include <QPair>
#include <QVariant>

#include "dvgrammar.h"
#include "grammar/StructureNode.h"

class GrammarArray : public QObject {
    Q_OBJECT
public:
    using MenuEntries = QList<QPair<QString, QVariant>>;

    explicit GrammarArray(GRAMMAR *grammar = nullptr, QObject *parent = nullptr);
    ~GrammarArray() override;

    GRAMMAR *hGrammar() const { return m_grammar; }
    void setHGrammar(GRAMMAR *grammar);

    int count() const;
    NodeRef<StructureNode> objectAtIndex(int index) const;
    // Objects that are not structure nodes change nothing.
    void insertObject(GrammarNode *node, int index);
    void addObject(GrammarNode *node);
    void removeObjectAtIndex(int index);
    RC removeLastObject();

    void disableUpdates();
    void enableUpdates(bool sendCollected);

    // (title, structure node) of every top-level structure not named except.
    MenuEntries structuresMenuExcept(const QString &except) const;
    // (title, script handle) of the grammar's data-type scripts, then of the global script
    // library's that the grammar does not hold.
    MenuEntries customTypesMenu() const;

signals:
    void countChanged();

private:
    GRAMMAR *m_grammar = nullptr;
};

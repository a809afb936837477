// GrammarScriptGroup: the script collections of one open grammar, one category each, named
// after the grammar. Holds one reference to the grammar.
#pragma once
#include <QList>

#include "dvgrammar.h"
#include "grammar/NodeRef.h"
#include "shell/EngineHandle.h"
#include "shell/ScriptGroup.h"

class CollectionScriptCategory;

class GrammarScriptGroup : public ScriptGroup {
    Q_OBJECT
public:
    explicit GrammarScriptGroup(GRAMMAR *grammar);

    GRAMMAR *grammarHandle() const { return m_grammar.get(); }
    // The grammar's name.
    QString name() const override;
    int countOfChildren() const override { return int(m_categories.size()); }
    ScriptTreeNode *objectInChildrenAtIndex(int index) const override;
    ScriptCategory *categoryForType(SCRIPT_TYPE type) override;

    // Adds the engine script to the grammar (the collection of its type); the categories
    // are made again around it. Element scripts have no collection: traced, nothing posted.
    void addScript(Script *script) override;

protected:
    ~GrammarScriptGroup() override;

private:
    void readCategories();

    EngineHandle<GRAMMAR *, GrammarDestroy> m_grammar;
    QList<NodeRef<CollectionScriptCategory>> m_categories;
};

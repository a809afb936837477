// CollectionScriptCategory: the scripts of one engine script collection of a grammar.
//
// Holds one reference to the collection and is registered, retained, as its wrapper; when
// only the engine's hold is left it lets go of the collection. The scripts' wrappers are
// kept in step with the collection while they are shown.
#pragma once
#include "grammar/NodeRef.h"
#include "shell/ScriptCategory.h"

class CollectionScriptCategory : public ScriptCategory {
    Q_OBJECT
public:
    explicit CollectionScriptCategory(SCRIPT_COLLECTION *collection);

    // The registered wrapper of collection, else a new one; empty (traced) without one.
    static NodeRef<CollectionScriptCategory> categoryForHandle(SCRIPT_COLLECTION *collection);
    SCRIPT_COLLECTION *handle() const { return m_collection; }

    SCRIPT_TYPE type() const override;
    QList<Script *> scripts() const override;
    int countOfChildren() const override;
    ScriptTreeNode *objectInChildrenAtIndex(int index) const override;

    void addScript(Script *script) override;
    // Removes the script from the collection, which marks its grammar changed.
    void removeNode(ScriptTreeNode *node) override;

protected:
    ~CollectionScriptCategory() override;
    void heldOnlyByEngine() override;

private:
    SCRIPT *scriptAt(int index) const;

    SCRIPT_COLLECTION *m_collection = nullptr;
    bool m_registered = false;
    mutable QList<NodeRef<Script>> m_shown;
};

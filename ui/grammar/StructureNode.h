// StructureNode: the one node of an engine structure (registered as its wrapper). Reads go
// to the engine when asked, writes are one engine call each, and the structure's change
// callback becomes aboutToChange/changed of the keys.
#pragma once
#include "grammar/GrammarNode.h"
#include "scripts.h"
#include "structure.h"

class StructureNode : public GrammarNode {
    Q_OBJECT
public:
    // The structure's registered node, else a new one registered on it; none for null.
    static NodeRef<StructureNode> forHandle(HSTRUCTURE structure);
    // The node of a new top-level structure "new structure" of grammar.
    static NodeRef<StructureNode> inGrammar(GRAMMAR *grammar);

    QVariant value(const QString &key) const override;
    bool setValue(const QString &key, const QVariant &value) override;
    NodeRef<GrammarNode> clone() const override;

    HSTRUCTURE handle() const { return m_structure; }
    GRAMMAR *grammar() const override;
    // The element that carries the structure in its enclosing structure (not held: holding
    // it would keep the structure, and so the node, alive in a cycle).
    STRUCTURE_ELEMENT *referencingElement() const;

    QString name() const override;
    void setName(const QString &name) override;
    bool disabled() const override;
    QString parentName() const;
    void setParentName(const QString &name);
    QString length() const;
    void setLength(const QString &text);
    QString repeatMin() const;
    QString repeatMax() const;
    void setRepeatMax(const QString &text);

    NodeRef<StructureNode> parent() const;
    NodeRef<StructureNode> enclosingStructure() const;

    int countOfChildren() const override;
    NodeRef<GrammarNode> objectInChildrenAtIndex(int index) const override;
    // The index of node's element among the children; -1 for a node that is not a child.
    int indexOfObject(const GrammarNode *node) const;
    void insertObject(GrammarNode *node, int index);
    void removeObjectFromChildrenAtIndex(int index);
    void removeObjectFromEnclosing() override;
    void removeObjectIdenticalTo(GrammarNode *node) override;

    int countOfSuperStructures() const override;
    QVariant objectInSuperStructuresAtIndex(int index) const override;
    int countOfPotentialBuilingBlocks() const;
    QString objectInPotentialBuilingBlocksAtIndex(int index) const;
    // "<none>", then the elements that may give the repeat count.
    int countOfPotentialCountElements() const;
    QString objectInPotentialCountElementsAtIndex(int index) const;
    // 0 without a repeat-count element; one past the candidates for one not among them.
    int countElementIndex() const;
    void setCountElementIndex(int index);
    // The code pages of the engine's default string factory.
    int countOfCodepages() const;
    QString objectInCodepagesAtIndex(int index) const;
    QStringList endianEntries() const;
    QStringList signedEntries() const;

    static QString elementNameForType(int kind);
    QString uniqueElementName() const;
    void appendStructureElementOfType(int kind);
    void insertStructureElementOfType(int kind, int index);
    void insertOffset(const QString &structureName, int index);
    void insertStructureRef(const QString &structureName, int index);
    // A custom element "new custom element" decoded by script (added to the grammar when it
    // does not hold it yet).
    void insertCustomElement(SCRIPT *script, int index);
    // Adds script, a data type of the user's library, to grammar when the grammar does not
    // hold it yet, so that the grammar is saved with the custom elements that use it.
    static void holdScript(GRAMMAR *grammar, SCRIPT *script);

    static QString noParentStructure();
    // The key of a structure change code; empty for the codes without one.
    static QStringList keysForChange(STRUCTURE_CHANGE change);

protected:
    explicit StructureNode(HSTRUCTURE structure);
    ~StructureNode() override;

private:
    static const Keys<StructureNode> &keyTable();
    // Registers the node as its structure's wrapper (the engine holds it meanwhile).
    void registerAsWrapper();
    static RC changeCallback(HSTRUCTURE structure, bool willChange, STRUCTURE_CHANGE change);
    HSTRUCTURE structureNamed(const QString &name) const;
    // The names of a choice list's candidates, kept until the structure's next change notice
    // or the next event-loop turn (names only: a candidate may go before then).
    struct Choices {
        QStringList names;
        bool valid = false;
    };
    const QStringList &cachedChoices(Choices &choices, QStringList (StructureNode::*names)() const) const;
    QStringList parentCandidateNames() const;
    QList<STRUCTURE_ELEMENT *> countCandidates() const;
    QStringList countCandidateNames() const;
    void insertReferencing(int kind, const QString &structureName, int index);
    void insertCreated(STRUCTURE_ELEMENT *element, int index);

    HSTRUCTURE m_structure = nullptr;
    mutable Choices m_parentChoices;
    mutable Choices m_countChoices;
};

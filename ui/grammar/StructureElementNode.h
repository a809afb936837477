// StructureElementNode: the one node of an engine structure element (registered as its
// wrapper); the subclasses add the properties of the element kinds.
#pragma once
#include <QPointer>
#include <QValidator>

#include "element.h"
#include "grammar/GrammarNode.h"

class FixedValue;
class HexNumberFormatter;
class StructureNode;

class StructureElementNode : public GrammarNode {
    Q_OBJECT
public:
    // The element's registered node, else a new node of the class of its kind; none for a
    // structure element (its structure's node shows it) and after a failed kind query.
    static NodeRef<StructureElementNode> forHandle(STRUCTURE_ELEMENT *element);

    QVariant value(const QString &key) const override;
    bool setValue(const QString &key, const QVariant &value) override;
    NodeRef<GrammarNode> clone() const override;

    STRUCTURE_ELEMENT *handle() const { return m_element; }
    GRAMMAR *grammar() const override;
    int type() const;
    QString name() const override;
    void setName(const QString &name) override;
    bool disabled() const override;
    virtual QString length() const;
    virtual void setLength(const QVariant &length);
    int lengthUnit() const;
    virtual int displayType() const { return 0; }
    // Chooses the value column's formatter: the node's hexadecimal one ("0x") for display 3,
    // none for the others. The subclasses then hand the display to the engine.
    virtual void setDisplayType(int display);
    QValidator *numberFormatter() const { return m_numberFormatter; }
    void setNumberFormatter(QValidator *formatter) { m_numberFormatter = formatter; }

    NodeRef<StructureElementNode> parent() const;
    NodeRef<StructureNode> enclosingStructure() const;
    int countOfChildren() const override;
    int countOfFixedValues() const;
    NodeRef<FixedValue> objectInFixedValuesAtIndex(int index) const;
    void removeObjectFromEnclosing() override;

    // The keys of an element change code; empty for the codes without one.
    static QStringList keysForChange(STRUCTURE_ELEMENT_CHANGE change);

protected:
    // Holds a reference on element and registers as its wrapper.
    explicit StructureElementNode(STRUCTURE_ELEMENT *element);
    // A node on a new element of kind named name, not yet in any structure.
    StructureElementNode(int kind, const QString &name);
    ~StructureElementNode() override;
    // A node of an element in no structure, held by nobody but its element, unties itself
    // from it: the two would otherwise keep each other.
    void heldOnlyByEngine() override;

    template <typename Node> static NodeRef<Node> typedForHandle(STRUCTURE_ELEMENT *element)
    {
        void *wrapper = nullptr;
        if (element && StructureElementQueryWrapper(element, &wrapper) == RC_SUCCESS && wrapper)
            if (auto *node = qobject_cast<Node *>(static_cast<EngineWrapper *>(wrapper)))
                return NodeRef<Node>(node);
        return element ? NodeRef<Node>::adopt(new Node(element)) : NodeRef<Node>();
    }

    // The grammar-about-to-change hook, then announces keys before (will) and after a
    // successful engine call.
    bool bracket(const QStringList &keys, const std::function<RC()> &call);

    STRUCTURE_ELEMENT *m_element = nullptr;

private:
    void setWrapper();
    static const Keys<StructureElementNode> &keyTable();

    std::unique_ptr<HexNumberFormatter> m_hexNumberFormatter;
    QPointer<QValidator> m_numberFormatter;
    static RC changeCallback(STRUCTURE_ELEMENT *element, bool willChange,
                             STRUCTURE_ELEMENT_CHANGE change);
};

// How long nodes live: an element the engine or a script deletes takes its node along, a
// node of an element in no structure goes with its last holder, a copy stays the node of its
// element, and a grammar with a node for everything closes with nothing left.
#include <gtest/gtest.h>

#include <QPointer>

#include <memory>
#include <vector>

#include "element.h"
#include "elementnumber.h"
#include "grammar/BitMask.h"
#include "grammar/FixedValue.h"
#include "grammar/GrammarArray.h"
#include "grammar/StructureElementNumberNode.h"
#include "grammar/StructureNode.h"
#include "grammartest.h"

namespace {

// A failed query is a non-fatal EXPECT, and the pointer starts as null, so a wrong index is
// reported here and hands null to the caller instead of ending the test.
STRUCTURE_ELEMENT *elementAt(HSTRUCTURE structure, int index)
{
    STRUCTURE_ELEMENT *element = nullptr;
    EXPECT_EQ(StructureQueryElementByIndex(structure, index, &element), 0);
    return element;
}

} // namespace

TEST(GrammarNodeLifetime, AnElementDeletedThroughTheEngineTakesItsNodeAlong)
{
    // The first pass drops the test's hold before the deletion, so the engine alone keeps the
    // node; the second holds it across the deletion.
    for (const bool heldWhileDeleted : {false, true}) {
        LoadedGrammar png(QStringLiteral("png.grammar"));
        HSTRUCTURE header = png.structure(QStringLiteral("Header Chunk"));
        NodeRef<StructureElementNode> width = StructureElementNode::forHandle(elementAt(header, 2));
        // A QPointer does not own its object and turns null when the QObject is destroyed, so it
        // shows the node's end without putting it off.
        QPointer<StructureElementNode> watched = width.get();
        if (!heldWhileDeleted)
            width = {};
        ASSERT_TRUE(watched) << "the engine keeps the node of an element of a structure";
        ASSERT_EQ(StructureDeleteElementAtIndex(header, 2), 0);
        // Matters in the held pass: the last holder goes after the element did. In the other pass
        // the reference is already empty.
        width = {};
        EXPECT_FALSE(watched) << heldWhileDeleted;
    }
}

TEST(GrammarNodeLifetime, ElementsDroppedForANewBaseTakeTheirNodesAlong)
{
    LoadedGrammar png(QStringLiteral("png.grammar"));
    NodeRef<StructureNode> derived = StructureNode::inGrammar(png.grammar);
    derived->setParentName(QStringLiteral("End Chunk"));
    ASSERT_EQ(derived->countOfChildren(), 3);
    // Weak pointers again: the reference returned in the loop below is a temporary, so the test
    // itself holds none of these nodes when the base changes.
    std::vector<QPointer<GrammarNode>> copies;
    for (int i = 0; i < derived->countOfChildren(); ++i)
        copies.emplace_back(derived->objectInChildrenAtIndex(i).get());
    derived->setParentName(QStringLiteral("Header Chunk"));
    // Makes sure the new base was really taken; a refused name would leave the old one in place
    // and the old elements with it.
    ASSERT_EQ(derived->parentName(), QStringLiteral("Header Chunk"));
    for (const QPointer<GrammarNode> &copy : copies)
        EXPECT_FALSE(copy);
}

TEST(GrammarNodeLifetime, ANodeOfAnElementInNoStructureGoesWithItsLastHolder)
{
    // The returned reference is a temporary that dies at the end of this statement, so the node
    // has lost its one holder before the next line looks.
    QPointer<StructureElementNode> created = StructureElementNumberNode::create(QStringLiteral("n")).get();
    EXPECT_FALSE(created);

    LoadedGrammar png(QStringLiteral("png.grammar"));
    NodeRef<StructureNode> other = StructureNode::forHandle(png.structure(QStringLiteral("Other Chunk")));
    NodeRef<GrammarNode> crc = other->objectInChildrenAtIndex(3);
    QPointer<GrammarNode> dropped = crc->clone().get();
    EXPECT_FALSE(dropped);

    // A copy inserted is the node of its element.
    NodeRef<GrammarNode> copy = crc->clone();
    other->insertObject(copy.get(), 0);
    EXPECT_EQ(other->objectInChildrenAtIndex(0).get(), copy.get());
    // Takes the element out of its structure again, which leaves the local reference as the node's
    // last holder.
    other->removeObjectFromChildrenAtIndex(0);
    QPointer<GrammarNode> removed = copy.get();
    copy = {};
    EXPECT_FALSE(removed);
}

// Nodes of every structure (floating structures and building blocks too), element, mask and
// fixed value; the grammar closes after the nodes go, or before: no node, record or value is
// left (LeakSanitizer watches the rest).
TEST(GrammarNodeLifetime, AGrammarWithANodeForEverythingClosesClean)
{
    for (const bool closedFirst : {false, true}) {
        // Owned through a pointer so that reset() can close the grammar at a chosen point, not at
        // the end of the scope.
        auto png = std::make_unique<LoadedGrammar>(QStringLiteral("png.grammar"));
        GrammarArray array(png->grammar);
        NodeRef<StructureNode> derived = StructureNode::inGrammar(png->grammar);
        derived->setParentName(QStringLiteral("Other Chunk"));
        derived->setValue(QStringLiteral("buildingBlockName"), QStringLiteral("End Chunk"));
        ASSERT_EQ(derived->value(QStringLiteral("buildingBlockName")).toString(), QStringLiteral("End Chunk"));
        HSTRUCTURE floating = nullptr;
        ASSERT_EQ(StructureCreate(&floating, png->grammar), 0);
        ASSERT_EQ(StructureAddFloatingStructure(derived->handle(), floating), 0);
        // The node is fetched while the test still has its own reference to the structure; after
        // StructureDestroy the handle is kept up by the structure it was added to.
        NodeRef<StructureNode> floatingNode = StructureNode::forHandle(floating);
        ASSERT_EQ(StructureDestroy(floating), 0);
        NodeRef<StructureNode> header = StructureNode::forHandle(png->structure(QStringLiteral("Header Chunk")));
        auto colorType = NodeRef<StructureElementNumberNode>(
            qobject_cast<StructureElementNumberNode *>(header->objectInChildrenAtIndex(5).get()));
        ASSERT_TRUE(colorType);
        // The file's own elements need not have masks with values, so one is built here and given
        // a value before it joins the element. The walk below then has a mask and a mask value to
        // find.
        NodeRef<BitMask> added = BitMask::inStructureElement(colorType->handle());
        ASSERT_EQ(MaskAddFixedValueDefault(added->handle()), 0);
        colorType->addBitMask(added.get());

        // The walk starts from the array and follows children, which is no way to a floating
        // structure, so that node is entered by hand. A node entered twice merely has one more
        // holder in this vector.
        std::vector<NodeRef<EngineWrapper>> nodes{floatingNode, derived};
        std::vector<NodeRef<StructureNode>> pending;
        for (int i = 0; i < array.count(); ++i)
            pending.push_back(array.objectAtIndex(i));
        // Depth first with a stack of its own: a nested structure is pushed and handled in a later
        // round, while another child is recorded at once together with its fixed values, its masks
        // and their values.
        while (!pending.empty()) {
            NodeRef<StructureNode> structure = pending.back();
            pending.pop_back();
            nodes.push_back(structure);
            for (int i = 0; i < structure->countOfChildren(); ++i) {
                NodeRef<GrammarNode> child = structure->objectInChildrenAtIndex(i);
                ASSERT_TRUE(child);
                if (auto *nested = qobject_cast<StructureNode *>(child.get())) {
                    pending.push_back(NodeRef<StructureNode>(nested));
                    continue;
                }
                // The unchecked cast rests on the branch above: a child that is not a
                // StructureNode is taken to be an element node.
                auto *element = static_cast<StructureElementNode *>(child.get());
                nodes.push_back(child);
                for (int v = 0; v < element->countOfFixedValues(); ++v)
                    nodes.push_back(element->objectInFixedValuesAtIndex(v));
                if (auto *number = qobject_cast<StructureElementNumberNode *>(element))
                    for (int m = 0; m < number->countOfMasks(); ++m) {
                        NodeRef<BitMask> mask = number->objectInMasksAtIndex(m);
                        nodes.push_back(mask);
                        for (int v = 0; v < mask->countOfFixedValues(); ++v)
                            nodes.push_back(mask->objectInFixedValuesAtIndex(v));
                    }
            }
        }
        // Guards against a walk that finds next to nothing, which would make the count of zero at
        // the end meaningless.
        ASSERT_GT(nodes.size(), 50u);
        std::vector<QPointer<EngineWrapper>> watched;
        for (const auto &node : nodes)
            watched.emplace_back(node.get());
        // A null entry would look like a node that has gone, so the list is checked before
        // anything is released.
        for (const auto &node : nodes)
            ASSERT_TRUE(node) << closedFirst;
        // These locals are holders too. Once they are empty, the vector is what keeps the nodes in
        // this test.
        added = {};
        colorType = {};
        header = {};
        derived = {};
        floatingNode = {};
        if (closedFirst) {
            // In both branches the array lets go of the grammar before the grammar closes.
            array.setHGrammar(nullptr);
            png.reset();
            // Nodes that outlive their grammar must still answer. The name returned is ignored;
            // what counts is that the call comes back.
            for (const auto &node : nodes)
                if (auto *grammarNode = qobject_cast<GrammarNode *>(node.get()))
                    grammarNode->value(QStringLiteral("name"));
            nodes.clear();
        } else {
            nodes.clear();
            array.setHGrammar(nullptr);
            png.reset();
        }
        int left = 0;
        for (const auto &node : watched)
            left += node ? 1 : 0;
        EXPECT_EQ(left, 0) << closedFirst;
    }
}

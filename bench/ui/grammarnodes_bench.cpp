// The grammar nodes: the registered node of a handle (baseline: the engine's wrapper query),
// nodes for 100,000 elements (made and dropped, with the heap they add), every base-structure
// choice of a grammar with 1,000 structures, and one engine change reaching one observer
// (baseline: the same change with no node registered).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <malloc.h>

#include <vector>

#include "dvgrammar.h"
#include "grammar/StructureElementNode.h"
#include "grammar/StructureNode.h"
#include "grammarmgr.h"
#include "shell/EngineString.h"

namespace {

QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "grammarnodes_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A grammar of one structure with count number elements.
struct Fixture {
    // All count elements go into the first structure; any further structures stay empty. At least
    // one structure is expected, as the elements need it.
    explicit Fixture(int count, int structures = 1)
    {
        application();
        GrammarManagerCreate(&manager);
        GrammarCreate(&grammar, manager, 0);
        // The returned nodes are dropped at once. Only the structures in the grammar are wanted,
        // and the first is looked up again by its index below.
        for (int s = 0; s < structures; ++s)
            StructureNode::inGrammar(grammar);
        GrammarQueryNodeByIndex(grammar, 0, &structure);
        for (int i = 0; i < count; ++i) {
            EngineString name = EngineString::fromQString(QStringLiteral("n%1").arg(i));
            STRUCTURE_ELEMENT *element = nullptr;
            StructureElementCreate(&element, ELEMENT_NUMBER, name.handle(), true);
            int32_t index = 0;
            StructureAppendElement(structure, element, &index);
            // The structure keeps the element after the append, so the local handle is given up
            // here and element() finds it later by index.
            StructureElementDestroy(element);
        }
    }
    ~Fixture()
    {
        // The grammar was created with the manager, so it goes first, while the manager still
        // exists.
        GrammarDestroy(grammar);
        GrammarManagerDestroy(manager);
    }
    // The handle is borrowed from the structure: callers do not destroy it and may use it only
    // while the fixture lives.
    STRUCTURE_ELEMENT *element(int index) const
    {
        STRUCTURE_ELEMENT *e = nullptr;
        StructureQueryElementByIndex(structure, index, &e);
        return e;
    }
    GRAMMARMANAGER *manager = nullptr;
    GRAMMAR *grammar = nullptr;
    HSTRUCTURE structure = nullptr;
};

void BM_WrapperQueryBaseline(benchmark::State &state)
{
    Fixture f(1);
    // The node is held through the loop so that the element has a wrapper to return. The loop also
    // looks the element up by index each time, which BM_RegisteredNodeOfHandle does once
    // beforehand.
    NodeRef<StructureElementNode> node = StructureElementNode::forHandle(f.element(0));
    for (auto _ : state) {
        void *wrapper = nullptr;
        StructureElementQueryWrapper(f.element(0), &wrapper);
        benchmark::DoNotOptimize(wrapper);
    }
}
BENCHMARK(BM_WrapperQueryBaseline);

void BM_RegisteredNodeOfHandle(benchmark::State &state)
{
    Fixture f(1);
    STRUCTURE_ELEMENT *element = f.element(0);
    // While this reference is held, each call in the loop finds the registered node. Without it,
    // every round would make a node and drop it again.
    NodeRef<StructureElementNode> node = StructureElementNode::forHandle(element);
    for (auto _ : state)
        benchmark::DoNotOptimize(StructureElementNode::forHandle(element).get());
}
BENCHMARK(BM_RegisteredNodeOfHandle);

void BM_NodesFor100000Elements(benchmark::State &state)
{
    Fixture f(100000);
    std::vector<STRUCTURE_ELEMENT *> elements;
    // The handles are collected beforehand, so the timed loop pays for nodes and not for lookups
    // by index.
    for (int i = 0; i < 100000; ++i)
        elements.push_back(f.element(i));
    size_t heap = 0;
    for (auto _ : state) {
        std::vector<NodeRef<StructureElementNode>> nodes;
        // Reserved before the heap is read, so the vector's own buffer is not counted as memory of
        // the nodes.
        nodes.reserve(elements.size());
        const size_t before = mallinfo2().uordblks;
        for (STRUCTURE_ELEMENT *element : elements)
            nodes.push_back(StructureElementNode::forHandle(element));
        // uordblks is the number of heap bytes in use, so the difference is what the loop added.
        // Each round overwrites it and the counter shows the last one; 20,000,000 bytes, for
        // example, would be 200 per node.
        heap = mallinfo2().uordblks - before;
        state.PauseTiming();
        // Clearing the wrappers detaches the elements from their nodes before the nodes are
        // dropped, so the next round starts with no node registered and has to make all of them
        // again. The timing is paused for both steps.
        for (STRUCTURE_ELEMENT *element : elements)
            StructureElementSetWrapper(element, nullptr, nullptr, nullptr);
        nodes.clear();
        state.ResumeTiming();
    }
    state.counters["bytes_per_node"] = double(heap) / double(elements.size());
}
BENCHMARK(BM_NodesFor100000Elements)->Unit(benchmark::kMillisecond);

void BM_AllSuperStructuresOf1000(benchmark::State &state)
{
    // The grammar has 1,000 structures and no elements; the node stands for the first structure.
    Fixture f(0, 1000);
    NodeRef<StructureNode> node = StructureNode::forHandle(f.structure);
    for (auto _ : state) {
        // The loop turns once before each round because a node may keep its choices until then,
        // and kept ones would cost less to read.
        QCoreApplication::processEvents();
        const int count = node->countOfSuperStructures();
        for (int i = 0; i < count; ++i)
            benchmark::DoNotOptimize(node->objectInSuperStructuresAtIndex(i));
    }
}
BENCHMARK(BM_AllSuperStructuresOf1000)->Unit(benchmark::kMillisecond);

void BM_EngineChangeWithoutNodeBaseline(benchmark::State &state)
{
    Fixture f(1);
    // The flag flips on each call (true, false, true), so every call is a real change and not a
    // repeat of the value already set.
    bool flag = false;
    for (auto _ : state)
        StructureElementSetDisabled(f.element(0), flag = !flag);
}
BENCHMARK(BM_EngineChangeWithoutNodeBaseline);

void BM_EngineChangeToOneObserver(benchmark::State &state)
{
    Fixture f(1);
    // Declared after the fixture, the node is released before the grammar is destroyed.
    NodeRef<StructureElementNode> node = StructureElementNode::forHandle(f.element(0));
    int heard = 0;
    // A connection to a lambda without a receiver runs within the emitting call, so the loop times
    // the whole way from the engine to the observer with no event processing.
    QObject::connect(node.get(), &GrammarNode::changed, [&heard](const QString &) { ++heard; });
    bool flag = false;
    for (auto _ : state)
        StructureElementSetDisabled(f.element(0), flag = !flag);
    benchmark::DoNotOptimize(heard);
}
BENCHMARK(BM_EngineChangeToOneObserver);

} // namespace

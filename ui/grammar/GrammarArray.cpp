/*
 * Presents a grammar's top-level structures as an indexed list without caching them: each call
 * asks the engine again, so the list cannot fall behind the grammar. The object holds its own
 * reference to the grammar, exchanged in setHGrammar and dropped in the destructor. Edits emit
 * countChanged only after the engine has accepted them. The two menu methods collect titles and
 * objects and leave the building of a menu to their caller.
 */
#include "grammar/GrammarArray.h"

#include "scripts.h"
#include "shell/GlobalScriptGroup.h"
#include "shell/Script.h"
#include "shell/ScriptCategory.h"
#include "shell/ScriptManager.h"
#include "shell/EngineString.h"
#include "trace.h"

static const char kSource[] = "ui/grammar/GrammarArray";

namespace {

bool succeeded(RC rc, int line)
{
    return TraceSucceeded(kSource, line, rc);
}

} // namespace

GrammarArray::GrammarArray(GRAMMAR *grammar, QObject *parent) : QObject(parent)
{
    setHGrammar(grammar);
}

GrammarArray::~GrammarArray()
{
    setHGrammar(nullptr);
}

void GrammarArray::setHGrammar(GRAMMAR *grammar)
{
    // The old reference goes before the new one is taken, so a caller that passes the grammar
    // already held here must hold a reference of its own.
    if (m_grammar && GrammarDestroy(m_grammar) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(m_grammar, "GrammarDestroy");
    m_grammar = nullptr;
    if (grammar)
        succeeded(GrammarCreateReference(&m_grammar, grammar), __LINE__);
    emit countChanged();
}

int GrammarArray::count() const
{
    int32_t count = 0;
    if (m_grammar)
        succeeded(GrammarQueryNodeCount(m_grammar, &count), __LINE__);
    return count;
}

NodeRef<StructureNode> GrammarArray::objectAtIndex(int index) const
{
    HSTRUCTURE structure = nullptr;
    // The index is not checked here; the engine's refusal gives an empty reference.
    if (!m_grammar || !succeeded(GrammarQueryNodeByIndex(m_grammar, index, &structure), __LINE__))
        return {};
    return StructureNode::forHandle(structure);
}

void GrammarArray::insertObject(GrammarNode *node, int index)
{
    if (auto *structure = qobject_cast<StructureNode *>(node))
        if (succeeded(GrammarInsertNodeAtIndex(m_grammar, structure->handle(), index), __LINE__))
            emit countChanged();
}

void GrammarArray::addObject(GrammarNode *node)
{
    if (auto *structure = qobject_cast<StructureNode *>(node))
        if (succeeded(GrammarAddNode(m_grammar, structure->handle()), __LINE__))
            emit countChanged();
}

void GrammarArray::removeObjectAtIndex(int index)
{
    if (succeeded(GrammarDeleteNodeAtIndex(m_grammar, index), __LINE__))
        emit countChanged();
}

RC GrammarArray::removeLastObject()
{
    // Deleted, not only taken out: a structure taken out has no holder left and would leak.
    const int last = count() - 1;
    // An empty array has last = -1 and gives RC_OUT_OF_RANGE without asking the engine; with three
    // structures, index 2 is deleted.
    const RC rc = last < 0 ? RC_OUT_OF_RANGE : GrammarDeleteNodeAtIndex(m_grammar, last);
    if (succeeded(rc, __LINE__))
        emit countChanged();
    return rc;
}

void GrammarArray::disableUpdates()
{
    succeeded(GrammarDisableChangeCallback(m_grammar), __LINE__);
}

void GrammarArray::enableUpdates(bool sendCollected)
{
    succeeded(GrammarEnableChangeCallback(m_grammar, sendCollected), __LINE__);
}

GrammarArray::MenuEntries GrammarArray::structuresMenuExcept(const QString &except) const
{
    MenuEntries entries;
    for (int i = 0, n = count(); i < n; ++i) {
        NodeRef<StructureNode> node = objectAtIndex(i);
        // A null except leaves nothing out, while an empty but non-null one leaves out structures
        // whose name is empty.
        if (node && (except.isNull() || node->name() != except))
            entries.append({node->name(), QVariant::fromValue(static_cast<QObject *>(node.get()))});
    }
    return entries;
}

GrammarArray::MenuEntries GrammarArray::customTypesMenu() const
{
    MenuEntries entries;
    SCRIPT_COLLECTION *collection = nullptr;
    int32_t count = 0;
    // Each query needs the result of the one before. A failure leaves out only the grammar's own
    // scripts; the library's are still added below.
    if (m_grammar &&
        succeeded(GrammarQueryScriptCollection(m_grammar, SCRIPT_TYPE_DATA_TYPE, &collection), __LINE__) &&
        collection && succeeded(ScriptCollectionQueryScriptCount(collection, &count), __LINE__)) {
        for (int32_t i = 0; i < count; ++i) {
            SCRIPT *script = nullptr;
            HSTRING name = nullptr;
            // A failure ends this part of the list but keeps the entries gathered so far.
            if (!succeeded(ScriptCollectionQueryScriptByIndex(collection, i, &script), __LINE__) ||
                !succeeded(ScriptQueryName(script, &name), __LINE__))
                break;
            entries.append({EngineString::toQString(name), QVariant::fromValue(static_cast<void *>(script))});
        }
    }
    ScriptManager *manager = ScriptManager::globalManager();
    // Without a manager or a category the loop runs over an empty list.
    ScriptCategory *library = manager ? manager->globalScriptGroup()->categoryForType(SCRIPT_TYPE_DATA_TYPE) : nullptr;
    for (Script *script : library ? library->scripts() : QList<Script *>()) {
        SCRIPT *held = nullptr;
        // A library script whose unique ID the grammar also holds would otherwise be offered
        // twice. The result is not traced, since not finding the script is the ordinary case here.
        if (m_grammar && GrammarQueryScriptByUniqueID(m_grammar, script->uniqueID(), &held) == RC_SUCCESS && held)
            continue;
        entries.append({script->name(), QVariant::fromValue(static_cast<void *>(script->handle()))});
    }
    return entries;
}

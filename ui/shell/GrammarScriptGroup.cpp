/*
 * Mirrors the script collections of one grammar as a list of categories, read at construction and
 * rebuilt whole after a script is added. Lookups use only that list, while an addition goes to the
 * engine first and is then read back. Engine failures are traced through succeeded().
 */
#include "shell/GrammarScriptGroup.h"

#include "shell/AppNotifications.h"
#include "shell/CollectionScriptCategory.h"
#include "shell/EngineString.h"
#include "shell/Script.h"
#include "trace.h"

static const char kSource[] = "ui/shell/GrammarScriptGroup";

namespace {

// Takes the caller's line so that the trace points at the engine call that failed, not at this
// helper.
bool succeeded(RC rc, int line)
{
    return TraceSucceeded(kSource, line, rc);
}

// The order in which the grammar lists its collections.
const SCRIPT_TYPE kCollectionOrder[] = {SCRIPT_TYPE_GENERIC,         SCRIPT_TYPE_FILE,
                                        SCRIPT_TYPE_GRAMMAR,         SCRIPT_TYPE_PROCESS_RESULTS,
                                        SCRIPT_TYPE_DATA_TYPE,       SCRIPT_TYPE_SELECTION};

} // namespace

GrammarScriptGroup::GrammarScriptGroup(GRAMMAR *grammar)
{
    // A null grammar leaves an empty group that still answers: name() is null and addScript() does
    // nothing.
    if (!grammar) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return;
    }
    if (succeeded(GrammarCreateReference(m_grammar.out(), grammar), __LINE__))
        readCategories();
}

GrammarScriptGroup::~GrammarScriptGroup()
{
    for (const NodeRef<CollectionScriptCategory> &category : m_categories)
        category->setParentNode(nullptr);
}

QString GrammarScriptGroup::name() const
{
    HSTRING name = nullptr;
    if (!m_grammar || !succeeded(GrammarQueryName(m_grammar.get(), &name), __LINE__) || !name)
        return QString();
    return EngineString::toQString(name);
}

void GrammarScriptGroup::readCategories()
{
    // Old categories may be held elsewhere after the list is cleared, so they must first let go of
    // this group.
    for (const NodeRef<CollectionScriptCategory> &category : m_categories)
        category->setParentNode(nullptr);
    m_categories.clear();
    for (SCRIPT_TYPE type : kCollectionOrder) {
        SCRIPT_COLLECTION *collection = nullptr;
        // A failed query ends the reading and keeps the categories found so far; a null collection
        // only skips its type.
        if (!succeeded(GrammarQueryScriptCollection(m_grammar.get(), type, &collection), __LINE__))
            return;
        if (!collection)
            continue;
        NodeRef<CollectionScriptCategory> category =
            CollectionScriptCategory::categoryForHandle(collection);
        if (!category)
            continue;
        category->setParentNode(this);
        m_categories.append(category);
    }
}

ScriptTreeNode *GrammarScriptGroup::objectInChildrenAtIndex(int index) const
{
    return index >= 0 && index < m_categories.size() ? m_categories[index].get() : nullptr;
}

ScriptCategory *GrammarScriptGroup::categoryForType(SCRIPT_TYPE type)
{
    for (const NodeRef<CollectionScriptCategory> &category : m_categories)
        if (category->type() == type)
            return category.get();
    return nullptr;
}

void GrammarScriptGroup::addScript(Script *script)
{
    if (!script || !m_grammar)
        return;
    // The engine comes first: when it refuses the script, the list stays as it was and no signal
    // goes out.
    if (!succeeded(GrammarAddScript(m_grammar.get(), script->handle()), __LINE__))
        return;
    // Rebuilding replaces the category objects, so listeners get a reset rather than an insertion.
    // The hub is told last, when the new categories are already in place.
    emit childrenAboutToBeReset(this);
    readCategories();
    emit childrenReset(this);
    if (AppNotifications *hub = AppNotifications::shared())
        emit hub->scriptAdded(script);
}

// Keeps a grammar's top-level structures, scripts, metadata and log under one reference-counted
// record, and tells registered observers when they change. The top-level structures are elements
// of a hidden root structure, so node calls become element calls on that root. Most setters run
// their work through Change, which sends a will notice, does the work and sends a did notice;
// while notices are suspended they are merged into one, which is sent or dropped when the last
// suspension ends. Two counts steer the lifetime: when the public one reaches zero GrammarFree
// empties the record, and the record itself is deleted once the internal one is zero too. Query
// calls hand out the stored pointers without adding a reference.
static const char kSource[] = "c/dvgrammar";

#include "dvgrammar.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <new>
#include <vector>

#include "elementstructure.h"
#include "grammarmgr.h"
#include "strtok.h"
#include "strutilpriv.h"
#include "trace.h"

// Returns from the enclosing function, or from the enclosing lambda. Inside work passed to Change
// the code therefore goes back to Change, which passes it on. The do/while shell makes a use with
// its semicolon one statement, so it can stand in an unbraced if/else.
#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return TRACE_RC(RC_INVALID_PARAMETER);                                                 \
    } while (0)

// Evaluates the call once and leaves at the first failure. Anything acquired earlier in the
// function must be released before a CHECK can return, which is why several functions keep a
// result in rc, release first and check afterwards.
#define CHECK(call)                                                                                \
    do {                                                                                           \
        RC check_rc = (call);                                                                      \
        if (check_rc != RC_SUCCESS)                                                                \
            return TRACE_RC(check_rc);                                                             \
    } while (0)

namespace {

// One registration. It is identified by callback and context together, so the same function may be
// registered for several contexts.
struct Observer {
    FNGRAMMARCHANGE callback;
    void *context;
};

/* The script types that have a collection, in the order of the record's slots. */
const SCRIPT_TYPE kSlotTypes[] = {SCRIPT_TYPE_GENERIC, SCRIPT_TYPE_GRAMMAR, SCRIPT_TYPE_FILE,
                                  SCRIPT_TYPE_PROCESS_RESULTS, SCRIPT_TYPE_DATA_TYPE, SCRIPT_TYPE_SELECTION};
/* The order in which collections and scripts are listed. */
const SCRIPT_TYPE kListOrder[] = {SCRIPT_TYPE_GENERIC, SCRIPT_TYPE_FILE, SCRIPT_TYPE_GRAMMAR,
                                  SCRIPT_TYPE_PROCESS_RESULTS, SCRIPT_TYPE_DATA_TYPE, SCRIPT_TYPE_SELECTION};

} // namespace

// The record has two stages of life: in use while references is above zero, then emptied but still
// allocated while internalReferences is above zero.
struct _GRAMMAR {
    char magic[4] = {'G', 'R', 'A', 'M'};
    std::atomic<int32_t> references{1}; /* parses on several threads hold the grammar */
    // Holders that need the record's address to stay valid but do not keep the contents alive.
    std::atomic<int32_t> internalReferences{0};
    // Set while GrammarFree runs. It stops a nested GrammarFree and keeps GrammarQueryKeepsOrphans
    // true although references is already zero.
    bool tearingDown = false;
    GRAMMARMANAGER *manager = nullptr;
    uint64_t flags = 0;
    // Last id handed out when there is no manager. It is incremented before use, so the first id
    // is 1 and 0 stays free to mean "no id yet".
    UNIQUE_ID lastId = 0;
    HSTRUCTURE root = nullptr;
    // Holds a reference of its own, separate from the one the root has through its element.
    HSTRUCTURE start = nullptr;
    HSTRING name = nullptr, extension = nullptr, uti = nullptr, author = nullptr, email = nullptr;
    // keptStartName is a start name for which no structure was found when it was set.
    // GrammarSetStartNode drops it when it changes the start.
    HSTRING keptStartName = nullptr, location = nullptr, description = nullptr;
    LOG *log = nullptr;
    LOGSRC *logSource = nullptr;
    STRINGFACTORY *factory = nullptr;
    bool complete = false;
    // Nesting depth of GrammarDisableChangeCallback. Notices go out at zero and are merged into
    // the three collected fields above zero.
    std::atomic<int32_t> suspensions{0};
    GRAMMAR_CHANGE collectedKind = GRAMMAR_CHANGE_NONE;
    int collectedStrength = 0;
    uint64_t collectedFlags = 0;
    // Bits taken out of the flags observers receive. The notice itself is still delivered.
    uint64_t filter = 0;
    std::vector<Observer> observers;
    // Indexed like kSlotTypes, so the length and order must match that table. An entry stays null
    // until the first script of its type is added.
    SCRIPT_COLLECTION *collections[6] = {};
    // Each entry is a reference taken in GrammarAddOrphanedStructure and given up at the end of
    // GrammarFree.
    std::vector<HSTRUCTURE> orphans;
};

namespace {

// Clears the caller's pointer even when the destroy fails, so a second call on the same field does
// nothing.
void Release(HSTRING *string)
{
    if (*string && StringDestroy(*string) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(*string, "StringDestroy");
    *string = nullptr;
}

/* The slot of a type's collection, or null for a type without one. */
SCRIPT_COLLECTION **Slot(GRAMMAR *grammar, SCRIPT_TYPE type)
{
    for (size_t i = 0; i < std::size(kSlotTypes); ++i)
        if (kSlotTypes[i] == type)
            return &grammar->collections[i];
    return nullptr;
}

// Calls the observers in the order of registration and stops at the first one that returns an
// error, so later ones do not hear of the change and the error reaches whoever made it.
RC Notify(GRAMMAR *grammar, bool willChange, GRAMMAR_CHANGE kind, uint64_t flags, void *data)
{
    // With flags 3 and filter 1 an observer sees 2. Data belongs to the did notice; a will notice
    // carries null.
    GRAMMAR_CHANGE_DATA change = {willChange, kind, flags & ~grammar->filter, willChange ? nullptr : data};
    /* A copy: an observer may register or remove observers. */
    const std::vector<Observer> observers = grammar->observers;
    // Because the loop walks the copy, an observer removed during this round is still called in
    // it, and one added during it is first called for the next notice.
    for (const Observer &observer : observers)
        CHECK(observer.callback(grammar, &change, observer.context));
    return RC_SUCCESS;
}

/* How much a collected notice weighs: a change that needs a parse outweighs one that needs a
** new display, which outweighs a change that needs nothing. */
int Strength(GRAMMAR_CHANGE kind, uint64_t flags)
{
    // The result is 0, 1 or 2. A change without the parse flag weighs 1 whatever other flags it
    // has, so between two such changes the later one wins in NotifyDidChange.
    if (kind == GRAMMAR_CHANGE_NONE)
        return 0;
    return (flags & GRAMMAR_CHANGE_FLAG_PARSE) ? 2 : 1;
}

RC NotifyWillChange(GRAMMAR *grammar, GRAMMAR_CHANGE kind, uint64_t flags)
{
    // Nothing is collected here: the did notice records the change, and
    // GrammarEnableChangeCallback later sends a will and did pair for it.
    if (grammar->suspensions.load() > 0)
        return RC_SUCCESS;
    CHECK(Notify(grammar, true, kind, flags, nullptr));
    return RC_SUCCESS;
}

// Sends the notice, or folds it into the collected one during a suspension. The data pointer is
// not collected, so a merged notice has null data.
RC NotifyDidChange(GRAMMAR *grammar, GRAMMAR_CHANGE kind, uint64_t flags, void *data)
{
    if (grammar->suspensions.load() > 0) {
        const int strength = Strength(kind, flags);
        // At equal strength the later kind replaces the earlier one. A node change with the parse
        // flag (2) followed by a name change (1) stays a node change; two name or author changes
        // end as the last of them.
        if (strength >= grammar->collectedStrength) {
            grammar->collectedKind = kind;
            grammar->collectedStrength = strength;
        }
        // Flags add up whichever kind wins, so a weaker change still contributes its flags to the
        // merged notice.
        grammar->collectedFlags |= flags;
        return RC_SUCCESS;
    }
    CHECK(Notify(grammar, false, kind, flags, data));
    return RC_SUCCESS;
}

/* Announces a change of the grammar's own around work. */
template <class Work> RC Change(GRAMMAR *grammar, GRAMMAR_CHANGE kind, uint64_t flags, Work work)
{
    // An observer that fails here stops the change before work has run. When work fails, its error
    // is returned and no did notice follows.
    CHECK(NotifyWillChange(grammar, kind, flags));
    CHECK(work());
    CHECK(NotifyDidChange(grammar, kind, flags, nullptr));
    return RC_SUCCESS;
}

// Null and the empty string count as the same text here, unlike in EqualTexts.
bool EmptyText(HSTRING text)
{
    return !text || StringIsEmpty(text);
}

// Takes the new reference before it releases the old one, so a failure leaves the field as it was
// and storing the text already held works. A null text clears the field.
RC StoreReference(HSTRING *field, HSTRING text)
{
    HSTRING reference = nullptr;
    if (text)
        CHECK(StringCreateReference(&reference, text));
    Release(field);
    *field = reference;
    return RC_SUCCESS;
}

// Null equals null and nothing else; null and an empty string differ.
bool EqualTexts(HSTRING a, HSTRING b)
{
    return a == b || (a && b && StringCompare(a, b) == 0);
}

// Shared path of the text setters that treat null and empty alike. No notice is sent when the text
// stays the same, and replacing an empty text by null, or the reverse, leaves the field untouched.
RC SetText(GRAMMAR *grammar, HSTRING *field, HSTRING text, GRAMMAR_CHANGE kind)
{
    REQUIRE(grammar);
    if (EqualTexts(*field, text) || (EmptyText(*field) && EmptyText(text)))
        return RC_SUCCESS;
    return Change(grammar, kind, 0, [&] { return StoreReference(field, text); });
}

// Hands out the stored string without a new reference: the caller borrows it, and a later set may
// release it.
RC QueryField(GRAMMAR *grammar, HSTRING field, HSTRING *out)
{
    REQUIRE(grammar && out);
    *out = field;
    return RC_SUCCESS;
}

// Registered by GrammarAddScript with the grammar as context. The script has the change in hand
// itself, so both notices go out back to back with no work between them.
RC ScriptChanged(void *context, SCRIPT *script)
{
    auto *grammar = static_cast<GRAMMAR *>(context);
    SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
    CHECK(ScriptQueryType(script, &type));
    // Element and data type scripts get the results flag; other types report a change without
    // flags.
    const uint64_t flags =
        (type == SCRIPT_TYPE_ELEMENT || type == SCRIPT_TYPE_DATA_TYPE) ? GRAMMAR_CHANGE_FLAG_RESULTS : 0;
    CHECK(NotifyWillChange(grammar, GRAMMAR_CHANGE_SCRIPTS, flags));
    CHECK(NotifyDidChange(grammar, GRAMMAR_CHANGE_SCRIPTS, flags, nullptr));
    return RC_SUCCESS;
}

/* Every script of the grammar, collection by collection in list order. */
RC CollectScripts(GRAMMAR *grammar, std::vector<SCRIPT *> *scripts)
{
    try {
        for (SCRIPT_TYPE type : kListOrder) {
            // Slot cannot give null here because each type in kListOrder also stands in
            // kSlotTypes. A type added to the list alone would make this dereference a null
            // pointer.
            SCRIPT_COLLECTION *collection = *Slot(grammar, type);
            int32_t count = 0;
            if (collection)
                CHECK(ScriptCollectionQueryScriptCount(collection, &count));
            for (int32_t i = 0; i < count; ++i) {
                SCRIPT *script = nullptr;
                CHECK(ScriptCollectionQueryScriptByIndex(collection, i, &script));
                scripts->push_back(script);
            }
        }
    } catch (const std::bad_alloc &) {
        // The push_back above may throw, and callers expect result codes, so the exception ends
        // here.
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

/* Fills *array (initialised here) with pointers. */
template <class T> RC HandOut(DYNAMIC_ARRAY *array, const std::vector<T *> &entries)
{
    DynamicArrayInit(array, sizeof(void *));
    void *added = nullptr;
    // One call makes room for the whole list and gives the address of its first entry. With an
    // empty list the loop below never touches that address.
    CHECK(DynamicArrayAdd(array, static_cast<int32_t>(entries.size()), &added));
    for (size_t i = 0; i < entries.size(); ++i)
        static_cast<void **>(added)[i] = entries[i];
    return RC_SUCCESS;
}

void GrammarFree(GRAMMAR *grammar);

} // namespace


/* ---- Lifetime ------------------------------------------------------------------------------- */

static RC MakeRoot(GRAMMAR *grammar)
{
    // Needs the string factory, so Build creates that first. A failure on the way leaves a partly
    // made root for GrammarFree to remove.
    CHECK(StructureCreate(&grammar->root, grammar));
    HSTRUCTURE root = grammar->root;
    CHECK(StructureSetRoot(root));
    HSTRING name = nullptr;
    CHECK(StringCreateFromNativeString(&name, grammar->factory, "Root node"));
    RC rc = StructureSetName(root, name);
    // The local reference goes before the result is checked, so the failing path gives it up as
    // well. The alignment string and element below follow the same pattern.
    StringDestroy(name);
    CHECK(rc);
    CHECK(StructureSetStrokeColor(root, &BlackRgbColor));
    CHECK(StructureSetFillColor(root, &WhiteRgbColor));
    HSTRING alignment = nullptr;
    CHECK(StringCreateFromNativeString(&alignment, grammar->factory, "Alignment"));
    STRUCTURE_ELEMENT *element = nullptr;
    rc = StructureElementCreate(&element, ELEMENT_BINARY, alignment, true);
    StringDestroy(alignment);
    CHECK(rc);
    rc = StructureSetAlignmentElement(root, element);
    StructureElementDestroy(element);
    CHECK(rc);
    return RC_SUCCESS;
}

// Fills a new record step by step and cleans up nothing itself: on failure GrammarCreate destroys
// the record, and GrammarFree skips what is still null.
static RC Build(GRAMMAR *grammar, GRAMMARMANAGER *manager)
{
    // Bit 0 of the grammar's flags is passed on to the factory; the other bits are not.
    CHECK(StringFactoryCreate(&grammar->factory, nullptr,
                              static_cast<uint32_t>(grammar->flags & 1) | STRINGFACTORY_STRING_POOL));
    CHECK(MakeRoot(grammar));
    CHECK(LogSrcCreate(&grammar->logSource));
    if (manager) {
        CHECK(GrammarManagerLinkGrammar(manager, grammar));
        // Set only after the link succeeded, because GrammarFree unlinks from any manager it finds
        // here. When the registration below fails, the link is undone that way.
        grammar->manager = manager;
        CHECK(GrammarManagerRegisterGrammar(manager, nullptr, grammar));
    }
    return RC_SUCCESS;
}

RC GrammarCreate(GRAMMAR **grammar, GRAMMARMANAGER *manager, uint64_t flags)
{
    REQUIRE(grammar);
    GRAMMAR *made = new (std::nothrow) _GRAMMAR;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    made->flags = flags;
    RC rc = Build(made, manager);
    if (rc != RC_SUCCESS) {
        // The record starts with one reference, so this drops it to zero and frees what Build had
        // made. The caller's pointer is written only on success.
        GrammarDestroy(made);
        return TRACE_RC(rc);
    }
    *grammar = made;
    return RC_SUCCESS;
}

// Goes through the public setters, so strings are shared by reference and the log is attached to
// the copy's own log source. Location and the kept start name are not carried over.
static RC CopyMetadata(GRAMMAR *copy, GRAMMAR *source)
{
    CHECK(GrammarSetAuthor(copy, source->author));
    CHECK(GrammarSetEmail(copy, source->email));
    CHECK(GrammarSetComplete(copy, source->complete));
    CHECK(GrammarSetLog(copy, source->log));
    CHECK(GrammarSetDescription(copy, source->description));
    CHECK(GrammarSetName(copy, source->name));
    CHECK(GrammarSetFileExtension(copy, source->extension));
    CHECK(GrammarSetUTI(copy, source->uti));
    return RC_SUCCESS;
}

/* Adds copies of the source's top-level structures to copy, linked among themselves. */
static RC CopyStructures(GRAMMAR *copy, GRAMMAR *source)
{
    int32_t count = 0;
    CHECK(GrammarQueryNodeCount(source, &count));
    for (int32_t i = 0; i < count; ++i) {
        HSTRUCTURE original = nullptr, duplicate = nullptr;
        CHECK(GrammarQueryNodeByIndex(source, i, &original));
        if (!original)
            continue;
        CHECK(StructureCreateCopy(&duplicate, original));
        RC rc = GrammarAddNode(copy, duplicate);
        // The start is matched by pointer while original and duplicate are both at hand; the
        // copy's start must be the duplicate, not the source's structure.
        if (rc == RC_SUCCESS && original == source->start)
            rc = GrammarSetStartNode(copy, duplicate);
        // Drops the reference from StructureCreateCopy whether or not the add succeeded.
        if (StructureDestroy(duplicate) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(duplicate, "StructureDestroy");
        CHECK(rc);
    }
    // Runs after the loop because a structure can refer to one that comes later in the list; by
    // now the copies have all been added.
    CHECK(StructureRepointCopy(source->root, copy->root));
    return RC_SUCCESS;
}

RC GrammarCreateCopy(GRAMMAR **grammar, GRAMMAR *source)
{
    REQUIRE(grammar && source);
    GRAMMAR *copy = nullptr;
    CHECK(GrammarCreate(&copy, source->manager, source->flags));
    RC rc = CopyMetadata(copy, source);
    if (rc != RC_SUCCESS) {
        GrammarDestroy(copy);
        return TRACE_RC(rc);
    }
    *grammar = copy;
    // The caller owns the copy from here on. If copying the structures fails, the error comes back
    // together with a partly filled copy that still has to be destroyed.
    CHECK(CopyStructures(copy, source));
    return RC_SUCCESS;
}

RC GrammarCreateReference(GRAMMAR **reference, GRAMMAR *grammar)
{
    REQUIRE(reference && grammar);
    ++grammar->references;
    *reference = grammar;
    return RC_SUCCESS;
}

// Keeps the record allocated but not its contents: once the public references are gone, a holder
// finds root, start and factory null.
RC GrammarCreateReferenceInternal(GRAMMAR **reference, GRAMMAR *grammar)
{
    REQUIRE(reference && grammar);
    ++grammar->internalReferences;
    *reference = grammar;
    return RC_SUCCESS;
}

namespace {

// Clears the field before the destroy call, so code that runs during the destruction and asks the
// grammar sees null instead of a dying structure.
void DestroyStructure(HSTRUCTURE *structure, RC (*destroy)(HSTRUCTURE), const char *how)
{
    HSTRUCTURE held = *structure;
    *structure = nullptr;
    if (held && destroy(held) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(held, how);
}

/* Scripts that leave the grammar stop reporting to it. */
void DetachScripts(SCRIPT_COLLECTION *collection)
{
    // A script can be held elsewhere and outlive its collection, while its callback context is a
    // plain pointer to this grammar. Clearing the callback keeps such a script from calling into a
    // deleted record.
    int32_t count = 0;
    if (ScriptCollectionQueryScriptCount(collection, &count) != RC_SUCCESS)
        return;
    for (int32_t i = 0; i < count; ++i) {
        SCRIPT *script = nullptr;
        if (ScriptCollectionQueryScriptByIndex(collection, i, &script) == RC_SUCCESS)
            ScriptSetChangedCallback(script, nullptr, nullptr);
    }
}

// Runs when either count reaches zero, so it may run twice for one grammar: once to empty it, and
// again when the last internal holder leaves. The second pass finds null fields and empty lists
// and goes on to the delete.
void GrammarFree(GRAMMAR *grammar)
{
    // Destroying the contents can drop an internal reference and come back here. The inner call
    // returns at once, and the outer one reads the lowered count at its end.
    if (grammar->tearingDown)
        return;
    grammar->tearingDown = true;
    // Reached when the last internal reference goes while the grammar is still in use, for example
    // references 1 and internalReferences 1 to 0. Nothing may be freed then.
    if (grammar->references > 0) {
        grammar->tearingDown = false;
        return;
    }
    /* No one holds the grammar to hear of its end: its structures go without notices. */
    grammar->observers.clear();
    grammar->suspensions = 1;
    // The manager is told while the grammar is still whole, and the pointer is cleared so that a
    // second pass does not unlink again.
    if (grammar->manager && GrammarManagerUnlinkGrammar(grammar->manager, grammar) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(grammar->manager, "GrammarManagerUnlinkGrammar");
    grammar->manager = nullptr;
    if (grammar->factory)
        StringFactoryEndPool(grammar->factory); /* the grammar's strings all go now */
    DestroyStructure(&grammar->start, StructureDestroy, "StructureDestroy");
    DestroyStructure(&grammar->root, StructureDestroyForced, "StructureDestroyForced");
    if (grammar->factory && StringFactoryDestroy(grammar->factory) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(grammar->factory, "StringFactoryDestroy");
    grammar->factory = nullptr;
    if (grammar->logSource && LogSrcDestroy(grammar->logSource) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(grammar->logSource, "LogSrcDestroy");
    grammar->logSource = nullptr;
    if (grammar->log && LogDestroy(grammar->log) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(grammar->log, "LogDestroy");
    grammar->log = nullptr;
    for (HSTRING *text : {&grammar->author, &grammar->email, &grammar->name, &grammar->extension, &grammar->uti,
                          &grammar->description, &grammar->keptStartName, &grammar->location})
        Release(text);
    // Iterates by reference so that the null written below lands in the record's own slot.
    for (SCRIPT_COLLECTION *&collection : grammar->collections) {
        if (!collection)
            continue;
        DetachScripts(collection);
        ScriptCollectionDestroy(collection);
        collection = nullptr;
    }
    // Takes the entry off the list before destroying it, because the destruction may add further
    // orphans and reallocate the vector. The loop ends when no new ones appear.
    while (!grammar->orphans.empty()) {
        HSTRUCTURE orphan = grammar->orphans.back();
        grammar->orphans.pop_back();
        if (StructureDestroyForcedCallback(orphan, grammar) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(orphan, "StructureDestroyForcedCallback");
    }
    grammar->suspensions = 0; /* what was collected meanwhile is never sent */
    grammar->tearingDown = false;
    // With internal holders left the emptied record stays allocated, and the
    // GrammarDestroyInternal that ends the last of them comes back here to delete it.
    if (grammar->references == 0 && grammar->internalReferences == 0)
        delete grammar;
}

} // namespace

// fetch_sub returns the count before the subtraction, so 1 means this was the last public
// reference and exactly one thread goes on to free. Null is accepted and succeeds.
RC GrammarDestroy(GRAMMAR *grammar)
{
    if (grammar && grammar->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        GrammarFree(grammar);
    return RC_SUCCESS;
}

// Gives up one reference like GrammarDestroy; it neither checks nor forces that it is the last
// one.
RC GrammarDestroyLastReference(GRAMMAR *grammar)
{
    return GrammarDestroy(grammar);
}

// Has the untyped signature that a generic destroy callback needs.
RC GrammarDestroyCallback(void *grammar)
{
    return GrammarDestroy(static_cast<GRAMMAR *>(grammar));
}

// Reaching zero here does not free a grammar that still has public references; GrammarFree tests
// that.
RC GrammarDestroyInternal(GRAMMAR *grammar)
{
    if (grammar && grammar->internalReferences.fetch_sub(1, std::memory_order_acq_rel) == 1)
        GrammarFree(grammar);
    return RC_SUCCESS;
}

RC GrammarDestroyInternalCallback(void *grammar)
{
    return GrammarDestroyInternal(static_cast<GRAMMAR *>(grammar));
}

/* ---- Metadata --------------------------------------------------------------------------------- */

RC GrammarSetName(GRAMMAR *grammar, HSTRING name)
{
    // Tested here as well as in SetText because the address of the field is formed from grammar
    // before that call. The setters and queries below repeat this for the same reason.
    REQUIRE(grammar);
    return SetText(grammar, &grammar->name, name, GRAMMAR_CHANGE_NAME);
}

RC GrammarQueryName(GRAMMAR *grammar, HSTRING *name)
{
    REQUIRE(grammar);
    return QueryField(grammar, grammar->name, name);
}

RC GrammarSetFileExtension(GRAMMAR *grammar, HSTRING extensions)
{
    REQUIRE(grammar);
    return SetText(grammar, &grammar->extension, extensions, GRAMMAR_CHANGE_FILE_EXTENSION);
}

RC GrammarQueryFileExtension(GRAMMAR *grammar, HSTRING *extensions)
{
    REQUIRE(grammar);
    return QueryField(grammar, grammar->extension, extensions);
}

RC GrammarSetUTI(GRAMMAR *grammar, HSTRING uti)
{
    REQUIRE(grammar);
    return SetText(grammar, &grammar->uti, uti, GRAMMAR_CHANGE_UTI);
}

RC GrammarQueryUTI(GRAMMAR *grammar, HSTRING *uti)
{
    REQUIRE(grammar);
    return QueryField(grammar, grammar->uti, uti);
}

RC GrammarSetAuthor(GRAMMAR *grammar, HSTRING author)
{
    REQUIRE(grammar);
    return SetText(grammar, &grammar->author, author, GRAMMAR_CHANGE_AUTHOR);
}

RC GrammarQueryAuthor(GRAMMAR *grammar, HSTRING *author)
{
    REQUIRE(grammar);
    return QueryField(grammar, grammar->author, author);
}

RC GrammarSetEmail(GRAMMAR *grammar, HSTRING email)
{
    REQUIRE(grammar);
    return SetText(grammar, &grammar->email, email, GRAMMAR_CHANGE_EMAIL);
}

RC GrammarQueryEmail(GRAMMAR *grammar, HSTRING *email)
{
    REQUIRE(grammar);
    return QueryField(grammar, grammar->email, email);
}

RC GrammarSetDescription(GRAMMAR *grammar, HSTRING description)
{
    REQUIRE(grammar);
    return SetText(grammar, &grammar->description, description, GRAMMAR_CHANGE_DESCRIPTION);
}

RC GrammarQueryDescription(GRAMMAR *grammar, HSTRING *description)
{
    REQUIRE(grammar);
    return QueryField(grammar, grammar->description, description);
}

RC GrammarSetLocation(GRAMMAR *grammar, HSTRING location)
{
    REQUIRE(grammar);
    // Compares exactly, so going from null to an empty location is a change with notices, unlike
    // the texts that go through SetText.
    if (EqualTexts(grammar->location, location))
        return RC_SUCCESS;
    return Change(grammar, GRAMMAR_CHANGE_LOCATION, 0, [&] { return StoreReference(&grammar->location, location); });
}

RC GrammarQueryLocation(GRAMMAR *grammar, HSTRING *location)
{
    REQUIRE(grammar);
    return QueryField(grammar, grammar->location, location);
}

RC GrammarSetComplete(GRAMMAR *grammar, bool complete)
{
    REQUIRE(grammar);
    if (grammar->complete == complete)
        return RC_SUCCESS;
    return Change(grammar, GRAMMAR_CHANGE_COMPLETE, 0, [&] {
        grammar->complete = complete;
        return RC_SUCCESS;
    });
}

RC GrammarQueryComplete(GRAMMAR *grammar, bool *complete)
{
    REQUIRE(grammar && complete);
    *complete = grammar->complete;
    return RC_SUCCESS;
}

// Takes and attaches the new log before it lets go of the old one, so a failure keeps the old log
// and setting the same log again works. Null just drops the log. No change notice is sent.
RC GrammarSetLog(GRAMMAR *grammar, LOG *log)
{
    REQUIRE(grammar);
    LOG *held = nullptr;
    if (log) {
        CHECK(LogCreateReference(&held, log));
        RC rc = LogAttachSrc(held, grammar->logSource);
        if (rc != RC_SUCCESS) {
            LogDestroy(held);
            return TRACE_RC(rc);
        }
    }
    if (grammar->log && LogDestroy(grammar->log) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(grammar->log, "LogDestroy");
    grammar->log = held;
    return RC_SUCCESS;
}

RC GrammarQueryLog(GRAMMAR *grammar, LOG **log)
{
    REQUIRE(grammar && log);
    *log = grammar->log;
    return RC_SUCCESS;
}

RC GrammarQueryLogSrc(GRAMMAR *grammar, LOGSRC **logSource)
{
    REQUIRE(grammar && logSource);
    *logSource = grammar->logSource;
    return RC_SUCCESS;
}

RC GrammarQueryStringFactory(GRAMMAR *grammar, STRINGFACTORY **factory)
{
    REQUIRE(grammar && factory);
    *factory = grammar->factory;
    return RC_SUCCESS;
}

RC GrammarQueryGrammarManager(GRAMMAR *grammar, GRAMMARMANAGER **manager)
{
    REQUIRE(grammar && manager);
    *manager = grammar->manager;
    return RC_SUCCESS;
}

// Cuts the link from this side only; afterwards GrammarFree makes no unlink call and ids come from
// lastId.
RC GrammarForgetGrammarManager(GRAMMAR *grammar)
{
    REQUIRE(grammar);
    grammar->manager = nullptr;
    return RC_SUCCESS;
}

RC GrammarContainsFileExtension(GRAMMAR *grammar, HSTRING extension, bool *contains)
{
    REQUIRE(grammar && extension && contains);
    *contains = false;
    if (!grammar->extension)
        return RC_SUCCESS;
    STRINGTOKENIZER *tokenizer = nullptr;
    // The stored text is a list split at blanks and commas: "txt, log" holds the entries "txt" and
    // "log". A grammar without extensions has already answered false.
    CHECK(StringTokenizerCreate(&tokenizer, grammar->extension, " ,"));
    RC rc = StringTokenizerContains(tokenizer, extension, contains);
    StringTokenizerDestroy(tokenizer);
    CHECK(rc);
    return RC_SUCCESS;
}

RC GrammarCreateUniqueID(GRAMMAR *grammar, UNIQUE_ID *id)
{
    REQUIRE(grammar && id);
    // A manager hands out the ids of its grammars; without one the grammar counts 1, 2, 3 for
    // itself.
    if (grammar->manager) {
        CHECK(GrammarManagerQueryUniqueID(grammar->manager, id));
        return RC_SUCCESS;
    }
    *id = ++grammar->lastId;
    return RC_SUCCESS;
}

/* ---- Structures -------------------------------------------------------------------------------- */

static HSTRUCTURE StructureOfElement(STRUCTURE_ELEMENT *element)
{
    HSTRUCTURE structure = nullptr;
    // A failed lookup becomes null instead of an error. Callers must expect a null structure for
    // an element, as CopyStructures does when it skips it.
    if (StructureElementStructureQueryStructure(element, &structure) != RC_SUCCESS)
        return nullptr;
    return structure;
}

RC GrammarQueryRootNode(GRAMMAR *grammar, HSTRUCTURE *root)
{
    REQUIRE(grammar && root);
    *root = grammar->root;
    return RC_SUCCESS;
}

RC GrammarQueryNodeCount(GRAMMAR *grammar, int32_t *count)
{
    REQUIRE(grammar);
    CHECK(StructureQueryElementCount(grammar->root, count));
    return RC_SUCCESS;
}

RC GrammarQueryNodeByIndex(GRAMMAR *grammar, int32_t index, HSTRUCTURE *structure)
{
    REQUIRE(grammar && structure);
    STRUCTURE_ELEMENT *element = nullptr;
    CHECK(StructureQueryElementByIndex(grammar->root, index, &element));
    *structure = StructureOfElement(element);
    return RC_SUCCESS;
}

// An unknown name is no error: the call succeeds with found false and a null structure. Both
// outputs are optional, and just a failing lookup is logged and traced.
RC GrammarQueryNodeByName(GRAMMAR *grammar, HSTRING name, HSTRUCTURE *structure, bool *found)
{
    REQUIRE(name);
    STRUCTURE_ELEMENT *element = nullptr;
    bool present = false;
    RC rc = StructureQueryElementByName(grammar->root, name, &element, &present);
    if (rc != RC_SUCCESS) {
        static const LOG_POS none = {0, 0, 0, 0};
        LogSrcMessage(grammar->logSource, 0, &none, "GRM", 1, 2, "Error querying structure '%s'",
                      StringGetUtf8String(name));
        TraceFatal(nullptr, kSource, __LINE__, "Error querying structure '%s'", StringGetUtf8String(name));
        return TRACE_RC(rc);
    }
    if (found)
        *found = present;
    if (structure)
        *structure = present ? StructureOfElement(element) : nullptr;
    return RC_SUCCESS;
}

// Shared by append and insert: a negative index appends. The structure goes into the root by way
// of its referencing element.
static RC PlaceNode(GRAMMAR *grammar, HSTRUCTURE structure, int32_t index)
{
    REQUIRE(grammar && structure);
    return Change(grammar, GRAMMAR_CHANGE_NODES, GRAMMAR_CHANGE_FLAG_PARSE, [&]() -> RC {
        STRUCTURE_ELEMENT *element = nullptr;
        CHECK(StructureQueryReferencingElement(structure, &element));
        if (index < 0)
            CHECK(StructureAppendElement(grammar->root, element, nullptr));
        else
            CHECK(StructureInsertElementAtIndex(grammar->root, element, index));
        return RC_SUCCESS;
    });
}

RC GrammarAddNode(GRAMMAR *grammar, HSTRUCTURE structure)
{
    CHECK(PlaceNode(grammar, structure, -1));
    return RC_SUCCESS;
}

RC GrammarInsertNodeAtIndex(GRAMMAR *grammar, HSTRUCTURE structure, int32_t index)
{
    // Refused here because PlaceNode would take a negative index as a request to append.
    REQUIRE(index >= 0);
    CHECK(PlaceNode(grammar, structure, index));
    return RC_SUCCESS;
}

// The release flag picks the root's delete or its remove call; both count as a node change that
// needs a parse.
static RC TakeNode(GRAMMAR *grammar, int32_t index, bool release)
{
    return Change(grammar, GRAMMAR_CHANGE_NODES, GRAMMAR_CHANGE_FLAG_PARSE, [&]() -> RC {
        if (release)
            CHECK(StructureDeleteElementAtIndex(grammar->root, index));
        else
            CHECK(StructureRemoveElementAtIndex(grammar->root, index, true));
        return RC_SUCCESS;
    });
}

RC GrammarDeleteNodeAtIndex(GRAMMAR *grammar, int32_t index)
{
    REQUIRE(grammar);
    CHECK(TakeNode(grammar, index, true));
    return RC_SUCCESS;
}

RC GrammarRemoveNodeAtIndex(GRAMMAR *grammar, int32_t index)
{
    REQUIRE(grammar);
    CHECK(TakeNode(grammar, index, false));
    return RC_SUCCESS;
}

RC GrammarRemoveLastNode(GRAMMAR *grammar)
{
    REQUIRE(grammar);
    int32_t count = 0;
    CHECK(StructureQueryElementCount(grammar->root, &count));
    // An empty grammar gives index -1, which is passed on for the root's remove call to judge.
    CHECK(TakeNode(grammar, count - 1, false));
    return RC_SUCCESS;
}

// Moves the start from the old structure to the new one. Each structure involved gets its own will
// and did notice inside the grammar's pair.
RC GrammarSetStartNode(GRAMMAR *grammar, HSTRUCTURE structure)
{
    REQUIRE(grammar);
    if (grammar->start == structure)
        return RC_SUCCESS;
    return Change(grammar, GRAMMAR_CHANGE_START_NODE, GRAMMAR_CHANGE_FLAG_PARSE, [&]() -> RC {
        // A real start replaces a name that was waiting for its structure.
        Release(&grammar->keptStartName);
        if (HSTRUCTURE old = grammar->start) {
            CHECK(StructureWillChange(old, STRUCTURE_CHANGE_START_STRUCTURE));
            // Cleared between the two notices, so whoever asks during the did notice no longer
            // finds old as the start. The local variable still holds the reference, which is
            // dropped before rc is checked.
            grammar->start = nullptr;
            RC rc = StructureDidChange(old, STRUCTURE_CHANGE_START_STRUCTURE);
            if (StructureDestroy(old) != RC_SUCCESS)
                TRACE_DESTROY_FAILED(old, "StructureDestroy");
            CHECK(rc);
        }
        if (structure) {
            CHECK(StructureWillChange(structure, STRUCTURE_CHANGE_START_STRUCTURE));
            // Comes between the notices so that the will notice sees the former state and the did
            // notice the new one.
            CHECK(StructureCreateReference(&grammar->start, structure));
            CHECK(StructureDidChange(structure, STRUCTURE_CHANGE_START_STRUCTURE));
        }
        return RC_SUCCESS;
    });
}

RC GrammarQueryStartNode(GRAMMAR *grammar, HSTRUCTURE *structure)
{
    REQUIRE(grammar && structure);
    *structure = grammar->start;
    return RC_SUCCESS;
}

// Resolves the name to a top-level structure and makes that the start; a null name clears the
// start. A name without a structure is only remembered.
RC GrammarSetStartNodeName(GRAMMAR *grammar, HSTRING name)
{
    REQUIRE(grammar);
    if (EqualTexts(grammar->keptStartName, name))
        return RC_SUCCESS;
    if (!name) {
        CHECK(GrammarSetStartNode(grammar, nullptr));
        return RC_SUCCESS;
    }
    HSTRUCTURE named = nullptr;
    bool found = false;
    CHECK(GrammarQueryNodeByName(grammar, name, &named, &found));
    if (found) {
        CHECK(GrammarSetStartNode(grammar, named));
        return RC_SUCCESS;
    }
    // No parse flag here, because the start structure itself stays the same.
    return Change(grammar, GRAMMAR_CHANGE_START_NODE, 0, [&] { return StoreReference(&grammar->keptStartName, name); });
}

RC GrammarQueryStartNodeName(GRAMMAR *grammar, HSTRING *name)
{
    REQUIRE(grammar && name);
    HSTRING shown = nullptr;
    if (grammar->start)
        CHECK(StructureQueryName(grammar->start, &shown));
    *name = shown ? shown : grammar->keptStartName;
    return RC_SUCCESS;
}

RC GrammarQueryNewStructureName(GRAMMAR *grammar, const char *base, HSTRING *name)
{
    REQUIRE(grammar);
    CHECK(StructureQueryNewElementName(grammar->root, base, true, name));
    return RC_SUCCESS;
}

RC GrammarQueryNewStructureNameValid(GRAMMAR *grammar, HSTRUCTURE structure, HSTRING name, bool *valid)
{
    REQUIRE(structure && name && valid);
    HSTRING current = nullptr;
    CHECK(StructureQueryName(structure, &current));
    // A structure may keep its own name. The lookup below would find that very structure and
    // report the name as taken.
    if (EqualTexts(current, name)) {
        *valid = true;
        return RC_SUCCESS;
    }
    bool taken = false;
    CHECK(GrammarQueryNodeByName(grammar, name, nullptr, &taken));
    *valid = !taken;
    return RC_SUCCESS;
}

RC GrammarAddOrphanedStructure(GRAMMAR *grammar, HSTRUCTURE structure)
{
    REQUIRE(grammar && structure);
    try {
        // Makes room before the reference is taken, so the push_back below cannot throw and lose
        // it.
        grammar->orphans.reserve(grammar->orphans.size() + 1);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    HSTRUCTURE held = nullptr;
    CHECK(StructureCreateReference(&held, structure));
    grammar->orphans.push_back(held);
    return RC_SUCCESS;
}

// True while the grammar is in use or being freed, since GrammarFree empties the orphan list last.
// False once only internal references remain.
RC GrammarQueryKeepsOrphans(GRAMMAR *grammar, bool *keeps)
{
    REQUIRE(grammar && keeps);
    *keeps = grammar->references > 0 || grammar->tearingDown;
    return RC_SUCCESS;
}

RC GrammarDump(GRAMMAR *grammar, FNGRAMMARDUMP visitor, void *context)
{
    CHECK(StructureDump(grammar->root, visitor, context));
    return RC_SUCCESS;
}

/* ---- Scripts ------------------------------------------------------------------------------------ */

RC GrammarAddScript(GRAMMAR *grammar, SCRIPT *script)
{
    REQUIRE(grammar && script);
    return Change(grammar, GRAMMAR_CHANGE_ADD_SCRIPT, 0, [&]() -> RC {
        UNIQUE_ID id = 0;
        CHECK(ScriptQueryUniqueID(script, &id));
        // A script that already has an id keeps it; 0 marks one without.
        if (id == 0) {
            CHECK(GrammarCreateUniqueID(grammar, &id));
            CHECK(ScriptSetUniqueID(script, id));
        }
        SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
        CHECK(ScriptQueryType(script, &type));
        SCRIPT_COLLECTION **slot = Slot(grammar, type);
        // A type without a collection, such as SCRIPT_TYPE_ELEMENT, is refused with
        // RC_INVALID_PARAMETER. The script may have received an id by then.
        REQUIRE(slot);
        if (!*slot) {
            CHECK(ScriptCollectionCreate(slot));
            CHECK(ScriptCollectionSetType(*slot, type));
        }
        // Stores this grammar as a plain pointer, so the callback has to be cleared when the
        // script leaves: GrammarDeleteScript and DetachScripts do that.
        CHECK(ScriptSetChangedCallback(script, ScriptChanged, grammar));
        CHECK(ScriptCollectionAddScript(*slot, script));
        return RC_SUCCESS;
    });
}

RC GrammarDeleteScript(GRAMMAR *grammar, SCRIPT *script)
{
    REQUIRE(grammar && script);
    SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
    CHECK(ScriptQueryType(script, &type));
    SCRIPT_COLLECTION **slot = Slot(grammar, type);
    if (!slot || !*slot)
        return RC_SUCCESS;
    // The script is used again below, so the caller needs a hold of its own on it.
    CHECK(ScriptCollectionDeleteScript(*slot, script));
    std::vector<SCRIPT *> scripts;
    CHECK(CollectScripts(grammar, &scripts));
    // The same script may be listed more than once. It goes on reporting until its last entry is
    // gone.
    if (std::find(scripts.begin(), scripts.end(), script) == scripts.end())
        CHECK(ScriptSetChangedCallback(script, nullptr, nullptr));
    return RC_SUCCESS;
}

RC GrammarQueryScriptCollection(GRAMMAR *grammar, SCRIPT_TYPE type, SCRIPT_COLLECTION **collection)
{
    REQUIRE(grammar && collection && type != SCRIPT_TYPE_NONE);
    // A type without a slot and a type with no script added so far both give null with success.
    SCRIPT_COLLECTION **slot = Slot(grammar, type);
    *collection = slot ? *slot : nullptr;
    return RC_SUCCESS;
}

RC GrammarQueryScriptCollectionArray(GRAMMAR *grammar, DYNAMIC_ARRAY *array)
{
    REQUIRE(grammar && array);
    std::vector<SCRIPT_COLLECTION *> collections;
    try {
        for (SCRIPT_TYPE type : kListOrder)
            if (SCRIPT_COLLECTION *collection = *Slot(grammar, type))
                collections.push_back(collection);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    // The array is initialised in HandOut, so an earlier failure leaves it untouched. The pointers
    // in it are borrowed.
    CHECK(HandOut(array, collections));
    return RC_SUCCESS;
}

RC GrammarQueryScriptArray(GRAMMAR *grammar, DYNAMIC_ARRAY *array)
{
    REQUIRE(grammar && array);
    std::vector<SCRIPT *> scripts;
    CHECK(CollectScripts(grammar, &scripts));
    CHECK(HandOut(array, scripts));
    return RC_SUCCESS;
}

RC GrammarQueryScriptCount(GRAMMAR *grammar, int32_t *count)
{
    REQUIRE(grammar && count);
    std::vector<SCRIPT *> scripts;
    CHECK(CollectScripts(grammar, &scripts));
    *count = static_cast<int32_t>(scripts.size());
    return RC_SUCCESS;
}

RC GrammarQueryScriptAtIndex(GRAMMAR *grammar, int32_t index, SCRIPT **script)
{
    REQUIRE(grammar && script);
    std::vector<SCRIPT *> scripts;
    CHECK(CollectScripts(grammar, &scripts));
    // The index runs over all collections in list order: with two generic and three file scripts,
    // index 2 is the first file script.
    if (index < 0 || index >= static_cast<int32_t>(scripts.size()))
        return TRACE_RC(RC_OUT_OF_RANGE);
    *script = scripts[index];
    return RC_SUCCESS;
}

/* The first script for which matches holds, or null. */
template <class Test> static RC FindScript(GRAMMAR *grammar, SCRIPT **script, Test matches)
{
    REQUIRE(grammar && script);
    *script = nullptr;
    std::vector<SCRIPT *> scripts;
    CHECK(CollectScripts(grammar, &scripts));
    for (SCRIPT *candidate : scripts) {
        bool match = false;
        // An error from the test ends the search with that error and leaves the result null.
        // Finding nothing is a success with null.
        CHECK(matches(candidate, &match));
        if (match) {
            *script = candidate;
            break;
        }
    }
    return RC_SUCCESS;
}

RC GrammarQueryScriptByUniqueID(GRAMMAR *grammar, UNIQUE_ID id, SCRIPT **script)
{
    return FindScript(grammar, script, [&](SCRIPT *candidate, bool *match) -> RC {
        UNIQUE_ID own = 0;
        CHECK(ScriptQueryUniqueID(candidate, &own));
        *match = own == id;
        return RC_SUCCESS;
    });
}

// A null name matches nothing, and among scripts of equal name the first in list order is
// returned.
RC GrammarQueryScriptByName(GRAMMAR *grammar, HSTRING name, SCRIPT **script)
{
    return FindScript(grammar, script, [&](SCRIPT *candidate, bool *match) -> RC {
        HSTRING own = nullptr;
        CHECK(ScriptQueryName(candidate, &own));
        *match = own && name && StringCompare(own, name) == 0;
        return RC_SUCCESS;
    });
}

/* ---- Change notices ------------------------------------------------------------------------------ */

RC GrammarAddChangedCallback(GRAMMAR *grammar, FNGRAMMARCHANGE callback, void *context)
{
    REQUIRE(grammar && callback);
    try {
        // The same pair is not filtered out: registered twice, it is called twice for each notice.
        grammar->observers.push_back({callback, context});
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

// Removes one registration per call, the oldest that matches, and succeeds when there is none. The
// loop has to stop after the erase, which invalidates the iterator.
RC GrammarRemoveChangedCallback(GRAMMAR *grammar, FNGRAMMARCHANGE callback, void *context)
{
    auto &observers = grammar->observers;
    for (auto it = observers.begin(); it != observers.end(); ++it) {
        if (it->callback == callback && it->context == context) {
            observers.erase(it);
            break;
        }
    }
    return RC_SUCCESS;
}

RC GrammarWillChange(GRAMMAR *grammar, GRAMMAR_CHANGE kind, uint64_t flags)
{
    REQUIRE(grammar);
    CHECK(NotifyWillChange(grammar, kind, flags));
    return RC_SUCCESS;
}

RC GrammarDidChange(GRAMMAR *grammar, GRAMMAR_CHANGE kind, uint64_t flags)
{
    CHECK(NotifyDidChange(grammar, kind, flags, nullptr));
    return RC_SUCCESS;
}

// Sends a did notice without a will notice before it. Observers get the element as data, but not
// when notices are suspended, since data is not collected.
RC GrammarNotifyInsertedElement(GRAMMAR *grammar, STRUCTURE_ELEMENT *element)
{
    CHECK(NotifyDidChange(grammar, GRAMMAR_CHANGE_INSERTED_ELEMENT, 0, element));
    return RC_SUCCESS;
}

RC GrammarDisableChangeCallback(GRAMMAR *grammar)
{
    REQUIRE(grammar);
    // The outermost suspension starts with an empty collection; nested ones go on adding to it.
    if (grammar->suspensions.fetch_add(1) == 0) {
        grammar->collectedKind = GRAMMAR_CHANGE_NONE;
        grammar->collectedStrength = 0;
        grammar->collectedFlags = 0;
    }
    return RC_SUCCESS;
}

// Ends one level of suspension. The last one sends the merged notice as a will and did pair, or
// drops it when sendCollected is false.
RC GrammarEnableChangeCallback(GRAMMAR *grammar, bool sendCollected)
{
    int32_t count = grammar->suspensions.load();
    // The test and the decrement have to act as one step, or two threads could take the count
    // below zero. A failed exchange reloads count, so the test runs again on the fresh value.
    do {
        if (count < 1) {
            TraceFatal(nullptr, kSource, __LINE__, "Change callback more often enabled than disabled");
            return RC_SUCCESS;
        }
    } while (!grammar->suspensions.compare_exchange_weak(count, count - 1));
    // count is the value before the decrement: 2 means one suspension is still open, 1 means this
    // was the last.
    if (count > 1)
        return RC_SUCCESS;
    if (sendCollected && grammar->collectedKind != GRAMMAR_CHANGE_NONE) {
        // Sent after the count reached zero; earlier, NotifyWillChange and NotifyDidChange would
        // have swallowed or collected the pair again.
        CHECK(GrammarWillChange(grammar, grammar->collectedKind, grammar->collectedFlags));
        CHECK(GrammarDidChange(grammar, grammar->collectedKind, grammar->collectedFlags));
    }
    grammar->collectedKind = GRAMMAR_CHANGE_NONE;
    grammar->collectedStrength = 0;
    grammar->collectedFlags = 0;
    return RC_SUCCESS;
}

RC GrammarQueryChangeCallbackEnabled(GRAMMAR *grammar, bool *enabled)
{
    REQUIRE(grammar && enabled);
    *enabled = grammar->suspensions.load() == 0;
    return RC_SUCCESS;
}

RC GrammarSetChangeCallbackFilter(GRAMMAR *grammar, uint64_t bits)
{
    REQUIRE(grammar);
    // Replaces the earlier filter, and 0 lets all flags through again. Notify applies it on
    // delivery, so collecting and weighing still work with the full flags.
    grammar->filter = bits;
    return RC_SUCCESS;
}

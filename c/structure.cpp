// Implements the structure nodes of a grammar: an ordered element list, a name index over it, and
// properties that are either the structure's own or found along its base chain or enclosing
// structures. Setters generally compare first and then do their work between a will-change and a
// did-change notice, which reach the grammar and the structure's callback. Links between
// structures count as internal references, apart from the outside ones, and freeing cuts these
// links before it releases the elements so that cycles come apart. Compound edits silence the
// grammar's callbacks while they reuse the simple list operations, then report one change.
static const char kSource[] = "c/structure";

#include "structure.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dvgrammar.h"
#include "elementbinary.h"
#include "elementcustom.h"
#include "elementint.h"
#include "elementscript.h"
#include "elementnumber.h"
#include "elementstring.h"
#include "elementstructure.h"
#include "grammarmgr.h"
#include "trace.h"

// Returns from the function that uses it, so it belongs at the top, before anything is acquired
// that would have to be given back.
#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return TRACE_RC(RC_INVALID_PARAMETER);                                                 \
    } while (0)

// Evaluates the call once and leaves the function on failure without any cleanup. Code that holds
// a temporary therefore stores the code in a local rc, releases the temporary and applies CHECK to
// rc afterwards.
#define CHECK(call)                                                                                \
    do {                                                                                           \
        RC check_rc = (call);                                                                      \
        if (check_rc != RC_SUCCESS)                                                                \
            return TRACE_RC(check_rc);                                                             \
    } while (0)

namespace {

// One repeat bound. Either number holds the bound and both pointers are null, or expression and
// evaluator are present together and the bound has to be evaluated later.
struct Repeat {
    int64_t number = 1;
    HSTRING expression = nullptr; /* kept only while the expression has variables */
    // Owned, and kept under the same condition as expression; a constant expression gives its
    // evaluator back once number is known.
    EXPEVAL *evaluator = nullptr;
    // False means the bound is inherited; number then still has a value, but QueryRepeat passes
    // over it.
    bool set = false;
};

/* The name index: an element's name, as UTF-8, to the element. The entries live in one array
** (open addressing, linear probing, at most three quarters full): no allocation per name. */
class NameIndex
{
  public:
    /* The element under text, or null; *found tells whether there is an entry. */
    STRUCTURE_ELEMENT *find(std::string_view text, bool *found) const
    {
        // slotOf returns 0 for an empty array, so the emptiness test must come before the slot is
        // read. The separate found flag lets an entry with a null element differ from no entry.
        const size_t at = slotOf(text);
        *found = !m_slots.empty() && m_slots[at].used;
        return *found ? m_slots[at].element : nullptr;
    }
    /* Enters element under text; an entry already there stays unless replace. False when text
    ** was taken. Throws std::bad_alloc. */
    bool insert(std::string_view text, STRUCTURE_ELEMENT *element, bool replace)
    {
        // Growing comes before the slot is looked up, because it moves the slots. With 8 slots the
        // seventh name triggers it: 7 * 4 is more than 8 * 3. An empty array grows the same way,
        // as 4 is more than 0.
        if ((m_count + 1) * 4 > m_slots.size() * 3)
            grow();
        Slot &slot = m_slots[slotOf(text)];
        if (slot.used) {
            if (replace)
                slot.element = element;
            return false;
        }
        // The text is assigned before used is set, so if the allocation throws the slot still
        // counts as free and m_count is still right.
        slot.text = text;
        slot.element = element;
        slot.used = true;
        ++m_count;
        return true;
    }
    /* Takes out the entry under text, else (when element is given) the one holding element. */
    void erase(std::string_view text, STRUCTURE_ELEMENT *element = nullptr)
    {
        if (m_slots.empty())
            return;
        size_t at = slotOf(text);
        // An element's effective name can change without its entry moving along, for instance when
        // it is inherited. The scan then finds the entry by the element itself, at the cost of
        // walking the array.
        if (element && (!m_slots[at].used || m_slots[at].element != element)) {
            at = 0;
            while (at < m_slots.size() && !(m_slots[at].used && m_slots[at].element == element))
                ++at;
            if (at == m_slots.size())
                return;
        }
        // Reached with an unused slot when no element was given and the text has no entry; nothing
        // is erased then.
        if (m_slots[at].used)
            eraseAt(at);
    }
    size_t size() const { return m_count; }
    void clear()
    {
        // Swapping with an empty vector gives the storage back as well as the entries.
        std::vector<Slot>().swap(m_slots);
        m_count = 0;
    }
    // Visits in slot order, which follows the hash values. Callers that need a stable order must
    // sort, as StructureDump does, and visit must not change the index.
    template <class F> void forEach(F visit) const
    {
        for (const Slot &slot : m_slots)
            if (slot.used)
                visit(slot.text, slot.element);
    }

  private:
    // A slot needs its own used flag since neither an empty text nor a null element marks it as
    // free.
    struct Slot {
        std::string text;
        STRUCTURE_ELEMENT *element = nullptr;
        bool used = false;
    };
    size_t home(std::string_view text) const
    {
        // The mask replaces a modulo and works because the number of slots is a power of two. The
        // array must not be empty here.
        return std::hash<std::string_view>{}(text) & (m_slots.size() - 1);
    }
    /* The slot holding text, else the free slot where it would go (the array is not empty). */
    size_t slotOf(std::string_view text) const
    {
        if (m_slots.empty())
            return 0;
        size_t at = home(text);
        // The walk ends because insert leaves at least a quarter of the slots free. The mask wraps
        // it from the last slot to the first.
        while (m_slots[at].used && m_slots[at].text != text)
            at = (at + 1) & (m_slots.size() - 1);
        return at;
    }
    void grow()
    {
        // The new array is allocated before anything changes, so a failure leaves the index as it
        // was. Doubling from 8 keeps the size a power of two.
        std::vector<Slot> old(m_slots.empty() ? 8 : m_slots.size() * 2);
        old.swap(m_slots);
        // The mask is wider now, so an entry's home may differ; entries are placed anew and cannot
        // keep their positions.
        for (Slot &slot : old)
            if (slot.used)
                m_slots[slotOf(slot.text)] = std::move(slot);
    }
    /* Frees the slot at, moving back the entries after it that would no longer be found. */
    void eraseAt(size_t at)
    {
        // Closes the hole at once, so find needs no markers for deleted entries. A plain free slot
        // would end the probe early and hide entries that had been pushed past it.
        const size_t mask = m_slots.size() - 1;
        for (size_t next = (at + 1) & mask; m_slots[next].used; next = (next + 1) & mask) {
            // With 8 slots and slot 6 freed, an entry in slot 7 with home 6 moves to 6, and one in
            // slot 0 with home 7 then moves to 7. An entry in slot 0 with home 0 stays, since its
            // probe does not cross the hole.
            const size_t wanted = home(m_slots[next].text);
            /* the entry stays when its home lies cyclically after the freed slot */
            const bool stays =
                at < next ? wanted > at && wanted <= next : wanted > at || wanted <= next;
            if (!stays) {
                m_slots[at] = std::move(m_slots[next]);
                // The moved entry leaves a new hole, and the scan goes on from there until it
                // meets a free slot.
                at = next;
            }
        }
        m_slots[at] = Slot();
        --m_count;
    }

    std::vector<Slot> m_slots; /* a power of two of them, or none */
    // The number of used slots; insert compares it with the array size to decide on growth.
    size_t m_count = 0;
};

} // namespace

// The record behind an HSTRUCTURE. Most properties come as a value and a flag: the flag says
// whether the value is the structure's own, and with the flag off the queries look elsewhere,
// whatever the value field still holds.
struct _STRUCTURE {
    char magic[4] = {'S', 'T', 'R', 'U'};
    // Outside holders, the creator being the first. Elements and wrappers may hold some of these
    // themselves, which StructureDestroy takes into account.
    int32_t references = 1;
    // Links from other structures and elements. When outside holders are gone but some of these
    // remain, the structure becomes an orphan and is not freed at once.
    int32_t internalReferences = 0;
    UNIQUE_ID uniqueId = 0;
    std::mutex mutex; /* the two counts */
    // The structure this one derives from, held by an internal reference. Chains over base must
    // not form a cycle, because the queries follow them to the end.
    HSTRUCTURE base = nullptr;
    // The structure that contains this one, also held internally and free of cycles.
    HSTRUCTURE enclosing = nullptr;
    // An element that stands for this structure, made on demand by
    // StructureQueryReferencingElement and held by an internal reference.
    STRUCTURE_ELEMENT *referencing = nullptr;
    // Held by an ordinary element reference, unlike repeatCountElement, which is held by a strong
    // one; each must be released by the matching call.
    STRUCTURE_ELEMENT *alignmentElement = nullptr;
    // Owned strings. comment and name are copies of what was set, description and value are
    // references on it.
    HSTRING comment = nullptr, description = nullptr, name = nullptr, value = nullptr;
    // Kept apart from value so that a structure can have an own value of null that hides the one
    // of its base.
    bool valueSet = false, disabled = false;
    // Length, expression, evaluator and unit with the set flag inside. The expression and the
    // evaluator belong to the structure.
    LENGTH_DATA length = {nullptr, 0, nullptr, LENGTH_BYTE, false};
    int64_t alignment = 1;
    bool alignmentSet = false;
    int32_t lengthOffset = 0;
    bool lengthOffsetSet = false;
    // beingFreed is set for the whole of StructureFree and stays set, which stops calls that come
    // back to the structure while its links are cut.
    bool zombie = false, beingFreed = false, debug = false, debugSet = false;
    bool freed = false; /* contents gone; the record stays while references remain */
    bool freeWhenUnused = false; /* an orphan its torn-down grammar no longer keeps */
    STRUCTURE_ELEMENT *repeatCountElement = nullptr;
    Repeat repeatMin, repeatMax;
    ORDER_TYPE order = ORDER_FIXED;
    bool orderSet = false;
    // In order, with one reference held per entry.
    std::vector<STRUCTURE_ELEMENT *> elements;
    // Holds no references. It has to follow changes to elements and to effective names, or lookups
    // return an element that has left the list.
    NameIndex names;
    bool root = false, floating = false;
    // An array of structure handles, each held by an internal reference.
    DYNAMIC_ARRAY floatingStructures = {};
    HSTRUCTURE buildingBlock = nullptr;
    // Initial colours only fill the fields; as long as the flags are off the colour queries do not
    // report them.
    RGBCOLOR stroke = BlackRgbColor, fill = WhiteRgbColor;
    bool strokeSet = false, fillSet = false;
    // 0 stands for no choice, so the default query passes over a structure that has 0 even when
    // the flag is on.
    ENDIAN_TYPE endianness = 0;
    bool endiannessSet = false;
    SIGNED_TYPE signedType = 0;
    bool signedSet = false;
    // Points to a name handed out by the string factory; it is neither copied nor freed here.
    const char *encoding = nullptr;
    bool encodingSet = false;
    // Held by an internal reference and null once the contents are freed.
    GRAMMAR *grammar = nullptr;
    // An object attached from outside, together with the function that releases it. With both
    // present it is counted as holding one outside reference.
    void *wrapper = nullptr;
    FNWRAPPERRELEASE wrapperRelease = nullptr;
    // Called with true before a change and with false after it.
    FNSTRUCTURECHANGE change = nullptr;
};

namespace {

/* The text under which the index keeps name. */
RC NameText(HSTRING name, std::string_view *text)
{
    // The view borrows the buffer of name, so it has to be used before that string is changed or
    // destroyed.
    const char *utf8 = nullptr;
    CHECK(StringQueryUTF8String(name, &utf8));
    if (!utf8)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *text = utf8;
    return RC_SUCCESS;
}

void Release(HSTRING *string)
{
    // A failing destroy is traced and the field is cleared all the same, so the handle is not
    // released twice. A null field is fine.
    if (*string && StringDestroy(*string) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(*string, "StringDestroy");
    *string = nullptr;
}

void Release(EXPEVAL **evaluator)
{
    // Same contract as for strings: failure is traced, the field ends null.
    if (*evaluator && ExpressionEvaluatorDestroy(*evaluator) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(*evaluator, "ExpressionEvaluatorDestroy");
    *evaluator = nullptr;
}

/* *field becomes a copy of text (or null). */
RC StoreCopy(HSTRING *field, HSTRING text)
{
    // The copy is made before the old string goes. If copying fails the field is untouched, and
    // text may be the very string the field holds.
    HSTRING copy = nullptr;
    if (text)
        CHECK(StringCreateCopy(&copy, text));
    Release(field);
    *field = copy;
    return RC_SUCCESS;
}

/* *field becomes a reference on text (or null). */
RC StoreReference(HSTRING *field, HSTRING text)
{
    // Takes the new reference before releasing the old one, so storing the string already held
    // does not destroy it in between.
    HSTRING reference = nullptr;
    if (text)
        CHECK(StringCreateReference(&reference, text));
    Release(field);
    *field = reference;
    return RC_SUCCESS;
}

bool EqualTexts(HSTRING a, HSTRING b)
{
    // Two nulls are equal, one null is not equal to a text, and the same handle needs no
    // comparison.
    return a == b || (a && b && StringCompare(a, b) == 0);
}

/* Announces change around work; a failure of work sends no did-change notice. */
template <class Work> RC Change(HSTRUCTURE s, STRUCTURE_CHANGE code, Work work)
{
    // The notices enclose the work, so a listener can look at the old state in the first and the
    // new state in the second. Work may itself call setters, whose notices then nest inside these.
    CHECK(StructureWillChange(s, code));
    CHECK(work());
    CHECK(StructureDidChange(s, code));
    return RC_SUCCESS;
}

/* The first structure along the base chain, s first, for which isSet holds, or null. */
template <class Test> HSTRUCTURE Nearest(HSTRUCTURE s, Test isSet)
{
    // Returns the holder, not the value, so that a caller can take several fields from the same
    // structure.
    for (; s; s = s->base)
        if (isSet(s))
            return s;
    return nullptr;
}

/* The defaults rule: own when set, else the base's, else the enclosing structure's. */
template <class Test> HSTRUCTURE NearestDefault(HSTRUCTURE s, Test isSet)
{
    // At each step the base is preferred, and the enclosing structure is tried just where there is
    // no base. A structure with a base therefore does not reach its own enclosing structure, only
    // that of the last structure on its base chain.
    for (; s; s = s->base ? s->base : s->enclosing)
        if (isSet(s))
            return s;
    return nullptr;
}

/* The colour rule: own when set, else the base's when it yields one, else the enclosing's. */
template <class Get> auto ColourRule(HSTRUCTURE s, Get own) -> decltype(own(s))
{
    if (!s)
        return nullptr;
    // The first non-null result wins, so own must return a pointer.
    if (auto value = own(s))
        return value;
    // Unlike NearestDefault this comes back: when the base and whatever it can reach yield
    // nothing, the enclosing structure of s is still asked.
    if (auto value = ColourRule(s->base, own))
        return value;
    return ColourRule(s->enclosing, own);
}

bool EffectiveDebug(HSTRUCTURE s)
{
    if (!s)
        return false;
    // An own setting ends the search even when it is false, so debugging can be switched off below
    // a structure that has it on. Otherwise one source that says true is enough.
    if (s->debugSet)
        return s->debug;
    return EffectiveDebug(s->base) || EffectiveDebug(s->enclosing);
}

bool IsTopLevel(HSTRUCTURE s)
{
    // Top level means directly inside the root. The root itself does not qualify, nor does a
    // structure without an enclosing one.
    return s->enclosing && s->enclosing->root;
}

bool DefaultInherited(HSTRUCTURE s, bool set)
{
    // A top-level structure without a base has nowhere to inherit from, so its unset default is
    // not called inherited. An unset structure deeper down, or not yet placed, is.
    return !set && (s->base || !IsTopLevel(s));
}

/* Whether following next from start comes back to target. */
template <class Next> bool Reaches(HSTRUCTURE start, HSTRUCTURE target, Next next)
{
    // start itself is compared too, so linking a structure to itself is caught. The setters of
    // base, enclosing and building block call this before they link, which keeps the chains
    // finite.
    for (HSTRUCTURE s = start; s; s = next(s))
        if (s == target)
            return true;
    return false;
}

/* Replaces an internal link by one on target (or none). */
RC Relink(HSTRUCTURE *field, HSTRUCTURE target)
{
    // The new link is counted before the old one is dropped. Relinking to the same target
    // therefore cannot bring its count to zero on the way.
    HSTRUCTURE held = nullptr;
    if (target)
        CHECK(StructureCreateReferenceInternal(&held, target));
    if (*field)
        CHECK(StructureDestroyInternal(*field));
    *field = held;
    return RC_SUCCESS;
}

LOGSRC *LogSourceOf(HSTRUCTURE s)
{
    // The source is borrowed from the grammar. Null means it could not be had, and callers then
    // leave the message out.
    LOGSRC *source = nullptr;
    if (GrammarQueryLogSrc(s->grammar, &source) != RC_SUCCESS)
        return nullptr;
    return source;
}

const char *EffectiveNameText(HSTRUCTURE s, const char *fallback)
{
    // The name may come from a base. The text is borrowed, so use it before the name can change.
    HSTRING name = nullptr;
    StructureQueryName(s, &name);
    return name ? StringGetUtf8String(name) : fallback;
}

void LogProblem(HSTRUCTURE s, int number, const char *format, const char *first, const char *second)
{
    // Without a log source the message is dropped silently; logging does not decide whether the
    // caller succeeds.
    LOGSRC *source = LogSourceOf(s);
    static const LOG_POS none = {0, 0, 0, 0};
    if (source)
        LogSrcMessage(source, 0, &none, "STR", number, 2, format, first, second);
}

/* Parses expression into *evaluator (made when missing); contains tells whether it names
** variables. */
RC ParseExpression(HSTRUCTURE s, EXPEVAL **evaluator, HSTRING expression, bool *contains)
{
    // An existing evaluator is parsed into again. After a failure it stays in *evaluator, and the
    // caller decides whether to release it.
    if (!*evaluator)
        CHECK(ExpressionEvaluatorCreate(evaluator, LogSourceOf(s)));
    RC rc = ExpressionEvaluatorParse(*evaluator, expression);
    // Passed on without a trace because the callers treat a bad expression differently:
    // StructureSetLength logs it and goes on, SetRepeat traces it and fails.
    if (rc != RC_SUCCESS)
        return rc;
    CHECK(ExpressionEvaluatorQueryContainsVars(*evaluator, contains));
    return RC_SUCCESS;
}

RC EvaluateConstant(EXPEVAL *evaluator, int64_t *number)
{
    // Meant for expressions without variables, as no context is handed to the evaluation. The
    // temporary result is destroyed before either outcome is returned.
    VALUE *result = nullptr;
    CHECK(ValueCreate(&result));
    RC rc = ExpressionEvaluatorEvaluate(evaluator, nullptr, nullptr, nullptr, result, 4);
    if (rc == RC_SUCCESS)
        rc = ValueQueryNumberSigned(result, number);
    ValueDestroy(result);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

/* Whether element holds s itself (not only through a base element). */
bool HoldsStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE s)
{
    // Looks at the element's own data, so an element that gets the structure from its parent
    // element gives false. NestedStructure answers the wider question.
    const STRUCTURE_DATA *data = KindData<STRUCTURE_DATA>(&element->dataDesc);
    return data && data->structure == s;
}

RC ReleaseElement(STRUCTURE_ELEMENT **element, RC (*destroy)(STRUCTURE_ELEMENT *), const char *how)
{
    // destroy must match the way the reference was taken: ordinary, internal or strong. A failure
    // is traced under the name in how and the pointer is cleared anyway.
    if (*element && destroy(*element) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(*element, how);
    *element = nullptr;
    return RC_SUCCESS;
}

} // namespace

/* ---- Lifetime and identity ------------------------------------------------------------- */

RC StructureCreate(HSTRUCTURE *structure, GRAMMAR *grammar)
{
    // Hands out a structure with one outside reference, which the caller gives back with
    // StructureDestroy. *structure is written on success alone.
    REQUIRE(structure);
    HSTRUCTURE s = new (std::nothrow) _STRUCTURE;
    if (!s)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = GrammarCreateUniqueID(grammar, &s->uniqueId);
    if (rc == RC_SUCCESS)
        rc = GrammarCreateReferenceInternal(&s->grammar, grammar);
    // Nothing but the grammar reference has been acquired yet, so the record is deleted directly
    // and not taken through StructureFree.
    if (rc != RC_SUCCESS) {
        if (s->grammar)
            GrammarDestroyInternal(s->grammar);
        delete s;
        return TRACE_RC(rc);
    }
    // Set up after the last step that can fail, so the error path has no array to free.
    DynamicArrayInit(&s->floatingStructures, sizeof(HSTRUCTURE));
    s->floatingStructures.pfDestroy = StructureDestroyInternalCallback;
    *structure = s;
    return RC_SUCCESS;
}

RC StructureCreateReference(HSTRUCTURE *reference, HSTRUCTURE structure)
{
    REQUIRE(reference && structure);
    std::lock_guard<std::mutex> lock(structure->mutex);
    ++structure->references;
    // An outside holder is back, so dropping the last internal link must no longer free the
    // structure by itself.
    structure->freeWhenUnused = false;
    *reference = structure;
    return RC_SUCCESS;
}

RC StructureCreateReferenceInternal(HSTRUCTURE *reference, HSTRUCTURE structure)
{
    REQUIRE(reference && structure);
    std::lock_guard<std::mutex> lock(structure->mutex);
    // Leaves freeWhenUnused alone: a further internal link does not stop an orphan from being
    // freed when the links run out.
    ++structure->internalReferences;
    *reference = structure;
    return RC_SUCCESS;
}

/* Whether nothing but its element holds s, so that s goes when the element does. */
static bool HeldOnlyByElement(HSTRUCTURE s)
{
    // A wrapper counts as another holder, because it can outlive the element.
    std::lock_guard<std::mutex> lock(s->mutex);
    return s->references == 1 && !s->wrapper;
}

/* Cuts the links that could keep structures and elements alive in a cycle, and those of the
** nested structures; without all, not those of nested structures held only by their elements,
** which cut their own as they go. */
static RC StructureUnlink(HSTRUCTURE s, bool all)
{
    // The element and this structure can hold each other, so this link has to go first, whatever
    // the element list contains.
    ReleaseElement(&s->referencing, StructureElementDestroyInternal, "StructureElementDestroyInternal");
    CHECK(StructureSetEnclosingStructure(s, nullptr));
    CHECK(StructureSetBuildingBlock(s, nullptr));
    for (STRUCTURE_ELEMENT *element : s->elements) {
        // A wrapper on an element could hold on to it after the structure has gone.
        CHECK(StructureElementSetWrapper(element, nullptr, nullptr, nullptr));
        STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
        CHECK(StructureElementQueryType(element, &type));
        STRUCTURE_ELEMENT *base = nullptr;
        // The parent is asked for first because elements of kind structure may need the call even
        // without one.
        CHECK(StructureElementQueryParent(element, &base));
        if (base || type == ELEMENT_STRUCTURE) /* else there is no link to cut */
            CHECK(StructureElementSetParent(element, nullptr, false));
        if (type == ELEMENT_OFFSET || type == ELEMENT_STRUCTURE_REF) {
            // A failure is traced and passed over, so one bad reference does not stop the
            // remaining elements from being unlinked.
            if (StructureElementSetReferencedStructure(element, nullptr) != RC_SUCCESS)
                TRACE_RC(RC_INVALID_CONTEXT);
        } else if (type == ELEMENT_STRUCTURE) {
            HSTRUCTURE own = nullptr;
            StructureElementStructureQueryStructure(element, &own);
            // The tests stop the recursion from coming back to s or entering a structure whose own
            // freeing is already under way.
            if (own && own != s && !own->beingFreed) {
                // The nested structure's way up to s is cut in both modes. Its own links follow
                // when all is set or when somebody besides the element holds it; otherwise they
                // are cut when it is freed with its element.
                if (StructureSetEnclosingStructure(own, nullptr) != RC_SUCCESS ||
                    ((all || !HeldOnlyByElement(own)) && StructureUnlink(own, true) != RC_SUCCESS))
                    TRACE_RC(RC_INVALID_CONTEXT);
            }
        }
    }
    return RC_SUCCESS;
}

/* Releases the contents of s. Forced (the grammar's end): nested structures held only by their
** elements unlink when they go, and those a cycle still holds are freed as the grammar's
** orphans. */
static RC StructureFree(HSTRUCTURE s, bool forced)
{
    // A second call during the first is harmless and does nothing. Releasing elements and links
    // below can lead back here, so the flag must be set before the first release.
    if (s->beingFreed)
        return RC_SUCCESS;
    s->beingFreed = true;
    // The wrapper goes first, while the structure still has its contents for the release function
    // to look at.
    if (s->wrapper)
        CHECK(StructureSetWrapper(s, nullptr, nullptr, nullptr));
    for (HSTRING *text : {&s->name, &s->value, &s->description, &s->comment, &s->length.hExpression,
                          &s->repeatMin.expression, &s->repeatMax.expression})
        Release(text);
    for (EXPEVAL **evaluator : {&s->length.evaluator, &s->repeatMin.evaluator, &s->repeatMax.evaluator})
        Release(evaluator);
    // Dropped by hand and not through Relink, so a failure is traced and the rest of the contents
    // is still released.
    if (s->base && StructureDestroyInternal(s->base) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(s->base, "StructureDestroyInternal");
    s->base = nullptr;
    ReleaseElement(&s->alignmentElement, StructureElementDestroy, "StructureElementDestroy");
    ReleaseElement(&s->repeatCountElement, StructureElementDestroyStrong, "StructureElementDestroyStrong");
    // Reads s->elements, so it has to run before the list is emptied. Forced freeing leaves nested
    // structures held only by their elements to unlink themselves.
    CHECK(StructureUnlink(s, !forced));
    // The index holds bare pointers, which would dangle once the elements below are gone.
    s->names.clear();
    std::vector<STRUCTURE_ELEMENT *> elements;
    // The list is moved aside so that code reached from an element's destruction finds an empty
    // list, not one with released entries.
    elements.swap(s->elements);
    for (STRUCTURE_ELEMENT *element : elements)
        if (StructureElementDestroyCallback(element) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(element, "StructureElementDestroyCallback");
    auto *floating = static_cast<HSTRUCTURE *>(s->floatingStructures.pEntries);
    for (int32_t i = 0; i < s->floatingStructures.cUsedEntries; ++i)
        if (StructureDestroyInternalCallback(floating[i]) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(floating[i], "StructureDestroyInternalCallback");
    DynamicArrayFree(&s->floatingStructures);
    // The reference is kept in a local because s may be deleted before it is given back.
    GRAMMAR *grammar = std::exchange(s->grammar, nullptr);
    bool unused = false;
    {
        // The flag and the counts are examined under one lock. If references remain, the record
        // stays and whichever destroy call drops the last of them deletes it.
        std::lock_guard<std::mutex> lock(s->mutex);
        s->freed = true;
        unused = s->internalReferences == 0 && s->references <= 0;
    }
    if (unused)
        delete s;
    // Last, since the grammar had to stay alive while the contents were being released.
    GrammarDestroyInternal(grammar);
    return RC_SUCCESS;
}

/* Whether s's referencing element holds s while nothing but s holds that element: the pair
** then keeps only itself alive. */
static bool HeldOnlyByItsElement(HSTRUCTURE s)
{
    // The internal count of 1 is the link from s->referencing. An outside reference on the element
    // means somebody can still get at the structure through it.
    STRUCTURE_ELEMENT *element = s->referencing;
    return element && element->references == 0 && element->internalReferences == 1 && HoldsStructure(element, s);
}

RC StructureDestroy(HSTRUCTURE structure)
{
    // Drops one outside reference. Depending on who is left it returns, hands the structure over
    // as an orphan, or frees the contents.
    REQUIRE(structure);
    bool keep = false;
    bool orphan = false;
    bool unused = false;
    {
        std::lock_guard<std::mutex> lock(structure->mutex);
        const bool wrapperHolds = structure->wrapper && structure->wrapperRelease;
        // References that the structure in effect holds on itself do not keep it alive. With a
        // releasable wrapper and a self-held element this is 2, so going from 3 to 2 references
        // starts the freeing.
        const int32_t heldByOwn = (wrapperHolds ? 1 : 0) + (HeldOnlyByItsElement(structure) ? 1 : 0);
        keep = --structure->references > heldByOwn;
        // Read together with the decrement under the lock, so the decision below rests on one
        // consistent view of both counts.
        orphan = structure->internalReferences > 0;
        // The contents went earlier, by force or through another holder, and this was the last
        // reference on the bare record. The deletion comes after the lock is released, because the
        // mutex is part of the record.
        unused = structure->freed && structure->references <= 0 && !orphan;
    }
    /* A holder that outlived the contents gives back the record. */
    if (unused)
        delete structure;
    // When unused is true the record is already deleted, so it must be tested before structure is
    // read again.
    if (unused || keep || structure->beingFreed)
        return RC_SUCCESS;
    // Other structures or elements still link here. The grammar either takes the structure among
    // its orphans, or it is marked to be freed when the last internal link goes.
    if (orphan) {
        bool keeps = false;
        CHECK(GrammarQueryKeepsOrphans(structure->grammar, &keeps));
        if (keeps)
            CHECK(GrammarAddOrphanedStructure(structure->grammar, structure));
        else
            structure->freeWhenUnused = true;
        return RC_SUCCESS;
    }
    CHECK(StructureFree(structure, false));
    return RC_SUCCESS;
}

RC StructureDestroyInternal(HSTRUCTURE structure)
{
    // Drops one internal link. With the last one gone there are two cases to finish: a record
    // whose contents are already freed is deleted, and an orphan marked freeWhenUnused is freed
    // now.
    REQUIRE(structure);
    bool unused = false;
    {
        std::lock_guard<std::mutex> lock(structure->mutex);
        unused = --structure->internalReferences == 0;
    }
    if (unused && structure->freed && structure->references <= 0)
        delete structure;
    else if (unused && structure->freeWhenUnused)
        CHECK(StructureFree(structure, false));
    return RC_SUCCESS;
}

RC StructureDestroyForced(HSTRUCTURE structure)
{
    // Frees the contents however many holders remain. They keep a bare record, which the last of
    // them deletes.
    REQUIRE(structure);
    {
        std::lock_guard<std::mutex> lock(structure->mutex);
        --structure->references;
    }
    // Starts even when the count is still above zero, which sets it apart from StructureDestroy.
    CHECK(StructureFree(structure, true));
    return RC_SUCCESS;
}

RC StructureDestroyCallback(void *structure)
{
    // Gives StructureDestroy the untyped signature that containers call.
    CHECK(StructureDestroy(static_cast<HSTRUCTURE>(structure)));
    return RC_SUCCESS;
}

RC StructureDestroyInternalCallback(void *structure)
{
    // Serves as the destroy function of the floating structure array set in StructureCreate.
    CHECK(StructureDestroyInternal(static_cast<HSTRUCTURE>(structure)));
    return RC_SUCCESS;
}

RC StructureDestroyForcedCallback(void *structure, void *)
{
    // The second argument is not used; it is there to fit the callback type.
    CHECK(StructureDestroyForced(static_cast<HSTRUCTURE>(structure)));
    return RC_SUCCESS;
}

RC StructureSetWrapper(HSTRUCTURE structure, void *wrapper, FNWRAPPERRELEASE release,
                       FNSTRUCTURECHANGE change)
{
    REQUIRE(structure);
    // Replaces wrapper, release function and callback together. Passing nulls detaches the wrapper
    // and also stops the structure's own change notices.
    if (structure->wrapper && structure->wrapperRelease) {
        void *old = structure->wrapper;
        // Cleared before the release runs, so a release that calls back in does not find the old
        // wrapper and release it again. A wrapper without a release function is simply
        // overwritten.
        structure->wrapper = nullptr;
        CHECK(structure->wrapperRelease(old));
    }
    structure->wrapper = wrapper;
    structure->wrapperRelease = release;
    structure->change = change;
    return RC_SUCCESS;
}

RC StructureQueryWrapper(HSTRUCTURE structure, void **wrapper)
{
    REQUIRE(structure && wrapper);
    *wrapper = structure->wrapper;
    return RC_SUCCESS;
}

RC StructureQueryUniqueID(HSTRUCTURE structure, UNIQUE_ID *id)
{
    REQUIRE(structure && id);
    *id = structure->uniqueId;
    return RC_SUCCESS;
}

RC StructureQueryGrammar(HSTRUCTURE structure, GRAMMAR **grammar)
{
    REQUIRE(structure && grammar);
    *grammar = structure->grammar;
    return RC_SUCCESS;
}

RC StructureSetZombie(HSTRUCTURE structure, bool zombie)
{
    REQUIRE(structure);
    structure->zombie = zombie;
    return RC_SUCCESS;
}

RC StructureQueryZombie(HSTRUCTURE structure, bool *zombie)
{
    REQUIRE(structure && zombie);
    *zombie = structure->zombie;
    return RC_SUCCESS;
}

RC StructureSetRoot(HSTRUCTURE structure)
{
    REQUIRE(structure);
    structure->root = true;
    return RC_SUCCESS;
}

RC StructureQueryIsRoot(HSTRUCTURE structure, bool *root)
{
    REQUIRE(structure && root);
    *root = structure->root;
    return RC_SUCCESS;
}

RC StructureSetEnclosingStructure(HSTRUCTURE structure, HSTRUCTURE enclosing)
{
    REQUIRE(structure);
    // Walks up from the new enclosing structure; meeting structure there would close a circle. A
    // null enclosing passes and cuts the link.
    if (Reaches(enclosing, structure, [](HSTRUCTURE s) { return s->enclosing; })) {
        TraceFatal(nullptr, kSource, __LINE__, "Structure can't be the same as its enclosing structure");
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    // Sends no change notice. Callers that add or remove elements report the change on the list.
    CHECK(Relink(&structure->enclosing, enclosing));
    return RC_SUCCESS;
}

RC StructureQueryEnclosing(HSTRUCTURE structure, HSTRUCTURE *enclosing)
{
    REQUIRE(structure && enclosing);
    *enclosing = structure->enclosing;
    return RC_SUCCESS;
}

RC StructureQueryLengthData(HSTRUCTURE structure, LENGTH_DATA **data)
{
    // Hands out the structure's own data, not the inherited one. The pointer leads into the
    // record, so writes through it bypass the change notices.
    REQUIRE(structure && data);
    *data = &structure->length;
    return RC_SUCCESS;
}

RC StructureQueryFloatingStructures(HSTRUCTURE structure, DYNAMIC_ARRAY **floating)
{
    // Gives access to the live array, not a copy; the entries remain the structure's internal
    // references.
    REQUIRE(structure && floating);
    *floating = &structure->floatingStructures;
    return RC_SUCCESS;
}

RC StructureNameIndexFind(HSTRUCTURE structure, HSTRING name, STRUCTURE_ELEMENT **element,
                          bool *found)
{
    // A missing name is not an error: the call succeeds with *found false and a null element.
    REQUIRE(structure && name && found);
    std::string_view text;
    CHECK(NameText(name, &text));
    STRUCTURE_ELEMENT *held = structure->names.find(text, found);
    if (element)
        *element = held;
    return RC_SUCCESS;
}

RC StructureNameIndexInsert(HSTRUCTURE structure, HSTRING name, STRUCTURE_ELEMENT *element)
{
    REQUIRE(structure && name);
    std::string_view text;
    CHECK(NameText(name, &text));
    try {
        // Replaces an entry already under the text, where ClaimName would leave it. The index
        // takes no reference on element.
        structure->names.insert(text, element, true);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

RC StructureNameIndexDelete(HSTRUCTURE structure, HSTRING name)
{
    REQUIRE(structure && name);
    std::string_view text;
    CHECK(NameText(name, &text));
    // Erases by text alone, whichever element is entered there. A name without an entry is
    // ignored.
    structure->names.erase(text);
    return RC_SUCCESS;
}

/* ---- Change notices -------------------------------------------------------------------- */

RC StructureChangeToGrammarChange(STRUCTURE_CHANGE change, int32_t *kind, uint64_t *flags)
{
    // Translates a structure change into the grammar's kind and flags. Changes without a case of
    // their own count as structure changes that affect parsing, which is why those values are set
    // before the switch.
    REQUIRE(kind && flags);
    const uint64_t display = GRAMMAR_CHANGE_FLAG_RESULTS | GRAMMAR_CHANGE_FLAG_NAMES;
    *kind = GRAMMAR_CHANGE_STRUCTURE;
    *flags = GRAMMAR_CHANGE_FLAG_PARSE;
    switch (change) {
    case STRUCTURE_CHANGE_COMMENT:
        *kind = GRAMMAR_CHANGE_NONE;
        *flags = 0;
        break;
    case STRUCTURE_CHANGE_DESCRIPTION:
    case STRUCTURE_CHANGE_ELEMENT_DISPLAY:
        *kind = GRAMMAR_CHANGE_STRUCTURE_DISPLAY;
        *flags = GRAMMAR_CHANGE_FLAG_RESULTS;
        break;
    case STRUCTURE_CHANGE_NAME:
        *kind = GRAMMAR_CHANGE_STRUCTURE_NAME;
        *flags = display;
        break;
    case STRUCTURE_CHANGE_VALUE:
    case STRUCTURE_CHANGE_VALUE_INHERITED:
        *kind = GRAMMAR_CHANGE_STRUCTURE_DISPLAY;
        *flags = display;
        break;
    case STRUCTURE_CHANGE_FILL_COLOR:
    case STRUCTURE_CHANGE_FILL_COLOR_INHERITED:
    case STRUCTURE_CHANGE_STROKE_COLOR:
    case STRUCTURE_CHANGE_STROKE_COLOR_INHERITED:
    case STRUCTURE_CHANGE_ELEMENT_COLOR:
        *kind = GRAMMAR_CHANGE_COLOR;
        *flags = GRAMMAR_CHANGE_FLAG_COLORS;
        break;
    case STRUCTURE_CHANGE_ELEMENTS:
        *kind = GRAMMAR_CHANGE_NODES;
        break;
    default:
        // Codes in range keep the general values; codes outside it are traced and refused, so a
        // new change code has to be added within these bounds.
        if (change < 1 || change > STRUCTURE_CHANGE_ELEMENT_OTHER) {
            TraceFatal(nullptr, kSource, __LINE__, "Unhandled structure change event: '%d'", change);
            return TRACE_RC(RC_OUT_OF_RANGE);
        }
    }
    return RC_SUCCESS;
}

static bool GrammarListens(HSTRUCTURE s)
{
    bool enabled = false;
    // A failing query counts as not listening. A structure whose contents are freed has no grammar
    // and gives false too.
    return s->grammar && GrammarQueryChangeCallbackEnabled(s->grammar, &enabled) == RC_SUCCESS && enabled;
}

RC StructureWillChange(HSTRUCTURE structure, STRUCTURE_CHANGE change)
{
    // The grammar hears of the change first and the structure's own callback second. An error from
    // either stops the change before anything is modified.
    REQUIRE(structure);
    if (GrammarListens(structure)) {
        int32_t kind = 0;
        uint64_t flags = 0;
        CHECK(StructureChangeToGrammarChange(change, &kind, &flags));
        CHECK(GrammarWillChange(structure->grammar, kind, flags));
    }
    if (structure->change)
        CHECK(structure->change(structure, true, change));
    return RC_SUCCESS;
}

RC StructureDidChange(HSTRUCTURE structure, STRUCTURE_CHANGE change)
{
    // Mirrors StructureWillChange in reverse: the structure's callback first, then the grammar.
    REQUIRE(structure);
    if (GrammarListens(structure) && structure->change)
        CHECK(structure->change(structure, false, change));
    int32_t kind = 0;
    uint64_t flags = 0;
    CHECK(StructureChangeToGrammarChange(change, &kind, &flags));
    if (structure->grammar)
        CHECK(GrammarDidChange(structure->grammar, kind, flags));
    return RC_SUCCESS;
}

/* ---- Names and texts ----------------------------------------------------------------------- */

RC StructureSetName(HSTRUCTURE structure, HSTRING name)
{
    // Sets an own name, or with null goes back to the base's. Inside an enclosing structure the
    // new name must be free there, and the enclosing name index is moved along with it.
    REQUIRE(structure);
    HSTRUCTURE s = structure;
    if (s->name == name || (s->name && name && StringCompare(s->name, name) == 0))
        return RC_SUCCESS;
    // The text equals the name already shown through the base. Making it the structure's own
    // changes nothing visible, so there is no notice and no index work.
    if (!s->name && s->base && name) {
        HSTRING inherited = nullptr;
        CHECK(StructureQueryName(s->base, &inherited));
        if (EqualTexts(inherited, name))
            return StoreCopy(&s->name, name);
    }
    // Without an enclosing structure there are no siblings to clash with and no index to update.
    if (!s->enclosing)
        return Change(s, STRUCTURE_CHANGE_NAME, [&] { return StoreCopy(&s->name, name); });
    if (name) {
        bool exists = false;
        // The index covers elements of every kind in the enclosing structure, so a number field of
        // that name blocks it as well.
        CHECK(StructureQueryElementByName(s->enclosing, name, nullptr, &exists));
        if (exists) {
            TraceHigh(nullptr, kSource, __LINE__, "Element of that name exists already in structure");
            return TRACE_RC(RC_INVALID_CONTEXT);
        }
    }
    return Change(s, STRUCTURE_CHANGE_NAME, [&]() -> RC {
        HSTRING current = nullptr;
        // The entry is filed under the effective name, which may be inherited. It has to be looked
        // up and deleted before StoreCopy, because that can destroy the string current refers to.
        CHECK(StructureQueryName(s, &current));
        STRUCTURE_ELEMENT *entry = nullptr;
        bool found = false;
        if (current) {
            CHECK(StructureNameIndexFind(s->enclosing, current, &entry, &found));
            if (found)
                CHECK(StructureNameIndexDelete(s->enclosing, current));
        }
        CHECK(StoreCopy(&s->name, name));
        HSTRING shown = nullptr;
        // Asked again since a null name lets the base's show through: a structure "B" over a base
        // "A" is entered under "A" once its own name is cleared.
        CHECK(StructureQueryName(s, &shown));
        // A structure that had no entry before does not get one now; entering is the job of adding
        // its element.
        if (found && shown)
            CHECK(StructureNameIndexInsert(s->enclosing, shown, entry));
        return RC_SUCCESS;
    });
}

RC StructureQueryName(HSTRUCTURE structure, HSTRING *name)
{
    REQUIRE(structure && name);
    // The handle is borrowed from the holder. Null means that no structure along the base chain
    // has a name.
    HSTRUCTURE holder = Nearest(structure, [](HSTRUCTURE s) { return s->name != nullptr; });
    *name = holder ? holder->name : nullptr;
    return RC_SUCCESS;
}

RC StructureQueryNameInherited(HSTRUCTURE structure, bool *inherited)
{
    REQUIRE(structure && inherited);
    *inherited = !structure->name && structure->base;
    return RC_SUCCESS;
}

RC StructureSetValue(HSTRUCTURE structure, HSTRING value)
{
    REQUIRE(structure);
    // Compares with the structure's own field, not with the effective value.
    if (EqualTexts(structure->value, value))
        return RC_SUCCESS;
    return Change(structure, STRUCTURE_CHANGE_VALUE, [&]() -> RC {
        CHECK(StoreReference(&structure->value, value));
        // Null leaves the flag as it is. On a structure with an own value that gives an own null,
        // which hides the base's value; StructureSetValueInherited is the way back to inheriting.
        if (value)
            structure->valueSet = true;
        return RC_SUCCESS;
    });
}

RC StructureQueryValue(HSTRUCTURE structure, HSTRING *value)
{
    REQUIRE(value);
    // Goes by the flag and not by the pointer, so the search stops at an own null value.
    HSTRUCTURE holder = Nearest(structure, [](HSTRUCTURE s) { return s->valueSet; });
    *value = holder ? holder->value : nullptr;
    return RC_SUCCESS;
}

RC StructureQueryValueInherited(HSTRUCTURE structure, bool *inherited)
{
    REQUIRE(structure && inherited);
    *inherited = !structure->valueSet && structure->base;
    return RC_SUCCESS;
}

RC StructureSetValueInherited(HSTRUCTURE structure, bool inherited)
{
    REQUIRE(structure);
    HSTRUCTURE s = structure;
    // The two being different means the wanted state is already there: inherited and unset, or
    // local and set.
    if (inherited != s->valueSet)
        return RC_SUCCESS;
    return Change(s, STRUCTURE_CHANGE_VALUE_INHERITED, [&]() -> RC {
        if (inherited) {
            // The old value stays in its field, where queries ignore it because of the flag.
            s->valueSet = false;
            return RC_SUCCESS;
        }
        // Starts at the base, as s itself has no own value at this point.
        HSTRUCTURE holder = Nearest(s->base, [](HSTRUCTURE b) { return b->valueSet; });
        if (holder && holder->value)
            CHECK(StructureSetValue(s, holder->value));
        // Set here as well because StructureSetValue returns early when the field already holds an
        // equal text, and then does not touch the flag.
        s->valueSet = true;
        return RC_SUCCESS;
    });
}

RC StructureSetDescription(HSTRUCTURE structure, HSTRING description)
{
    REQUIRE(structure);
    // Compares the handles and not the texts, so an equal text in another string still counts as a
    // change.
    if (structure->description == description)
        return RC_SUCCESS;
    return Change(structure, STRUCTURE_CHANGE_DESCRIPTION,
                  [&] { return StoreReference(&structure->description, description); });
}

RC StructureQueryDescription(HSTRUCTURE structure, HSTRING *description)
{
    REQUIRE(structure && description);
    *description = structure->description;
    return RC_SUCCESS;
}

RC StructureSetComment(HSTRUCTURE structure, HSTRING comment)
{
    REQUIRE(structure);
    if (structure->comment == comment)
        return RC_SUCCESS;
    // Unlike the description, the comment is copied, so later edits to the caller's string do not
    // show here.
    return Change(structure, STRUCTURE_CHANGE_COMMENT, [&] { return StoreCopy(&structure->comment, comment); });
}

RC StructureQueryComment(HSTRUCTURE structure, HSTRING *comment)
{
    REQUIRE(structure && comment);
    *comment = structure->comment;
    return RC_SUCCESS;
}

/* ---- Plain flags and numbers ----------------------------------------------------------------- */

namespace {

/* Stores value in *field between the notices of code unless it is stored already; marks *set
** (may be null). */
template <class T> RC SetPlain(HSTRUCTURE s, T *field, T value, bool *set, STRUCTURE_CHANGE code)
{
    // With a flag, an equal value still counts as a change until it is the structure's own.
    // Setting alignment 1 on a new structure, whose field starts at 1, thus turns alignmentSet on.
    if (*field == value && (!set || *set))
        return RC_SUCCESS;
    return Change(s, code, [&] {
        *field = value;
        if (set)
            *set = true;
        return RC_SUCCESS;
    });
}

/* The inherited setters whose early return looks at the state (inherited and unset, or local
** and set). */
RC SetInheritedFlag(HSTRUCTURE s, bool *set, bool inherited, STRUCTURE_CHANGE code)
{
    // Unequal means nothing has to change. Otherwise only the flag turns; the stored value stays
    // and takes effect again when the flag comes back on.
    if (*set != inherited)
        return RC_SUCCESS;
    return Change(s, code, [&] {
        *set = !inherited;
        return RC_SUCCESS;
    });
}

/* The inherited setters that return early only for inherited and unset. */
RC SetInheritedNumber(HSTRUCTURE s, bool *set, bool inherited, STRUCTURE_CHANGE code)
{
    // Asking for local goes through even when the flag is already on, so its notices are sent then
    // as well.
    if (inherited && !*set)
        return RC_SUCCESS;
    return Change(s, code, [&] {
        *set = !inherited;
        return RC_SUCCESS;
    });
}

} // namespace

RC StructureSetDisabled(HSTRUCTURE structure, bool disabled)
{
    REQUIRE(structure);
    // Passes no flag: being disabled is not inherited, and an equal value is enough to return
    // early.
    return SetPlain(structure, &structure->disabled, disabled, nullptr, STRUCTURE_CHANGE_DISABLED);
}

RC StructureQueryDisabled(HSTRUCTURE structure, bool *disabled)
{
    REQUIRE(structure && disabled);
    *disabled = structure->disabled;
    return RC_SUCCESS;
}

RC StructureSetFloating(HSTRUCTURE structure, bool floating)
{
    REQUIRE(structure);
    // Handled as a plain own flag too; it does not touch the array of floating structures.
    return SetPlain(structure, &structure->floating, floating, nullptr, STRUCTURE_CHANGE_FLOATING);
}

RC StructureQueryFloating(HSTRUCTURE structure, bool *floating)
{
    REQUIRE(structure && floating);
    *floating = structure->floating;
    return RC_SUCCESS;
}

RC StructureSetDebug(HSTRUCTURE structure, bool debug)
{
    REQUIRE(structure);
    if (structure->debugSet && structure->debug == debug)
        return RC_SUCCESS;
    // Does by hand what SetPlain does with a flag: a value equal to the field still counts until
    // debugSet is on.
    return Change(structure, STRUCTURE_CHANGE_DEBUG, [&] {
        structure->debug = debug;
        structure->debugSet = true;
        return RC_SUCCESS;
    });
}

RC StructureQueryDebug(HSTRUCTURE structure, bool *debug)
{
    REQUIRE(debug);
    *debug = EffectiveDebug(structure);
    return RC_SUCCESS;
}

RC StructureQueryDebugInherited(HSTRUCTURE structure, bool *inherited)
{
    REQUIRE(structure && inherited);
    *inherited = !structure->debugSet;
    return RC_SUCCESS;
}

RC StructureSetDebugInherited(HSTRUCTURE structure, bool inherited)
{
    REQUIRE(structure);
    HSTRUCTURE s = structure;
    // Equal is the case with work to do: set and to become inherited, or unset and to become
    // local.
    if (s->debugSet != inherited)
        return RC_SUCCESS;
    return Change(s, STRUCTURE_CHANGE_DEBUG_INHERITED, [&]() -> RC {
        // Worked out while debugSet still has its old value. When going local the flag is off, so
        // this is what the base and enclosing structures say, and the visible state does not jump.
        const bool target = inherited ? false : EffectiveDebug(s);
        // If the result differs from the stored value, a debug change is reported inside the
        // inheritance change. With an inherited true and a stored false, listeners get both pairs
        // of notices, properly nested.
        const bool differs = target != s->debug;
        if (differs)
            CHECK(StructureWillChange(s, STRUCTURE_CHANGE_DEBUG));
        // Going inherited leaves the stored value alone.
        if (!inherited)
            s->debug = target;
        s->debugSet = !inherited;
        if (differs)
            CHECK(StructureDidChange(s, STRUCTURE_CHANGE_DEBUG));
        return RC_SUCCESS;
    });
}

RC StructureSetAlignment(HSTRUCTURE structure, int64_t alignment)
{
    REQUIRE(structure);
    return SetPlain(structure, &structure->alignment, alignment, &structure->alignmentSet,
                    STRUCTURE_CHANGE_ALIGNMENT);
}

RC StructureQueryAlignment(HSTRUCTURE structure, int64_t *alignment)
{
    REQUIRE(alignment);
    // Searches the base chain but not the enclosing structures. Without a holder the answer is 0;
    // the initial 1 in the field is not reported.
    HSTRUCTURE holder = Nearest(structure, [](HSTRUCTURE s) { return s->alignmentSet; });
    *alignment = holder ? holder->alignment : 0;
    return RC_SUCCESS;
}

RC StructureSetAlignmentInherited(HSTRUCTURE structure, bool inherited)
{
    REQUIRE(structure);
    return SetInheritedNumber(structure, &structure->alignmentSet, inherited,
                              STRUCTURE_CHANGE_ALIGNMENT_INHERITED);
}

RC StructureQueryAlignmentInherited(HSTRUCTURE structure, bool *inherited)
{
    REQUIRE(structure && inherited);
    *inherited = !structure->alignmentSet && structure->base;
    return RC_SUCCESS;
}

RC StructureQueryAlignmentSet(HSTRUCTURE structure, bool *set)
{
    REQUIRE(structure && set);
    *set = structure->alignmentSet;
    return RC_SUCCESS;
}

RC StructureSetLengthOffset(HSTRUCTURE structure, int32_t offset)
{
    REQUIRE(structure);
    return SetPlain(structure, &structure->lengthOffset, offset, &structure->lengthOffsetSet,
                    STRUCTURE_CHANGE_LENGTH_OFFSET);
}

RC StructureQueryLengthOffset(HSTRUCTURE structure, int32_t *offset)
{
    REQUIRE(offset);
    // Follows the base chain, with 0 when no structure on it has an own offset.
    HSTRUCTURE holder = Nearest(structure, [](HSTRUCTURE s) { return s->lengthOffsetSet; });
    *offset = holder ? holder->lengthOffset : 0;
    return RC_SUCCESS;
}

RC StructureSetOrder(HSTRUCTURE structure, ORDER_TYPE order)
{
    REQUIRE(structure);
    // Has no early return, so setting the order already in force still sends notices.
    return Change(structure, STRUCTURE_CHANGE_ORDER, [&] {
        structure->order = order;
        structure->orderSet = true;
        return RC_SUCCESS;
    });
}

RC StructureQueryOrder(HSTRUCTURE structure, ORDER_TYPE *order)
{
    // ORDER_FIXED applies when nobody on the base chain has chosen. Both a null structure and a
    // null order are accepted.
    HSTRUCTURE holder = Nearest(structure, [](HSTRUCTURE s) { return s->orderSet; });
    if (order)
        *order = holder ? holder->order : ORDER_FIXED;
    return RC_SUCCESS;
}

RC StructureSetOrderInherited(HSTRUCTURE structure, bool inherited)
{
    REQUIRE(structure);
    return SetInheritedFlag(structure, &structure->orderSet, inherited, STRUCTURE_CHANGE_ORDER_INHERITED);
}

RC StructureQueryOrderInherited(HSTRUCTURE structure, bool *inherited)
{
    REQUIRE(structure && inherited);
    *inherited = !structure->orderSet && structure->base;
    return RC_SUCCESS;
}

/* ---- Length and repeat counts ---------------------------------------------------------------- */

RC StructureSetLength(HSTRUCTURE structure, int64_t length, HSTRING expression, LENGTH_UNIT unit)
{
    // Stores the length in one of three forms: a plain number, an expression with variables kept
    // with its evaluator, or the number a constant expression comes to. A missing structure is
    // refused without a trace.
    if (!structure)
        return RC_INVALID_PARAMETER;
    LENGTH_DATA &data = structure->length;
    // Everything has to agree, the own flag included, so making an inherited length local with
    // equal values is still a change.
    if (data.set && data.unit == unit && data.length == length && EqualTexts(data.hExpression, expression))
        return RC_SUCCESS;
    return Change(structure, STRUCTURE_CHANGE_LENGTH, [&]() -> RC {
        Release(&data.hExpression);
        // LENGTH_UNSPECIFIED leaves the unit that is in force.
        if (unit != LENGTH_UNSPECIFIED)
            data.unit = unit;
        if (!expression) {
            // A plain number needs no evaluator, so one left from an earlier expression is
            // dropped.
            data.length = length;
            Release(&data.evaluator);
        } else {
            // The number is 0 while an expression determines the length; readers must look at the
            // expression first.
            data.length = 0;
            bool variables = false;
            if (ParseExpression(structure, &data.evaluator, expression, &variables) != RC_SUCCESS) {
                // An expression that cannot be parsed is logged but not refused. Its text is kept
                // without an evaluator, so it can be shown and corrected, and the call succeeds.
                LogProblem(structure, 1, "Error evaluating length '%s' of structure '%s'",
                           StringGetUtf8String(expression), EffectiveNameText(structure, ""));
                Release(&data.evaluator);
                CHECK(StringCreateCopy(&data.hExpression, expression));
            } else if (variables) {
                // The evaluator is kept beside the text, ready to be evaluated once the variables
                // have values.
                CHECK(StringCreateCopy(&data.hExpression, expression));
            } else {
                int64_t number = 0;
                // A constant expression is replaced by its result. One that comes to 32 leaves
                // length 32 with neither text nor evaluator.
                CHECK(EvaluateConstant(data.evaluator, &number));
                Release(&data.evaluator);
                if (number < 0) {
                    const std::string text = std::to_string(number);
                    LogProblem(structure, 2000, "Length '%s' not allowed as structure size ('%s')",
                               text.c_str(), EffectiveNameText(structure, "unknown"));
                    // A size below zero has no meaning, so a result of -4 is logged and becomes 0.
                    number = 0;
                }
                data.length = number;
            }
        }
        data.set = true;
        return RC_SUCCESS;
    });
}

RC StructureQueryLength(HSTRUCTURE structure, int64_t *length, HSTRING *expression,
                        EXPEVAL **evaluator, LENGTH_UNIT *unit)
{
    // The outputs come from one holder, so a number is not combined with the unit of another
    // structure. Strings and evaluator are borrowed, and unwanted outputs may be null.
    HSTRUCTURE holder = Nearest(structure, [](HSTRUCTURE s) { return s->length.set; });
    // Stands in when nobody on the base chain has a length: 0 bytes without an expression.
    static const LENGTH_DATA none = {nullptr, 0, nullptr, LENGTH_BYTE, false};
    const LENGTH_DATA &data = holder ? holder->length : none;
    if (length)
        *length = data.length;
    if (expression)
        *expression = data.hExpression;
    if (evaluator)
        *evaluator = data.evaluator;
    if (unit)
        *unit = data.unit;
    return RC_SUCCESS;
}

RC StructureSetLengthInherited(HSTRUCTURE structure, bool inherited)
{
    REQUIRE(structure);
    // Turns the flag and nothing else: the stored length stays, and no change notice is sent.
    structure->length.set = !inherited;
    return RC_SUCCESS;
}

RC StructureQueryLengthInherited(HSTRUCTURE structure, bool *inherited)
{
    REQUIRE(structure && inherited);
    *inherited = !structure->length.set && structure->base;
    return RC_SUCCESS;
}

static RC SetRepeat(HSTRUCTURE s, Repeat &repeat, int64_t number, HSTRING expression, STRUCTURE_CHANGE code)
{
    // With an expression the texts decide and number is ignored. Without one there must be no
    // stored expression and the numbers must match.
    if (repeat.set && (expression ? EqualTexts(repeat.expression, expression)
                                  : (!repeat.expression && repeat.number == number)))
        return RC_SUCCESS;
    return Change(s, code, [&]() -> RC {
        Release(&repeat.expression);
        if (!expression) {
            repeat.number = number;
            Release(&repeat.evaluator);
        } else {
            // A bound that depends on variables shows 1 as its number; the expression is what
            // counts.
            repeat.number = 1;
            bool variables = false;
            RC rc = ParseExpression(s, &repeat.evaluator, expression, &variables);
            // Stricter than StructureSetLength: the setting fails. The former expression is
            // already gone by then, so the bound is left with number 1 and no evaluator.
            if (rc != RC_SUCCESS) {
                Release(&repeat.evaluator);
                return TRACE_RC(rc);
            }
            if (variables) {
                CHECK(StringCreateCopy(&repeat.expression, expression));
            } else {
                // The result goes straight into number, after which the evaluator has done its
                // work.
                CHECK(EvaluateConstant(repeat.evaluator, &repeat.number));
                Release(&repeat.evaluator);
            }
        }
        repeat.set = true;
        return RC_SUCCESS;
    });
}

static void QueryRepeat(HSTRUCTURE structure, Repeat _STRUCTURE::*field, int64_t *number,
                        HSTRING *expression, EXPEVAL **evaluator)
{
    // The member pointer chooses between the minimum and the maximum, so both share one search. A
    // null structure has no holder and gets the initial bound.
    HSTRUCTURE holder = Nearest(structure, [&](HSTRUCTURE s) { return (s->*field).set; });
    // A fresh Repeat gives number 1 and null pointers. It may be local because its number is
    // copied out and its pointers refer to nothing.
    const Repeat none;
    const Repeat &repeat = holder ? holder->*field : none;
    if (number)
        *number = repeat.number;
    if (expression)
        *expression = repeat.expression;
    if (evaluator)
        *evaluator = repeat.evaluator;
}

RC StructureSetRepeatMin(HSTRUCTURE structure, int64_t number, HSTRING expression)
{
    REQUIRE(structure);
    // The bounds are stored one at a time and not checked against each other here.
    CHECK(SetRepeat(structure, structure->repeatMin, number, expression, STRUCTURE_CHANGE_REPEAT_MIN));
    return RC_SUCCESS;
}

RC StructureSetRepeatMax(HSTRUCTURE structure, int64_t number, HSTRING expression)
{
    REQUIRE(structure);
    CHECK(SetRepeat(structure, structure->repeatMax, number, expression, STRUCTURE_CHANGE_REPEAT_MAX));
    return RC_SUCCESS;
}

RC StructureQueryRepeatMin(HSTRUCTURE structure, int64_t *number, HSTRING *expression, EXPEVAL **evaluator)
{
    QueryRepeat(structure, &_STRUCTURE::repeatMin, number, expression, evaluator);
    return RC_SUCCESS;
}

RC StructureQueryRepeatMax(HSTRUCTURE structure, int64_t *number, HSTRING *expression, EXPEVAL **evaluator)
{
    QueryRepeat(structure, &_STRUCTURE::repeatMax, number, expression, evaluator);
    return RC_SUCCESS;
}

RC StructureSetRepeatMinInherited(HSTRUCTURE structure, bool inherited)
{
    REQUIRE(structure);
    // Only the flag changes; the bound set earlier returns when the structure is made local again.
    return SetInheritedNumber(structure, &structure->repeatMin.set, inherited, STRUCTURE_CHANGE_REPEAT_MIN);
}

RC StructureSetRepeatMaxInherited(HSTRUCTURE structure, bool inherited)
{
    REQUIRE(structure);
    return SetInheritedNumber(structure, &structure->repeatMax.set, inherited, STRUCTURE_CHANGE_REPEAT_MAX);
}

RC StructureQueryRepeatMinInherited(HSTRUCTURE structure, bool *inherited)
{
    REQUIRE(structure && inherited);
    *inherited = !structure->repeatMin.set && structure->base;
    return RC_SUCCESS;
}

RC StructureQueryRepeatMaxInherited(HSTRUCTURE structure, bool *inherited)
{
    REQUIRE(structure && inherited);
    *inherited = !structure->repeatMax.set && structure->base;
    return RC_SUCCESS;
}

/* ---- Defaults for the elements inside ------------------------------------------------------- */

RC StructureSetDefaultEncoding(HSTRUCTURE structure, const char *encoding)
{
    REQUIRE(structure);
    // Compares pointers, which works when the caller passes a name that came from the query. An
    // equal spelling elsewhere in memory goes through the lookup below.
    if (structure->encodingSet && structure->encoding == encoding)
        return RC_SUCCESS;
    return Change(structure, STRUCTURE_CHANGE_DEFAULT_ENCODING, [&]() -> RC {
        const char *universal = nullptr;
        // The factory turns the given name into its universal one and so also serves as the check:
        // an encoding it cannot resolve, or null, is refused.
        if (!encoding || StringFactoryQueryUniversalEncodingString(nullptr, &universal, encoding) != RC_SUCCESS)
            return TRACE_RC(RC_INVALID_PARAMETER);
        // The factory's pointer is stored, not the caller's, so the caller's buffer need not
        // outlive the call.
        structure->encoding = universal;
        structure->encodingSet = true;
        return RC_SUCCESS;
    });
}

RC StructureQueryDefaultEncoding(HSTRUCTURE structure, const char **encoding)
{
    REQUIRE(encoding);
    *encoding = ENCODING_INVALID;
    if (!structure)
        return RC_SUCCESS;
    // Own first, then by way of base and enclosing structures. With no holder the grammar's string
    // factory is asked for its native encoding, and if that fails too the answer is
    // ENCODING_NATIVE.
    HSTRUCTURE holder = NearestDefault(structure, [](HSTRUCTURE s) { return s->encodingSet; });
    if (holder) {
        *encoding = holder->encoding;
        return RC_SUCCESS;
    }
    STRINGFACTORY *factory = nullptr;
    if (GrammarQueryStringFactory(structure->grammar, &factory) != RC_SUCCESS ||
        StringFactoryQueryUniversalEncodingString(factory, encoding, ENCODING_NATIVE) != RC_SUCCESS)
        *encoding = ENCODING_NATIVE;
    return RC_SUCCESS;
}

RC StructureSetDefaultEncodingInherited(HSTRUCTURE structure, bool inherited)
{
    REQUIRE(structure);
    HSTRUCTURE s = structure;
    if (s->encodingSet != inherited)
        return RC_SUCCESS;
    return Change(s, STRUCTURE_CHANGE_DEFAULT_ENCODING, [&]() -> RC {
        // The flag is still off, so the query passes over s and stores what it inherits. The
        // encoding in force stays the same at the moment it becomes local.
        if (!inherited)
            CHECK(StructureQueryDefaultEncoding(s, &s->encoding));
        s->encodingSet = !inherited;
        return RC_SUCCESS;
    });
}

RC StructureQueryDefaultEncodingInherited(HSTRUCTURE structure, bool *inherited)
{
    REQUIRE(structure && inherited);
    *inherited = DefaultInherited(structure, structure->encodingSet);
    return RC_SUCCESS;
}

RC StructureSetDefaultEndianness(HSTRUCTURE structure, ENDIAN_TYPE endianness)
{
    REQUIRE(structure);
    if (structure->endianness == endianness)
        return RC_SUCCESS;
    return Change(structure, STRUCTURE_CHANGE_DEFAULT_ENDIANNESS, [&] {
        structure->endianness = endianness;
        structure->endiannessSet = true;
        return RC_SUCCESS;
    });
}

RC StructureQueryDefaultEndianess(HSTRUCTURE structure, ENDIAN_TYPE *endianness)
{
    REQUIRE(endianness);
    if (!structure) {
        *endianness = 0;
        return RC_SUCCESS;
    }
    // A structure counts only with a non-zero choice. One that is marked local but still holds 0
    // is passed over and the search goes on.
    HSTRUCTURE holder = NearestDefault(structure, [](HSTRUCTURE s) { return s->endiannessSet && s->endianness; });
    *endianness = holder ? holder->endianness : ENDIAN_TYPE_BIG;
    return RC_SUCCESS;
}

RC StructureSetDefaultEndianessInherited(HSTRUCTURE structure, bool inherited)
{
    REQUIRE(structure);
    // Unlike the encoding, nothing is copied from the base when the setting becomes local; just
    // the flag turns.
    return SetInheritedFlag(structure, &structure->endiannessSet, inherited, STRUCTURE_CHANGE_DEFAULT_ENDIANNESS);
}

RC StructureQueryDefaultEndianessInherited(HSTRUCTURE structure, bool *inherited)
{
    REQUIRE(structure && inherited);
    *inherited = DefaultInherited(structure, structure->endiannessSet);
    return RC_SUCCESS;
}

RC StructureSetDefaultSigned(HSTRUCTURE structure, SIGNED_TYPE signedType)
{
    REQUIRE(structure);
    if (structure->signedType == signedType)
        return RC_SUCCESS;
    return Change(structure, STRUCTURE_CHANGE_DEFAULT_SIGNED, [&] {
        structure->signedType = signedType;
        structure->signedSet = true;
        return RC_SUCCESS;
    });
}

RC StructureQueryDefaultSigned(HSTRUCTURE structure, SIGNED_TYPE *signedType)
{
    REQUIRE(signedType);
    if (!structure) {
        *signedType = SIGNED_NOT_SET;
        return RC_SUCCESS;
    }
    // The same rule as for endianness: the flag and a non-zero choice are both needed, and
    // SIGNED_NO is the last resort.
    HSTRUCTURE holder = NearestDefault(structure, [](HSTRUCTURE s) { return s->signedSet && s->signedType; });
    *signedType = holder ? holder->signedType : static_cast<SIGNED_TYPE>(SIGNED_NO);
    return RC_SUCCESS;
}

RC StructureSetDefaultSignedInherited(HSTRUCTURE structure, bool inherited)
{
    REQUIRE(structure);
    return SetInheritedFlag(structure, &structure->signedSet, inherited, STRUCTURE_CHANGE_DEFAULT_SIGNED);
}

RC StructureQueryDefaultSignedInherited(HSTRUCTURE structure, bool *inherited)
{
    REQUIRE(structure && inherited);
    *inherited = DefaultInherited(structure, structure->signedSet);
    return RC_SUCCESS;
}

/* ---- Colours and related elements ---------------------------------------------------------- */

namespace {

RC SetColour(HSTRUCTURE s, RGBCOLOR *field, bool *set, const RGBCOLOR *color, const RGBCOLOR &reset,
             STRUCTURE_CHANGE code)
{
    // Nothing to do when no colour is set and none is given, or when the three components already
    // agree. A null colour means back to inherited.
    if ((!*set && !color) ||
        (*set && color && field->red == color->red && field->green == color->green && field->blue == color->blue))
        return RC_SUCCESS;
    // Clearing also puts the default back into the field, so no old colour is left there.
    return Change(s, code, [&] {
        *field = color ? *color : reset;
        *set = color != nullptr;
        return RC_SUCCESS;
    });
}

const RGBCOLOR *Stroke(HSTRUCTURE s)
{
    // The result points into whichever structure holds the colour and is null when none does. It
    // is valid while that structure keeps it.
    return ColourRule(s, [](HSTRUCTURE t) -> const RGBCOLOR * { return t->strokeSet ? &t->stroke : nullptr; });
}

const RGBCOLOR *Fill(HSTRUCTURE s)
{
    return ColourRule(s, [](HSTRUCTURE t) -> const RGBCOLOR * { return t->fillSet ? &t->fill : nullptr; });
}

RC SetColourInherited(HSTRUCTURE s, bool set, bool inherited, STRUCTURE_CHANGE code,
                      RC (*setter)(HSTRUCTURE, const RGBCOLOR *), const RGBCOLOR *(*effective)(HSTRUCTURE))
{
    // Different values mean the wanted state is already there.
    if (set != inherited)
        return RC_SUCCESS;
    return Change(s, code, [&]() -> RC {
        if (inherited)
            CHECK(setter(s, nullptr));
        else if (const RGBCOLOR *current = effective(s)) {
            // The pointer leads into another structure, and the setter sends notices before it
            // reads the colour. The copy keeps it stable during these calls.
            const RGBCOLOR copy = *current;
            // The setter sends its own colour notices, nested in the inheritance notices. If
            // nothing is inherited there is no colour to adopt, and the structure stays unset.
            CHECK(setter(s, &copy));
        }
        return RC_SUCCESS;
    });
}

} // namespace

RC StructureSetStrokeColor(HSTRUCTURE structure, const RGBCOLOR *color)
{
    REQUIRE(structure);
    // Black is what the field returns to when the colour is cleared with null.
    return SetColour(structure, &structure->stroke, &structure->strokeSet, color, BlackRgbColor,
                     STRUCTURE_CHANGE_STROKE_COLOR);
}

RC StructureSetFillColor(HSTRUCTURE structure, const RGBCOLOR *color)
{
    REQUIRE(structure);
    return SetColour(structure, &structure->fill, &structure->fillSet, color, WhiteRgbColor,
                     STRUCTURE_CHANGE_FILL_COLOR);
}

RC StructureQueryStrokeColor(HSTRUCTURE structure, const RGBCOLOR **color)
{
    REQUIRE(color);
    *color = Stroke(structure);
    return RC_SUCCESS;
}

RC StructureQueryFillColor(HSTRUCTURE structure, const RGBCOLOR **color)
{
    REQUIRE(color);
    *color = Fill(structure);
    return RC_SUCCESS;
}

RC StructureSetStrokeColorInherited(HSTRUCTURE structure, bool inherited)
{
    REQUIRE(structure);
    // Passes the setter and the search for this colour, so stroke and fill share the logic.
    return SetColourInherited(structure, structure->strokeSet, inherited, STRUCTURE_CHANGE_STROKE_COLOR_INHERITED,
                              StructureSetStrokeColor, Stroke);
}

RC StructureSetFillColorInherited(HSTRUCTURE structure, bool inherited)
{
    REQUIRE(structure);
    return SetColourInherited(structure, structure->fillSet, inherited, STRUCTURE_CHANGE_FILL_COLOR_INHERITED,
                              StructureSetFillColor, Fill);
}

RC StructureQueryStrokeColorInherited(HSTRUCTURE structure, bool *inherited)
{
    REQUIRE(structure && inherited);
    *inherited = !structure->strokeSet && (structure->base || structure->enclosing);
    return RC_SUCCESS;
}

RC StructureQueryFillColorInherited(HSTRUCTURE structure, bool *inherited)
{
    REQUIRE(structure && inherited);
    *inherited = !structure->fillSet && (structure->base || structure->enclosing);
    return RC_SUCCESS;
}

RC StructureSetAlignmentElement(HSTRUCTURE structure, STRUCTURE_ELEMENT *element)
{
    REQUIRE(structure);
    STRUCTURE_ELEMENT *held = nullptr;
    // The new reference is taken before the old one is released, so passing the element already
    // held is fine. No change notice is sent.
    if (element)
        CHECK(StructureElementCreateReference(&held, element));
    ReleaseElement(&structure->alignmentElement, StructureElementDestroy, "StructureElementDestroy");
    structure->alignmentElement = held;
    return RC_SUCCESS;
}

RC StructureQueryAlignmentElement(HSTRUCTURE structure, STRUCTURE_ELEMENT **element)
{
    REQUIRE(element);
    *element = ColourRule(structure, [](HSTRUCTURE t) { return t->alignmentElement; });
    return RC_SUCCESS;
}

RC StructureSetRepeatCountElement(HSTRUCTURE structure, STRUCTURE_ELEMENT *element)
{
    REQUIRE(structure);
    if (structure->repeatCountElement == element)
        return RC_SUCCESS;
    return Change(structure, STRUCTURE_CHANGE_REPEAT_COUNT_ELEMENT, [&]() -> RC {
        STRUCTURE_ELEMENT *held = nullptr;
        // A strong reference, to be released by the strong destroy call here and in StructureFree.
        // If taking it fails, the former element is still in place.
        if (element)
            CHECK(StructureElementCreateReferenceStrong(&held, element));
        ReleaseElement(&structure->repeatCountElement, StructureElementDestroyStrong, "StructureElementDestroyStrong");
        structure->repeatCountElement = held;
        return RC_SUCCESS;
    });
}

RC StructureQueryRepeatCountElement(HSTRUCTURE structure, STRUCTURE_ELEMENT **element)
{
    REQUIRE(element);
    *element = structure ? structure->repeatCountElement : nullptr;
    return RC_SUCCESS;
}

RC StructureSetBuildingBlock(HSTRUCTURE structure, HSTRUCTURE block)
{
    REQUIRE(structure);
    if (structure->buildingBlock == block)
        return RC_SUCCESS;
    // Building blocks form a chain of their own, and a structure must not come up again among the
    // blocks of its block.
    if (Reaches(block, structure, [](HSTRUCTURE s) { return s->buildingBlock; }))
        return TRACE_RC(RC_INVALID_PARAMETER);
    return Change(structure, STRUCTURE_CHANGE_BUILDING_BLOCK, [&] { return Relink(&structure->buildingBlock, block); });
}

RC StructureQueryBuildingBlock(HSTRUCTURE structure, HSTRUCTURE *block)
{
    REQUIRE(structure && block);
    *block = structure->buildingBlock;
    return RC_SUCCESS;
}

/* ---- Element list ------------------------------------------------------------------------- */

namespace {

RC OutOfRange()
{
    return TRACE_RC(RC_OUT_OF_RANGE);
}

int32_t Count(HSTRUCTURE s)
{
    // List positions are 32-bit in the interface, so the size is narrowed in this one place.
    return static_cast<int32_t>(s->elements.size());
}

bool HasName(HSTRUCTURE s, HSTRING name)
{
    bool found = false;
    // A failing lookup counts as a free name.
    return StructureNameIndexFind(s, name, nullptr, &found) == RC_SUCCESS && found;
}

/* The structure an element of kind structure stands for (its own, else its base chain's). */
HSTRUCTURE NestedStructure(STRUCTURE_ELEMENT *element)
{
    STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
    HSTRUCTURE nested = nullptr;
    // Other kinds of element and failing queries give null, so callers need no type check of their
    // own before using the result.
    if (StructureElementQueryType(element, &type) != RC_SUCCESS || type != ELEMENT_STRUCTURE ||
        StructureElementStructureQueryStructure(element, &nested) != RC_SUCCESS)
        return nullptr;
    return nested;
}

/* Enters element under name unless the name is taken (*taken). */
RC ClaimName(HSTRUCTURE s, HSTRING name, STRUCTURE_ELEMENT *element, bool *taken)
{
    std::string_view text;
    CHECK(NameText(name, &text));
    try {
        *taken = !s->names.insert(text, element, false);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

/* Prepares element for s: a unique ID, a free name, the name index, the grammar's copy of a custom
** element's script, and the enclosing structure. */
RC RegisterElement(HSTRUCTURE s, STRUCTURE_ELEMENT *element)
{
    // An element that already has an ID keeps it, so taking it out and adding it elsewhere does
    // not change its identity.
    if (element->uniqueId == 0)
        CHECK(GrammarCreateUniqueID(s->grammar, &element->uniqueId));
    if (HSTRUCTURE nested = NestedStructure(element)) {
        // If nested already encloses s, putting it into s would make each contain the other.
        if (Reaches(s, nested, [](HSTRUCTURE t) { return t->enclosing; }))
            return TRACE_RC(RC_INVALID_PARAMETER);
        // Detached from its former enclosing structure, so that renaming below is not checked
        // against the old siblings.
        CHECK(StructureElementSetEnclosingStructure(element, nullptr));
    }
    HSTRING name = nullptr;
    CHECK(StructureElementQueryName(element, &name));
    bool taken = false;
    // An element without a name is accepted and simply has no index entry.
    if (name)
        CHECK(ClaimName(s, name, element, &taken));
    if (taken) {
        HSTRING fresh = nullptr;
        // The clash is solved by renaming the newcomer, not by refusing it: a second "Len" becomes
        // "Len-1".
        CHECK(StructureQueryNewElementName(s, StringGetUtf8String(name), false, &fresh));
        RC rc = StructureElementSetName(element, fresh);
        // The name is given back on both outcomes, which is why rc is checked one line later.
        StringDestroy(fresh);
        CHECK(rc);
        // The earlier handle may have died with the rename, so the name is read again before it is
        // indexed.
        CHECK(StructureElementQueryName(element, &name));
        CHECK(StructureNameIndexInsert(s, name, element));
    }
    STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
    CHECK(StructureElementQueryType(element, &type));
    SCRIPT *script = nullptr;
    if (type == ELEMENT_CUSTOM && StructureElementQueryScript(element, &script) == RC_SUCCESS && script) {
        UNIQUE_ID id = 0;
        SCRIPT *known = nullptr;
        CHECK(ScriptQueryUniqueID(script, &id));
        // The script is looked up by ID first, so a script shared by several custom elements is
        // added to the grammar once.
        CHECK(GrammarQueryScriptByUniqueID(s->grammar, id, &known));
        if (!known)
            CHECK(GrammarAddScript(s->grammar, script));
    }
    // Comes after the name is settled, because naming a structure that has an enclosing one would
    // check the name against that one.
    CHECK(StructureElementSetEnclosingStructure(element, s));
    return RC_SUCCESS;
}

RC AddElement(HSTRUCTURE s, STRUCTURE_ELEMENT *element, int32_t index)
{
    return Change(s, STRUCTURE_CHANGE_ELEMENTS, [&]() -> RC {
        try {
            // Room is made before anything else happens. Running out of memory is then found while
            // the element is still unregistered: a full list of 4 gets room for 4 + 2 + 4 = 10.
            if (s->elements.size() == s->elements.capacity()) /* grow by half, not by one */
                s->elements.reserve(s->elements.size() + s->elements.size() / 2 + 4);
        } catch (const std::bad_alloc &) {
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        STRUCTURE_ELEMENT *held = nullptr;
        // This reference belongs to the list; the caller keeps its own and can release it
        // afterwards.
        CHECK(StructureElementCreateReference(&held, element));
        RC rc = RegisterElement(s, held);
        if (rc != RC_SUCCESS) {
            StructureElementDestroy(held);
            return TRACE_RC(rc);
        }
        // The capacity is already there, so inserting moves pointers and cannot throw.
        s->elements.insert(s->elements.begin() + index, held);
        return RC_SUCCESS;
    });
}

/* The element's length (its own, else the nearest base element's). */
const LENGTH_DATA *LengthOf(STRUCTURE_ELEMENT *element)
{
    const LENGTH_DATA *data = nullptr;
    // The last argument includes the parents of the element. The pointer is borrowed from
    // whichever element holds the length.
    if (StructureElementQueryLengthData(element, &data, true) != RC_SUCCESS)
        return nullptr;
    return data;
}

bool IsGap(STRUCTURE_ELEMENT *element)
{
    bool unused = false;
    // A gap is an element marked unused whose length is a number. One with an expression cannot
    // take in the length of a neighbour.
    const LENGTH_DATA *data = LengthOf(element);
    return element && StructureElementQueryUnused(element, &unused) == RC_SUCCESS && unused && data &&
           !data->hExpression;
}

/* Adds other's length to receiver's, in receiver's unit (bytes become bits when other is in
** bits; a unit that is neither takes only its own unit). */
RC AddLength(STRUCTURE_ELEMENT *receiver, const LENGTH_DATA &other)
{
    const LENGTH_DATA *own = LengthOf(receiver);
    if (!own)
        return TRACE_RC(RC_INVALID_CONTEXT);
    int64_t sum = own->length;
    LENGTH_UNIT unit = own->unit;
    if (other.unit == unit)
        sum += other.length;
    else if (unit == LENGTH_BYTE && other.unit == LENGTH_BIT) {
        // A receiver of 2 bytes that takes in 3 bits becomes 2 * 8 + 3 = 19 bits, so no part of a
        // byte is lost.
        sum = sum * 8 + other.length;
        unit = LENGTH_BIT;
    } else if (unit == LENGTH_BIT && other.unit == LENGTH_BYTE)
        sum += other.length * 8;
    // Writes an own length to the receiver, even if the one read above came from its parent
    // element.
    CHECK(StructureElementSetLength(receiver, sum, nullptr, unit));
    return RC_SUCCESS;
}

/* Takes the element at index out of the list and the index; with release drops its reference. */
RC TakeOut(HSTRUCTURE s, int32_t index, bool release)
{
    STRUCTURE_ELEMENT *element = s->elements[index];
    HSTRING name = nullptr;
    // The name has to be read while the element is alive, so the index comes first, the list
    // second and the release last.
    CHECK(StructureElementQueryName(element, &name));
    if (name) {
        /* the entry under the element's name, else wherever the index holds the element */
        std::string_view text;
        CHECK(NameText(name, &text));
        // Passing the element as well finds its entry when its inherited name has changed since it
        // was entered.
        s->names.erase(text, element);
    }
    s->elements.erase(s->elements.begin() + index);
    // Without release the list's reference is not dropped but passes to the caller, who then has
    // to give it back.
    if (release && StructureElementDestroyCallback(element) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(element, "StructureElementDestroyCallback");
    return RC_SUCCESS;
}

/* Merges the length of the element at index into unused neighbours; *index follows the element
** when a gap before it goes. */
RC Merge(HSTRUCTURE s, int32_t *index)
{
    const LENGTH_DATA *removed = LengthOf(s->elements[*index]);
    // A length that depends on an expression cannot be added to a number, so the neighbours stay
    // as they are.
    if (!removed || removed->hExpression)
        return RC_SUCCESS;
    // A copy, because the pointer leads into an element and the calls below change lengths and
    // remove elements.
    const LENGTH_DATA length = *removed;
    STRUCTURE_ELEMENT *prev = *index > 0 ? s->elements[*index - 1] : nullptr;
    STRUCTURE_ELEMENT *next = *index + 1 < Count(s) ? s->elements[*index + 1] : nullptr;
    const bool prevGap = prev && IsGap(prev);
    const bool nextGap = next && IsGap(next);
    // The three become one gap: 2 bytes, an element of 4 and 3 bytes leave the first gap with 9.
    // The second gap is taken out here, the element itself by the caller.
    if (prevGap && nextGap) {
        CHECK(AddLength(prev, length));
        CHECK(AddLength(prev, *LengthOf(next)));
        CHECK(TakeOut(s, *index + 1, true));
    } else if (prevGap && !next) {
        // Nothing follows the element, so a gap in front of it has nothing left to keep in place
        // and goes as well. The element then moves down one position, which *index must follow.
        CHECK(TakeOut(s, *index - 1, true));
        --*index;
    } else if (prevGap) {
        // The gap in front grows by the removed length, so the elements after it keep their
        // offsets.
        CHECK(AddLength(prev, length));
    } else if (nextGap) {
        // Works the same way with the gap behind; its position does not affect *index.
        CHECK(AddLength(next, length));
    }
    return RC_SUCCESS;
}

RC DropElementAtIndex(HSTRUCTURE s, int32_t index, bool release, bool merge)
{
    if (index < 0 || index >= Count(s))
        return OutOfRange();
    CHECK(StructureWillChange(s, STRUCTURE_CHANGE_ELEMENTS));
    // Merging changes lengths and removes neighbours, each with notices of its own. They are
    // silenced so that listeners see one change of the list.
    CHECK(GrammarDisableChangeCallback(s->grammar));
    RC rc = merge ? Merge(s, &index) : RC_SUCCESS;
    if (rc == RC_SUCCESS)
        rc = TakeOut(s, index, release);
    // Runs on failure too, or the grammar would stay silent for good.
    RC resumed = GrammarEnableChangeCallback(s->grammar, rc != RC_SUCCESS);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The code of the edit takes precedence; a failure to resume is reported only when the edit
    // itself worked.
    CHECK(resumed);
    CHECK(StructureDidChange(s, STRUCTURE_CHANGE_ELEMENTS));
    return RC_SUCCESS;
}

int32_t IndexOf(HSTRUCTURE s, STRUCTURE_ELEMENT *element)
{
    // Compares identity, not names or contents, and gives -1 when the element is not in the list.
    for (int32_t i = 0; i < Count(s); ++i)
        if (s->elements[i] == element)
            return i;
    return -1;
}

} // namespace

RC StructureAppendElement(HSTRUCTURE structure, STRUCTURE_ELEMENT *element, int32_t *index)
{
    REQUIRE(structure && element);
    // Noted before the insertion, since afterwards it is the position of the new element.
    const int32_t at = Count(structure);
    CHECK(AddElement(structure, element, at));
    if (index)
        *index = at;
    return RC_SUCCESS;
}

RC StructureInsertElementAtIndex(HSTRUCTURE structure, STRUCTURE_ELEMENT *element, int32_t index)
{
    REQUIRE(structure && element);
    // An index equal to the count is allowed and appends.
    if (index < 0 || index > Count(structure))
        return OutOfRange();
    CHECK(AddElement(structure, element, index));
    return RC_SUCCESS;
}

RC StructureDeleteElementAtIndex(HSTRUCTURE structure, int32_t index)
{
    REQUIRE(structure);
    // Destroys the list's reference and lets neighbouring gaps absorb the length, so other
    // elements may change or go too. Indexes noted earlier can be out of date afterwards.
    CHECK(DropElementAtIndex(structure, index, true, true));
    return RC_SUCCESS;
}

RC StructureRemoveElementAtIndex(HSTRUCTURE structure, int32_t index, bool merge)
{
    REQUIRE(structure);
    // The caller takes over the list's reference on the element and must destroy it in the end.
    // Without merge the elements behind it simply move up.
    CHECK(DropElementAtIndex(structure, index, false, merge));
    return RC_SUCCESS;
}

RC StructureDeleteElement(HSTRUCTURE structure, STRUCTURE_ELEMENT *element, bool *deleted)
{
    REQUIRE(structure && element);
    const int32_t index = IndexOf(structure, element);
    // An element that is not in the list is no error; *deleted tells the difference.
    if (index >= 0)
        CHECK(StructureDeleteElementAtIndex(structure, index));
    if (deleted)
        *deleted = index >= 0;
    return RC_SUCCESS;
}

RC StructureRemoveElement(HSTRUCTURE structure, STRUCTURE_ELEMENT *element, bool merge, bool *removed)
{
    REQUIRE(structure && element);
    const int32_t index = IndexOf(structure, element);
    // When *removed comes back false, no reference has passed to the caller.
    if (index >= 0)
        CHECK(StructureRemoveElementAtIndex(structure, index, merge));
    if (removed)
        *removed = index >= 0;
    return RC_SUCCESS;
}

RC StructureDeleteFromStructure(HSTRUCTURE structure, bool *deleted)
{
    REQUIRE(structure && structure->enclosing);
    HSTRUCTURE enclosing = structure->enclosing;
    int32_t index = 0;
    // Matches elements that stand for the structure through a parent element as well as the one
    // that holds it directly.
    while (index < Count(enclosing) && NestedStructure(enclosing->elements[index]) != structure)
        ++index;
    const bool found = index < Count(enclosing);
    if (found)
        CHECK(StructureDeleteElementAtIndex(enclosing, index));
    if (deleted)
        *deleted = found;
    return RC_SUCCESS;
}

namespace {

/* The nearest element at or before index that is not listed, or null. */
STRUCTURE_ELEMENT *EncloseAnchor(HSTRUCTURE s, int32_t index, const std::vector<STRUCTURE_ELEMENT *> &listed)
{
    // Leaves the anchor null, so the new structure is placed first; the error is traced but the
    // operation goes on.
    if (index >= Count(s)) {
        OutOfRange();
        return nullptr;
    }
    // An element that stays is remembered, not a position, because positions shift as the listed
    // ones leave. With A B C D, index 2 and B and C listed, the anchor is A.
    for (int32_t i = index; i >= 0; --i)
        if (std::find(listed.begin(), listed.end(), s->elements[i]) == listed.end())
            return s->elements[i];
    return nullptr;
}

/* Moves element out of its structure (s when it is there) to the end of target. */
RC MoveElement(HSTRUCTURE s, STRUCTURE_ELEMENT *element, HSTRUCTURE target)
{
    bool removed = false;
    // Without merging, so gaps are not altered by what is just a move. The list's reference is now
    // held here.
    CHECK(StructureRemoveElement(s, element, false, &removed));
    // The element belongs to another structure, so it has to be taken out by way of the element
    // itself.
    if (!removed)
        CHECK(StructureElementRemoveFromStructure(element, 0));
    RC rc = StructureAppendElement(target, element, nullptr);
    // The target's list has taken its own reference, and this drops the one inherited from the old
    // list. It happens even when appending failed, hence the stored rc.
    if (StructureElementDestroy(element) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(element, "StructureElementDestroy");
    CHECK(rc);
    return RC_SUCCESS;
}

/* Names the new structure and places its element right after anchor (first without one). */
RC PlaceEnclosing(HSTRUCTURE s, HSTRUCTURE made, STRUCTURE_ELEMENT *anchor)
{
    HSTRING name = nullptr;
    // Gives "<Enclosing Structure>", or "<Enclosing Structure-1>" and so on when it is taken.
    CHECK(StructureQueryNewElementName(s, "Enclosing Structure", true, &name));
    RC rc = StructureSetName(made, name);
    StringDestroy(name);
    CHECK(rc);
    STRUCTURE_ELEMENT *element = nullptr;
    // The element is borrowed from made; inserting it below takes the reference for the list.
    CHECK(StructureQueryReferencingElement(made, &element));
    // Looked up after the move, when the positions have settled: with anchor A at 0 the new
    // element goes to 1.
    const int32_t at = anchor ? IndexOf(s, anchor) + 1 : 0;
    CHECK(StructureInsertElementAtIndex(s, element, at));
    return RC_SUCCESS;
}

RC Enclose(HSTRUCTURE s, int32_t index, const std::vector<STRUCTURE_ELEMENT *> &listed)
{
    CHECK(StructureWillChange(s, STRUCTURE_CHANGE_ELEMENTS));
    // Has to be chosen before the first element moves, while index still fits the list.
    STRUCTURE_ELEMENT *anchor = EncloseAnchor(s, index, listed);
    HSTRUCTURE made = nullptr;
    CHECK(StructureCreate(&made, s->grammar));
    for (STRUCTURE_ELEMENT *element : listed)
        if (MoveElement(s, element, made) != RC_SUCCESS) {
            TRACE_RC(RC_INVALID_CONTEXT);
            break;
        }
    RC rc = PlaceEnclosing(s, made, anchor);
    // Gives back the creator's reference. Once placed, the structure is held by its element in the
    // list.
    if (StructureDestroy(made) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(made, "StructureDestroy");
    CHECK(rc);
    CHECK(StructureDidChange(s, STRUCTURE_CHANGE_ELEMENTS));
    return RC_SUCCESS;
}

} // namespace

RC StructureEncloseElements(HSTRUCTURE structure, int32_t index, DYNAMIC_ARRAY *list)
{
    REQUIRE(structure && list);
    const auto *entries = static_cast<STRUCTURE_ELEMENT *const *>(list->pEntries);
    std::vector<STRUCTURE_ELEMENT *> listed;
    try {
        // Works on a snapshot of the caller's array, which may be empty; a negative count is
        // treated as 0.
        listed.assign(entries, entries + std::max(list->cUsedEntries, 0));
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    CHECK(GrammarDisableChangeCallback(structure->grammar));
    RC rc = Enclose(structure, index, listed);
    // Callbacks come back on whatever the outcome, before rc is looked at.
    RC resumed = GrammarEnableChangeCallback(structure->grammar, true);
    CHECK(rc);
    CHECK(resumed);
    return RC_SUCCESS;
}

RC StructureQueryElementCount(HSTRUCTURE structure, int32_t *count)
{
    REQUIRE(structure && count);
    *count = Count(structure);
    return RC_SUCCESS;
}

RC StructureQueryElementByIndex(HSTRUCTURE structure, int32_t index, STRUCTURE_ELEMENT **element)
{
    REQUIRE(structure && element);
    if (index < 0 || index >= Count(structure))
        return OutOfRange();
    *element = structure->elements[index];
    return RC_SUCCESS;
}

RC StructureQueryElementByName(HSTRUCTURE structure, HSTRING name, STRUCTURE_ELEMENT **element,
                               bool *found)
{
    REQUIRE(structure && name);
    bool present = false;
    // An absent name succeeds with *element null, so found may be left out by callers that test
    // the element.
    CHECK(StructureNameIndexFind(structure, name, element, &present));
    if (found)
        *found = present;
    return RC_SUCCESS;
}

RC StructureQueryIndexForElement(HSTRUCTURE structure, STRUCTURE_ELEMENT *element, int32_t *index,
                                 bool *found)
{
    REQUIRE(structure);
    const int32_t at = IndexOf(structure, element);
    // For an absent element the index is the count, which is one past the last valid position.
    if (index)
        *index = at >= 0 ? at : Count(structure);
    // A caller that passes found has asked the question and gets success either way. Without it,
    // absence is reported as RC_NOT_FOUND, untraced.
    if (found)
        *found = at >= 0;
    else if (at < 0)
        return RC_NOT_FOUND;
    return RC_SUCCESS;
}

RC StructureQueryContainsElement(HSTRUCTURE structure, STRUCTURE_ELEMENT *element, bool *contains)
{
    REQUIRE(structure && contains);
    *contains = IndexOf(structure, element) >= 0;
    return RC_SUCCESS;
}

namespace {

/* The element of s's enclosing structure that holds s (a copied structure element), or null. */
STRUCTURE_ELEMENT *PlacedElementOf(HSTRUCTURE s)
{
    if (!s->enclosing)
        return nullptr;
    // Just direct holders count; an element that merely derives from one is passed over.
    for (STRUCTURE_ELEMENT *element : s->enclosing->elements)
        if (HoldsStructure(element, s))
            return element;
    return nullptr;
}

/* A referencing element for s: the placed element that holds s, else a new one. */
RC MakeReferencingElement(HSTRUCTURE s, STRUCTURE_ELEMENT **element)
{
    // Reusing the placed element gives callers the one that is really in the list, so changes to
    // it take effect there.
    if (STRUCTURE_ELEMENT *placed = PlacedElementOf(s)) {
        CHECK(StructureElementCreateReferenceInternal(element, placed));
        return RC_SUCCESS;
    }
    STRUCTURE_ELEMENT *made = nullptr;
    // Made with an internal reference and the structure's own name. The structure is attached in a
    // second step, so a failure there has to give the element back.
    CHECK(StructureElementCreateInternal(&made, ELEMENT_STRUCTURE, s->name, true));
    RC rc = StructureElementStructureSetStructure(made, s);
    if (rc != RC_SUCCESS) {
        StructureElementDestroyInternal(made);
        return TRACE_RC(rc);
    }
    *element = made;
    return RC_SUCCESS;
}

} // namespace

RC StructureQueryReferencingElement(HSTRUCTURE structure, STRUCTURE_ELEMENT **element)
{
    REQUIRE(structure && element);
    /* An element whose last outside reference went has let go of the structure. */
    if (structure->referencing && !HoldsStructure(structure->referencing, structure))
        ReleaseElement(&structure->referencing, StructureElementDestroyInternal, "StructureElementDestroyInternal");
    if (!structure->referencing)
        CHECK(MakeReferencingElement(structure, &structure->referencing));
    *element = structure->referencing;
    // Borrowed from the structure, which keeps the element for the next query.
    return RC_SUCCESS;
}

RC StructureQueryNewElementName(HSTRUCTURE structure, const char *base, bool bracketed, HSTRING *name)
{
    REQUIRE(structure && base && name);
    STRINGFACTORY *factory = nullptr;
    CHECK(GrammarQueryStringFactory(structure->grammar, &factory));
    const std::string stem(base);
    for (int64_t n = 0;; ++n) {
        // The plain stem is tried first, then "-1", "-2" and so on. The loop ends because the
        // index holds a finite number of names. The caller owns the returned string.
        std::string text = n == 0 ? stem : stem + "-" + std::to_string(n);
        if (bracketed)
            text = "<" + text + ">";
        HSTRING candidate = nullptr;
        CHECK(StringCreateFromUtf8String(&candidate, factory, text.c_str()));
        if (!HasName(structure, candidate)) {
            *name = candidate;
            return RC_SUCCESS;
        }
        // A taken candidate is dropped before the next number is tried.
        StringDestroy(candidate);
    }
}

RC StructureQueryNewNameValid(HSTRUCTURE structure, HSTRING name, bool *valid)
{
    REQUIRE(structure && name && valid);
    HSTRING own = nullptr;
    CHECK(StructureQueryName(structure, &own));
    *valid = EqualTexts(own, name) || !structure->enclosing || !HasName(structure->enclosing, name);
    return RC_SUCCESS;
}

RC StructureDump(HSTRUCTURE structure, FNDUMP dump, void *context)
{
    REQUIRE(structure && dump);
    /* by name: an entry comes before another whose UTF-16 units compare lower */
    std::vector<std::pair<HSTRING, STRUCTURE_ELEMENT *>> entries;
    // The name strings are made for this call, so both ways out after collecting have to run this.
    auto release = [&entries] {
        for (auto &[name, element] : entries)
            Release(&name);
    };
    RC rc = RC_SUCCESS;
    try {
        // With room for each name up front, adding an entry cannot throw while a fresh string is
        // in hand.
        entries.reserve(structure->names.size());
        structure->names.forEach([&](const std::string &text, STRUCTURE_ELEMENT *element) {
            HSTRING name = nullptr;
            // forEach cannot be left early, so after a failure the remaining visits do nothing and
            // the first error code is kept.
            if (rc == RC_SUCCESS &&
                (rc = StringCreateFromUtf8String(&name, nullptr, text.c_str())) == RC_SUCCESS)
                entries.emplace_back(name, element);
        });
    } catch (const std::bad_alloc &) {
        rc = RC_OUT_OF_MEMORY;
    }
    if (rc != RC_SUCCESS) {
        release();
        return TRACE_RC(rc);
    }
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return CompareStringHandlesUtf16(b.first, a.first) > 0;
    });
    // A failing callback ends the dump. Its code is kept until the names are released and is then
    // returned.
    for (const auto &[name, element] : entries)
        if ((rc = dump(element, context)) != RC_SUCCESS)
            break;
    release();
    CHECK(rc);
    return RC_SUCCESS;
}

RC StructureAddFloatingStructure(HSTRUCTURE structure, HSTRUCTURE floating)
{
    REQUIRE(structure && floating && floating != structure);
    auto *entries = static_cast<HSTRUCTURE *>(structure->floatingStructures.pEntries);
    // A structure may be listed once; a second attempt is refused before any notice is sent.
    for (int32_t i = 0; i < structure->floatingStructures.cUsedEntries; ++i)
        REQUIRE(entries[i] != floating);
    return Change(structure, STRUCTURE_CHANGE_FLOATING_STRUCTURES, [&]() -> RC {
        void *added = nullptr;
        // The array hands back the address of the new entry, which the next call fills with an
        // internal reference. StructureFree drops it again.
        CHECK(DynamicArrayAdd(&structure->floatingStructures, 1, &added));
        CHECK(StructureCreateReferenceInternal(static_cast<HSTRUCTURE *>(added), floating));
        return RC_SUCCESS;
    });
}

/* ---- Inheritance ------------------------------------------------------------------------------- */

namespace {

// Sent by ChangeParent around a change of base, which can alter a whole set of inherited
// properties at once. The two tables hold the same 25 codes in different orders, so each
// announcement gets its completion; add or remove a code in both.
const STRUCTURE_CHANGE kParentWillChange[] = {4, 5, 27, 28, 30, 31, 37, 9, 10, 11, 12, 13, 14,
                                              17, 18, 19, 20, 23, 24, 25, 26, 32, 33, 34, 35};
const STRUCTURE_CHANGE kParentDidChange[] = {9, 10, 11, 12, 13, 14, 17, 18, 19, 20, 23, 24, 25,
                                             26, 32, 33, 34, 35, 37, 31, 30, 28, 27, 5, 4};

/* Drops s's elements that still equal the old base's at the same position. */
RC DropUnchangedDerived(HSTRUCTURE s, HSTRUCTURE old)
{
    const int32_t n = std::min(Count(s), Count(old));
    int32_t removed = 0;
    for (int32_t i = 0; i < n; ++i) {
        // Positions in s move down by the deletions so far, while those in old do not. If elements
        // 0 and 2 of three are equal, the last comparison is s[1] against old[2].
        if (CompareStructureElements(s->elements[i - removed], old->elements[i]) == 0) {
            CHECK(StructureDeleteElementAtIndex(s, i - removed));
            ++removed;
        }
    }
    return RC_SUCCESS;
}

RC ChangeParent(HSTRUCTURE s, HSTRUCTURE base, bool fill)
{
    for (STRUCTURE_CHANGE code : kParentWillChange)
        CHECK(StructureWillChange(s, code));
    // The old base must still be linked here, as both steps read it.
    if (fill && s->base) {
        CHECK(DropUnchangedDerived(s, s->base));
        // Without a new base, what was inherited has to become the structure's own, or it would be
        // lost with the link.
        if (!base)
            CHECK(StructureUncoupleFromParent(s, true));
    }
    CHECK(Relink(&s->base, base));
    // Filling reads s->base and so has to follow the relinking. It derives the new base's elements
    // around those that are left.
    if (fill && base)
        CHECK(StructureFillDerivedElements(s, nullptr, ELEMENT_NONE, nullptr));
    for (STRUCTURE_CHANGE code : kParentDidChange)
        CHECK(StructureDidChange(s, code));
    return RC_SUCCESS;
}

/* A derived element made from base, appended or inserted at index (-1 appends). */
RC AddDerived(HSTRUCTURE s, STRUCTURE_ELEMENT *base, int32_t index)
{
    STRUCTURE_ELEMENT *child = nullptr;
    CHECK(StructureElementCreateChild(&child, base));
    // A negative index appends. The list takes its own reference, so the one from creating the
    // child is dropped on both outcomes.
    RC rc = index < 0 ? StructureAppendElement(s, child, nullptr) : StructureInsertElementAtIndex(s, child, index);
    StructureElementDestroy(child);
    CHECK(rc);
    return RC_SUCCESS;
}

/* Couples e to base when their kinds agree, else logs the clash and leaves e alone. */
RC Couple(HSTRUCTURE s, STRUCTURE_ELEMENT *e, STRUCTURE_ELEMENT *base)
{
    bool equal = false;
    CHECK(StructureElementQueryEqualTypes(e, base, &equal));
    // The parent link needs equal kinds, as an element of one kind has no use for the settings of
    // another.
    if (equal) {
        CHECK(StructureElementSetParent(e, base, true));
        return RC_SUCCESS;
    }
    HSTRING name = nullptr;
    CHECK(StructureElementQueryName(e, &name));
    LOGSRC *source = LogSourceOf(s);
    static const LOG_POS none = {0, 0, 0, 0};
    // The clash is a matter for the log; filling goes on and succeeds with the element uncoupled.
    if (source)
        CHECK(LogSrcMessage(source, 0, &none, "STR", 1, 2, "Element '%s' in structure '%s' has different type than parent",
                            name ? StringGetUtf8String(name) : "", EffectiveNameText(s, "")));
    return RC_SUCCESS;
}

// Walks the base's elements and matches them by name with those of s at the same position. For a
// base A B C D and an own B, A is inserted before B, B is coupled, and C and D are appended.
RC Fill(HSTRUCTURE s, HSTRING stopName, STRUCTURE_ELEMENT_TYPE stopType, STRUCTURE_ELEMENT **stop)
{
    HSTRUCTURE b = s->base;
    if (!b)
        return RC_SUCCESS;
    const int32_t c = Count(s);
    // The name of the last own element before anything is added; once the base's element of that
    // name is reached, the own ones are used up.
    HSTRING last = nullptr;
    if (c > 0)
        CHECK(StructureElementQueryName(s->elements[c - 1], &last));
    // With no own elements there is nothing to match, and the base's are appended from the start.
    bool past = c == 0;
    const int32_t baseCount = Count(b);
    // The base's count is read again in each round, so the loop stays within the list if it gets
    // shorter meanwhile.
    for (int32_t i = 0; i < baseCount && i < Count(b); ++i) {
        STRUCTURE_ELEMENT *eb = b->elements[i];
        HSTRING name = nullptr;
        CHECK(StructureElementQueryName(eb, &name));
        if (past) {
            // The stop name is looked for just in the appending phase. Filling ends before that
            // element is derived, so the caller can add its own version in its place.
            if (stopName && EqualTexts(stopName, name)) {
                STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
                CHECK(StructureElementQueryType(eb, &type));
                // Handed out when the kind agrees too; otherwise filling still ends here, with
                // *stop null.
                if (stop && type == stopType)
                    *stop = eb;
                return RC_SUCCESS;
            }
            CHECK(AddDerived(s, eb, -1));
            continue;
        }
        if (i < Count(s)) { /* derived elements inserted above moved the own ones down */
            STRUCTURE_ELEMENT *e = s->elements[i];
            HSTRING own = nullptr;
            CHECK(StructureElementQueryName(e, &own));
            if (!EqualTexts(own, name))
                CHECK(AddDerived(s, eb, i));
            else
                CHECK(Couple(s, e, eb));
        }
        // Set after this element is dealt with, so appending starts with the next one.
        if (last && EqualTexts(name, last))
            past = true;
    }
    return RC_SUCCESS;
}

} // namespace

RC StructureSetParent(HSTRUCTURE structure, HSTRUCTURE base, bool fill)
{
    REQUIRE(structure);
    if (base == structure)
        TraceFatal(nullptr, kSource, __LINE__, "Not allowed to set structure as its own parent");
    // Covers the structure itself as well, since the search includes its starting point.
    REQUIRE(!Reaches(base, structure, [](HSTRUCTURE s) { return s->base; }));
    // The same base is no change, even with fill set; derived elements are not refreshed by
    // calling this again.
    if (base == structure->base)
        return RC_SUCCESS;
    CHECK(StructureWillChange(structure, STRUCTURE_CHANGE_PARENT));
    GRAMMAR *grammar = structure->grammar;
    // The filter is in force for the many notices of the change and is lifted before rc is
    // checked, so a failure does not leave it behind.
    CHECK(GrammarSetChangeCallbackFilter(grammar, GRAMMAR_CHANGE_FLAG_PARSE));
    RC rc = ChangeParent(structure, base, fill);
    CHECK(GrammarSetChangeCallbackFilter(grammar, 0));
    CHECK(rc);
    CHECK(StructureDidChange(structure, STRUCTURE_CHANGE_PARENT));
    return RC_SUCCESS;
}

RC StructureQueryParent(HSTRUCTURE structure, HSTRUCTURE *base)
{
    REQUIRE(structure && base);
    *base = structure->base;
    return RC_SUCCESS;
}

RC StructureFillDerivedElements(HSTRUCTURE structure, HSTRING stopName, STRUCTURE_ELEMENT_TYPE stopType,
                                STRUCTURE_ELEMENT **stop)
{
    REQUIRE(structure);
    // Cleared at the start and again on failure, so *stop is meaningful only after success.
    if (stop)
        *stop = nullptr;
    RC rc = Fill(structure, stopName, stopType, stop);
    if (rc != RC_SUCCESS) {
        if (stop)
            *stop = nullptr;
        return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

RC StructureUncoupleFromParent(HSTRUCTURE structure, bool elements)
{
    REQUIRE(structure);
    // Copies what is inherited into the structure. The link to the base itself is not cut here;
    // ChangeParent does that afterwards.
    if (structure->base)
        CHECK(StructureSetNonSetProperties(structure, structure->base));
    if (!elements)
        return RC_SUCCESS;
    for (int32_t i = 0; i < Count(structure); ++i) {
        // The element first takes over what its parent supplies and loses the parent afterwards;
        // the other order would leave nothing to copy.
        CHECK(StructureElementUncoupleFromParent(structure->elements[i]));
        CHECK(StructureElementSetParent(structure->elements[i], nullptr, false));
    }
    return RC_SUCCESS;
}

RC StructureSetNonSetProperties(HSTRUCTURE structure, HSTRUCTURE source)
{
    // Gives s the effective values of source wherever it has none of its own. Values already set
    // are left alone, so it can be applied more than once.
    REQUIRE(structure && source);
    HSTRUCTURE s = structure;
    bool inherited = false;
    // Just a structure with a base can have inherited its name, so an unnamed one without a base
    // stays unnamed.
    if (!s->name && s->base) {
        HSTRING name = nullptr;
        CHECK(StructureQueryName(source, &name));
        CHECK(StructureSetName(s, name));
    }
    // These properties are inherited along the base chain alone, so without a base there is
    // nothing to fix. The defaults below can also come from an enclosing structure.
    if (s->base) {
        if (!s->length.set) {
            int64_t length = 0;
            HSTRING expression = nullptr;
            LENGTH_UNIT unit = LENGTH_BYTE;
            // The expression is borrowed from source, and the setter parses it anew for s. The
            // evaluator is not asked for, because evaluators are not shared.
            CHECK(StructureQueryLength(source, &length, &expression, nullptr, &unit));
            CHECK(StructureSetLength(s, length, expression, unit));
        }
        if (!s->alignmentSet) {
            int64_t alignment = 0;
            CHECK(StructureQueryAlignment(source, &alignment));
            CHECK(StructureSetAlignment(s, alignment));
        }
        if (!s->lengthOffsetSet) {
            int32_t offset = 0;
            CHECK(StructureQueryLengthOffset(source, &offset));
            CHECK(StructureSetLengthOffset(s, offset));
        }
        int64_t number = 0;
        HSTRING expression = nullptr;
        if (!s->repeatMin.set) {
            CHECK(StructureQueryRepeatMin(source, &number, &expression, nullptr));
            CHECK(StructureSetRepeatMin(s, number, expression));
        }
        if (!s->repeatMax.set) {
            CHECK(StructureQueryRepeatMax(source, &number, &expression, nullptr));
            CHECK(StructureSetRepeatMax(s, number, expression));
        }
        if (!s->orderSet) {
            ORDER_TYPE order = ORDER_FIXED;
            CHECK(StructureQueryOrder(source, &order));
            CHECK(StructureSetOrder(s, order));
        }
    }
    // Asks the query and not the flag, as a top-level structure without a base does not count as
    // inheriting and keeps its default unset.
    CHECK(StructureQueryDefaultEncodingInherited(s, &inherited));
    if (inherited) {
        const char *encoding = nullptr;
        CHECK(StructureQueryDefaultEncoding(source, &encoding));
        CHECK(StructureSetDefaultEncoding(s, encoding));
    }
    CHECK(StructureQueryDefaultEndianessInherited(s, &inherited));
    if (inherited) {
        ENDIAN_TYPE endianness = 0;
        CHECK(StructureQueryDefaultEndianess(source, &endianness));
        CHECK(StructureSetDefaultEndianness(s, endianness));
    }
    CHECK(StructureQueryDefaultSignedInherited(s, &inherited));
    if (inherited) {
        SIGNED_TYPE signedType = 0;
        CHECK(StructureQueryDefaultSigned(source, &signedType));
        CHECK(StructureSetDefaultSigned(s, signedType));
    }
    // Colours can come through either link. A structure with neither shows no inherited colour and
    // is left without one.
    const bool linked = s->base || s->enclosing;
    if (!s->strokeSet && linked && Stroke(source)) {
        // Copied because the pointer leads into another structure, which notices sent by the
        // setter might change.
        const RGBCOLOR copy = *Stroke(source);
        CHECK(StructureSetStrokeColor(s, &copy));
    }
    if (!s->fillSet && linked && Fill(source)) {
        const RGBCOLOR copy = *Fill(source);
        CHECK(StructureSetFillColor(s, &copy));
    }
    return RC_SUCCESS;
}

/* True when a structure reached by next from start's first step bears p's name. */
template <class Next> static RC NamedOnChain(HSTRUCTURE p, HSTRUCTURE q, bool *out, Next next)
{
    REQUIRE(p && q && out);
    *out = false;
    // Names are compared, not handles, so a structure of the same name in another copy of the
    // grammar counts as well.
    HSTRING name = nullptr;
    CHECK(StructureQueryName(p, &name));
    if (!name) {
        // A nameless structure cannot be recognised on the chain: the answer is false, with a
        // trace and no error.
        TraceHigh(nullptr, kSource, __LINE__, "StructureQueryIsAncestor: Structure with no name");
        return RC_SUCCESS;
    }
    // Starts one step away from q, so a structure is not its own ancestor unless another of that
    // name lies further on.
    for (HSTRUCTURE s = next(q); s; s = next(s)) {
        HSTRING other = nullptr;
        CHECK(StructureQueryName(s, &other));
        if (other && StringCompare(other, name) == 0) {
            *out = true;
            return RC_SUCCESS;
        }
    }
    return RC_SUCCESS;
}

RC StructureQueryIsAncestor(HSTRUCTURE p, HSTRUCTURE q, bool *ancestor)
{
    // True when p's name is found among the bases of q, at whatever distance.
    return NamedOnChain(p, q, ancestor, [](HSTRUCTURE s) { return s->base; });
}

RC StructureQueryIsBaseStructure(HSTRUCTURE structure, bool *top)
{
    REQUIRE(structure && top);
    *top = IsTopLevel(structure);
    return RC_SUCCESS;
}

RC StructureQueryBaseStructure(HSTRUCTURE structure, HSTRUCTURE *top)
{
    REQUIRE(top);
    *top = nullptr;
    HSTRUCTURE s = structure;
    // Climbs the enclosing structures until one lies directly inside the root. The root itself,
    // and a structure outside it, run out of links and are refused with *top null.
    while (s && !IsTopLevel(s))
        s = s->enclosing;
    REQUIRE(s);
    *top = s;
    return RC_SUCCESS;
}

/* ---- Editing in the grammar editor ---------------------------------------------------------- */

namespace {

/* Sets up a new element of a kind other than structure as the kind needs it. */
RC PrepareElement(HSTRUCTURE s, STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT_TYPE type, HSTRUCTURE referenced,
                  SCRIPT *script)
{
    ORDER_TYPE order = ORDER_FIXED;
    CHECK(StructureQueryOrder(s, &order));
    // In a variable order an element need not occur, so it starts with a minimum of 0 repetitions.
    if (order == ORDER_VARIABLE)
        CHECK(StructureElementSetRepeatMin(element, 0, nullptr));
    STRINGFACTORY *factory = nullptr;
    switch (type) {
    case ELEMENT_CUSTOM:
        // The script may be null here, as it is when the element comes from
        // StructureAppendElementOfType.
        CHECK(StructureElementCustomSetScript(element, script));
        break;
    case ELEMENT_OFFSET:
    case ELEMENT_STRUCTURE_REF:
        CHECK(StructureElementSetReferencedStructure(element, referenced));
        break;
    case ELEMENT_SCRIPT:
        CHECK(StructureElementScriptSetLanguage(element, SCRIPT_LANGUAGE_LUA));
        break;
    case ELEMENT_STRING:
        // String elements need the grammar's string factory and not a default one.
        CHECK(GrammarQueryStringFactory(s->grammar, &factory));
        CHECK(StructureElementStringSetStringFactory(element, factory));
        break;
    default:
        break;
    }
    return RC_SUCCESS;
}

RC MakeElementOfType(HSTRUCTURE s, STRUCTURE_ELEMENT_TYPE type, HSTRUCTURE referenced, SCRIPT *script,
                     HSTRING name, STRUCTURE_ELEMENT **element)
{
    if (type != ELEMENT_STRUCTURE) {
        // On success the caller owns a reference on *element. After a failure the element has been
        // destroyed and *element must not be used.
        CHECK(StructureElementCreate(element, type, name, true));
        RC rc = PrepareElement(s, *element, type, referenced, script);
        if (rc != RC_SUCCESS) {
            StructureElementDestroy(*element);
            return TRACE_RC(rc);
        }
        return RC_SUCCESS;
    }
    HSTRUCTURE nested = nullptr;
    CHECK(StructureCreate(&nested, s->grammar));
    // A structure element takes its name from its structure, so the structure is named before the
    // element is made from it.
    RC rc = StructureSetName(nested, name);
    if (rc == RC_SUCCESS)
        rc = StructureElementCreateStructure(element, nested);
    // The element holds the structure from here on; if making it failed, this frees the structure.
    StructureDestroy(nested);
    CHECK(rc);
    return RC_SUCCESS;
}

/* The element's number in bytes. */
int64_t Bytes(STRUCTURE_ELEMENT *element)
{
    int64_t length = 0;
    StructureElementQueryLength(element, &length, nullptr, nullptr);
    return length;
}

RC PlaceInFiller(HSTRUCTURE s, STRUCTURE_ELEMENT *split, STRUCTURE_ELEMENT *element, int64_t offset)
{
    // Without an element to split, the new one goes to the end. An offset above 0 is bridged by an
    // unused binary filler of that many bytes, so the element starts where it was asked for.
    if (!split) {
        if (offset > 0) {
            HSTRING name = nullptr;
            CHECK(StructureQueryNewElementName(s, "Binary Fill Bytes", true, &name));
            STRUCTURE_ELEMENT *filler = nullptr;
            RC rc = StructureElementCreate(&filler, ELEMENT_BINARY, name, true);
            StringDestroy(name);
            CHECK(rc);
            rc = StructureElementBinarySetLength(filler, offset, nullptr, LENGTH_BYTE);
            if (rc == RC_SUCCESS)
                rc = StructureElementSetUnused(filler, true);
            if (rc == RC_SUCCESS)
                rc = StructureAppendElement(s, filler, nullptr);
            // The list holds the filler if it was appended; otherwise this destroys it. The code
            // is checked after that.
            StructureElementDestroy(filler);
            CHECK(rc);
        }
        CHECK(StructureAppendElement(s, element, nullptr));
        return RC_SUCCESS;
    }
    const int32_t i = IndexOf(s, split);
    if (i < 0)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // Both lengths are read before anything changes, as split is shortened below and the remainder
    // needs its old length.
    const int64_t splitLength = Bytes(split);
    const int64_t newLength = Bytes(element);
    // The element starts where the filler does. A filler of 10 with a new element of 4 shrinks to
    // 6 and ends up behind it; one that is fully covered goes.
    if (offset == 0) {
        if (newLength >= splitLength)
            CHECK(StructureDeleteElementAtIndex(s, i));
        else
            CHECK(StructureElementSetLength(split, splitLength - newLength, nullptr, LENGTH_BYTE));
        CHECK(StructureInsertElementAtIndex(s, element, i));
        return RC_SUCCESS;
    }
    // The filler keeps the part before the element. With 10 bytes, offset 3 and length 4, it is
    // cut to 3.
    CHECK(StructureElementSetLength(split, offset, nullptr, LENGTH_BYTE));
    CHECK(StructureInsertElementAtIndex(s, element, i + 1));
    // Something of the filler is left behind the element: 10 - 3 - 4 = 3 bytes. Cloning split
    // carries its other settings over to that piece. An element that reaches the end needs no
    // remainder.
    if (offset + newLength < splitLength) {
        STRUCTURE_ELEMENT *rest = nullptr;
        CHECK(StructureElementCreateClone(&rest, split));
        RC rc = StructureElementBinarySetLength(rest, splitLength - offset - newLength, nullptr, LENGTH_BYTE);
        if (rc == RC_SUCCESS)
            rc = StructureInsertElementAtIndex(s, rest, i + 2);
        StructureElementDestroy(rest);
        CHECK(rc);
    }
    return RC_SUCCESS;
}

} // namespace

RC StructureInsertElementOfType(HSTRUCTURE structure, STRUCTURE_ELEMENT_TYPE type, HSTRUCTURE referenced,
                                SCRIPT *script, const char *baseName, int32_t index)
{
    REQUIRE(structure);
    // The name of a referenced structure is preferred, then baseName, then the name of the type.
    const char *base = baseName ? baseName : StructureElementTypeName(type, false);
    if (referenced) {
        HSTRING referencedName = nullptr;
        CHECK(StructureQueryName(referenced, &referencedName));
        if (referencedName)
            base = StringGetUtf8String(referencedName);
    }
    HSTRING name = nullptr;
    // Brackets the chosen text and numbers it if needed, so the element enters the list without
    // being renamed again.
    CHECK(StructureQueryNewElementName(structure, base, true, &name));
    STRUCTURE_ELEMENT *element = nullptr;
    RC rc = MakeElementOfType(structure, type, referenced, script, name, &element);
    StringDestroy(name);
    CHECK(rc);
    rc = StructureInsertElementAtIndex(structure, element, index);
    // The list has its own reference by now, or the insertion failed and this is the last one.
    StructureElementDestroy(element);
    CHECK(rc);
    return RC_SUCCESS;
}

RC StructureAppendElementOfType(HSTRUCTURE structure, STRUCTURE_ELEMENT_TYPE type, HSTRUCTURE referenced,
                                const char *baseName, int32_t *index)
{
    REQUIRE(structure);
    // The count before the call is the position of the new element; it is handed out after the
    // insertion has worked.
    const int32_t at = Count(structure);
    CHECK(StructureInsertElementOfType(structure, type, referenced, nullptr, baseName, at));
    if (index)
        *index = at;
    return RC_SUCCESS;
}

RC StructureInsertElement(HSTRUCTURE structure, STRUCTURE_ELEMENT *split, STRUCTURE_ELEMENT *element, int64_t offset)
{
    REQUIRE(structure && element);
    CHECK(StructureWillChange(structure, STRUCTURE_CHANGE_ELEMENTS));
    // Filling, splitting and inserting send several notices; they are held back and replaced by
    // one pair around the whole.
    CHECK(GrammarDisableChangeCallback(structure->grammar));
    RC rc = PlaceInFiller(structure, split, element, offset);
    RC resumed = GrammarEnableChangeCallback(structure->grammar, rc != RC_SUCCESS);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    CHECK(resumed);
    CHECK(StructureDidChange(structure, STRUCTURE_CHANGE_ELEMENTS));
    // Comes last, when callbacks are on again and the list is in its final state.
    CHECK(GrammarNotifyInsertedElement(structure->grammar, element));
    return RC_SUCCESS;
}

RC StructureQueryIsStartStructure(HSTRUCTURE structure, bool *start)
{
    REQUIRE(structure && start);
    HSTRUCTURE current = nullptr;
    CHECK(GrammarQueryStartNode(structure->grammar, &current));
    *start = current == structure;
    return RC_SUCCESS;
}

RC StructureQueryIsEnclosing(HSTRUCTURE p, HSTRUCTURE q, bool *enclosing)
{
    // The first step leads from q to its enclosing structure, the later ones along that
    // structure's bases. The flag relies on NamedOnChain calling next once per step, beginning
    // with q.
    bool first = true;
    return NamedOnChain(p, q, enclosing, [&](HSTRUCTURE s) {
        HSTRUCTURE next = first ? s->enclosing : s->base;
        first = false;
        return next;
    });
}

RC StructureQueryIsBuildingBlock(HSTRUCTURE p, HSTRUCTURE q, bool *block)
{
    // True when p's name is found among the building blocks of q.
    return NamedOnChain(p, q, block, [](HSTRUCTURE s) { return s->buildingBlock; });
}

/* The top-level structures of s's grammar other than s for which excluded (s, candidate) is
** false, in the grammar's order. */
static RC TopLevelCandidates(HSTRUCTURE s, RC (*excluded)(HSTRUCTURE, HSTRUCTURE, bool *),
                             std::vector<HSTRUCTURE> *candidates)
{
    int32_t count = 0;
    // Works out which structures s may be linked to. The test excludes those on whose chain s
    // already stands, as linking to them would close a circle.
    CHECK(GrammarQueryNodeCount(s->grammar, &count));
    for (int32_t i = 0; i < count; ++i) {
        HSTRUCTURE candidate = nullptr;
        CHECK(GrammarQueryNodeByIndex(s->grammar, i, &candidate));
        bool exclude = false;
        // A structure cannot be linked to itself, and an empty place in the grammar is passed
        // over.
        if (!candidate || candidate == s)
            continue;
        CHECK(excluded(s, candidate, &exclude));
        if (!exclude) {
            try {
                candidates->push_back(candidate);
            } catch (const std::bad_alloc &) {
                return TRACE_RC(RC_OUT_OF_MEMORY);
            }
        }
    }
    return RC_SUCCESS;
}

/* The candidate at index (RC_OUT_OF_RANGE, not traced, past the last). */
static RC CandidateAt(HSTRUCTURE s, RC (*excluded)(HSTRUCTURE, HSTRUCTURE, bool *), int32_t index,
                      HSTRUCTURE *candidate)
{
    // The list is built again for each call, so an index is good only as long as the grammar does
    // not change between calls.
    std::vector<HSTRUCTURE> candidates;
    CHECK(TopLevelCandidates(s, excluded, &candidates));
    if (index < 0 || index >= static_cast<int32_t>(candidates.size()))
        return RC_OUT_OF_RANGE;
    *candidate = candidates[index];
    return RC_SUCCESS;
}

static RC CandidateCount(HSTRUCTURE s, RC (*excluded)(HSTRUCTURE, HSTRUCTURE, bool *), int32_t *count)
{
    std::vector<HSTRUCTURE> candidates;
    CHECK(TopLevelCandidates(s, excluded, &candidates));
    *count = static_cast<int32_t>(candidates.size());
    return RC_SUCCESS;
}

RC StructureQueryPotentialBuildingBlockCount(HSTRUCTURE structure, int32_t *count)
{
    REQUIRE(structure && count);
    // Uses the same test as the query by index, so the count and the valid indexes agree.
    CHECK(CandidateCount(structure, StructureQueryIsBuildingBlock, count));
    return RC_SUCCESS;
}

RC StructureQueryPotentialBuildingBlockByIndex(HSTRUCTURE structure, int32_t index, HSTRUCTURE *block)
{
    REQUIRE(structure && block);
    RC rc = CandidateAt(structure, StructureQueryIsBuildingBlock, index, block);
    // Passes the end of the enumeration on quietly and traces real failures.
    return rc == RC_OUT_OF_RANGE ? rc : rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC StructureQueryPotentialParentStructureCount(HSTRUCTURE structure, int32_t *count)
{
    REQUIRE(structure && count);
    CHECK(CandidateCount(structure, StructureQueryIsAncestor, count));
    return RC_SUCCESS;
}

RC StructureQueryPotentialParentStructureByIndex(HSTRUCTURE structure, int32_t index, HSTRUCTURE *base)
{
    REQUIRE(structure && base);
    RC rc = CandidateAt(structure, StructureQueryIsAncestor, index, base);
    return rc == RC_OUT_OF_RANGE ? rc : rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

/* Appends a plain pointer to a caller's list. */
static RC AppendPointer(DYNAMIC_ARRAY *list, void *pointer)
{
    void *added = nullptr;
    // The list must have been set up for entries of pointer size. No reference is taken, so the
    // entries are borrowed.
    CHECK(DynamicArrayAdd(list, 1, &added));
    *static_cast<void **>(added) = pointer;
    return RC_SUCCESS;
}

/* The start structures of the other grammars of s's grammar manager, in the manager's order. */
static RC OtherGrammarsStarts(HSTRUCTURE s, DYNAMIC_ARRAY *list)
{
    GRAMMARMANAGER *manager = nullptr;
    CHECK(GrammarQueryGrammarManager(s->grammar, &manager));
    REQUIRE(manager);
    int32_t count = 0;
    CHECK(GrammarManagerQueryGrammarCount(manager, &count));
    for (int32_t i = 0; i < count; ++i) {
        GRAMMAR *grammar = nullptr;
        CHECK(GrammarManagerQueryGrammarByIndex(manager, i, &grammar));
        // Structures of the own grammar are added later by the caller of this function, after a
        // test for circles.
        if (grammar == s->grammar)
            continue;
        HSTRUCTURE start = nullptr;
        CHECK(GrammarQueryStartNode(grammar, &start));
        CHECK(AppendPointer(list, start));
    }
    return RC_SUCCESS;
}

RC StructureQueryPotentialParentStructures(HSTRUCTURE structure, DYNAMIC_ARRAY *list)
{
    REQUIRE(structure && list);
    // Start structures of other grammars come first in the list, followed by the candidates of the
    // own grammar.
    CHECK(OtherGrammarsStarts(structure, list));
    std::vector<HSTRUCTURE> candidates;
    CHECK(TopLevelCandidates(structure, StructureQueryIsAncestor, &candidates));
    for (HSTRUCTURE candidate : candidates)
        CHECK(AppendPointer(list, candidate));
    return RC_SUCCESS;
}

/* The index of the last element of e that holds or derives s's structure, or -1. */
static int32_t LastIndexStandingFor(HSTRUCTURE e, HSTRUCTURE s)
{
    // Searched from the end, so with several places for the structure the last one decides which
    // elements lie before it.
    for (int32_t i = static_cast<int32_t>(e->elements.size()) - 1; i >= 0; --i)
        if (NestedStructure(e->elements[i]) == s)
            return i;
    return -1;
}

RC StructureQueryPotentialCountElements(HSTRUCTURE structure, DYNAMIC_ARRAY *list)
{
    REQUIRE(structure && list);
    // Finds integer elements that could hold the repeat count of the structure. They must come
    // before it, on its own level or on one further out.
    for (HSTRUCTURE s = structure, e = s->enclosing; e; s = e, e = e->enclosing) {
        // A level where the structure has no place ends the search, since before and after have no
        // meaning there. What was found so far remains in the list.
        const int32_t k = LastIndexStandingFor(e, s);
        if (k < 0)
            return RC_SUCCESS;
        // Backwards, so the nearest come first: with n1, n2, the structure and n3, the list gets
        // n2 and n1 when they are integers.
        for (int32_t i = k - 1; i >= 0; --i) {
            STRUCTURE_ELEMENT *element = e->elements[i];
            STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
            NUMBER_TYPE numberType = 0;
            CHECK(StructureElementQueryType(element, &type));
            if (type != ELEMENT_NUMBER)
                continue;
            CHECK(StructureElementNumberQueryType(element, &numberType));
            if (numberType == NUMBER_INTEGER && AppendPointer(list, element) != RC_SUCCESS)
                break;
        }
    }
    return RC_SUCCESS;
}

/* ---- Comparing and copying ---------------------------------------------------------------------- */

static int CompareTexts(HSTRING a, HSTRING b)
{
    // A missing text sorts before a present one, and two missing ones are equal.
    if (!a || !b)
        return (a != nullptr) - (b != nullptr);
    return StringCompare(a, b);
}

static int CompareElementsOf(HSTRUCTURE a, HSTRUCTURE b)
{
    // The count elements are compared when both structures have one, by ID first and then by
    // contents.
    if (a->repeatCountElement && b->repeatCountElement) {
        UNIQUE_ID first = 0, second = 0;
        StructureElementQueryUniqueID(a->repeatCountElement, &first);
        StructureElementQueryUniqueID(b->repeatCountElement, &second);
        if (first != second)
            return first - second;
        if (int order = CompareStructureElements(a->repeatCountElement, b->repeatCountElement))
            return order;
    }
    // Looks up a's elements by name in b, so their order does not matter and further elements of b
    // go unnoticed.
    for (STRUCTURE_ELEMENT *element : a->elements) {
        HSTRING name = nullptr;
        STRUCTURE_ELEMENT *other = nullptr;
        bool found = false;
        if (StructureElementQueryName(element, &name) != RC_SUCCESS || !name ||
            StructureQueryElementByName(b, name, &other, &found) != RC_SUCCESS)
            return 0;
        // An element that b lacks makes a the greater one.
        if (!found)
            return 1;
        if (int order = CompareStructureElements(element, other))
            return order;
    }
    return 0;
}

// Gives 0 for equal, otherwise the first difference found. What is compared is guided by the
// settings a carries itself, so exchanging the arguments can change the result.
int CompareStructures(HSTRUCTURE a, HSTRUCTURE b)
{
    if (!a || !b) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return 0;
    }
    if (a->description) {
        if (!b->description)
            return 1;
        if (int order = StringCompare(a->description, b->description))
            return order;
    }
    HSTRING first = nullptr, second = nullptr;
    StructureQueryName(a, &first);
    StructureQueryName(b, &second);
    // Effective names are used, so an inherited name equals the same one set locally.
    if (first && second)
        if (int order = StringCompare(first, second))
            return order;
    // Tests only an order that a has chosen itself; an inherited one is passed over.
    if (a->orderSet && a->order != b->order)
        return a->order - b->order;
    if (a->length.set)
        if (int order = CompareLengthData(&a->length, &b->length))
            return order;
    if (a->repeatMin.set)
        if (int order = CompareTexts(a->repeatMin.expression, b->repeatMin.expression))
            return order;
    if (a->repeatMax.set)
        if (int order = CompareTexts(a->repeatMax.expression, b->repeatMax.expression))
            return order;
    if (a->valueSet)
        if (int order = CompareTexts(a->value, b->value))
            return order;
    return CompareElementsOf(a, b);
}

/* Steps of the copy that make what source yields the copy's own settings. */
static RC CopyProperties(HSTRUCTURE copy, HSTRUCTURE source)
{
    HSTRING text = nullptr;
    // Name, length, alignment, bounds and order are read through the queries, so inherited values
    // become the copy's own.
    CHECK(StructureQueryName(source, &text));
    CHECK(StructureSetName(copy, text));
    // Null stands for no own or inherited value, and the setter then leaves the copy's value
    // unset.
    HSTRUCTURE holder = Nearest(source, [](HSTRUCTURE s) { return s->valueSet; });
    CHECK(StructureSetValue(copy, holder ? holder->value : nullptr));
    CHECK(StructureSetDescription(copy, source->description));
    int64_t number = 0;
    LENGTH_UNIT unit = LENGTH_BYTE;
    // text is reused as the output for expressions from here on; each setter is called before the
    // next query overwrites it.
    CHECK(StructureQueryLength(source, &number, &text, nullptr, &unit));
    CHECK(StructureSetLength(copy, number, text, unit));
    CHECK(StructureQueryAlignment(source, &number));
    CHECK(StructureSetAlignment(copy, number));
    int32_t offset = 0;
    CHECK(StructureQueryLengthOffset(source, &offset));
    CHECK(StructureSetLengthOffset(copy, offset));
    CHECK(StructureQueryRepeatMin(source, &number, &text, nullptr));
    CHECK(StructureSetRepeatMin(copy, number, text));
    CHECK(StructureQueryRepeatMax(source, &number, &text, nullptr));
    CHECK(StructureSetRepeatMax(copy, number, text));
    ORDER_TYPE order = ORDER_FIXED;
    CHECK(StructureQueryOrder(source, &order));
    CHECK(StructureSetOrder(copy, order));
    CHECK(StructureSetBuildingBlock(copy, source->buildingBlock));
    // The base is linked after the names and numbers are set, and without filling: the caller
    // copies the elements itself and derived ones would double them.
    CHECK(StructureSetParent(copy, source->base, false));
    bool inherited = false;
    CHECK(StructureQueryDefaultEncodingInherited(source, &inherited));
    // Defaults are copied only when they are not inherited, so the copy goes on following its base
    // where source does.
    if (!inherited) {
        const char *encoding = nullptr;
        CHECK(StructureQueryDefaultEncoding(source, &encoding));
        CHECK(StructureSetDefaultEncoding(copy, encoding));
    }
    CHECK(StructureQueryDefaultEndianessInherited(source, &inherited));
    if (!inherited) {
        ENDIAN_TYPE endianness = 0;
        CHECK(StructureQueryDefaultEndianess(source, &endianness));
        CHECK(StructureSetDefaultEndianness(copy, endianness));
    }
    CHECK(StructureQueryDefaultSignedInherited(source, &inherited));
    if (!inherited) {
        SIGNED_TYPE signedType = 0;
        CHECK(StructureQueryDefaultSigned(source, &signedType));
        CHECK(StructureSetDefaultSigned(copy, signedType));
    }
    const bool alone = !source->base && !source->enclosing;
    if ((source->strokeSet || alone) && Stroke(source))
        CHECK(StructureSetStrokeColor(copy, Stroke(source)));
    if ((source->fillSet || alone) && Fill(source))
        CHECK(StructureSetFillColor(copy, Fill(source)));
    return RC_SUCCESS;
}

RC StructureCreateCopy(HSTRUCTURE *structure, HSTRUCTURE source)
{
    REQUIRE(structure && source);
    HSTRUCTURE copy = nullptr;
    CHECK(StructureCreate(&copy, source->grammar));
    // The copy is complete in its properties before elements are added. It is not placed in
    // source's enclosing structure.
    RC rc = CopyProperties(copy, source);
    if (rc != RC_SUCCESS) {
        StructureDestroy(copy);
        return TRACE_RC(rc);
    }
    *structure = copy;
    // *structure has been written by now, so from here on a failure leaves the caller with a
    // partly filled copy to destroy.
    CHECK(StructureSetFloating(copy, source->floating));
    auto *floating = static_cast<HSTRUCTURE *>(source->floatingStructures.pEntries);
    for (int32_t i = 0; i < source->floatingStructures.cUsedEntries; ++i)
        if (StructureAddFloatingStructure(copy, floating[i]) != RC_SUCCESS) {
            TRACE_RC(RC_INVALID_CONTEXT);
            break;
        }
    for (STRUCTURE_ELEMENT *element : source->elements) {
        STRUCTURE_ELEMENT *duplicate = nullptr;
        // Elements are duplicated and not shared. Appending takes the list's reference, so the
        // local one is dropped on both outcomes.
        CHECK(StructureElementCreateCopy(&duplicate, element));
        rc = StructureAppendElement(copy, duplicate, nullptr);
        StructureElementDestroy(duplicate);
        CHECK(rc);
    }
    return RC_SUCCESS;
}

/* ---- Copies of a whole grammar ------------------------------------------------------------ */

namespace {

using StructureMap = std::vector<std::pair<HSTRUCTURE, HSTRUCTURE>>;

/* Pairs source with copy, and their nested structures element by element. */
RC PairNested(HSTRUCTURE source, HSTRUCTURE copy, StructureMap *map)
{
    try {
        // The pair is recorded before descending, so an outer structure comes before those nested
        // in it.
        map->emplace_back(source, copy);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    // Elements are matched by position, which requires that the copy has kept the order of the
    // source. Extra elements on either side are ignored.
    const size_t count = std::min(source->elements.size(), copy->elements.size());
    for (size_t i = 0; i < count; ++i) {
        STRUCTURE_ELEMENT *from = source->elements[i];
        STRUCTURE_ELEMENT *to = copy->elements[i];
        const STRUCTURE_DATA *a = KindData<STRUCTURE_DATA>(&from->dataDesc);
        const STRUCTURE_DATA *b = KindData<STRUCTURE_DATA>(&to->dataDesc);
        // Just structures held directly count. One reached through a parent element belongs to
        // another place and is paired there.
        if (a && b && a->structure && b->structure)
            CHECK(PairNested(a->structure, b->structure, map));
    }
    return RC_SUCCESS;
}

HSTRUCTURE Mapped(const StructureMap &map, HSTRUCTURE source)
{
    // A structure outside the map, null included, is returned unchanged, so links that lead out of
    // the copied part stay as they are.
    for (const auto &[from, to] : map)
        if (from == source)
            return to;
    return source;
}

/* Moves s and its elements into grammar with unique IDs of grammar. */
RC Rehome(HSTRUCTURE s, GRAMMAR *grammar)
{
    // The new grammar is referenced before the old one is let go. A copy already in the right
    // grammar skips this.
    if (s->grammar != grammar) {
        GRAMMAR *held = nullptr;
        CHECK(GrammarCreateReferenceInternal(&held, grammar));
        GrammarDestroyInternal(s->grammar);
        s->grammar = held;
    }
    // Drawn even when the grammar stays the same, so that the copy's IDs come from the grammar it
    // ends up in.
    CHECK(GrammarCreateUniqueID(grammar, &s->uniqueId));
    for (STRUCTURE_ELEMENT *element : s->elements)
        CHECK(GrammarCreateUniqueID(grammar, &element->uniqueId));
    return RC_SUCCESS;
}

/* Points the links of copy that lead to a mapped source structure at its copy. */
RC Repoint(HSTRUCTURE copy, const StructureMap &map)
{
    // The link to the enclosing structure is not touched, as it was set when the copy's elements
    // were added.
    CHECK(Relink(&copy->base, Mapped(map, copy->base)));
    CHECK(Relink(&copy->buildingBlock, Mapped(map, copy->buildingBlock)));
    auto *floating = static_cast<HSTRUCTURE *>(copy->floatingStructures.pEntries);
    // Relinks the array entries in place, so their number and order stay the same.
    for (int32_t i = 0; i < copy->floatingStructures.cUsedEntries; ++i)
        CHECK(Relink(&floating[i], Mapped(map, floating[i])));
    for (STRUCTURE_ELEMENT *element : copy->elements) {
        const OFFSET_DATA *offset = KindData<OFFSET_DATA>(&element->dataDesc);
        // Elements that refer to another structure are pointed at its copy; those without a target
        // are left alone.
        if (offset && offset->referenced)
            CHECK(StructureElementSetReferencedStructure(element, Mapped(map, offset->referenced)));
    }
    return RC_SUCCESS;
}

} // namespace

RC StructureRepointCopy(HSTRUCTURE sourceRoot, HSTRUCTURE copyRoot)
{
    // Finishes a copied grammar: the copied structures still point at their sources and are made
    // to point at each other.
    REQUIRE(sourceRoot && copyRoot);
    StructureMap map;
    const size_t count = std::min(sourceRoot->elements.size(), copyRoot->elements.size());
    for (size_t i = 0; i < count; ++i) {
        HSTRUCTURE source = NestedStructure(sourceRoot->elements[i]);
        HSTRUCTURE copy = NestedStructure(copyRoot->elements[i]);
        if (source && copy)
            CHECK(PairNested(source, copy, &map));
    }
    // Begins after the map is complete, because a link may lead to a structure that comes later in
    // the list or is nested deeper.
    for (const auto &entry : map) {
        CHECK(Rehome(entry.second, copyRoot->grammar));
        CHECK(Repoint(entry.second, map));
    }
    return RC_SUCCESS;
}

/*
** elementgrammar: the grammar-reference kind's operations and its three texts.
*/
#include "elementgrammar.h"

#include <algorithm>
#include <new>
#include <vector>

#include "elementint.h"
#include "grammarmgr.h"
#include "structuremapper.h"
#include "trace.h"

// Lets an element hand its stretch of bytes to another grammar. A reading resolves the three texts
// along the base chain, looks the grammar up through the grammar manager, caches it in the
// element's GRAMMARREF_DATA and runs a nested structure mapper over the range. The cache consists
// of a grammar reference plus a change callback that passes notices on to the owning grammar, so
// both are taken and given up together. Setting a text or cleaning the record drops the cache, and
// the next reading looks the grammar up again.
static const char kSource[] = "c/elementgrammar";

enum { kMapperForGrammarReference = 3 };

using TEXT_FIELD = HSTRING GRAMMARREF_DATA::*;
// The order matters: comparison runs in it, and the message for a missing grammar prints entries
// 0, 1 and 2 as file name, UTI and extension.
static const TEXT_FIELD kTexts[] = {&GRAMMARREF_DATA::fileName, &GRAMMARREF_DATA::uti,
                                    &GRAMMARREF_DATA::extension};

/* Hands a notice of the referenced grammar on to the grammar that holds the element. Grammars
** that refer to each other in a circle hear each notice once: a grammar already passing a
** notice on is not told again. */
static RC GrammarRefForwardChange(GRAMMAR *, GRAMMAR_CHANGE_DATA *change, void *owner)
{
    // Acts as a stack of the grammars being notified on this thread. If A and B refer to each
    // other, a notice from A pushes B, B's notice pushes A, and the next call finds B already
    // listed and stops the recursion.
    static thread_local std::vector<GRAMMAR *> forwarding;
    auto *own = static_cast<GRAMMAR *>(owner);
    if (std::find(forwarding.begin(), forwarding.end(), own) != forwarding.end())
        return RC_SUCCESS;
    // Failures leave a callback as return codes, so the exception is turned into one here. A
    // failed push_back leaves the vector unchanged, so there is nothing to pop.
    try {
        forwarding.push_back(own);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    RC rc = change->willChange ? GrammarWillChange(own, change->kind, change->flags)
                               : GrammarDidChange(own, change->kind, change->flags);
    // Popped before rc is examined: a grammar left on the stack after a failure would miss later
    // notices on this thread.
    forwarding.pop_back();
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

/* Drops the grammar found by the last reading. */
static void GrammarRefReleaseGrammar(GRAMMARREF_DATA *reference)
{
    if (!reference->grammar)
        return;
    // Removal names the function and owner used at registration, hence the stored owner rather
    // than the element's present grammar. It comes before GrammarDestroy, while the held reference
    // still keeps the grammar alive. Failures are only traced, so the fields are cleared in any
    // case.
    if (GrammarRemoveChangedCallback(reference->grammar, GrammarRefForwardChange, reference->owner) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(reference->grammar, "GrammarRemoveChangedCallback");
    if (GrammarDestroy(reference->grammar) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(reference->grammar, "GrammarDestroy");
    reference->grammar = nullptr;
    reference->owner = nullptr;
}

static RC InitGrammar(DATADESC *dataDesc, STRUCTURE_ELEMENT *, bool)
{
    // emplace without arguments value-initialises the record, so all texts and both grammar
    // pointers start as null.
    dataDesc->data.emplace<GRAMMARREF_DATA>();
    return RC_SUCCESS;
}

static RC CleanGrammar(DATADESC *dataDesc)
{
    // Data of another kind are left alone and count as success. The released fields become null,
    // so a second clean finds nothing to release.
    if (GRAMMARREF_DATA *reference = KindData<GRAMMARREF_DATA>(dataDesc)) {
        for (TEXT_FIELD field : kTexts)
            ReleaseString(&(reference->*field), kSource);
        GrammarRefReleaseGrammar(reference);
    }
    return RC_SUCCESS;
}

static RC CopyGrammar(DATADESC *destination, DATADESC *source)
{
    GRAMMARREF_DATA *from = KindData<GRAMMARREF_DATA>(source);
    if (!from)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // Only the texts are copied. The cached grammar stays behind because its callback is tied to
    // the source's owner; the copy does its own look-up when first read. emplace releases no
    // handles, so the destination must not own any at this point.
    GRAMMARREF_DATA &to = destination->data.emplace<GRAMMARREF_DATA>();
    for (TEXT_FIELD field : kTexts) {
        // If a copy fails, the earlier texts stay in the destination and the later ones are null,
        // a state CleanGrammar can release.
        RC rc = from->*field ? StringCreateCopy(&(to.*field), from->*field) : RC_SUCCESS;
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

/* Compares the file names, then the type identifiers, then the extensions, each where a sets
** it (an element that inherits a text equals its base in it). */
static int CompareGrammar(DATADESC *a, DATADESC *b, STRUCTURE_ELEMENT *)
{
    GRAMMARREF_DATA *first = KindData<GRAMMARREF_DATA>(a);
    GRAMMARREF_DATA *second = KindData<GRAMMARREF_DATA>(b);
    if (!first || !second)
        return 0;
    for (TEXT_FIELD field : kTexts) {
        if (!(first->*field))
            continue;
        // A text that a sets and b lacks gives 1. The reverse is not noticed: with only a UTI "x"
        // in a, and file name "f" and UTI "x" in b, the result is 0. Only b's own texts count, not
        // those it inherits.
        if (int result = second->*field ? StringCompare(first->*field, second->*field) : 1)
            return result;
    }
    return 0;
}

static RC ConvertToGrammar(DATADESC *dataDesc)
{
    // An element already of this kind keeps its texts and cached grammar.
    if (dataDesc->type == ELEMENT_GRAMMAR_REF)
        return RC_SUCCESS;
    // Must precede emplace, which would discard the old data's handles without releasing them. If
    // it fails, the type code is left as it was.
    RC rc = CleanDataDesc(dataDesc);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    dataDesc->data.emplace<GRAMMARREF_DATA>();
    dataDesc->type = ELEMENT_GRAMMAR_REF;
    return RC_SUCCESS;
}

static RC QueryText(STRUCTURE_ELEMENT *element, TEXT_FIELD field, HSTRING *text);

/* Tells the user which grammar file of the element could not be read, and why. */
static RC LogUnreadableGrammar(const ELEMENT_READ_CONTEXT &context, STRUCTURE_ELEMENT *element,
                               HSTRING fileName, int64_t position, RC failure)
{
    const char *reason = nullptr;
    ErrorQueryText(failure, &reason);
    const char *file = StringGetUtf8String(fileName);
    // Positions are counted in bits and the log wants bytes: bit 80 is logged as 10.
    const LOG_POS where = {position / 8, 0, 0, 0};
    RC rc = LogSrcMessage(context.logSource, 0, &where, "EGR", 2000, SEVERITY_ERROR,
                          "Failed to read grammar reference element '%s' - grammar file '%s' "
                          "could not be read: '%s'",
                          ElementNameForMessage(element), file ? file : "", reason);
    return rc == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rc);
}

/* The referenced grammar: the cached one for a file name (or when nothing names one), else
** looked up by file name, type identifier or extension and cached. Null when none is found,
** and without a grammar manager to look in. A file found that cannot be read is logged. */
static RC FindReferencedGrammar(const ELEMENT_READ_CONTEXT &context, STRUCTURE_ELEMENT *element,
                                GRAMMARREF_DATA *reference, int64_t position, GRAMMAR **found)
{
    GRAMMARMANAGER *manager = nullptr;
    HSTRING fileName = nullptr, uti = nullptr, extension = nullptr;
    RC rc = GrammarQueryGrammarManager(context.grammar, &manager);
    if (rc == RC_SUCCESS)
        rc = QueryText(element, &GRAMMARREF_DATA::fileName, &fileName);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *found = nullptr;
    // Without a manager even a cached grammar is not returned, and the reader reports that none
    // was found.
    if (!manager)
        return RC_SUCCESS;
    GRAMMAR *own = nullptr;
    // The else branch takes any cached grammar, however it was found. It also covers a missing
    // file name with an empty cache, where the result stays null and the look-ups below go on.
    if (fileName && !reference->grammar) {
        HSTRING location = nullptr;
        rc = StructureElementQueryGrammar(element, &own);
        if (rc == RC_SUCCESS && own)
            rc = GrammarQueryLocation(own, &location);
        if (rc == RC_SUCCESS &&
            (rc = GrammarManagerQueryGrammarByFileName(manager, fileName, location, found)) !=
                RC_SUCCESS) {
            // An unreadable file ends the search; UTI and extension are not tried. The look-up's
            // own code is returned unless logging fails too.
            const RC logged = LogUnreadableGrammar(context, element, fileName, position, rc);
            return TRACE_RC(logged == RC_SUCCESS ? rc : logged);
        }
    } else {
        *found = reference->grammar;
    }
    // Each fallback runs only while nothing is found and nothing has failed. A file name that
    // yields null without an error leads to the UTI, and a missing or unmatched UTI leads to the
    // extension.
    if (rc == RC_SUCCESS && !*found && (rc = QueryText(element, &GRAMMARREF_DATA::uti, &uti)) == RC_SUCCESS && uti)
        rc = GrammarManagerQueryGrammarByUTI(manager, uti, found);
    if (rc == RC_SUCCESS && !*found &&
        (rc = QueryText(element, &GRAMMARREF_DATA::extension, &extension)) == RC_SUCCESS && extension)
        rc = GrammarManagerQueryGrammarByFileExtension(manager, extension, found);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // A grammar that came from the cache already has its reference and callback; going on would
    // register both twice.
    if (!*found || reference->grammar)
        return RC_SUCCESS;
    /* Found by a look-up: cache it, forwarding its notices to the element's grammar. A grammar
    ** that refers to itself is not held by itself: that reference would keep it alive. */
    if (!own && (rc = StructureElementQueryGrammar(element, &own)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The grammar is still returned for this reading, but since it is not cached, each reading
    // looks it up anew.
    if (*found == own)
        return RC_SUCCESS;
    GRAMMAR *held = nullptr;
    if ((rc = GrammarCreateReference(&held, *found)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // Stored before the callback is added, so that if adding fails the record still owns the
    // reference and releases it later.
    reference->grammar = held;
    reference->owner = own;
    if ((rc = GrammarAddChangedCallback(held, GrammarRefForwardChange, own)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

/* Parses the referenced grammar's start structure over the element's range. */
static RC MapReferencedGrammar(const ELEMENT_READ_CONTEXT &context, GRAMMAR *grammar, int64_t position,
                               int64_t remaining, int64_t *length, bool *failed, bool *content)
{
    BYTEARRAY *array = nullptr;
    STRUCTURE_MAPPER *mapper = nullptr;
    RC rc = ByteViewQueryByteArray(context.view, &array);
    if (rc == RC_SUCCESS)
        rc = StructureMapperCreate(&mapper, kMapperForGrammarReference, grammar, array, context.logSource);
    if (rc == RC_SUCCESS)
        rc = StructureMapperSetMapWholeFile(mapper, false);
    // The start position is pushed in bits while the range is in bytes: position 800 and remaining
    // 4100 give a push of 800 and a range of 100 with length 512, the division dropping the odd
    // bits. The else branch runs only after a successful push, which keeps push and pop paired.
    if (rc == RC_SUCCESS && ByteArrayPushStartPos(array, static_cast<BYTEARRAYPOS>(position)) != RC_SUCCESS)
        rc = RC_OUT_OF_MEMORY;
    else if (rc == RC_SUCCESS) {
        const BYTEARRAYRANGE range = {static_cast<BYTEARRAYPOS>(position / 8),
                                      static_cast<BYTEARRAYLENGTH>(remaining / 8)};
        // The nested parse adds to the outer run's results. Its code is checked only after the pop
        // and the mapper's destruction, so a failed parse is cleaned up as well.
        rc = StructureMapperProcessRange(mapper, context.results, &range, length, failed, content);
        if (ByteArrayPopStartPos(array) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(array, "ByteArrayPopStartPos");
    }
    if (mapper && StructureMapperDestroy(mapper) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(mapper, "StructureMapperDestroy");
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

static RC DataDescReadGrammar(MAPPING_RUNTIME_DATA *run, STRUCTURE_ELEMENT *element, int64_t position,
                              int64_t remaining, VALUE **, int64_t *length, bool *failed, bool *enabled)
{
    GRAMMARREF_DATA *reference = KindData<GRAMMARREF_DATA>(&element->dataDesc);
    ELEMENT_READ_CONTEXT context = {};
    bool disabled = false;
    GRAMMAR *grammar = nullptr;
    RC rc = reference ? MappingRuntimeDataQueryReadContext(run, &context) : RC_INVALID_CONTEXT;
    if (rc == RC_SUCCESS)
        rc = StructureElementQueryDisabled(element, &disabled);
    if (rc == RC_SUCCESS)
        rc = FindReferencedGrammar(context, element, reference, position, &grammar);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // A missing grammar is logged as an error, yet the reading returns success and leaves length,
    // failed and enabled as the caller set them.
    if (!grammar) {
        HSTRING texts[3] = {};
        for (int i = 0; i < 3; ++i)
            QueryText(element, kTexts[i], &texts[i]);
        auto utf8 = [](HSTRING text) {
            const char *bytes = text ? StringGetUtf8String(text) : nullptr;
            return bytes ? bytes : "";
        };
        const LOG_POS where = {position / 8, 0, 0, 0};
        rc = LogSrcMessage(context.logSource, 0, &where, "EGR", 2000, SEVERITY_ERROR,
                           "No grammar found with file name '%s' / for UTI '%s' / for file extension '%s'",
                           utf8(texts[0]), utf8(texts[1]), utf8(texts[2]));
        return rc == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rc);
    }
    bool content = false;
    // A disabled element is parsed all the same, so its length is still determined; being disabled
    // only forces enabled to false, as does a parse without content.
    rc = MapReferencedGrammar(context, grammar, position, remaining, length, failed, &content);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *enabled = !disabled && content;
    return RC_SUCCESS;
}

const DATADESC_CALLBACKS DataDescCallbacksGrammar = {
    ELEMENT_GRAMMAR_REF, InitGrammar, CleanGrammar, CopyGrammar, CompareGrammar, ConvertToGrammar,
    DataDescAlwaysEditable, DataDescReadGrammar};

static RC SetText(STRUCTURE_ELEMENT *element, TEXT_FIELD field, STRUCTURE_ELEMENT_CHANGE code, HSTRING text)
{
    GRAMMARREF_DATA *reference = element ? KindData<GRAMMARREF_DATA>(&element->dataDesc) : nullptr;
    if (!reference)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = StructureElementWillChange(element, code);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    HSTRING copy = nullptr;
    // Copied before the old text is released, so a failed copy keeps the old text, and the caller
    // may pass the very string being replaced.
    if (text && (rc = StringCreateCopy(&copy, text)) != RC_SUCCESS)
        return TRACE_RC(rc);
    ReleaseString(&(reference->*field), kSource);
    reference->*field = copy;
    // The cached grammar was found by the old texts. It goes before the did-change notice, so a
    // listener that reads the element gets a fresh look-up.
    GrammarRefReleaseGrammar(reference);
    rc = StructureElementDidChange(element, code);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

static RC QueryText(STRUCTURE_ELEMENT *element, TEXT_FIELD field, HSTRING *text)
{
    if (!element || !text)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *text = nullptr;
    // Each text is resolved on its own: the file name may come from the element and the extension
    // from its base. Elements of another kind are passed over, and a chain without the text gives
    // null with success.
    for (STRUCTURE_ELEMENT *e = element; e && !*text; e = e->base)
        if (GRAMMARREF_DATA *reference = KindData<GRAMMARREF_DATA>(&e->dataDesc))
            *text = reference->*field;
    return RC_SUCCESS;
}

// An element that is null or of another kind gives RC_INVALID_PARAMETER before any notice is sent.
// The same holds for the two setters below.
RC StructureElementGrammarRefSetFileName(STRUCTURE_ELEMENT *element, HSTRING fileName)
{
    return SetText(element, &GRAMMARREF_DATA::fileName, ELEMENT_CHANGE_GRAMMAR_REF_FILE_NAME, fileName);
}

RC StructureElementGrammarRefSetUTI(STRUCTURE_ELEMENT *element, HSTRING uti)
{
    return SetText(element, &GRAMMARREF_DATA::uti, ELEMENT_CHANGE_GRAMMAR_REF_UTI, uti);
}

RC StructureElementGrammarRefSetFileExtension(STRUCTURE_ELEMENT *element, HSTRING extension)
{
    return SetText(element, &GRAMMARREF_DATA::extension, ELEMENT_CHANGE_GRAMMAR_REF_FILE_EXTENSION, extension);
}

// The string belongs to the record that supplied it, perhaps a base element's, and lasts only
// until that text is replaced or the record cleaned.
RC StructureElementGrammarRefQueryFileName(STRUCTURE_ELEMENT *element, HSTRING *fileName)
{
    return QueryText(element, &GRAMMARREF_DATA::fileName, fileName);
}

RC StructureElementGrammarRefQueryUTI(STRUCTURE_ELEMENT *element, HSTRING *uti)
{
    return QueryText(element, &GRAMMARREF_DATA::uti, uti);
}

RC StructureElementGrammarRefQueryFileExtension(STRUCTURE_ELEMENT *element, HSTRING *extension)
{
    return QueryText(element, &GRAMMARREF_DATA::extension, extension);
}

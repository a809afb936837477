/*
** elementstring: the string kind's operations, its properties and the reading of strings.
**
** Reading never copies more of a long run than it decodes: terminators are searched through
** the view a chunk at a time, and a decoded text holds at most kMaxTextBytes bytes while the
** element's length tells the whole run.
*/
#include "elementstring.h"
#include "elementstringpriv.h"

#include <algorithm>
#include <cstring>

#include "elementkindsint.h"
#include "trace.h"
#include "valuepriv.h"

// Keeps a string element's type, length, encoding, delimiter and factory, and turns bytes of the
// data into a string value. Properties not set locally are looked up along the base elements, and
// StringElementMakeReadPlan gathers the results so that reads within a parse run can work from a
// ready plan. ReadStringElement evaluates the length, lets ReadPascal, ReadFixed or ReadTerminated
// fill in a STRING_READ and passes that to DecodeText. It also notes in lastText where the bytes
// lay, and StringValueQueryTextSource answers from that until the thread decodes its next text.
static const char kSource[] = "c/elementstring";

static const int64_t kMaxTextBytes = 1 << 20;  /* the most a decoded text holds */
static const int64_t kSearchChunk = 1 << 16;   /* terminator candidates per view access */
// Lengths with a special meaning. ReadStringElement replaces kRemaining by the whole bytes left,
// kActual stays for the readers to interpret, and any other negative length fails the element.
static const int64_t kRemaining = -1, kActual = -2;

// Callers test the result for null, which stands for an element without string data.
static STRING_DATA *String(STRUCTURE_ELEMENT *element)
{
    return KindData<STRING_DATA>(&element->dataDesc);
}

/* ---- Properties ------------------------------------------------------------------------ */

static STRING_LENGTH_TYPE EffectiveType(STRUCTURE_ELEMENT *element)
{
    // A type that is marked as set but is 0 does not count, so the search goes on to the base
    // element. Without any usable type the answer is STRING_LENGTH_NOT_SET.
    const STRING_DATA *data =
        FirstKindInChain<STRING_DATA>(element, [](const STRING_DATA &d) { return d.typeSet && d.type != 0; });
    return data ? data->type : STRING_LENGTH_NOT_SET;
}

RC StructureElementStringSetType(STRUCTURE_ELEMENT *element, STRING_LENGTH_TYPE type)
{
    REQUIRE(element);
    STRING_DATA *data = String(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    CHECK(NotifyAround(element, ELEMENT_CHANGE_STRING_TYPE, [&] {
        data->type = type;
        data->typeSet = true;
    }));
    // ReadFixed has no use for kActual, so a switch to fixed length turns it into kRemaining: an
    // element of length -2 gets -1. The length tested is the one in force, so an inherited -2 also
    // leads to a local -1. This runs after the type's notices have closed.
    int64_t length = 0;
    StructureElementQueryLength(element, &length, nullptr, nullptr);
    if (type == STRING_LENGTH_FIXED && length == kActual)
        CHECK(StructureElementStringSetLength(element, kRemaining, nullptr));
    return RC_SUCCESS;
}

RC StructureElementStringQueryType(STRUCTURE_ELEMENT *element, STRING_LENGTH_TYPE *type)
{
    REQUIRE(type);
    *type = EffectiveType(element);
    return RC_SUCCESS;
}

RC StructureElementStringSetTypeInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    // Only the flag changes. The stored type stays, so setting inherited to false later brings the
    // old type back into force.
    if (STRING_DATA *data = String(element))
        data->typeSet = !inherited;
    return RC_SUCCESS;
}

RC StructureElementStringQueryTypeInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    CHECK(QueryKindInherited(element, &STRING_DATA::typeSet, true, inherited));
    return RC_SUCCESS;
}

RC StructureElementStringSetLength(STRUCTURE_ELEMENT *element, int64_t length, HSTRING expression)
{
    // The length is kept by the general element code and always counted in bytes here, so 10
    // stands for 80 bits whatever the encoding.
    CHECK(StructureElementSetLength(element, length, expression, LENGTH_BYTE));
    return RC_SUCCESS;
}

RC StructureElementStringSetLengthInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    CHECK(StructureElementSetLengthInherited(element, inherited));
    return RC_SUCCESS;
}

RC StructureElementStringQueryLength(STRUCTURE_ELEMENT *element, int64_t *length, HSTRING *text, EXPEVAL **evaluator)
{
    StructureElementQueryLength(element, length, text, nullptr);
    StructureElementQueryLengthExpression(element, evaluator);
    return RC_SUCCESS;
}

RC StructureElementStringQueryLengthInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    CHECK(StructureElementQueryLengthInherited(element, inherited));
    return RC_SUCCESS;
}

RC StructureElementStringSetEncoding(STRUCTURE_ELEMENT *element, const char *encoding)
{
    REQUIRE(element);
    STRING_DATA *data = String(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    CHECK(StructureElementWillChange(element, ELEMENT_CHANGE_ENCODING));
    const char *universal = nullptr;
    // The name stored is the one the factory answers with, not the caller's spelling, and
    // CompareString later compares names in this form. If the factory refuses the name, the old
    // encoding stays and the closing notice is not sent.
    CHECK(StringFactoryQueryUniversalEncodingString(data->factory, &universal, encoding));
    data->encoding = universal;
    data->encodingSet = true;
    CHECK(StructureElementDidChange(element, ELEMENT_CHANGE_ENCODING));
    return RC_SUCCESS;
}

/* The code page in force: local, else the base element's, else the enclosing structure's
** default, else the native one of the element's factory. */
static RC EffectiveEncoding(STRUCTURE_ELEMENT *element, const char **encoding)
{
    const STRING_DATA *data = String(element);
    *encoding = ENCODING_INVALID;
    // The enclosing structure is asked only when there is no base. For an element with a base, the
    // default therefore comes from the structure around the last element of the chain, not from
    // the element's own structure.
    if (data && data->encodingSet)
        *encoding = data->encoding;
    else if (element->base)
        CHECK(EffectiveEncoding(element->base, encoding));
    else
        StructureQueryDefaultEncoding(element->enclosing, encoding);
    // Also reached when an encoding is marked as set but is ENCODING_INVALID. The recursive call
    // for a base ends with this same step, so a chain without any encoding already comes back with
    // the native one of the last element's factory.
    if (*encoding != ENCODING_INVALID)
        return RC_SUCCESS;
    CHECK(StringFactoryQueryUniversalEncodingString(data ? data->factory : nullptr, encoding, ENCODING_NATIVE));
    return RC_SUCCESS;
}

RC StructureElementStringQueryEncoding(STRUCTURE_ELEMENT *element, const char **encoding)
{
    REQUIRE(encoding);
    *encoding = ENCODING_INVALID;
    if (element)
        CHECK(EffectiveEncoding(element, encoding));
    return RC_SUCCESS;
}

RC StructureElementStringSetEncodingInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    STRING_DATA *data = String(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // Switches only the flag and keeps the stored name, which is in force again once inherited is
    // set to false.
    CHECK(NotifyAround(element, ELEMENT_CHANGE_ENCODING_INHERITED, [&] { data->encodingSet = !inherited; }));
    return RC_SUCCESS;
}

RC StructureElementStringQueryEncodingInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    REQUIRE(element && inherited);
    const STRING_DATA *data = String(element);
    *inherited = false;
    // From here on nothing is set locally, but inherited becomes true only if there is something
    // to inherit. An element without a base, in a structure without a default encoding, gets
    // false.
    if (data && data->encodingSet)
        return RC_SUCCESS;
    const char *encoding = ENCODING_INVALID;
    if (element->base)
        CHECK(EffectiveEncoding(element->base, &encoding));
    else
        StructureQueryDefaultEncoding(element->enclosing, &encoding);
    *inherited = encoding != ENCODING_INVALID;
    return RC_SUCCESS;
}

RC StructureElementStringSetDelimiter(STRUCTURE_ELEMENT *element, const BYTEBUFFER *delimiter)
{
    REQUIRE(element && delimiter);
    STRING_DATA *data = String(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    CHECK(StructureElementWillChange(element, ELEMENT_CHANGE_DELIMITER));
    // The copy is built in full before the old bytes are freed. A failing allocation thus leaves
    // the old delimiter in place, and the caller may pass the very buffer that
    // StructureElementStringQueryDelimiter handed out for this element.
    BYTEBUFFER copy;
    ByteBufferInit(&copy);
    uint8_t *bytes = nullptr;
    if (delimiter->cUsedEntries > 0) {
        CHECK(ByteBufferAdd(&copy, delimiter->cUsedEntries, &bytes));
        memcpy(bytes, delimiter->pEntries, delimiter->cUsedEntries);
    }
    ByteBufferFree(&data->delimiter);
    data->delimiter = copy;
    data->delimiterSet = true;
    CHECK(StructureElementDidChange(element, ELEMENT_CHANGE_DELIMITER));
    return RC_SUCCESS;
}

// An empty delimiter does not count, so the search passes over it to the base element. The buffer
// returned belongs to the element it was found on and is freed when a new delimiter is set there.
static const BYTEBUFFER *DelimiterInForce(STRUCTURE_ELEMENT *element)
{
    const STRING_DATA *data =
        FirstKindInChain<STRING_DATA>(element, [](const STRING_DATA &d) { return d.delimiter.cUsedEntries > 0; });
    return data ? &data->delimiter : nullptr;
}

RC StructureElementStringQueryDelimiter(STRUCTURE_ELEMENT *element, const BYTEBUFFER **delimiter)
{
    REQUIRE(delimiter);
    *delimiter = DelimiterInForce(element);
    return RC_SUCCESS;
}

RC StructureElementStringSetDelimiterInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    STRING_DATA *data = String(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    CHECK(NotifyAround(element, ELEMENT_CHANGE_DELIMITER_INHERITED, [&] { data->delimiterSet = !inherited; }));
    return RC_SUCCESS;
}

RC StructureElementStringQueryDelimiterInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    CHECK(QueryKindInherited(element, &STRING_DATA::delimiterSet, true, inherited));
    return RC_SUCCESS;
}

// The pointer is cleared even if the destroy fails, so no later call releases the same reference
// again.
static void ReleaseFactory(STRINGFACTORY **factory)
{
    if (*factory && StringFactoryDestroy(*factory) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(*factory, "StringFactoryDestroy");
    *factory = nullptr;
}

RC StructureElementStringSetStringFactory(STRUCTURE_ELEMENT *element, STRINGFACTORY *factory)
{
    REQUIRE(element);
    STRING_DATA *data = String(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // The new reference is taken before the old one is released. Setting the factory already held
    // therefore works, and a failure leaves the old one in place.
    STRINGFACTORY *held = nullptr;
    if (factory)
        CHECK(StringFactoryCreateReference(&held, factory));
    ReleaseFactory(&data->factory);
    data->factory = held;
    return RC_SUCCESS;
}

RC StructureElementStringQueryBytesPerChar(STRUCTURE_ELEMENT *element, uint64_t *bytes)
{
    // Gives 1 when no element of the chain sets a value. Reading does not use this number; it
    // takes the character width from the resolved code page.
    REQUIRE(bytes);
    *bytes = SetValueInChain(element, &STRING_DATA::bytesPerChar, &STRING_DATA::bytesPerCharSet, uint64_t{1});
    return RC_SUCCESS;
}

/* ---- Reading --------------------------------------------------------------------------- */

/* What a reading found: where the text starts (in bytes, or in bits for a shifted text), how
** many bytes it has, and the outcome. */
struct STRING_READ {
    int64_t textStart = 0;
    int64_t textBytes = 0;
    bool shifted = false;
    bool failed = false;
    // A skipped text gives no value but does not fail the element, whereas failed does.
    bool skipped = false;
    // Comes in as the evaluated length, where kActual is still possible, and goes out as the bytes
    // the element takes up, including a length prefix or terminator.
    int64_t length = 0; /* L, in bytes */
};

// Declared apart from the definition because GCC does not accept the attribute on a function
// definition in this place. The numbers say that the format is parameter 6 and its arguments start
// at 7.
static void LogString(const ELEMENT_READ_CONTEXT *context, unsigned flags, int64_t position, int32_t unit,
                      LOG_SEVERITY severity, const char *format, ...) __attribute__((format(printf, 6, 7)));

static void LogString(const ELEMENT_READ_CONTEXT *context, unsigned flags, int64_t position, int32_t unit,
                      LOG_SEVERITY severity, const char *format, ...)
{
    // The unit tells how to read the position: the callers pass 0 with byte positions and 1 with
    // bit positions.
    const LOG_POS where = {position, unit, 0, 0};
    va_list arguments;
    va_start(arguments, format);
    LogSrcMessageV(context->logSource, flags, &where, "ELM", 1, severity, format, arguments);
    va_end(arguments);
}

/* Pascal: the count of W bytes at the start, times W; big-endian when the enclosing
** structure's default is, else (without a structure too) little-endian. */
static RC ReadPascal(const ELEMENT_READ_CONTEXT *context, STRUCTURE_ELEMENT *element, const char *name,
                     int64_t start, int64_t available, int32_t width, STRING_READ *read)
{
    const int64_t w = width;
    uint64_t count = 0;
    // If not even the prefix fits, count stays 0 and total becomes w, which is more than
    // available, so the check below fails the element without touching the data.
    if (w <= available) {
        const BYTEARRAYRANGE prefix = {static_cast<BYTEARRAYPOS>(start), static_cast<BYTEARRAYLENGTH>(w)};
        const BYTE *bytes = nullptr;
        CHECK(ByteViewAccess(context->view, &prefix, &bytes));
        ENDIAN_TYPE order = ENDIAN_TYPE_UNDEFINED;
        StructureQueryDefaultEndianess(element->enclosing, &order);
        CHECK(QueryUnsignedIntFromData(&count, bytes, static_cast<size_t>(w),
                                       order == ENDIAN_TYPE_BIG ? ENDIAN_TYPE_BIG : ENDIAN_TYPE_LITTLE));
    }
    // The prefix counts characters of w bytes, not bytes. With w 2 and a count of 5 the total is 5
    // * 2 + 2 = 12 bytes, so 10 available bytes are too few.
    const uint64_t total = count * static_cast<uint64_t>(w) + static_cast<uint64_t>(w);
    if (total > static_cast<uint64_t>(available)) {
        LogString(context, LOG_MESSAGE_SELECT, start, 0, SEVERITY_DEBUG,
                  "Pascal string of length '%llu' larger than remaining '%lld' bytes - element '%s'",
                  static_cast<unsigned long long>(total), static_cast<long long>(available), name);
        read->failed = true;
        return RC_SUCCESS;
    }
    int64_t m = static_cast<int64_t>(total) - w;
    // A declared length caps the text: with w 1, a count of 9 and a length of 5, only 4 bytes of
    // text are left after the prefix. A length shorter than the prefix leaves an empty text.
    if (read->length > 0 && read->length < m + w) {
        m = read->length - w;
        if (m < 0) {
            LogString(context, LOG_MESSAGE_SELECT, start, 0, SEVERITY_ERROR,
                      "String length '%lld' shorter than its length prefix - element '%s'",
                      static_cast<long long>(read->length), name);
            m = 0;
        }
    }
    read->textStart = start + w;
    read->textBytes = m;
    // A longer declared length stands, so the bytes after the text are consumed too: with w 1, a
    // count of 3 and a length of 10, the text has 3 bytes and the element takes 10. In the other
    // cases the length grows to prefix plus text.
    if (read->length == kActual || read->length < m + w)
        read->length = m + w;
    return RC_SUCCESS;
}

/* Fixed length: L bytes, bit-shifted when the position is not a whole byte. */
static void ReadFixed(const ELEMENT_READ_CONTEXT *context, const char *name, int64_t position, int64_t remaining,
                      bool fromExpression, STRING_READ *read)
{
    const int64_t start = position / 8;
    if (read->length == 0 || read->length == kActual) {
        read->skipped = true;
        // A zero that an expression worked out is an expected outcome and only noted as
        // information; a zero set as a plain number is logged as an error. Both skip the element.
        if (fromExpression && read->length == 0)
            LogString(context, 0, start, 0, SEVERITY_INFO, "String size evaluated to zero - skip element '%s'", name);
        else if (read->length == kActual)
            LogString(context, LOG_MESSAGE_SELECT, start, 0, SEVERITY_ERROR,
                      "String size 'Actual' not valid for fixed-length strings - skip element '%s'", name);
        else
            LogString(context, LOG_MESSAGE_SELECT, start, 0, SEVERITY_ERROR,
                      "String size set to zero - skip element '%s'", name);
        return;
    }
    if (read->length * 8 > remaining) {
        LogString(context, LOG_MESSAGE_SELECT, position, 1, SEVERITY_DEBUG,
                  "Fixed-length string element '%s' of length '%lld' bytes larger than remaining '%lld' bits", name,
                  static_cast<long long>(read->length), static_cast<long long>(remaining));
        read->failed = true;
        return;
    }
    // Decides the unit of textStart: position 12 is inside a byte and stays 12 as a bit position,
    // while position 16 becomes byte 2. DecodeText picks the matching view access by this flag.
    read->shifted = position % 8 != 0;
    read->textStart = read->shifted ? position : start;
    read->textBytes = read->length;
}

/* Zero- or delimiter-terminated: searches the terminator at multiples of W from start, a chunk
** of candidates per view access. */
static RC ReadTerminated(const ELEMENT_READ_CONTEXT *context, int64_t start, int64_t available, int32_t width,
                         const BYTE *terminator, int64_t terminatorLength, STRING_READ *read)
{
    const int64_t w = std::max<int64_t>(width, 1);
    const int64_t window = terminatorLength > available ? w : terminatorLength;
    const int64_t compared = std::min(window, terminatorLength);
    // Stands if no terminator turns up: the text then runs to the end of the available bytes and
    // nothing is cut off. A declared length is replaced here, so it does not bound the search.
    read->textStart = start;
    read->textBytes = read->length = available;
    for (int64_t i = 0; i + window <= available;) {
        const int64_t chunk = i;
        // The last candidate of this chunk. The range reaches compared - 1 bytes past it, so a
        // terminator lying across the edge of two chunks is still seen whole.
        const int64_t last = std::min(available - window, chunk + kSearchChunk - 1);
        const BYTEARRAYRANGE range = {static_cast<BYTEARRAYPOS>(start + chunk),
                                      static_cast<BYTEARRAYLENGTH>(last - chunk + compared)};
        const BYTE *bytes = nullptr;
        CHECK(ByteViewAccess(context->view, &range, &bytes));
        // i counts from start and goes on across chunks, which keeps candidates on multiples of w
        // even if w does not divide the chunk size. The bytes begin at chunk, hence i - chunk.
        for (; i <= last; i += w)
            if (memcmp(bytes + (i - chunk), terminator, static_cast<size_t>(compared)) == 0) {
                // For the bytes A, B, 0 with w 1 the match is at i = 2, so the element takes 3
                // bytes and its text has 2.
                read->length = window + i;
                read->textBytes = read->length - compared;
                return RC_SUCCESS;
            }
    }
    return RC_SUCCESS;
}

/* A new string value holding text (taken: destroyed when that fails; null for none). */
static RC StringValueTaking(HSTRING text, VALUE **value)
{
    VALUE *created = nullptr;
    RC rc = ValueCreate(&created);
    // Up to this call the text belongs to this function, and afterwards to the value. The caller
    // must not destroy it in either case, and value is written only on success.
    if (rc == RC_SUCCESS)
        rc = ValueSetStringRef(created, text);
    if (rc != RC_SUCCESS) {
        if (text)
            StringDestroy(text);
        if (created)
            ValueDestroy(created);
        return TRACE_RC(rc);
    }
    *value = created;
    return RC_SUCCESS;
}

/* The value of the text found: a string value, holding no string for an empty text. */
static RC DecodeText(const ELEMENT_READ_CONTEXT *context, const STRING_READ_PLAN &plan, const STRING_READ &read,
                     VALUE **value)
{
    // Caps only what is decoded. A run of 3 MiB gives a text made from its first 1 MiB, while
    // read.length still moves the parse past all 3 MiB.
    const int64_t bytesToDecode = std::min(read.textBytes, kMaxTextBytes);
    HSTRING text = nullptr;
    if (bytesToDecode > 0) {
        const BYTE *bytes = nullptr;
        // For a shifted text start and count are both in bits, so 5 bytes become 40; otherwise
        // both are in bytes.
        const BYTEARRAYRANGE range = {static_cast<BYTEARRAYPOS>(read.textStart),
                                      static_cast<BYTEARRAYLENGTH>(read.shifted ? bytesToDecode * 8 : bytesToDecode)};
        CHECK(read.shifted ? ByteViewAccessBits(context->view, &range, BYTE_ALIGNMENT_LEFT, &bytes, nullptr)
                           : ByteViewAccess(context->view, &range, &bytes));
        // A code page that could not be resolved comes to light here for fixed-length strings
        // only, as ReadStringElement turns the other types away earlier. Skipped and disabled
        // strings do not get this far, so they do not fail for it.
        RC rc = plan.resolved ? plan.resolved
                              : StringCreateFromResolvedCodepage(&text, &plan.codepage, reinterpret_cast<const char *>(bytes),
                                                                 static_cast<uint64_t>(bytesToDecode));
        if (rc != RC_SUCCESS) {
            LogString(context, 0, read.shifted ? read.textStart / 8 : read.textStart, 0, SEVERITY_ERROR,
                      "Error creating string with encoding '%s'", plan.encoding ? plan.encoding : "");
            return TRACE_RC(rc);
        }
    }
    CHECK(StringValueTaking(text, value));
    return RC_SUCCESS;
}

/* The string value the last read on this thread made from a whole fixed-length text. */
struct LAST_TEXT {
    const VALUE *value = nullptr;
    HSTRING string = nullptr;
    STRING_TEXT_SOURCE source;
};
// Holds one entry per thread, so a source must be asked for before the same thread decodes another
// text.
static thread_local LAST_TEXT lastText;

bool StringValueQueryTextSource(const VALUE *value, STRING_TEXT_SOURCE *source)
{
    HSTRING string = nullptr;
    // Both the value and the string inside it must be the ones recorded, so a value that has been
    // given another string since no longer matches. On false, source is left as it was.
    if (value != lastText.value || !ValueQueryPlainString(value, &string) || string != lastText.string)
        return false;
    *source = lastText.source;
    return true;
}

RC StringValueFromBytes(VALUE **value, BYTEVIEW *view, uint64_t position, uint64_t count,
                        STRINGFACTORY *factory, const char *encoding)
{
    // Position and count are in bytes. Unlike in DecodeText no upper limit applies, so the
    // caller's count decides how much is decoded.
    const BYTEARRAYRANGE range = {position, count};
    const BYTE *bytes = nullptr;
    HSTRING text = nullptr;
    CHECK(ByteViewAccess(view, &range, &bytes));
    CHECK(StringCreateFromCodepageStringWithLength(&text, factory, encoding,
                                                   reinterpret_cast<const char *>(bytes), count));
    CHECK(StringValueTaking(text, value));
    return RC_SUCCESS;
}

/* The terminator of a terminated string: the delimiter in force for type 4, else W zeros. */
static void Terminator(STRUCTURE_ELEMENT *element, STRING_LENGTH_TYPE type, int32_t width, const BYTE **bytes,
                       int64_t *length)
{
    // Has 8 bytes because the width below is clamped to 1..8; raising that limit means enlarging
    // this array too.
    static const BYTE kZeros[8] = {};
    // A delimiter-terminated string without a delimiter anywhere in its chain falls back to zeros.
    // The delimiter's bytes are borrowed from the element, so a plan must not be used after that
    // delimiter changes.
    const BYTEBUFFER *delimiter = type == STRING_LENGTH_DELIMITER_TERMINATED ? DelimiterInForce(element) : nullptr;
    *bytes = delimiter ? delimiter->pEntries : kZeros;
    *length = delimiter ? static_cast<int64_t>(delimiter->cUsedEntries) : std::clamp<int64_t>(width, 1, 8);
}

RC StringElementMakeReadPlan(STRUCTURE_ELEMENT *element, STRINGFACTORY *factory, STRING_READ_PLAN *plan)
{
    *plan = {};
    CHECK(StructureElementQueryDisabled(element, &plan->disabled));
    // The plan holds the length record, not a number, because an expression can give a different
    // result at each read; ReadStringElement evaluates it every time.
    CHECK(StructureElementQueryLengthData(element, &plan->length, true));
    plan->type = EffectiveType(element);
    plan->name = ElementNameForMessage(element);
    CHECK(EffectiveEncoding(element, &plan->encoding));
    // A failure is stored instead of returned, so the plan can still be made. The terminator
    // depends on the code page's character width and is left unset then, and ReadStringElement
    // returns the error before a terminated read could use it.
    plan->resolved = StringFactoryResolveCodepage(factory, plan->encoding, &plan->codepage);
    if (!plan->resolved)
        Terminator(element, plan->type, plan->codepage.minBytesPerChar, &plan->terminator, &plan->terminatorLength);
    return RC_SUCCESS;
}

bool StringReadsInPlace(const STRING_READ_PLAN &plan)
{
    // Tests what is fixed for the element, while StringReadInPlace adds the conditions that change
    // with each position.
    return !plan.disabled && plan.type == STRING_LENGTH_FIXED && plan.resolved == RC_SUCCESS &&
           plan.codepage.type == ENCODING_TYPE_BYTE;
}

bool StringReadInPlace(const STRING_READ_PLAN &plan, int64_t length, int64_t position,
                       int64_t remaining, int64_t *bits)
{
    const int64_t available = remaining / 8;
    // With 84 bits remaining, kRemaining becomes 10 bytes and the result is 80 bits. The test for
    // length <= 0 also turns away kActual and other negative lengths. On false, bits is not
    // written and the string needs ReadStringElement.
    if (length == kRemaining)
        length = available;
    if (!StringReadsInPlace(plan) || position % 8 != 0 || length <= 0 || length > available ||
        length > kMaxTextBytes)
        return false;
    *bits = length * 8;
    return true;
}

RC ReadStringElement(const ELEMENT_READ_CONTEXT *context, STRUCTURE_ELEMENT *element, int64_t position,
                     int64_t remaining, VALUE **value, int64_t *length, bool *failed, bool *enabled)
{
    *value = nullptr;
    *length = 0;
    *failed = false;
    STRING_READ_PLAN own; /* a read outside a parse run */
    const STRING_READ_PLAN *plan = &own;
    STRING_READ read;
    // Within a run the plan comes from the run, so the chain lookups need not be repeated here for
    // each string. Outside one it is made afresh in own.
    if (context->run)
        CHECK(MappingRuntimeDataQueryStringPlan(context->run, element, &plan));
    else
        CHECK(StringElementMakeReadPlan(element, context->factory, &own));
    CHECK(ElementEvaluateLength(context, element, plan->length, &read.length));
    const bool disabled = plan->disabled;
    const char *name = plan->name;
    const int64_t start = position / 8, available = remaining / 8;
    if (read.length == kRemaining)
        read.length = available;
    // Ends a read whose outcome is known. It returns RC_SUCCESS even for a failed element, because
    // bad data is reported through failed and not as an error of the call.
    const auto outcome = [&](bool hasFailed, int64_t bits) {
        *failed = hasFailed;
        *length = bits;
        if (enabled)
            *enabled = !disabled;
        return RC_SUCCESS;
    };
    if (read.length < 0 && read.length != kActual) {
        LogString(context, LOG_MESSAGE_SELECT, start, 0, SEVERITY_ERROR,
                  "Negative string size value '%lld' is invalid - element '%s'", static_cast<long long>(read.length),
                  name);
        return outcome(true, 0);
    }
    // The length asked for is still handed back: 10 bytes wanted with 4 available fails the
    // element and reports 80 bits.
    if (read.length > available) {
        LogString(context, LOG_MESSAGE_SELECT, start, 0, SEVERITY_ERROR,
                  "Remaining '%lld' bytes less than string length '%lld' - element '%s'",
                  static_cast<long long>(available), static_cast<long long>(read.length), name);
        return outcome(true, read.length * 8);
    }
    const STRING_LENGTH_TYPE type = plan->type;
    // The other types need the character width of the code page to find their text, so they cannot
    // go on without it. A fixed length is counted in bytes and can.
    if (type != STRING_LENGTH_FIXED && plan->resolved)
        return TRACE_RC(plan->resolved);
    const int32_t width = type == STRING_LENGTH_FIXED ? 1 : plan->codepage.minBytesPerChar;
    // Kept because the readers may replace read.length, while a failure is reported with the
    // length that was asked for.
    const int64_t declared = read.length;
    if (type == STRING_LENGTH_PASCAL)
        CHECK(ReadPascal(context, element, name, start, available, width, &read));
    else if (type == STRING_LENGTH_FIXED)
        ReadFixed(context, name, position, remaining, plan->length->evaluator != nullptr, &read);
    else
        CHECK(ReadTerminated(context, start, available, width, plan->terminator, plan->terminatorLength, &read));
    if (read.failed)
        return outcome(true, declared * 8);
    if (read.skipped || disabled) {
        *length = read.length * 8;
        return RC_SUCCESS;
    }
    CHECK(DecodeText(context, *plan, read, value));
    // Cleared before the new entry is considered, so that nothing recorded by an earlier read can
    // match the value just made.
    lastText = {};
    // Records only a text that was decoded whole from byte-aligned data. Above kMaxTextBytes the
    // string would hold just part of the bytes the source names.
    if (type != STRING_LENGTH_PASCAL && !read.shifted && read.textStart == start &&
        read.textBytes > 0 && read.textBytes <= kMaxTextBytes) {
        ValueQueryPlainString(*value, &lastText.string);
        lastText.value = *value;
        // The last entry is the number of bytes after the text that belong to the element: 1 for
        // A, B, 0 with a zero terminator, and 0 for a fixed length.
        lastText.source = {context->view,
                           static_cast<uint64_t>(start),
                           static_cast<uint64_t>(read.textBytes),
                           plan->codepage.factory,
                           plan->encoding,
                           static_cast<uint64_t>(read.length - read.textBytes)};
    }
    *length = read.length * 8;
    if (enabled)
        *enabled = true;
    return RC_SUCCESS;
}

/* ---- Kind operations ----------------------------------------------------------------------- */

static STRING_DATA &FreshString(DATADESC *dataDesc)
{
    // ByteBufferInit must run before the delimiter is added to or freed, so each path that creates
    // string data goes through here.
    STRING_DATA &data = dataDesc->data.emplace<STRING_DATA>();
    data.length = NonSetLengthData;
    ByteBufferInit(&data.delimiter);
    return data;
}

static RC InitString(DATADESC *dataDesc, STRUCTURE_ELEMENT *element, bool initialise)
{
    FreshString(dataDesc).type = STRING_LENGTH_FIXED;
    // The type was stored directly above; in this function only the setter marks it as set, so
    // without initialise that mark is not made here.
    if (initialise)
        CHECK(StructureElementStringSetType(element, STRING_LENGTH_FIXED));
    return RC_SUCCESS;
}

static RC CleanString(DATADESC *dataDesc)
{
    STRING_DATA *data = KindData<STRING_DATA>(dataDesc);
    if (!data)
        return RC_SUCCESS;
    // Frees what the element owns: the length record, the factory reference and the delimiter
    // bytes. The encoding is a borrowed name and must not be freed.
    ReleaseLengthData(&data->length, kSource);
    ReleaseFactory(&data->factory);
    ByteBufferFree(&data->delimiter);
    return RC_SUCCESS;
}

static RC CopyString(DATADESC *destination, DATADESC *source)
{
    const STRING_DATA *from = KindData<STRING_DATA>(source);
    if (!from)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // Starts from fresh data so that the delimiter and the length are valid targets for the copies
    // below. The delimiter's bytes are duplicated and the factory gets its own reference, so both
    // elements can be cleaned independently; the encoding pointer is simply shared.
    STRING_DATA &to = FreshString(destination);
    to.type = from->type;
    to.typeSet = from->typeSet;
    to.bytesPerChar = from->bytesPerChar;
    to.bytesPerCharSet = from->bytesPerCharSet;
    to.encoding = from->encoding;
    to.encodingSet = from->encodingSet;
    to.delimiterSet = from->delimiterSet;
    CHECK(_CopyLengthData(&to.length, &from->length));
    if (from->delimiter.cUsedEntries > 0) {
        uint8_t *bytes = nullptr;
        CHECK(ByteBufferAdd(&to.delimiter, from->delimiter.cUsedEntries, &bytes));
        memcpy(bytes, from->delimiter.pEntries, from->delimiter.cUsedEntries);
    }
    if (from->factory)
        CHECK(StringFactoryCreateReference(&to.factory, from->factory));
    return RC_SUCCESS;
}

static int CompareString(DATADESC *a, DATADESC *b, STRUCTURE_ELEMENT *elementB)
{
    const STRING_DATA *first = KindData<STRING_DATA>(a);
    const STRING_DATA *second = KindData<STRING_DATA>(b);
    if (!first || !second)
        return 0;
    // The comparison is one-sided: only what the first element sets itself is checked, so swapping
    // the two can change the answer. The type is compared with the one in force for the second
    // element, which may be inherited.
    const STRING_LENGTH_TYPE secondType = EffectiveType(elementB);
    const bool ownType = first->typeSet && first->type != 0;
    if (ownType && first->type != secondType)
        return first->type - secondType;
    if (first->length.set)
        if (int difference = CompareLengthData(&first->length, &second->length))
            return difference;
    if (first->encodingSet && first->encoding != ENCODING_INVALID) {
        if (second->encoding == ENCODING_INVALID)
            return 1;
        if (int difference = strcmp(first->encoding, second->encoding))
            return difference;
    }
    const STRING_LENGTH_TYPE inForce = ownType ? first->type : secondType;
    // The delimiter matters only if the strings end at one, so for other types a leftover
    // delimiter makes no difference.
    if (first->delimiterSet && inForce == STRING_LENGTH_DELIMITER_TERMINATED) {
        const uint64_t shorter = std::min(first->delimiter.cUsedEntries, second->delimiter.cUsedEntries);
        if (shorter > 0)
            return memcmp(first->delimiter.pEntries, second->delimiter.pEntries, shorter);
    }
    return 0;
}

static RC ConvertToString(DATADESC *dataDesc)
{
    if (dataDesc->type == ELEMENT_STRING)
        return RC_SUCCESS;
    // The old kind's data is cleaned before FreshString replaces it, and the type changes last, so
    // a failing clean leaves the old type in place. Unlike InitString, this sets no string type.
    CHECK(CleanDataDesc(dataDesc));
    FreshString(dataDesc);
    dataDesc->type = ELEMENT_STRING;
    return RC_SUCCESS;
}

static RC DataDescReadString(MAPPING_RUNTIME_DATA *run, STRUCTURE_ELEMENT *element, int64_t position,
                             int64_t remaining, VALUE **value, int64_t *length, bool *failed, bool *enabled)
{
    CHECK(ReadInRun(ReadStringElement, run, element, position, remaining, value, length, failed, enabled));
    return RC_SUCCESS;
}

const DATADESC_CALLBACKS DataDescCallbacksString = {
    ELEMENT_STRING, InitString, CleanString, CopyString, CompareString, ConvertToString, DataDescAlwaysEditable,
    DataDescReadString};

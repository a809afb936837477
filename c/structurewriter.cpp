// Turns a grammar held in memory into XML: a `gfmt` root, the grammar's attributes, description
// and scripts, then its structures with their elements nested inside. Writing takes two passes
// that share one Output. The collecting pass notes which IDs will be named by "id:" references,
// and the writing pass then streams the tags in order, so collecting must finish before the first
// tag goes out. Values that a base structure or base element already supplies are mostly left out,
// and a derived element that adds nothing is skipped whole. Failures return at once as a traced
// code, and the entry points at the end turn a failed allocation into such a code too.
static const char kSource[] = "c/structurewriter";
/*
** structurewriter: grammars written as grammar files, element by element, into a stream.
*/
#include "structurewriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "elementbinary.h"
#include "elementcustom.h"
#include "elementgrammar.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementscript.h"
#include "elementstring.h"
#include "elementstructref.h"
#include "elementstructure.h"
#include "fileutil.h"
#include "grammarformat.h"
#include "mask.h"
#include "scripts.h"
#include "trace.h"

// Evaluates the call once and leaves the enclosing function on failure, so it fits only functions
// that return RC. The do/while makes it one statement, which lets it stand unbraced between `if`
// and `else`. Because it returns at once, whatever the function owns must be released by a
// destructor or before the CHECK, as WriteScripts and GrammarWrite do.
#define CHECK(call)                                                                                \
    do {                                                                                           \
        RC check_rc = (call);                                                                      \
        if (check_rc != RC_SUCCESS)                                                                \
            return TRACE_RC(check_rc);                                                             \
    } while (0)

namespace {

/* One write: the XML writer, the mode, and (name mode) the unique IDs that references in the
** "id:" form name, so that their targets carry an `id`. */
struct Output {
    // Borrowed: Output never destroys it. GrammarWrite destroys the writer it created, and the two
    // entry points for parts work on their caller's.
    XMLWRITER *writer;
    bool idMode;
    // Filled by CollectGrammar before anything is written, because a target may stand earlier in
    // the document than the reference to it. Structure and element IDs share the one set. It stays
    // empty in ID mode, where IdAttribute does not need it.
    std::set<UNIQUE_ID> idTargets;
};

// Destroys its string on every way out of a scope, including the early returns hidden in CHECK. A
// destructor cannot hand back a code, so a failed destroy is only traced. Do not copy it: both
// copies would destroy the same string.
struct OwnedString {
    HSTRING text = nullptr;
    ~OwnedString()
    {
        if (text && StringDestroy(text) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(text, "StringDestroy");
    }
};

/* ---- Attribute forms --------------------------------------------------------------------- */

RC Attribute(Output &out, const char *name, const char *value)
{
    CHECK(XmlWriterWriteAttribute(out.writer, name, value));
    return RC_SUCCESS;
}

RC GrammarWriteStringAttribute(Output &out, const char *name, HSTRING value)
{
    CHECK(XmlWriterWriteStringAttribute(out.writer, name, value));
    return RC_SUCCESS;
}

// Writes a flag only when it is true, so a missing attribute stands for false. It cannot express a
// false that overrides a base's true; flags that need this are written with
// XmlWriterWriteBoolAttribute directly.
RC YesAttribute(Output &out, const char *name, bool written)
{
    if (written)
        CHECK(XmlWriterWriteBoolAttribute(out.writer, name, true));
    return RC_SUCCESS;
}

// ID 42 becomes "id:42". The prefix is what separates a reference by ID from a reference by name
// in the same attribute.
RC IdReference(Output &out, const char *name, UNIQUE_ID id)
{
    CHECK(XmlWriterWriteFormatAttribute(out.writer, name, "id:%d", id));
    return RC_SUCCESS;
}

// Turns a number into its word from the given word table and writes that. Since a missing word
// counts as success, a caller cannot tell from the result whether the attribute was written.
RC Word(Output &out, const char *name, GRAMMAR_WORDS words, int32_t number)
{
    const char *word = nullptr;
    if (GrammarWordQueryText(words, number, &word) != RC_SUCCESS)
        return RC_SUCCESS; /* a number without a word is not written */
    CHECK(Attribute(out, name, word));
    return RC_SUCCESS;
}

// Hands back the evaluator's expression text, or null with success when there is no evaluator. The
// callers here only read the text and never destroy it.
RC ExpressionText(EXPEVAL *evaluator, HSTRING *text)
{
    *text = nullptr;
    if (evaluator)
        CHECK(ExpressionEvaluatorQueryExpression(evaluator, text));
    return RC_SUCCESS;
}

// Only a null description is left out; an empty but existing string still produces a `description`
// element. It opens a child element, so all attributes of the parent must be written before this
// call.
RC GrammarWriteDescription(Output &out, HSTRING description)
{
    if (!description)
        return RC_SUCCESS;
    CHECK(XmlWriterStartElement(out.writer, "description"));
    CHECK(XmlWriterWriteString(out.writer, description));
    CHECK(XmlWriterEndElement(out.writer));
    return RC_SUCCESS;
}

// Only bits are spelled out. A length without `lengthunit` is therefore one in another unit, the
// byte being the usual one.
RC GrammarWriteLengthUnit(Output &out, LENGTH_UNIT unit)
{
    if (unit == LENGTH_BIT)
        CHECK(Attribute(out, "lengthunit", "bit"));
    return RC_SUCCESS;
}

/* A length record: its expression text, else its number ("remaining" and "actual" for -1 and
** -2 where words are allowed), then its unit where units are allowed. */
RC GrammarWriteLengthData(Output &out, const LENGTH_DATA *data, const char *name, bool words, bool unit)
{
    // A missing record is a caller's error, unlike a record that exists but is not set, which is
    // normal and writes neither length nor unit.
    if (!data)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!data->set)
        return RC_SUCCESS;
    // The expression wins over the number. Without one, -1 gives "remaining" when words are
    // allowed and plain "-1" when they are not, as for an offset's `additional`; 16 gives "16"
    // either way.
    if (data->hExpression)
        CHECK(GrammarWriteStringAttribute(out, name, data->hExpression));
    else if (words && data->length == -1)
        CHECK(Attribute(out, name, "remaining"));
    else if (words && data->length == -2)
        CHECK(Attribute(out, name, "actual"));
    else
        CHECK(XmlWriterWriteLongIntAttribute(out.writer, name, data->length));
    if (unit)
        CHECK(GrammarWriteLengthUnit(out, data->unit));
    return RC_SUCCESS;
}

// Length with words and unit, for the binary, number, offset and custom kinds. A string goes to
// GrammarWriteLengthData itself because its length takes no unit. An element for which no record
// is found fails with RC_INVALID_PARAMETER.
RC GrammarWriteElementLength(Output &out, STRUCTURE_ELEMENT *element)
{
    CHECK(GrammarWriteLengthData(out, GetLengthDataFromElement(element), "length", true, true));
    return RC_SUCCESS;
}

uint8_t Channel(float value)
{
    return static_cast<uint8_t>(static_cast<int>(value * 255.0f));
}

// Compares colours as they would be written, not as floats. 0.5 and 0.501 both come to 127, so
// they count as equal, and no attribute is written that would show the same digits as the colour
// it is compared with.
bool SameColor(const RGBCOLOR &a, const RGBCOLOR &b)
{
    return Channel(a.red) == Channel(b.red) && Channel(a.green) == Channel(b.green) &&
           Channel(a.blue) == Channel(b.blue);
}

/* The colour as RRGGBB (channels cut), unless it equals the comparison colour. */
RC GrammarWriteColor(Output &out, const RGBCOLOR *comparison, const char *name, const RGBCOLOR *color)
{
    // No colour writes nothing. No comparison colour means the colour is written whatever it is,
    // which StructureColor uses for nested structures.
    if (!color || (comparison && SameColor(*color, *comparison)))
        return RC_SUCCESS;
    // Each channel takes two digits: red 1.0, green 0.5 and blue 0 give "FF7F00".
    CHECK(XmlWriterWriteFormatAttribute(out.writer, name, "%02X%02X%02X", Channel(color->red),
                                        Channel(color->green), Channel(color->blue)));
    return RC_SUCCESS;
}

// The value is the index into the name table, so the order of the names must follow the numbers of
// ENDIAN_TYPE. A number outside 0 to 4 writes nothing. The callers here skip 0 beforehand, so
// "undefined" does not come from them.
RC GrammarWriteEndianness(Output &out, ENDIAN_TYPE endianness)
{
    static const char *const kEndianNames[] = {"undefined", "unknown", "big", "little", "dynamic"};
    if (endianness >= 0 && endianness <= 4)
        CHECK(Attribute(out, "endian", kEndianNames[endianness]));
    return RC_SUCCESS;
}

/* A float in the shortest text that reads back as the same number. */
std::string FloatText(double number, NUMBER_DISPLAY_TYPE display)
{
    // std::to_chars without a precision gives the shortest text that reads back exactly, and does
    // not depend on the locale. It writes no terminator, which is why the string is built from the
    // start and end pointers. 0.1 becomes "0.1", or "1e-01" in the exponent display.
    char text[64];
    std::to_chars_result end{};
    if (display == NUMBER_DISPLAY_EXPONENT)
        end = std::to_chars(text, text + sizeof text, number, std::chars_format::scientific);
    else
        end = std::to_chars(text, text + sizeof text, number);
    return std::string(text, end.ptr);
}

/* A float in the shortest form that reads back exactly, outside the hexadecimal display; an
** integer in decimal in the decimal and exponent displays, else in hexadecimal with its sign,
** which the reader's integer form takes whatever the display. */
RC ValueText(VALUE *value, NUMBER_DISPLAY_TYPE display, HSTRING text)
{
    VALUE_TYPE type = VALUE_NONE;
    CHECK(ValueQueryType(value, &type));
    std::string written;
    // A float in the hexadecimal display skips this branch and the integer one, and ends in the
    // value's own string representation below.
    if (type == VALUE_NUMBER_FLOAT && display != NUMBER_DISPLAY_HEX) {
        double number = 0;
        CHECK(ValueQueryNumberFloat(value, &number));
        written = FloatText(number, display);
    } else if (type == VALUE_NUMBER_SIGNED || type == VALUE_NUMBER_UNSIGNED) {
        // The sign comes from the signed query, the digits from the unsigned one. For an unsigned
        // value `number` stays 0, so a large value such as 18446744073709551615 is not mistaken
        // for a negative one.
        uint64_t magnitude = 0;
        int64_t number = 0;
        CHECK(ValueQueryNumberUnsigned(value, &magnitude));
        if (type == VALUE_NUMBER_SIGNED)
            CHECK(ValueQueryNumberSigned(value, &number));
        const bool negative = number < 0;
        // Counts on the unsigned query giving a negative value as its 64-bit two's complement.
        // Subtracting from 0 in unsigned arithmetic then yields the magnitude: 0xFFFFFFFFFFFFFFFB
        // becomes 5. It also holds for the smallest signed number, whose magnitude does not fit
        // int64_t.
        if (negative)
            magnitude = 0 - magnitude;
        // The longest results are a sign with 20 decimal digits, or "-0x" with 16 hexadecimal
        // ones, so 32 characters leave room for the terminator.
        char digits[32];
        // Octal and binary displays are written in hexadecimal as well. -255 becomes "-0xFF" here
        // and "-255" in the other branch.
        if (display == NUMBER_DISPLAY_HEX || display == NUMBER_DISPLAY_OCTAL || display == NUMBER_DISPLAY_BINARY)
            snprintf(digits, sizeof digits, "%s0x%llX", negative ? "-" : "", static_cast<unsigned long long>(magnitude));
        else
            snprintf(digits, sizeof digits, "%s%llu", negative ? "-" : "", static_cast<unsigned long long>(magnitude));
        written = digits;
    } else {
        CHECK(ValueQueryStringRepresentation(value, text, display));
        return RC_SUCCESS;
    }
    CHECK(StringSetUtf8StringWithLength(text, written.c_str(), written.size()));
    return RC_SUCCESS;
}

// Formats the value into a temporary string and writes it as one attribute. The OwnedString
// releases the temporary even when formatting or writing fails.
RC GrammarWriteValueAttribute(Output &out, VALUE *value, NUMBER_DISPLAY_TYPE display, const char *name)
{
    OwnedString text;
    CHECK(StringCreate(&text.text, nullptr));
    CHECK(ValueText(value, display, text.text));
    CHECK(GrammarWriteStringAttribute(out, name, text.text));
    return RC_SUCCESS;
}

// Writes one value with its optional name and description. Name and value are attributes of the
// start tag, so both must precede the description, which is a child element. Elements and masks
// share this form.
RC GrammarWriteFixedValue(Output &out, VALUE *value, NUMBER_DISPLAY_TYPE display)
{
    CHECK(XmlWriterStartElement(out.writer, "fixedvalue"));
    HSTRING name = nullptr, description = nullptr;
    CHECK(ValueQueryName(value, &name));
    if (name)
        CHECK(GrammarWriteStringAttribute(out, "name", name));
    CHECK(GrammarWriteValueAttribute(out, value, display, "value"));
    CHECK(ValueQueryDescription(value, &description));
    CHECK(GrammarWriteDescription(out, description));
    CHECK(XmlWriterEndElement(out.writer));
    return RC_SUCCESS;
}

/* ---- References -------------------------------------------------------------------------- */

bool IsNested(HSTRUCTURE structure)
{
    // Nested means enclosed by a structure other than the root; one directly under the root counts
    // as top-level. A failing query gives false, so the structure is then treated as top-level.
    HSTRUCTURE enclosing = nullptr;
    bool root = false;
    return StructureQueryEnclosing(structure, &enclosing) == RC_SUCCESS && enclosing &&
           StructureQueryIsRoot(enclosing, &root) == RC_SUCCESS && !root;
}

/* Whether a reference to the structure is written in the "id:" form: always in ID mode; in
** name mode when the reader could not find it by name. */
bool ById(const Output &out, HSTRUCTURE target)
{
    // A nested structure or one without a name cannot be found by name, so it needs its ID. The
    // collecting and the writing pass both decide through this function; if they differed, a
    // reference could name an ID that no structure in the file carries.
    HSTRING name = nullptr;
    return out.idMode || IsNested(target) || StructureQueryName(target, &name) != RC_SUCCESS || !name;
}

// The ID starts at 0 and the result of the query is not checked, because IdAttribute treats 0 as
// having no ID. ElementId works the same way.
UNIQUE_ID StructureId(HSTRUCTURE structure)
{
    UNIQUE_ID id = 0;
    StructureQueryUniqueID(structure, &id);
    return id;
}

UNIQUE_ID ElementId(STRUCTURE_ELEMENT *element)
{
    UNIQUE_ID id = 0;
    StructureElementQueryUniqueID(element, &id);
    return id;
}

/* A structure reference: "id:%d", else the structure's name. */
RC StructureReference(Output &out, const char *name, HSTRUCTURE target)
{
    // The target must not be null; callers check first. A top-level structure "Header" with ID 12
    // is written as "Header" in name mode and as "id:12" in ID mode.
    if (ById(out, target)) {
        CHECK(IdReference(out, name, StructureId(target)));
        return RC_SUCCESS;
    }
    HSTRING text = nullptr;
    CHECK(StructureQueryName(target, &text));
    CHECK(GrammarWriteStringAttribute(out, name, text));
    return RC_SUCCESS;
}

// In name mode only the IDs gathered by CollectGrammar appear, which keeps the file free of IDs
// nothing refers to by number. ID 0 is not written in either mode.
RC IdAttribute(Output &out, UNIQUE_ID id)
{
    if (id != 0 && (out.idMode || out.idTargets.count(id)))
        CHECK(XmlWriterWriteIntAttribute(out.writer, "id", id));
    return RC_SUCCESS;
}

/* The base that a nested structure without `extends` gets on reading: the structure of the
** element of its name in the enclosing structure's base. */
HSTRUCTURE NestingBase(HSTRUCTURE structure)
{
    // Suppose B extends A, and A has a structure element "item". A structure "item" nested in B
    // then has the structure held by A's "item" as its nesting base. Each condition below is one
    // step of that walk, and each step relies on the one before it having found something, so
    // their order matters.
    HSTRUCTURE enclosing = nullptr, enclosingBase = nullptr, base = nullptr;
    HSTRING name = nullptr;
    STRUCTURE_ELEMENT *element = nullptr;
    STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
    // Any step that fails or finds nothing ends in null: not enclosed, no base around it, no name,
    // no element of that name, or one of another kind. WrittenBase then sees a difference and
    // writes `extends`.
    if (StructureQueryEnclosing(structure, &enclosing) != RC_SUCCESS || !enclosing ||
        StructureQueryParent(enclosing, &enclosingBase) != RC_SUCCESS || !enclosingBase ||
        StructureQueryName(structure, &name) != RC_SUCCESS || !name ||
        StructureQueryElementByName(enclosingBase, name, &element, nullptr) != RC_SUCCESS || !element ||
        StructureElementQueryType(element, &type) != RC_SUCCESS || type != ELEMENT_STRUCTURE ||
        StructureElementStructureQueryStructure(element, &base) != RC_SUCCESS)
        return nullptr;
    return base;
}

/* The base written as `extends`, or null: a top-level structure's base, a nested structure's
** when it differs from the one the nesting gives. */
HSTRUCTURE WrittenBase(HSTRUCTURE structure)
{
    // Both CollectStructure and StructureLinks ask here, so an ID is collected for exactly the
    // base that will be written. Leaving out a base that the nesting gives anyway avoids a
    // redundant reference.
    HSTRUCTURE base = nullptr;
    if (StructureQueryParent(structure, &base) != RC_SUCCESS || !base)
        return nullptr;
    return IsNested(structure) && NestingBase(structure) == base ? nullptr : base;
}

/* ---- Name mode: the targets of "id:" references --------------------------------------- */

void CollectStructure(Output &out, HSTRUCTURE structure);

// Notes the target only if its reference will take the "id:" form; a top-level structure with a
// name needs no ID. A null target is ignored, so callers may pass on what a query left behind.
void CollectStructureTarget(Output &out, HSTRUCTURE target)
{
    if (target && ById(out, target))
        out.idTargets.insert(StructureId(target));
}

// Gathers the IDs that one element's references will need, going down into nested structures. A
// failing query only skips its target, since this pass reports no errors.
void CollectElement(Output &out, STRUCTURE_ELEMENT *element)
{
    STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
    StructureElementQueryType(element, &type);
    HSTRUCTURE structure = nullptr;
    STRUCTURE_ELEMENT *related = nullptr;
    switch (type) {
    case ELEMENT_STRUCTURE:
        if (StructureElementStructureQueryStructure(element, &structure) == RC_SUCCESS && structure)
            CollectStructure(out, structure);
        break;
    case ELEMENT_OFFSET:
        if (StructureElementOffsetQueryReferencedStructure(element, &structure) == RC_SUCCESS)
            CollectStructureTarget(out, structure);
        // `referenced-size` and `relative-to` name elements, which are always referred to by ID,
        // so their targets are added without asking ById. References that OwnRelated later leaves
        // out are collected too, so an `id` may appear that no written reference uses.
        if (StructureElementOffsetQueryReferencedSizeElement(element, &related) == RC_SUCCESS && related)
            out.idTargets.insert(ElementId(related));
        // Cleared so that the size element from the query above cannot be taken for the result of
        // the next one.
        related = nullptr;
        if (StructureElementOffsetQueryRelativeToElement(element, &related) == RC_SUCCESS && related) {
            HSTRUCTURE held = nullptr;
            // `type` may be reused here because the switch has already picked its case. The choice
            // below must stay in step with RelatedId, which writes the reference: a structure
            // element is represented by its held structure, since that is what carries the `id` in
            // the file.
            StructureElementQueryType(related, &type);
            if (type == ELEMENT_STRUCTURE && StructureElementStructureQueryStructure(related, &held) == RC_SUCCESS &&
                held)
                out.idTargets.insert(StructureId(held));
            else
                out.idTargets.insert(ElementId(related));
        }
        break;
    case ELEMENT_STRUCTURE_REF:
        if (StructureElementStructureRefQueryStructure(element, &structure) == RC_SUCCESS)
            CollectStructureTarget(out, structure);
        break;
    default:
        break;
    }
}

// Covers the references StructureLinks writes for a structure (repeat element, base, building
// block) and then those of its elements. A new kind of reference written there needs its target
// collected here as well, or its ID will be missing in name mode.
void CollectStructure(Output &out, HSTRUCTURE structure)
{
    STRUCTURE_ELEMENT *repeat = nullptr;
    HSTRUCTURE block = nullptr;
    if (StructureQueryRepeatCountElement(structure, &repeat) == RC_SUCCESS && repeat)
        out.idTargets.insert(ElementId(repeat));
    CollectStructureTarget(out, WrittenBase(structure));
    if (StructureQueryBuildingBlock(structure, &block) == RC_SUCCESS)
        CollectStructureTarget(out, block);
    int32_t count = 0;
    StructureQueryElementCount(structure, &count);
    for (int32_t i = 0; i < count; ++i) {
        STRUCTURE_ELEMENT *element = nullptr;
        if (StructureQueryElementByIndex(structure, i, &element) == RC_SUCCESS)
            CollectElement(out, element);
    }
}

void CollectGrammar(Output &out, GRAMMAR *grammar)
{
    // In ID mode every ID other than 0 is written anyway, so there is nothing to collect. A null
    // grammar is allowed because a document can be written without one.
    if (out.idMode || !grammar)
        return;
    // The start structure is referred to from the grammar's own attributes, so it is collected
    // apart from the walk over the structures.
    HSTRUCTURE start = nullptr;
    if (GrammarQueryStartNode(grammar, &start) == RC_SUCCESS)
        CollectStructureTarget(out, start);
    int32_t count = 0;
    GrammarQueryNodeCount(grammar, &count);
    for (int32_t i = 0; i < count; ++i) {
        HSTRUCTURE structure = nullptr;
        if (GrammarQueryNodeByIndex(grammar, i, &structure) == RC_SUCCESS)
            CollectStructure(out, structure);
    }
}


// Declared ahead because the two call each other: a structure writes its elements, and a structure
// element writes the structure it holds.
RC WriteStructure(Output &out, HSTRUCTURE structure);
RC WriteElement(Output &out, STRUCTURE_ELEMENT *element);

/* ---- Structures ------------------------------------------------------------------------- */

typedef RC (*FNSTRUCTUREINHERITED)(HSTRUCTURE structure, bool *inherited);
// Shared by the queries for the lower and the upper repeat count, so that StructureRepeat can
// serve both. The last argument may be null here, as only the text of the expression is wanted.
typedef RC (*FNSTRUCTUREREPEAT)(HSTRUCTURE structure, int64_t *number, HSTRING *expression, EXPEVAL **evaluator);

/* A repeat count the structure sets itself: its expression, else its number, which without a
** base is left out when it is the default 1. An inherited count is not written. */
RC StructureRepeat(Output &out, HSTRUCTURE structure, const char *name, FNSTRUCTUREREPEAT query,
                   FNSTRUCTUREINHERITED inheritedQuery)
{
    int64_t number = 1;
    HSTRING expression = nullptr;
    bool inherited = false;
    HSTRUCTURE base = nullptr;
    CHECK(query(structure, &number, &expression, nullptr));
    CHECK(inheritedQuery(structure, &inherited));
    CHECK(StructureQueryParent(structure, &base));
    if (inherited)
        return RC_SUCCESS;
    // With a base even a 1 must be written. If the base's `repeatmax` is 5 and the structure sets
    // 1 itself, leaving it out would hand the 5 down on reading. Without a base, 1 is the default
    // and can go.
    if (expression)
        CHECK(GrammarWriteStringAttribute(out, name, expression));
    else if (number != 1 || base)
        CHECK(XmlWriterWriteLongIntAttribute(out.writer, name, number));
    return RC_SUCCESS;
}

// Writes the references a structure makes to others. The repeat element is always named by ID,
// while base and building block use the name where ById allows it. CollectStructure must gather
// the same three targets.
RC StructureLinks(Output &out, HSTRUCTURE structure)
{
    STRUCTURE_ELEMENT *repeat = nullptr;
    CHECK(StructureQueryRepeatCountElement(structure, &repeat));
    if (repeat)
        CHECK(IdReference(out, "repeat", ElementId(repeat)));
    CHECK(StructureRepeat(out, structure, "repeatmin", StructureQueryRepeatMin, StructureQueryRepeatMinInherited));
    CHECK(StructureRepeat(out, structure, "repeatmax", StructureQueryRepeatMax, StructureQueryRepeatMaxInherited));
    if (HSTRUCTURE base = WrittenBase(structure))
        CHECK(StructureReference(out, "extends", base));
    HSTRUCTURE block = nullptr;
    CHECK(StructureQueryBuildingBlock(structure, &block));
    if (block)
        CHECK(StructureReference(out, "consists-of", block));
    return RC_SUCCESS;
}

// Writes the encoding, byte order and signedness that the structure sets for its contents. Each
// goes out only if it is the structure's own and has a real value; inherited ones are left to come
// from the base again.
RC StructureDefaults(Output &out, HSTRUCTURE structure)
{
    bool inherited = false;
    const char *encoding = ENCODING_INVALID;
    CHECK(StructureQueryDefaultEncodingInherited(structure, &inherited));
    CHECK(StructureQueryDefaultEncoding(structure, &encoding));
    if (!inherited && encoding != ENCODING_INVALID)
        CHECK(Attribute(out, "encoding", encoding));
    ENDIAN_TYPE endianness = 0;
    CHECK(StructureQueryDefaultEndianessInherited(structure, &inherited));
    CHECK(StructureQueryDefaultEndianess(structure, &endianness));
    if (!inherited && endianness != 0)
        CHECK(GrammarWriteEndianness(out, endianness));
    SIGNED_TYPE signedType = SIGNED_NOT_SET;
    CHECK(StructureQueryDefaultSignedInherited(structure, &inherited));
    CHECK(StructureQueryDefaultSigned(structure, &signedType));
    // Signedness has three states. Not set writes nothing, while signed and unsigned write true
    // and false, so an explicit false stays distinct from a missing attribute.
    if (!inherited && signedType != SIGNED_NOT_SET)
        CHECK(XmlWriterWriteBoolAttribute(out.writer, "signed", signedType == SIGNED_YES));
    return RC_SUCCESS;
}

typedef RC (*FNSTRUCTURECOLOR)(HSTRUCTURE structure, const RGBCOLOR **color);

/* A colour set on the structure: a nested structure's whatever its value (the enclosing
** structure's would show otherwise), a top-level one's when it differs from the base's. */
RC StructureColor(Output &out, HSTRUCTURE structure, const char *name, FNSTRUCTURECOLOR query,
                  FNSTRUCTUREINHERITED inherited, const RGBCOLOR &fallback)
{
    // Starts from the default colour as comparison and then adjusts it. A nested structure drops
    // the comparison, so its own colour is always written. A top-level one with a base compares
    // with the base's colour, and keeps the default if the base reports none.
    bool fromBase = false;
    const RGBCOLOR *color = nullptr, *comparison = &fallback;
    CHECK(inherited(structure, &fromBase));
    CHECK(query(structure, &color));
    if (fromBase || !color)
        return RC_SUCCESS;
    HSTRUCTURE base = nullptr;
    CHECK(StructureQueryParent(structure, &base));
    if (IsNested(structure))
        comparison = nullptr;
    else if (base) {
        const RGBCOLOR *baseColor = nullptr;
        CHECK(query(base, &baseColor));
        if (baseColor)
            comparison = baseColor;
    }
    CHECK(GrammarWriteColor(out, comparison, name, color));
    return RC_SUCCESS;
}

// Variable is always written, even when the base is variable too. Fixed is written only to undo a
// variable base. Without a base, `baseOrder` keeps its initial 0, and a structure that is not
// variable writes nothing.
RC StructureOrder(Output &out, HSTRUCTURE structure)
{
    ORDER_TYPE order = 0, baseOrder = 0;
    HSTRUCTURE base = nullptr;
    CHECK(StructureQueryOrder(structure, &order));
    CHECK(StructureQueryParent(structure, &base));
    if (base)
        CHECK(StructureQueryOrder(base, &baseOrder));
    if (order == ORDER_VARIABLE)
        CHECK(Attribute(out, "order", "variable"));
    else if (baseOrder == ORDER_VARIABLE)
        CHECK(Attribute(out, "order", "fixed"));
    return RC_SUCCESS;
}

RC StructureFlags(Output &out, HSTRUCTURE structure)
{
    /* The length offset where it differs from the base's (from 0 without a base). */
    int32_t lengthOffset = 0, baseOffset = 0;
    HSTRUCTURE base = nullptr;
    CHECK(StructureQueryLengthOffset(structure, &lengthOffset));
    CHECK(StructureQueryParent(structure, &base));
    if (base)
        CHECK(StructureQueryLengthOffset(base, &baseOffset));
    // With a base offset of 4, an own 4 writes nothing, whereas an own 0 is written as "0" so that
    // the 4 is not taken over.
    if (lengthOffset != baseOffset)
        CHECK(XmlWriterWriteIntAttribute(out.writer, "lengthoffset", lengthOffset));
    bool floating = false, debug = false, inherited = true;
    CHECK(StructureQueryFloating(structure, &floating));
    CHECK(YesAttribute(out, "floating", floating));
    CHECK(StructureQueryDebugInherited(structure, &inherited));
    CHECK(StructureQueryDebug(structure, &debug));
    // An own debug flag is written as true or false alike, because a false may have to override
    // the base's true. `floating` above appears only when true.
    if (!inherited)
        CHECK(XmlWriterWriteBoolAttribute(out.writer, "debug", debug));
    HSTRING value = nullptr;
    CHECK(StructureQueryValueInherited(structure, &inherited));
    CHECK(StructureQueryValue(structure, &value));
    // `inherited` is reused and at this point holds the answer for the value expression, not for
    // the debug flag. Keep each query next to its test when moving these lines.
    if (!inherited && value)
        CHECK(GrammarWriteStringAttribute(out, "valueexpression", value));
    return RC_SUCCESS;
}

// Writes every attribute of a structure's start tag, so it must run directly after the tag is
// opened and before the description or any element. The structure must supply a length record: a
// null one fails in GrammarWriteLengthData, while an unset one writes nothing.
RC StructureAttributes(Output &out, HSTRUCTURE structure)
{
    HSTRING name = nullptr;
    CHECK(StructureQueryName(structure, &name));
    if (name)
        CHECK(GrammarWriteStringAttribute(out, "name", name));
    CHECK(IdAttribute(out, StructureId(structure)));
    LENGTH_DATA *length = nullptr;
    CHECK(StructureQueryLengthData(structure, &length));
    CHECK(GrammarWriteLengthData(out, length, "length", true, true));
    bool disabled = false, alignmentSet = false;
    CHECK(StructureQueryDisabled(structure, &disabled));
    CHECK(YesAttribute(out, "disabled", disabled));
    CHECK(StructureQueryAlignmentSet(structure, &alignmentSet));
    // A separate flag tells whether an alignment exists, so every number, including 0, can be
    // written as a set value.
    if (alignmentSet) {
        int64_t alignment = 0;
        CHECK(StructureQueryAlignment(structure, &alignment));
        CHECK(XmlWriterWriteLongIntAttribute(out.writer, "alignment", alignment));
    }
    CHECK(StructureLinks(out, structure));
    CHECK(StructureDefaults(out, structure));
    CHECK(StructureColor(out, structure, "strokecolor", StructureQueryStrokeColor,
                         StructureQueryStrokeColorInherited, BlackRgbColor));
    CHECK(StructureColor(out, structure, "fillcolor", StructureQueryFillColor, StructureQueryFillColorInherited,
                         WhiteRgbColor));
    CHECK(StructureOrder(out, structure));
    CHECK(StructureFlags(out, structure));
    return RC_SUCCESS;
}

// Writes the comment, the start tag with its attributes, the description and then the elements in
// index order, going down through WriteElement for nested structures. The comment comes before the
// tag and so stands beside the element, not within it. A failure returns with the tag still open,
// leaving the output incomplete.
RC WriteStructure(Output &out, HSTRUCTURE structure)
{
    HSTRING comment = nullptr, description = nullptr;
    CHECK(StructureQueryComment(structure, &comment));
    if (comment)
        CHECK(XmlWriterWriteComment(out.writer, comment));
    CHECK(XmlWriterStartElement(out.writer, "structure"));
    CHECK(StructureAttributes(out, structure));
    CHECK(StructureQueryDescription(structure, &description));
    CHECK(GrammarWriteDescription(out, description));
    int32_t count = 0;
    CHECK(StructureQueryElementCount(structure, &count));
    for (int32_t i = 0; i < count; ++i) {
        STRUCTURE_ELEMENT *element = nullptr;
        CHECK(StructureQueryElementByIndex(structure, i, &element));
        CHECK(WriteElement(out, element));
    }
    CHECK(XmlWriterEndElement(out.writer));
    return RC_SUCCESS;
}


/* ---- Derived elements -------------------------------------------------------------------- */

bool SameText(HSTRING a, HSTRING b)
{
    // Null equals only null; a missing and an empty string differ. Testing the handles first
    // settles the case of two nulls and keeps null away from StringCompare.
    return a == b || (a && b && StringCompare(a, b) == 0);
}

// Asks the same question of both elements and compares the answers with ==, so pointer answers
// match only when they are the same object. A failing query counts as a difference, which makes
// the element be written, not dropped.
template <typename T>
bool SameAnswer(RC (*query)(STRUCTURE_ELEMENT *, T *), STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base)
{
    T a{}, b{};
    return query(element, &a) == RC_SUCCESS && query(base, &b) == RC_SUCCESS && a == b;
}

// Compares expressions by their text, not by evaluator, because two elements can hold separate
// evaluators for the same expression. Two elements without an expression are equal.
bool SameExpression(RC (*query)(STRUCTURE_ELEMENT *, EXPEVAL **), STRUCTURE_ELEMENT *element,
                    STRUCTURE_ELEMENT *base)
{
    EXPEVAL *a = nullptr, *b = nullptr;
    HSTRING textA = nullptr, textB = nullptr;
    return query(element, &a) == RC_SUCCESS && query(base, &b) == RC_SUCCESS &&
           ExpressionText(a, &textA) == RC_SUCCESS && ExpressionText(b, &textB) == RC_SUCCESS &&
           SameText(textA, textB);
}

bool SameReferencedName(RC (*query)(STRUCTURE_ELEMENT *, HSTRING *), STRUCTURE_ELEMENT *element,
                        STRUCTURE_ELEMENT *base)
{
    HSTRING a = nullptr, b = nullptr;
    return query(element, &a) == RC_SUCCESS && query(base, &b) == RC_SUCCESS && SameText(a, b);
}

// Number, unit and expression text must all agree: 8 bits and 8 bytes differ although the number
// is the same.
bool SameLength(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base)
{
    int64_t a = 0, b = 0;
    HSTRING textA = nullptr, textB = nullptr;
    LENGTH_UNIT unitA = LENGTH_BYTE, unitB = LENGTH_BYTE;
    return StructureElementQueryLength(element, &a, &textA, &unitA) == RC_SUCCESS &&
           StructureElementQueryLength(base, &b, &textB, &unitB) == RC_SUCCESS && a == b && unitA == unitB &&
           SameText(textA, textB);
}

// Concerns the script that a script element itself consists of. SameScript below compares the
// processing script that can be attached to several kinds.
bool SameMainScript(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base)
{
    SCRIPT *a = nullptr, *b = nullptr;
    return StructureElementScriptQueryScript(element, &a) == RC_SUCCESS &&
           StructureElementScriptQueryScript(base, &b) == RC_SUCCESS && ScriptCompare(a, b) == 0;
}

bool SameDelimiter(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base)
{
    const BYTEBUFFER *a = nullptr, *b = nullptr;
    if (StructureElementStringQueryDelimiter(element, &a) != RC_SUCCESS ||
        StructureElementStringQueryDelimiter(base, &b) != RC_SUCCESS)
        return false;
    // A missing delimiter counts as an empty one. The test for size 0 comes before memcmp, so a
    // null buffer is never followed.
    const uint64_t sizeA = a ? a->cUsedEntries : 0, sizeB = b ? b->cUsedEntries : 0;
    return sizeA == sizeB && (sizeA == 0 || memcmp(a->pEntries, b->pEntries, sizeA) == 0);
}

/* What the kinds' own comparison leaves out, compared by the values in force. */
bool SameKindExtras(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base, STRUCTURE_ELEMENT_TYPE type)
{
    // `type` is the derived element's kind, and the same queries go to the base. A kind without a
    // case here has nothing further to compare. A new setting that CompareStructureElements does
    // not cover belongs in this switch; otherwise an element differing only in it could be dropped
    // from the file.
    switch (type) {
    case ELEMENT_NUMBER:
        return SameAnswer(StructureElementNumberQueryType, element, base) &&
               SameAnswer(StructureElementNumberQueryByteAlignment, element, base) &&
               SameAnswer(StructureElementNumberQueryDisplay, element, base) &&
               SameExpression(StructureElementNumberQueryValue, element, base);
    case ELEMENT_SCRIPT:
        return SameMainScript(element, base);
    case ELEMENT_CUSTOM:
        return SameLength(element, base);
    case ELEMENT_STRING:
        return SameDelimiter(element, base);
    case ELEMENT_STRUCTURE_REF:
        return SameAnswer(StructureElementStructureRefQueryStructure, element, base) &&
               SameReferencedName(StructureElementStructureRefQueryName, element, base);
    case ELEMENT_OFFSET:
        return SameAnswer(StructureElementOffsetQueryReferencedStructure, element, base) &&
               SameReferencedName(StructureElementOffsetQueryReferencedName, element, base) &&
               SameAnswer(StructureElementOffsetQueryDisplay, element, base) &&
               SameAnswer(StructureElementOffsetQueryFollowNullReference, element, base) &&
               SameExpression(StructureElementOffsetQueryValue, element, base);
    default:
        return true;
    }
}

bool SameScript(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base)
{
    SCRIPT *a = nullptr, *b = nullptr;
    return StructureElementQueryScript(element, &a) == RC_SUCCESS &&
           StructureElementQueryScript(base, &b) == RC_SUCCESS && ScriptCompare(a, b) == 0;
}

bool SameComment(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base)
{
    HSTRING a = nullptr, b = nullptr;
    return StructureElementQueryComment(element, &a) == RC_SUCCESS &&
           StructureElementQueryComment(base, &b) == RC_SUCCESS && SameText(a, b);
}

/* Whether the derived element compares as the reader would derive it: equal to its base element,
** or to a fresh element derived from it (the comparison reads some of a kind's own settings
** whether set or not, so an element that sets nothing can differ from its base). */
RC ComparesAsDerived(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base, bool *same)
{
    *same = CompareStructureElements(element, base) == 0;
    if (*same)
        return RC_SUCCESS;
    STRUCTURE_ELEMENT *fresh = nullptr;
    CHECK(StructureElementCreateClone(&fresh, base));
    *same = CompareStructureElements(element, fresh) == 0 && CompareStructureElements(fresh, element) == 0;
    CHECK(StructureElementDestroy(fresh));
    return RC_SUCCESS;
}

/* A derived element is left out when nothing holds it strongly and the reader would derive it
** from its base element exactly as it is. */
RC LeftOut(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base, bool *leftOut)
{
    *leftOut = false;
    // The result is false from the start, so each early return below means that the element gets
    // written.
    int32_t strong = 0;
    bool same = false;
    CHECK(StructureElementQueryStrongRefCount(element, &strong));
    // Without a base element there is nothing to derive from, so such an element is always
    // written.
    if (!base || strong != 0)
        return RC_SUCCESS;
    CHECK(ComparesAsDerived(element, base, &same));
    if (!same)
        return RC_SUCCESS;
    // Equality in the general comparison is not enough. The flags, the number of fixed values, the
    // comment, the scripts and the settings of the kind must agree as well, and a single
    // difference keeps the element in the file.
    STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
    CHECK(StructureElementQueryType(element, &type));
    *leftOut = SameAnswer(StructureElementQueryDisabled, element, base) &&
               SameAnswer(StructureElementQueryUnused, element, base) &&
               SameAnswer(StructureElementQueryFixedValueCount, element, base) && SameComment(element, base) &&
               SameScript(element, base) && SameKindExtras(element, base, type);
    return RC_SUCCESS;
}

/* ---- Attributes of every kind ---------------------------------------------------------- */

typedef RC (*FNELEMENTCOLOR)(STRUCTURE_ELEMENT *element, const RGBCOLOR **color);

/* The colour in force, unless it equals the base element's (the default's without one). */
RC ElementColor(Output &out, STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base, const char *name,
                FNELEMENTCOLOR query, const RGBCOLOR &fallback)
{
    // Unlike StructureColor it does not ask whether the colour is inherited: an inherited colour
    // equals the base's and drops out through the comparison. With a base, the default colour
    // plays no part.
    const RGBCOLOR *color = nullptr, *comparison = &fallback;
    CHECK(query(element, &color));
    if (base)
        CHECK(query(base, &comparison));
    CHECK(GrammarWriteColor(out, comparison, name, color));
    return RC_SUCCESS;
}

typedef RC (*FNELEMENTREPEAT)(STRUCTURE_ELEMENT *element, int64_t *number, HSTRING *expression,
                              EXPEVAL **evaluator);

/* The repeat count in force: its expression, else its number when not 1, or 1 that a derived
** element sets itself over its base element's. */
RC ElementRepeat(Output &out, STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base, const char *name,
                 FNELEMENTREPEAT query, RC (*inheritedQuery)(STRUCTURE_ELEMENT *, bool *))
{
    int64_t number = 1;
    HSTRING expression = nullptr;
    bool inherited = true;
    CHECK(query(element, &number, &expression, nullptr));
    CHECK(inheritedQuery(element, &inherited));
    // Works on the count in force, so an inherited one is repeated. With a base count of 5, a
    // derived element that inherits it writes "5", one that sets 1 itself writes "1", and one that
    // inherits a 1 writes nothing. An expression is written whether inherited or not.
    if (expression)
        CHECK(GrammarWriteStringAttribute(out, name, expression));
    else if (number != 1 || (base && !inherited))
        CHECK(XmlWriterWriteLongIntAttribute(out.writer, name, number));
    return RC_SUCCESS;
}

// Writes the attributes shared by every kind that has a tag of its own. It runs straight after the
// start tag, ahead of WriteKind, which may already open child elements.
RC CommonAttributes(Output &out, STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base)
{
    HSTRING name = nullptr;
    CHECK(StructureElementQueryName(element, &name));
    if (name)
        CHECK(GrammarWriteStringAttribute(out, "name", name));
    bool mustMatch = false, baseMustMatch = false, unused = false, disabled = false;
    CHECK(StructureElementQueryMustMatch(element, &mustMatch));
    if (base)
        CHECK(StructureElementQueryMustMatch(base, &baseMustMatch));
    // Without a base the comparison value is false, so only true is written. With a base whose
    // flag is true, an own false is written as well and overrides it.
    if (mustMatch != baseMustMatch)
        CHECK(XmlWriterWriteBoolAttribute(out.writer, "mustmatch", mustMatch));
    CHECK(IdAttribute(out, ElementId(element)));
    CHECK(StructureElementQueryUnused(element, &unused));
    CHECK(YesAttribute(out, "unused", unused));
    CHECK(StructureElementQueryDisabled(element, &disabled));
    CHECK(YesAttribute(out, "disabled", disabled));
    CHECK(ElementColor(out, element, base, "strokecolor", StructureElementQueryStrokeColor, BlackRgbColor));
    CHECK(ElementColor(out, element, base, "fillcolor", StructureElementQueryFillColor, WhiteRgbColor));
    CHECK(ElementRepeat(out, element, base, "repeatmin", StructureElementQueryRepeatMin,
                        StructureElementQueryRepeatMinInherited));
    CHECK(ElementRepeat(out, element, base, "repeatmax", StructureElementQueryRepeatMax,
                        StructureElementQueryRepeatMaxInherited));
    return RC_SUCCESS;
}

/* ---- Children: description, fixed values, masks, scripts --------------------------------- */

/* Whether the element's fixed values are written: its own list, even an empty one that drops
** its base element's. */
RC FixedValuesWritten(STRUCTURE_ELEMENT *element, bool *written)
{
    // An own empty list over a base is written as an empty `fixedvalues`, which stops the base's
    // values from being taken over. Without a base an empty list says nothing and is left out, and
    // so is an inherited list.
    bool inherited = false;
    int32_t count = 0;
    STRUCTURE_ELEMENT *base = nullptr;
    CHECK(StructureElementQueryFixedValuesInherited(element, &inherited));
    CHECK(StructureElementQueryFixedValueCount(element, &count));
    CHECK(StructureElementQueryParent(element, &base));
    *written = !inherited && (base || count > 0);
    return RC_SUCCESS;
}

// Writes the description first and then the fixed values, so the description appears even when
// there are no values to write. WriteKind tells its caller about this, to keep the description
// from being written twice. Attributes of the element can no longer be added after this call.
RC GrammarWriteFixedValues(Output &out, STRUCTURE_ELEMENT *element, NUMBER_DISPLAY_TYPE display)
{
    HSTRING description = nullptr;
    CHECK(StructureElementQueryDescription(element, &description));
    CHECK(GrammarWriteDescription(out, description));
    bool written = false;
    CHECK(FixedValuesWritten(element, &written));
    if (!written)
        return RC_SUCCESS;
    int32_t count = 0;
    CHECK(StructureElementQueryFixedValueCount(element, &count));
    // Opened even for a count of 0, since FixedValuesWritten has already decided that an empty
    // list carries meaning.
    CHECK(XmlWriterStartElement(out.writer, "fixedvalues"));
    for (int32_t i = 0; i < count; ++i) {
        VALUE *value = nullptr;
        CHECK(StructureElementQueryFixedValue(element, i, &value));
        CHECK(GrammarWriteFixedValue(out, value, display));
    }
    CHECK(XmlWriterEndElement(out.writer));
    return RC_SUCCESS;
}

// Writes one mask with its bits in hexadecimal: 240 becomes "0xF0". Its fixed values stand
// directly inside `mask`, without a `fixedvalues` element around them, and are always written in
// the hexadecimal display, whatever the number's own display is.
RC WriteMask(Output &out, MASK *mask)
{
    CHECK(XmlWriterStartElement(out.writer, "mask"));
    HSTRING name = nullptr, description = nullptr;
    uint64_t bits = 0;
    CHECK(MaskQueryName(mask, &name));
    if (name)
        CHECK(GrammarWriteStringAttribute(out, "name", name));
    CHECK(MaskQueryValue(mask, &bits));
    CHECK(XmlWriterWriteFormatAttribute(out.writer, "value", "0x%llX", static_cast<unsigned long long>(bits)));
    CHECK(MaskQueryDescription(mask, &description));
    CHECK(GrammarWriteDescription(out, description));
    int32_t count = 0;
    CHECK(MaskQueryFixedValueCount(mask, &count));
    for (int32_t i = 0; i < count; ++i) {
        VALUE *value = nullptr;
        CHECK(MaskQueryFixedValueByIndex(mask, i, &value));
        CHECK(GrammarWriteFixedValue(out, value, NUMBER_DISPLAY_HEX));
    }
    CHECK(XmlWriterEndElement(out.writer));
    return RC_SUCCESS;
}

// Writes the masks in index order. It asks queries that belong to numbers, so only WriteNumber
// calls it, after the last attribute and the fixed values.
RC WriteMasks(Output &out, STRUCTURE_ELEMENT *element)
{
    int32_t count = 0;
    CHECK(StructureElementNumberQueryMaskCount(element, &count));
    for (int32_t i = 0; i < count; ++i) {
        MASK *mask = nullptr;
        CHECK(StructureElementNumberQueryMaskByIndex(element, i, &mask));
        CHECK(WriteMask(out, mask));
    }
    return RC_SUCCESS;
}

/* The element's processing script (borrowed) when it has a language, else null. */
RC ProcessingScript(STRUCTURE_ELEMENT *element, SCRIPT **script)
{
    // Starting from "none" makes one test cover both a missing script and a script without a
    // language; either way the caller receives null.
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_NONE;
    CHECK(StructureElementQueryScript(element, script));
    if (*script)
        CHECK(ScriptQueryLanguage(*script, &language));
    if (language == SCRIPT_LANGUAGE_NONE)
        *script = nullptr;
    return RC_SUCCESS;
}

/* Whether the kind holds a processing script in the file (a script element writes its own). */
bool HoldsProcessingScript(STRUCTURE_ELEMENT_TYPE type)
{
    // WriteElement uses this list to add the processing script after everything else. Script
    // elements stay off it because WriteScriptElement has written theirs already; on the list, the
    // script would appear twice. A custom element names its script through the `script` attribute
    // instead.
    return type == ELEMENT_BINARY || type == ELEMENT_NUMBER || type == ELEMENT_OFFSET || type == ELEMENT_STRING ||
           type == ELEMENT_STRUCTURE_REF;
}


/* ---- The kinds --------------------------------------------------------------------------- */

/* A number's `signed`: its own signedness, whenever it has one. */
RC NumberSigned(Output &out, STRUCTURE_ELEMENT *element)
{
    bool inherited = true;
    SIGNED_TYPE own = SIGNED_NOT_SET;
    CHECK(StructureElementNumberQuerySignedInherited(element, &inherited));
    CHECK(StructureElementNumberQuerySigned(element, &own));
    // An own unsigned is written as false instead of being left out, because the surrounding
    // defaults might say signed.
    if (!inherited && own != SIGNED_NOT_SET)
        CHECK(XmlWriterWriteBoolAttribute(out.writer, "signed", own == SIGNED_YES));
    return RC_SUCCESS;
}

/* A display set on the element: any word where it differs from the base element's, else any
** but unsetDisplay, the display that an element read without the attribute shows and writes
** its values in (a number's decimal; an offset's values are written by the display set). */
RC ElementDisplay(Output &out, STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base,
                  RC (*query)(STRUCTURE_ELEMENT *, NUMBER_DISPLAY_TYPE *),
                  RC (*inheritedQuery)(STRUCTURE_ELEMENT *, bool *), NUMBER_DISPLAY_TYPE unsetDisplay)
{
    bool inherited = true;
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NOT_SET, other = unsetDisplay;
    CHECK(inheritedQuery(element, &inherited));
    CHECK(query(element, &display));
    // The base element's display replaces `unsetDisplay` as the comparison value. A number without
    // a base that is set to decimal writes nothing, while the same number over a hexadecimal base
    // writes its decimal display.
    if (base)
        CHECK(query(base, &other));
    if (!inherited && display != other)
        CHECK(Word(out, "display", GRAMMAR_WORDS_DISPLAY, static_cast<int32_t>(display)));
    return RC_SUCCESS;
}

// Writes the element's own value expression; an inherited one is left to the base element. Numbers
// and offsets share it by passing in their own queries.
RC ValueExpression(Output &out, RC (*query)(STRUCTURE_ELEMENT *, EXPEVAL **),
                   RC (*inheritedQuery)(STRUCTURE_ELEMENT *, bool *), STRUCTURE_ELEMENT *element)
{
    bool inherited = true;
    EXPEVAL *evaluator = nullptr;
    HSTRING text = nullptr;
    CHECK(inheritedQuery(element, &inherited));
    CHECK(query(element, &evaluator));
    CHECK(ExpressionText(evaluator, &text));
    if (!inherited && text)
        CHECK(GrammarWriteStringAttribute(out, "valueexpression", text));
    return RC_SUCCESS;
}

typedef RC (*FNLIMIT)(STRUCTURE_ELEMENT *element, VALUE **value);

// Hands back a limit only if the element sets it itself, otherwise null. The value is merely
// borrowed for writing.
RC OwnLimit(STRUCTURE_ELEMENT *element, FNLIMIT query, RC (*inheritedQuery)(STRUCTURE_ELEMENT *, bool *),
            VALUE **value)
{
    bool inherited = true;
    *value = nullptr;
    CHECK(inheritedQuery(element, &inherited));
    if (!inherited)
        CHECK(query(element, value));
    return RC_SUCCESS;
}

/* The element's own minimum and maximum, in display. */
RC WriteLimits(Output &out, STRUCTURE_ELEMENT *element, NUMBER_DISPLAY_TYPE display)
{
    // The display decides how the limits look: a maximum of 255 becomes "0xFF" in hexadecimal and
    // "255" in decimal. They are attributes, so this must be called before GrammarWriteFixedValues
    // opens child elements.
    VALUE *minimum = nullptr, *maximum = nullptr;
    CHECK(OwnLimit(element, StructureElementQueryMinValue, StructureElementQueryMinValueInherited, &minimum));
    CHECK(OwnLimit(element, StructureElementQueryMaxValue, StructureElementQueryMaxValueInherited, &maximum));
    if (minimum)
        CHECK(GrammarWriteValueAttribute(out, minimum, display, "minval"));
    if (maximum)
        CHECK(GrammarWriteValueAttribute(out, maximum, display, "maxval"));
    return RC_SUCCESS;
}

// Writes an own byte alignment as its word. An inherited one is left out, and so is an alignment
// for which the table has no word.
RC NumberByteAlignment(Output &out, STRUCTURE_ELEMENT *element)
{
    bool inherited = true;
    BYTE_ALIGNMENT alignment = 0;
    CHECK(StructureElementNumberQueryByteAlignmentInherited(element, &inherited));
    CHECK(StructureElementNumberQueryByteAlignment(element, &alignment));
    if (!inherited)
        CHECK(Word(out, "bytealignment", GRAMMAR_WORDS_BYTE_ALIGNMENT, alignment));
    return RC_SUCCESS;
}

RC WriteNumber(Output &out, STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base)
{
    /* An inherited type is left to the base element: setting it on reading could give the
    ** element a length of its own (a float's 32 bits). */
    NUMBER_TYPE type = NUMBER_TYPE_NOT_SET;
    // Reused for several settings in turn, so each test must directly follow the query that
    // refreshed it.
    bool inherited = true;
    CHECK(StructureElementNumberQueryType(element, &type));
    CHECK(StructureElementNumberQueryTypeInherited(element, &inherited));
    if (!inherited)
        CHECK(Word(out, "type", GRAMMAR_WORDS_NUMBER_TYPE, type));
    CHECK(GrammarWriteElementLength(out, element));
    CHECK(NumberSigned(out, element));
    ENDIAN_TYPE endianness = 0;
    CHECK(StructureElementNumberQueryEndianessInherited(element, &inherited));
    CHECK(StructureElementNumberQueryEndianess(element, &endianness));
    if (!inherited && endianness != 0)
        CHECK(GrammarWriteEndianness(out, endianness));
    CHECK(ElementDisplay(out, element, base, StructureElementNumberQueryDisplay,
                         StructureElementNumberQueryDisplayInherited, NUMBER_DISPLAY_DECIMAL));
    CHECK(NumberByteAlignment(out, element));
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NOT_SET;
    // The display in force, inherited or own, formats the limits and fixed values, although
    // ElementDisplay writes the attribute only for an own one. Values of an element that inherits
    // a hexadecimal display are thus in hexadecimal too.
    CHECK(StructureElementNumberQueryDisplay(element, &display));
    CHECK(WriteLimits(out, element, display));
    CHECK(ValueExpression(out, StructureElementNumberQueryValue, StructureElementNumberQueryValueInherited,
                          element));
    // From here on child elements are written, so every attribute of the number must come earlier.
    CHECK(GrammarWriteFixedValues(out, element, display));
    CHECK(WriteMasks(out, element));
    return RC_SUCCESS;
}

/* The related element's ID; a structure element stands for its structure. */
UNIQUE_ID RelatedId(STRUCTURE_ELEMENT *related)
{
    // A structure element has no tag of its own in the file; its held structure is written in its
    // place and carries the `id`. If no structure is held, the element's own ID is used.
    // CollectElement makes the same choice and must change together with this one.
    STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
    HSTRUCTURE held = nullptr;
    if (StructureElementQueryType(related, &type) == RC_SUCCESS && type == ELEMENT_STRUCTURE &&
        StructureElementStructureQueryStructure(related, &held) == RC_SUCCESS && held)
        return StructureId(held);
    return ElementId(related);
}

/* `references` or `structure`: the referenced structure, or the name kept for one. */
RC ReferencedStructure(Output &out, const char *name, HSTRUCTURE target, HSTRING targetName, HSTRING ownName)
{
    // Three outcomes: a target that needs an ID is written as "id:12"; otherwise the kept name is
    // written, also when no structure is attached to it; and a name equal to the element's own is
    // left out. An offset passes null as own name, so its name is always written.
    if (target && ById(out, target))
        CHECK(IdReference(out, name, StructureId(target)));
    else if (targetName && !SameText(targetName, ownName))
        CHECK(GrammarWriteStringAttribute(out, name, targetName));
    return RC_SUCCESS;
}

typedef RC (*FNRELATED)(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT **related);

/* The related element in force, or null where the base element has the same one (the reader
** derives it then). */
RC OwnRelated(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base, FNRELATED query, STRUCTURE_ELEMENT **related)
{
    // Stays null without a base element, so any related element then counts as the element's own.
    // The comparison is by identity, not by name.
    STRUCTURE_ELEMENT *inherited = nullptr;
    CHECK(query(element, related));
    if (base)
        CHECK(query(base, &inherited));
    if (*related == inherited)
        *related = nullptr;
    return RC_SUCCESS;
}

// Writes an offset's three references. The referenced structure may go by name, whereas the size
// element and the element it is relative to always go by ID. CollectElement has gathered these IDs
// beforehand.
RC OffsetReferences(Output &out, STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base)
{
    HSTRUCTURE target = nullptr;
    HSTRING targetName = nullptr;
    CHECK(StructureElementOffsetQueryReferencedStructure(element, &target));
    CHECK(StructureElementOffsetQueryReferencedName(element, &targetName));
    CHECK(ReferencedStructure(out, "references", target, targetName, nullptr));
    STRUCTURE_ELEMENT *size = nullptr, *relativeTo = nullptr;
    CHECK(OwnRelated(element, base, StructureElementOffsetQueryReferencedSizeElement, &size));
    if (size)
        CHECK(IdReference(out, "referenced-size", ElementId(size)));
    CHECK(OwnRelated(element, base, StructureElementOffsetQueryRelativeToElement, &relativeTo));
    if (relativeTo)
        CHECK(IdReference(out, "relative-to", RelatedId(relativeTo)));
    return RC_SUCCESS;
}

// Writes an offset: first all attributes, from length to limits, then the description and fixed
// values as children. The references depend on the IDs collected earlier.
RC WriteOffset(Output &out, STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base)
{
    CHECK(GrammarWriteElementLength(out, element));
    bool inherited = true, follow = true;
    ENDIAN_TYPE endianness = 0;
    CHECK(StructureElementOffsetQueryEndianessInherited(element, &inherited));
    CHECK(StructureElementOffsetQueryEndianess(element, &endianness));
    if (!inherited && endianness != 0)
        CHECK(GrammarWriteEndianness(out, endianness));
    CHECK(OffsetReferences(out, element, base));
    const LENGTH_DATA *additional = nullptr;
    // Written without words or unit: a value of -1 is here an ordinary number and not "remaining",
    // and no `lengthunit` is added that could be confused with that of the offset's own length.
    CHECK(StructureElementOffsetQueryAdditionalOffsetData(element, &additional, false));
    CHECK(GrammarWriteLengthData(out, additional, "additional", false, false));
    CHECK(ValueExpression(out, StructureElementOffsetQueryValue, StructureElementOffsetQueryValueInherited,
                          element));
    CHECK(StructureElementOffsetQueryFollowNullReferenceInherited(element, &inherited));
    CHECK(StructureElementOffsetQueryFollowNullReference(element, &follow));
    // Written as true or false whenever the element sets it, so that either value can override the
    // base element's.
    if (!inherited)
        CHECK(XmlWriterWriteBoolAttribute(out.writer, "follownullreference", follow));
    // Compared with "not set" when there is no base element, so any display the offset sets itself
    // is written, decimal included.
    CHECK(ElementDisplay(out, element, base, StructureElementOffsetQueryDisplay,
                         StructureElementOffsetQueryDisplayInherited, NUMBER_DISPLAY_NOT_SET));
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NOT_SET;
    CHECK(StructureElementOffsetQueryDisplay(element, &display));
    CHECK(WriteLimits(out, element, display));
    CHECK(GrammarWriteFixedValues(out, element, display));
    return RC_SUCCESS;
}

// Writes the delimiter bytes as pairs of upper-case hexadecimal digits: a carriage return and line
// feed become "0D0A". No buffer means no attribute, while an existing empty buffer gives an empty
// one.
RC DelimiterAttribute(Output &out, STRUCTURE_ELEMENT *element)
{
    const BYTEBUFFER *delimiter = nullptr;
    CHECK(StructureElementStringQueryDelimiter(element, &delimiter));
    if (!delimiter)
        return RC_SUCCESS;
    std::string digits;
    // Growing the string can throw, and the function reports failure by code, so the exception is
    // turned into RC_OUT_OF_MEMORY right here.
    try {
        for (uint64_t i = 0; i < delimiter->cUsedEntries; ++i) {
            char pair[3];
            snprintf(pair, sizeof pair, "%02X", delimiter->pEntries[i]);
            digits += pair;
        }
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    CHECK(Attribute(out, "delimiter", digits.c_str()));
    return RC_SUCCESS;
}

/* A string's type (none for type 0, so that it reads back as no type), its length or
** delimiter by the type, and its own encoding. */
RC WriteString(Output &out, STRUCTURE_ELEMENT *element)
{
    STRING_LENGTH_TYPE type = STRING_LENGTH_NOT_SET;
    // The type is the one in force, so an inherited type is written too. It decides which of
    // length and delimiter follows; the remaining types write neither.
    CHECK(StructureElementStringQueryType(element, &type));
    CHECK(Word(out, "type", GRAMMAR_WORDS_STRING_TYPE, type));
    if (type == STRING_LENGTH_FIXED || type == STRING_LENGTH_PASCAL)
        CHECK(GrammarWriteLengthData(out, GetLengthDataFromElement(element), "length", true, false));
    else if (type == STRING_LENGTH_DELIMITER_TERMINATED)
        CHECK(DelimiterAttribute(out, element));
    bool inherited = true;
    const char *encoding = ENCODING_INVALID;
    CHECK(StructureElementStringQueryEncodingInherited(element, &inherited));
    CHECK(StructureElementStringQueryEncoding(element, &encoding));
    if (!inherited && encoding != ENCODING_INVALID)
        CHECK(Attribute(out, "encoding", encoding));
    CHECK(WriteLimits(out, element, NUMBER_DISPLAY_NOT_SET));
    CHECK(GrammarWriteFixedValues(out, element, NUMBER_DISPLAY_NOT_SET));
    return RC_SUCCESS;
}

// Writes the length and a reference to the script by ID, not the script's text. No script, or a
// script with ID 0, writes no `script` attribute. The description is left to WriteElement.
RC WriteCustom(Output &out, STRUCTURE_ELEMENT *element)
{
    CHECK(GrammarWriteElementLength(out, element));
    SCRIPT *script = nullptr;
    int32_t id = 0;
    CHECK(StructureElementCustomQueryScript(element, &script));
    if (script)
        CHECK(ScriptQueryUniqueID(script, &id));
    if (id != 0)
        CHECK(IdReference(out, "script", id));
    return RC_SUCCESS;
}

// Writes whichever of file name, type identifier and extension exist, each independent of the
// others, and then the limits and children.
RC WriteGrammarRef(Output &out, STRUCTURE_ELEMENT *element)
{
    HSTRING fileName = nullptr, uti = nullptr, extension = nullptr;
    CHECK(StructureElementGrammarRefQueryFileName(element, &fileName));
    CHECK(StructureElementGrammarRefQueryUTI(element, &uti));
    CHECK(StructureElementGrammarRefQueryFileExtension(element, &extension));
    if (fileName)
        CHECK(GrammarWriteStringAttribute(out, "filename", fileName));
    if (uti)
        CHECK(GrammarWriteStringAttribute(out, "uti", uti));
    if (extension)
        CHECK(GrammarWriteStringAttribute(out, "fileextension", extension));
    CHECK(WriteLimits(out, element, NUMBER_DISPLAY_NOT_SET));
    CHECK(GrammarWriteFixedValues(out, element, NUMBER_DISPLAY_NOT_SET));
    return RC_SUCCESS;
}

/* The element's own script first; a processing script follows it, and then the script in force
** goes first even when inherited, so that the reader tells the two apart by their order. */
RC WriteScriptElement(Output &out, STRUCTURE_ELEMENT *element)
{
    CHECK(WriteLimits(out, element, NUMBER_DISPLAY_NOT_SET));
    CHECK(GrammarWriteFixedValues(out, element, NUMBER_DISPLAY_NOT_SET));
    bool inherited = false;
    SCRIPT *script = nullptr, *processing = nullptr;
    // An own script alone is written once, and an inherited one alone not at all. With a
    // processing script present, both are written even if the first is inherited; on its own, the
    // processing script would stand in first place and be taken for the element's main script.
    CHECK(StructureElementScriptQueryScriptInherited(element, &inherited));
    CHECK(StructureElementScriptQueryScript(element, &script));
    CHECK(ProcessingScript(element, &processing));
    if (script && (!inherited || processing))
        CHECK(ScriptWriteToXml(script, out.writer));
    if (processing)
        CHECK(ScriptWriteToXml(processing, out.writer));
    return RC_SUCCESS;
}

// Passes the element's own name along, so a reference that bears the same name as its target
// writes no `structure` attribute unless the target needs an ID.
RC WriteStructureRef(Output &out, STRUCTURE_ELEMENT *element)
{
    HSTRUCTURE target = nullptr;
    HSTRING targetName = nullptr, ownName = nullptr;
    CHECK(StructureElementStructureRefQueryStructure(element, &target));
    CHECK(StructureElementStructureRefQueryName(element, &targetName));
    CHECK(StructureElementQueryName(element, &ownName));
    CHECK(ReferencedStructure(out, "structure", target, targetName, ownName));
    return RC_SUCCESS;
}

/* The kind's attributes and children; *described tells whether the description is written. */
RC WriteKind(Output &out, STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base, STRUCTURE_ELEMENT_TYPE type,
             bool *described)
{
    *described = true;
    // The kinds in this switch write their description through GrammarWriteFixedValues, so
    // `*described` remains true for them. Custom elements and structure references have no fixed
    // values to write and leave the description to WriteElement. A new kind must set the flag to
    // match what it does.
    switch (type) {
    case ELEMENT_BINARY:
        CHECK(GrammarWriteElementLength(out, element));
        CHECK(WriteLimits(out, element, NUMBER_DISPLAY_NOT_SET));
        CHECK(GrammarWriteFixedValues(out, element, NUMBER_DISPLAY_NOT_SET));
        return RC_SUCCESS;
    case ELEMENT_NUMBER:
        CHECK(WriteNumber(out, element, base));
        return RC_SUCCESS;
    case ELEMENT_SCRIPT:
        CHECK(WriteScriptElement(out, element));
        return RC_SUCCESS;
    case ELEMENT_STRING:
        CHECK(WriteString(out, element));
        return RC_SUCCESS;
    case ELEMENT_OFFSET:
        CHECK(WriteOffset(out, element, base));
        return RC_SUCCESS;
    case ELEMENT_GRAMMAR_REF:
        CHECK(WriteGrammarRef(out, element));
        return RC_SUCCESS;
    default:
        break;
    }
    *described = false;
    if (type == ELEMENT_CUSTOM)
        CHECK(WriteCustom(out, element));
    else if (type == ELEMENT_STRUCTURE_REF)
        CHECK(WriteStructureRef(out, element));
    return RC_SUCCESS;
}

// Writes one element, or nothing when the reader would derive it unchanged. The order is fixed:
// comment, start tag, shared attributes, the kind's attributes and children, a description still
// outstanding, and last the processing script.
RC WriteElement(Output &out, STRUCTURE_ELEMENT *element)
{
    STRUCTURE_ELEMENT *base = nullptr;
    bool leftOut = false;
    CHECK(StructureElementQueryParent(element, &base));
    CHECK(LeftOut(element, base, &leftOut));
    if (leftOut)
        return RC_SUCCESS;
    HSTRING comment = nullptr, description = nullptr;
    CHECK(StructureElementQueryComment(element, &comment));
    if (comment)
        CHECK(XmlWriterWriteComment(out.writer, comment));
    STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
    CHECK(StructureElementQueryType(element, &type));
    // A structure element is represented by the structure it holds, which writes its own tag,
    // attributes and ID. The element's shared attributes are not written in addition, and one
    // holding no structure leaves only its comment.
    if (type == ELEMENT_STRUCTURE) {
        HSTRUCTURE held = nullptr;
        CHECK(StructureElementStructureQueryStructure(element, &held));
        if (held)
            CHECK(WriteStructure(out, held));
        return RC_SUCCESS;
    }
    const char *tag = nullptr;
    // A kind without a tag name ends the write, unlike a missing word for an attribute, which is
    // merely skipped. Leaving out a whole element without notice would change the layout that the
    // grammar describes.
    if (GrammarWordQueryText(GRAMMAR_WORDS_ELEMENT_KIND, type, &tag) != RC_SUCCESS) {
        TraceFatal(nullptr, kSource, __LINE__, "Element type '%d' not yet implemented", type);
        return TRACE_RC(RC_NOT_IMPLEMENTED);
    }
    CHECK(XmlWriterStartElement(out.writer, tag));
    CHECK(CommonAttributes(out, element, base));
    bool described = false;
    CHECK(WriteKind(out, element, base, type, &described));
    CHECK(StructureElementQueryDescription(element, &description));
    if (!described)
        CHECK(GrammarWriteDescription(out, description));
    // Comes after the description and the fixed values. For a script element the test of the kind
    // fails, since its processing script is already written.
    SCRIPT *processing = nullptr;
    CHECK(ProcessingScript(element, &processing));
    if (processing && HoldsProcessingScript(type))
        CHECK(ScriptWriteToXml(processing, out.writer));
    CHECK(XmlWriterEndElement(out.writer));
    return RC_SUCCESS;
}

/* ---- The document -------------------------------------------------------------------------- */

RC GrammarAttributes(Output &out, GRAMMAR *grammar)
{
    HSTRING text = nullptr;
    CHECK(GrammarQueryName(grammar, &text));
    if (text)
        CHECK(GrammarWriteStringAttribute(out, "name", text));
    HSTRUCTURE start = nullptr;
    CHECK(GrammarQueryStartNode(grammar, &start));
    // Uses the same choice between name and ID as CollectGrammar, so the start structure carries
    // an `id` whenever it is named by one.
    if (start)
        CHECK(StructureReference(out, "start", start));
    // The table pairs each query with its attribute; its order is the order in the file. Another
    // text attribute of the grammar needs only one more line.
    const struct {
        RC (*query)(GRAMMAR *, HSTRING *);
        const char *name;
    } texts[] = {{GrammarQueryAuthor, "author"},
                 {GrammarQueryEmail, "email"},
                 {GrammarQueryFileExtension, "fileextension"},
                 {GrammarQueryUTI, "uti"}};
    for (const auto &entry : texts) {
        CHECK(entry.query(grammar, &text));
        if (text)
            CHECK(GrammarWriteStringAttribute(out, entry.name, text));
    }
    bool complete = false;
    CHECK(GrammarQueryComplete(grammar, &complete));
    CHECK(YesAttribute(out, "complete", complete));
    return RC_SUCCESS;
}

// Writes all scripts of the grammar inside one `scripts` element, and no element when there are
// none. The array of pointers is released here, while the scripts in it stay with the grammar.
RC WriteScripts(Output &out, GRAMMAR *grammar)
{
    DYNAMIC_ARRAY scripts = {};
    CHECK(GrammarQueryScriptArray(grammar, &scripts));
    // Errors are kept in `rc` instead of leaving through CHECK, because the array must be freed
    // first. The loop stops at the first failure, and the end tag is written only if everything
    // before it succeeded.
    RC rc = RC_SUCCESS;
    if (scripts.cUsedEntries > 0) {
        rc = XmlWriterStartElement(out.writer, "scripts");
        for (int32_t i = 0; i < scripts.cUsedEntries && rc == RC_SUCCESS; ++i)
            rc = ScriptWriteToXml(static_cast<SCRIPT **>(scripts.pEntries)[i], out.writer);
        if (rc == RC_SUCCESS)
            rc = XmlWriterEndElement(out.writer);
    }
    Free(scripts.pEntries);
    CHECK(rc);
    return RC_SUCCESS;
}

// Scripts are written before the structures, so they already stand in the file when a custom
// element refers to one by ID. Top-level structures follow in index order, each bringing its
// nested ones along.
RC WriteGrammar(Output &out, GRAMMAR *grammar)
{
    CHECK(XmlWriterStartElement(out.writer, "grammar"));
    CHECK(GrammarAttributes(out, grammar));
    HSTRING description = nullptr;
    CHECK(GrammarQueryDescription(grammar, &description));
    CHECK(GrammarWriteDescription(out, description));
    CHECK(WriteScripts(out, grammar));
    int32_t count = 0;
    CHECK(GrammarQueryNodeCount(grammar, &count));
    for (int32_t i = 0; i < count; ++i) {
        HSTRUCTURE structure = nullptr;
        CHECK(GrammarQueryNodeByIndex(grammar, i, &structure));
        CHECK(WriteStructure(out, structure));
    }
    CHECK(XmlWriterEndElement(out.writer));
    return RC_SUCCESS;
}

// Without a grammar the document is just the `gfmt` root, and without a version the root has no
// `version` attribute. Both are valid calls.
RC WriteDocument(Output &out, GRAMMAR *grammar, const char *version)
{
    CHECK(XmlWriterStartDocument(out.writer));
    CHECK(XmlWriterStartElement(out.writer, "gfmt"));
    if (version)
        CHECK(Attribute(out, "version", version));
    if (grammar)
        CHECK(WriteGrammar(out, grammar));
    CHECK(XmlWriterEndElement(out.writer));
    CHECK(XmlWriterEndDocument(out.writer));
    return RC_SUCCESS;
}

/* An output over writer for a part of grammar's document, with the targets of "id:" forms. */
Output OutputFor(XMLWRITER *writer, bool idMode, GRAMMAR *grammar)
{
    // Collects from the whole grammar even if only one structure or element will be written,
    // because references anywhere in it decide which IDs appear. Filling the set can throw
    // std::bad_alloc, so callers must wrap this in a try block.
    Output out{writer, idMode, {}};
    CollectGrammar(out, grammar);
    return out;
}

} // namespace

RC GrammarWrite(GRAMMAR *grammar, const char *version, GIO *stream, bool idMode, bool closeStream)
{
    XMLWRITER *writer = nullptr;
    CHECK(XmlWriterCreate(&writer));
    // From here on the writer exists, so errors are kept in `rc` and run through to
    // XmlWriterDestroy. The exception is caught inside for the same reason.
    RC rc = XmlWriterOpen(writer, stream, closeStream);
    if (rc == RC_SUCCESS) {
        try {
            Output out = OutputFor(writer, idMode, grammar);
            rc = WriteDocument(out, grammar, version);
        } catch (const std::bad_alloc &) {
            rc = TRACE_RC(RC_OUT_OF_MEMORY);
        }
    }
    RC destroyed = XmlWriterDestroy(writer);
    // The error of the write takes precedence, as it came first; a failing destroy is reported
    // only after an otherwise successful write.
    CHECK(rc);
    CHECK(destroyed);
    return RC_SUCCESS;
}

namespace {

// Carries the arguments of GrammarWriteToFile through the untyped context pointer to
// WriteToStream. It lives on the caller's stack and owns nothing, so it is valid only while the
// save call runs.
struct FileWrite {
    GRAMMAR *grammar;
    const char *version;
    bool idMode;
};

// Callback that fills the stream of a file being saved. It passes false for closing, because the
// stream belongs to the function that handed it over.
RC WriteToStream(void *context, GIO *stream)
{
    const FileWrite &write = *static_cast<FileWrite *>(context);
    CHECK(GrammarWrite(write.grammar, write.version, stream, write.idMode, false));
    return RC_SUCCESS;
}

} // namespace

// Saves the grammar to a file and takes the path as its new location. The location is set last, so
// a failed save leaves the grammar with its previous one.
RC GrammarWriteToFile(GRAMMAR *grammar, const char *version, HSTRING path, bool idMode)
{
    const char *file = nullptr;
    if (!grammar || !path)
        return TRACE_RC(RC_INVALID_PARAMETER);
    CHECK(StringQueryUTF8String(path, &file));
    FileWrite write{grammar, version, idMode};
    CHECK(FileSaveThroughTemporary(file, WriteToStream, &write));
    CHECK(GrammarSetLocation(grammar, path));
    return RC_SUCCESS;
}

// Writes a single structure, with everything in it, into a writer that the caller has already
// opened and still owns. No document start or root is added. The IDs shown are the ones the whole
// grammar would give it, so the part matches the full file.
RC GrammarWriteStructure(HSTRUCTURE structure, XMLWRITER *writer, bool idMode)
{
    GRAMMAR *grammar = nullptr;
    CHECK(StructureQueryGrammar(structure, &grammar));
    try {
        Output out = OutputFor(writer, idMode, grammar);
        CHECK(WriteStructure(out, structure));
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

// Like GrammarWriteStructure, but for one element. A derived element that adds nothing to its base
// is skipped here too, so the call can succeed without writing anything.
RC GrammarWriteElement(STRUCTURE_ELEMENT *element, HSTRUCTURE, XMLWRITER *writer, bool idMode)
{
    GRAMMAR *grammar = nullptr;
    CHECK(StructureElementQueryGrammar(element, &grammar));
    try {
        Output out = OutputFor(writer, idMode, grammar);
        CHECK(WriteElement(out, element));
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

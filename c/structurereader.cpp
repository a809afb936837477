/*
** structurereader: the grammar file reader and its handlers (see structurereader.h).
**
** One read owns a reader state: the stacks of open structures and element kinds, the objects
** being built (element, fixed value, mask, description, comment) and the reference records of
** every structure and element named so far, indexed by the file's unique IDs and by top-level
** structure name. The records hold the read's own references, released at the end; what was
** built lives on through the grammar and the enclosing structures.
*/
static const char kSource[] = "c/structurereader";

#include "structurereader.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <libxml/xmlreader.h>
#include <libxml/xmlschemas.h>

#include "elementbinary.h"
#include "elementcustom.h"
#include "elementgrammar.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementscript.h"
#include "elementstring.h"
#include "elementstructref.h"
#include "elementstructure.h"
#include "gioxml.h"
#include "grammarformat.h"
#include "grammarmgr.h"
#include "mask.h"
#include "scripts.h"
#include "trace.h"
#include "value.h"
#include "xmlutil.h"

// The argument is evaluated once, and a failure returns from the enclosing function at that point.
// Whatever is still held there must therefore belong to the state, an OwnedString or another owner
// that cleans up by itself. Code that holds a raw value, mask or script keeps the result in a
// variable, releases the object and only then checks. The do-while makes the macro one statement,
// so it also works after an if without braces.
#define CHECK(call)                                                                                \
    do {                                                                                           \
        RC check_rc = (call);                                                                      \
        if (check_rc != RC_SUCCESS)                                                                \
            return TRACE_RC(check_rc);                                                             \
    } while (0)

namespace
{

/* Kind numbers of the handler table, kept on the kind stack. */
enum : int32_t {
    // No kind is 0, because the handlers use 0 for the enclosing kind when the kind stack is
    // empty.
    KIND_ROOT = 1,
    KIND_STRUCTURES = 2,
    KIND_STRUCTURE = 3,
    KIND_STRUCTREF = 4,
    KIND_GRAMMAR = 5,
    KIND_GRAMMARREF = 6,
    KIND_NUMBER = 8,
    KIND_BINARY = 9,
    KIND_CUSTOM = 10,
    KIND_OFFSET = 11,
    KIND_SCRIPTELEMENT = 12,
    KIND_SCRIPTS = 13,
    KIND_STRING = 14,
    KIND_FIXEDVALUE = 15,
    KIND_FIXEDVALUES = 16,
    KIND_MASK = 17,
    KIND_SCRIPT = 19,
    KIND_DESCRIPTION = 20
};

const char kTag[] = "SRD";
// Messages of this reader share the one number and differ only in flags, severity and text.
const int kMessageNumber = 2000;

/* One structure or element known by unique ID or name. */
struct GRAMMAR_READER_REFERENCE {
    const char *label = ""; /* what the record was first made for, for messages */
    // 0 means that no ID was given; the record is then not in the ID index and can be found by
    // name at most.
    UNIQUE_ID uniqueID = 0;
    // False while the item has only been referred to. A definition sets it, and so does
    // ResolveReferences once it has dealt with a leftover, which keeps a record with both a name
    // and an ID from being reported twice.
    bool defined = false;
    // Structures and elements share one ID space. A record usually holds one of the two handles,
    // but holds both once an element reference has used the ID of a structure. Each handle counts
    // as one reference, dropped by the state's destructor.
    HSTRUCTURE structure = nullptr;
    STRUCTURE_ELEMENT *element = nullptr;
};

/* An engine string released at the end of the scope. */
class OwnedString
{
  public:
    OwnedString() = default;
    ~OwnedString() { reset(); }
    OwnedString(const OwnedString &) = delete;
    OwnedString &operator=(const OwnedString &) = delete;
    HSTRING get() const { return m_string; }
    // Meant for out parameters. The string held so far is released first, so one object can be
    // filled repeatedly, as the pending comment is at each comment node.
    HSTRING *out()
    {
        reset();
        return &m_string;
    }
    void reset()
    {
        if (m_string && StringDestroy(m_string) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(m_string, "StringDestroy");
        m_string = nullptr;
    }
    // Gives up the reference without destroying it; the caller must already have handed it to a
    // new owner.
    HSTRING release() { return std::exchange(m_string, nullptr); }

  private:
    HSTRING m_string = nullptr;
};

void GrammarReaderErrorCallback(void *context, xmlErrorPtr error);

struct GRAMMAR_READER_STATE {
    XmlErrorRoute route{GrammarReaderErrorCallback, this}; /* first made, last gone */
    GRAMMAR *grammar = nullptr;
    LOGSRC *logSource = nullptr;
    bool logged = false; /* the source is attached to a log */
    size_t messages = 0; /* logged so far */
    xmlTextReaderPtr reader = nullptr;
    // Refilled by HandleElementStart before each start handler runs, so a text taken from it must
    // be copied if it is needed any longer.
    XmlAttributes attributes; /* of the element start being handled */
    const XMLGUARDEDINPUT *input = nullptr; /* the reader's input, when guarded */
    char version[20] = {};
    char encoding[20] = {};
    bool grammarSeen = false;
    bool elementSeen = false; /* an element has started */
    int32_t unnamedCount = 0;
    // Innermost open structure last. The handles are borrowed from the records. An empty stack is
    // what makes the next structure a top-level one.
    std::vector<HSTRUCTURE> structures;
    // Kinds of the handled elements that are open, innermost last. A start handler runs before its
    // own kind is pushed and an end handler after it is popped, so both find the enclosing
    // element's kind on top.
    std::vector<int32_t> kinds;
    // Pairs of a structure and its base, in the order in which the file declared them;
    // LinkPendingBases depends on that order when it meets a loop.
    std::vector<std::pair<HSTRUCTURE, HSTRUCTURE>> pendingBases;
    // Borrowed: its record, ownedElement or, after a structref start, the structure it was
    // appended to keeps it alive.
    STRUCTURE_ELEMENT *element = nullptr;
    STRUCTURE_ELEMENT *ownedElement = nullptr; /* the current element when it has no ID: no
                                               ** record holds it; released once appended */
    bool elementScriptRead = false; /* the current script element has its own script */
    VALUE *fixedValue = nullptr;
    MASK *mask = nullptr;
    int32_t skippedMasks = 0;       /* masks opened inside the open mask, read as nothing */
    int32_t skippedFixedValues = 0; /* likewise fixed values inside the open fixed value */
    OwnedString description;
    OwnedString comment;
    STRINGFACTORY *factory = nullptr;
    std::unordered_map<std::string, OwnedString> lengthTexts; /* one string per length text:
                                                               ** the setters keep copies */
    std::pair<const std::string, OwnedString> *lastLengthText = nullptr; /* of lengthTexts */
    std::deque<GRAMMAR_READER_REFERENCE> records; /* never moved once made */
    // Both indexes point into records, which works because appending to a deque leaves the
    // existing items where they are. This one covers structures at each level and elements; the
    // one by name covers top-level structures and the names that references use.
    std::unordered_map<UNIQUE_ID, GRAMMAR_READER_REFERENCE *> ids;
    std::unordered_map<std::string, GRAMMAR_READER_REFERENCE *> names;

    GRAMMAR_READER_STATE() = default;
    // Copying would release the held references twice, and the libxml2 error handler and the error
    // route keep the address of this object.
    GRAMMAR_READER_STATE(const GRAMMAR_READER_STATE &) = delete;
    GRAMMAR_READER_STATE &operator=(const GRAMMAR_READER_STATE &) = delete;
    ~GRAMMAR_READER_STATE();
};

// The pointer is cleared before the element is destroyed, so a second call finds null and does
// nothing. Callers can use it without knowing whether the current element has an ID.
void ReleaseOwnedElement(GRAMMAR_READER_STATE &state)
{
    STRUCTURE_ELEMENT *element = std::exchange(state.ownedElement, nullptr);
    if (element && StructureElementDestroy(element) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(element, "StructureElementDestroy");
}

// Runs on success, on failure and when an exception unwinds the read. The value, mask and element
// still set here are those of a read that stopped between a start tag and its end tag.
GRAMMAR_READER_STATE::~GRAMMAR_READER_STATE()
{
    if (fixedValue && ValueDestroy(fixedValue) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(fixedValue, "ValueDestroy");
    if (mask && MaskDestroy(mask) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(mask, "MaskDestroy");
    ReleaseOwnedElement(*this);
    // Only the read's own references go here. A structure that was added to the grammar, or an
    // element that was appended to a structure, is held by its new owner as well.
    for (const GRAMMAR_READER_REFERENCE &record : records) {
        if (record.structure && StructureDestroy(record.structure) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(record.structure, "StructureDestroy");
        if (record.element && StructureElementDestroy(record.element) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(record.element, "StructureElementDestroy");
    }
    // The reader is freed before the log source, so that an error it raises while closing still
    // finds a source to log to. The error route, being the first member, goes after both.
    if (reader)
        xmlFreeTextReader(reader);
    if (logSource)
        LogSrcDestroy(logSource);
}

using STATE = GRAMMAR_READER_STATE;

/* ---- Messages and attributes ----------------------------------------------------------- */

void VLogMessage(STATE &state, unsigned flags, bool withPosition, LOG_SEVERITY severity,
                 const char *format, va_list arguments)
{
    // Without an attached log nothing is counted either, so the counter tells only of messages
    // that were really passed on.
    if (!state.logged)
        return;
    ++state.messages;
    // The position stays all zeros when the caller wants none, as for inconsistencies that are
    // found after the last node was read.
    LOG_POS position = {0, 0, 0, 0};
    if (withPosition && state.reader) {
        position.line = xmlTextReaderGetParserLineNumber(state.reader);
        position.column = xmlTextReaderGetParserColumnNumber(state.reader);
    }
    RC rc = LogSrcMessageV(state.logSource, flags, &position, kTag, kMessageNumber, severity,
                           format, arguments);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

/* A message at the reader's line and column. */
__attribute__((format(printf, 3, 4))) void LogMessage(STATE &state, LOG_SEVERITY severity,
                                                      const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    VLogMessage(state, 0, true, severity, format, arguments);
    va_end(arguments);
}

/* A message without a position. */
__attribute__((format(printf, 3, 4))) void LogInconsistency(STATE &state, LOG_SEVERITY severity,
                                                            const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    VLogMessage(state, 0, false, severity, format, arguments);
    va_end(arguments);
}

/* A message flagged 2, at the reader's line and column. */
__attribute__((format(printf, 2, 3))) void LogReadError(STATE &state, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    VLogMessage(state, 2, true, SEVERITY_ERROR, format, arguments);
    va_end(arguments);
}

/* The attribute's value (valid while the element start is handled), null when it is absent. */
const char *AttributeText(STATE &state, const char *name)
{
    return state.attributes.text(name);
}

/* A present attribute as a new string in string; *found tells whether it is there. */
RC StringAttribute(STATE &state, const char *name, OwnedString &string, bool *found)
{
    const char *text = state.attributes.text(name);
    *found = text != nullptr;
    if (text)
        CHECK(StringCreateFromUtf8String(string.out(), state.factory, text));
    return RC_SUCCESS;
}

/* The attribute's integer clamped to 32 bits, 0 when absent; found (may be null) tells which. */
int32_t IntAttribute(STATE &state, const char *name, bool *found)
{
    const char *text = state.attributes.text(name);
    if (found)
        *found = text != nullptr;
    return XmlIntFromText(text);
}

/* A reference attribute: its ID in the "id:" form, else text form; *found whether it is there. */
void ReferenceAttribute(STATE &state, const char *name, UNIQUE_ID *id, bool *textForm, bool *found)
{
    const char *text = state.attributes.text(name);
    XmlReferenceFromText(text, id, textForm);
    *found = text != nullptr;
}

/* Hands a present text attribute to setter. */
template <typename Object, typename Setter>
RC TextAttributeTo(STATE &state, const char *name, Object object, Setter setter)
{
    // The string is released on return, so the setter has to take a reference or a copy of its
    // own.
    OwnedString text;
    bool found = false;
    CHECK(StringAttribute(state, name, text, &found));
    if (found)
        CHECK(setter(object, text.get()));
    return RC_SUCCESS;
}

// Only the exact words "yes" and "true" count as true. Other text, such as "1" or "True", is a
// present false and still reaches the setter, because found tells presence and not truth.
bool BoolFromXmlAttribute(STATE &state, const char *name, bool *found)
{
    const char *text = AttributeText(state, name);
    *found = text != nullptr;
    return text && (strcmp(text, "yes") == 0 || strcmp(text, "true") == 0);
}

/* Hands a present Boolean attribute to setter. */
template <typename Object, typename Setter>
RC BoolAttributeTo(STATE &state, const char *name, Object object, Setter setter)
{
    bool found = false;
    const bool flag = BoolFromXmlAttribute(state, name, &found);
    // An absent attribute leaves the object untouched, so an inherited or default setting stays in
    // force; passing false instead would replace it.
    if (found)
        CHECK(setter(object, flag));
    return RC_SUCCESS;
}

/* A word of the list; 0 for absent text (*found false) and for text that is no word. */
int32_t WordFromXmlAttribute(STATE &state, const char *name, GRAMMAR_WORDS words, bool *found)
{
    const char *text = AttributeText(state, name);
    *found = text != nullptr;
    int32_t number = 0;
    // A failed lookup may have left something in number, so it is set back to 0, the value that
    // WordAttributeTo and DisplayFromXmlAttribute test for "no word".
    if (text && GrammarWordQueryNumber(words, text, &number) != RC_SUCCESS)
        number = 0;
    return number;
}

/* Hands a present enumeration attribute to setter; with onlyWords, only when it is a word. */
template <typename Object, typename Setter>
RC WordAttributeTo(STATE &state, const char *name, GRAMMAR_WORDS words, bool onlyWords,
                   Object object, Setter setter)
{
    bool found = false;
    const int32_t number = WordFromXmlAttribute(state, name, words, &found);
    // When onlyWords is false, unknown text reaches the setter as 0; when it is true, unknown text
    // is treated as if the attribute were absent.
    if (found && (number != 0 || !onlyWords))
        CHECK(setter(object, number));
    return RC_SUCCESS;
}

/* 0 when absent, else 2 for the words of true and 1 for any other text. */
SIGNED_TYPE SignedFromXmlAttribute(STATE &state)
{
    const char *text = AttributeText(state, "signed");
    return text ? (BoolFromStr(text) ? SIGNED_YES : SIGNED_NO) : SIGNED_NOT_SET;
}

ENDIAN_TYPE EndianFromXmlAttribute(STATE &state)
{
    bool found = false;
    return WordFromXmlAttribute(state, "endian", GRAMMAR_WORDS_ENDIAN, &found);
}

/* 0 when absent; text outside the table is decimal. */
NUMBER_DISPLAY_TYPE DisplayFromXmlAttribute(STATE &state)
{
    bool found = false;
    const int32_t display = WordFromXmlAttribute(state, "display", GRAMMAR_WORDS_DISPLAY, &found);
    if (!found)
        return NUMBER_DISPLAY_NOT_SET;
    return display ? NUMBER_DISPLAY_TYPE(display) : NUMBER_DISPLAY_TYPE(NUMBER_DISPLAY_DECIMAL);
}

// Reads three pairs of hexadecimal digits as red, green and blue between 0 and 1. "FF8000" gives
// 255/255 = 1.0, 128/255, about 0.502, and 0.0. A leading "#" fails the first pair, and characters
// after the sixth are not looked at. False is returned for absent and for malformed text; only the
// latter is traced.
bool ColorFromXmlAttribute(STATE &state, const char *name, RGBCOLOR *color)
{
    const char *present = AttributeText(state, name);
    if (!present)
        return false;
    const std::string text = present;
    float channels[3];
    for (size_t i = 0; i < 3; i++) {
        const std::string pair = text.substr(i * 2, 2);
        // This test must come before the next substr call. Text that is too short leaves the loop
        // here with an incomplete pair, so substr is not asked for a start beyond the end of the
        // text, which would throw.
        if (pair.size() != 2 || !isxdigit(static_cast<unsigned char>(pair[0])) ||
            !isxdigit(static_cast<unsigned char>(pair[1]))) {
            TraceFatal(nullptr, kSource, __LINE__, "Can't convert '%s' to an RGB color", present);
            return false;
        }
        channels[i] = float(strtol(pair.c_str(), nullptr, 16)) / 255.0f;
    }
    *color = {channels[0], channels[1], channels[2]};
    return true;
}

/* Hands a present, well-formed colour attribute to setter. */
template <typename Object, typename Setter>
RC ColorAttributeTo(STATE &state, const char *name, Object object, Setter setter)
{
    RGBCOLOR color;
    // Malformed text is dropped and the read goes on with the colour that was in force before.
    if (ColorFromXmlAttribute(state, name, &color))
        CHECK(setter(object, &color));
    return RC_SUCCESS;
}

/* The unit of the length attribute: bits only when "lengthunit" says "bit". */
LENGTH_UNIT LengthUnitFromXmlAttribute(STATE &state)
{
    const char *words = AttributeText(state, "lengthunit");
    return words && strcmp(words, "bit") == 0 ? LENGTH_BIT : LENGTH_BYTE;
}

// These two words select a way of measuring instead of giving a length. They are matched exactly,
// so "Actual" is handled as ordinary length text.
bool IsLengthWord(const char *length)
{
    return strcmp(length, "actual") == 0 || strcmp(length, "remaining") == 0;
}

/* The length attribute with its unit: "actual" -2 and "remaining" -1 without text; any other
** text as a string and, when asked, the number it is when it is only a number. */
RC LengthFromXmlAttributes(STATE &state, int64_t *number, OwnedString *text, LENGTH_UNIT *unit,
                           bool *found)
{
    const char *length = AttributeText(state, "length");
    *found = length != nullptr;
    if (!length)
        return RC_SUCCESS;
    if (unit)
        *unit = LengthUnitFromXmlAttribute(state);
    // The words return before text is touched, so the caller's string stays null and the negative
    // number alone carries the meaning.
    if (IsLengthWord(length)) {
        if (number)
            *number = strcmp(length, "actual") == 0 ? -2 : -1;
        return RC_SUCCESS;
    }
    if (number) {
        // Base 0 accepts decimal, 0x and leading-zero octal text: "16" and "0x10" give 16, "010"
        // gives 8. The whole text must be consumed, so an expression such as "size*2" gives 0 and
        // is carried by the text alone.
        char *end = nullptr;
        const long long value = strtoll(length, &end, 0);
        *number = end != length && *end == 0 ? int64_t(value) : 0;
    }
    if (text)
        CHECK(StringCreateFromUtf8String(text->out(), state.factory, length));
    return RC_SUCCESS;
}

/* A present length (no number form) to setter(object, 0, text, unit); "actual" and "remaining"
** go without text. The text's string is made once per read, the last one found first. */
template <typename Object, typename Setter>
RC LengthAttributesTo(STATE &state, Object object, Setter setter)
{
    const char *length = AttributeText(state, "length");
    if (!length)
        return RC_SUCCESS;
    HSTRING text = nullptr;
    if (!IsLengthWord(length)) {
        // Neighbouring elements often repeat the same length, so the entry used last is compared
        // before the map is searched. The pointer stays valid while the map grows, because
        // unordered_map does not move its entries on a rehash.
        auto *entry = state.lastLengthText;
        if (!entry || entry->first != length) {
            entry = &*state.lengthTexts.try_emplace(length).first;
            // An entry whose string could not be created stays in the map with null, hence the
            // test of the string and not of whether the entry is new.
            if (!entry->second.get())
                CHECK(StringCreateFromUtf8String(entry->second.out(), state.factory, length));
            state.lastLengthText = entry;
        }
        text = entry->second.get();
    }
    CHECK(setter(object, 0, text, LengthUnitFromXmlAttribute(state)));
    return RC_SUCCESS;
}

// Collects the hexadecimal digits of the text and skips the other characters, so "0D 0A" and
// "0D0A" both give the bytes 0D 0A. Text without a digit leaves the buffer empty and succeeds. The
// caller frees the buffer, on failure too.
RC BytesFromXmlAttribute(const std::string &text, BYTEBUFFER *bytes)
{
    size_t digits = 0;
    for (char c : text)
        digits += isxdigit(static_cast<unsigned char>(c)) ? 1 : 0;
    if (digits == 0)
        return RC_SUCCESS;
    // Room for the digits is rounded up: three digits need (3 + 1) / 2 = 2 bytes. The loop below
    // ORs the digits in, so it depends on the new entries being zero.
    if (ByteBufferAdd(bytes, (digits + 1) / 2, nullptr) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    size_t nibble = digits % 2; /* an odd count: the first digit alone forms the first byte */
    for (char c : text) {
        if (!isxdigit(static_cast<unsigned char>(c)))
            continue;
        // Setting bit 0x20 turns "A" to "F" into lower case, so one subtraction serves both cases.
        const uint8_t value =
            uint8_t(isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
        // An even position is the high half of a byte, an odd one the low half. For "ABC" counting
        // starts at 1: A goes to the low half of byte 0, B to the high half and C to the low half
        // of byte 1, which gives 0A BC.
        bytes->pEntries[nibble / 2] |= nibble % 2 ? value : uint8_t(value << 4);
        nibble++;
    }
    return RC_SUCCESS;
}

/* How a typed value's text is read. */
struct VALUE_FORM {
    VALUE_TYPE type = VALUE_NONE;
    bool binaryDigits = false; /* integers shown in binary */
};

RC ValueFromText(STATE &state, const std::string &text, VALUE_FORM form, VALUE *value)
{
    // The form must name one of the five types below. VALUE_NONE, passed for element kinds that
    // have no typed values, ends in the default branch, so such an attribute fails the read if it
    // is present.
    switch (form.type) {
    case VALUE_BINARY: {
        BYTEBUFFER bytes = {};
        RC rc = BytesFromXmlAttribute(text, &bytes);
        // The length is handed over in bits, so the two bytes of "0D0A" are passed as 16. Failures
        // go through rc because the buffer has to be freed on both paths.
        if (rc == RC_SUCCESS &&
            ValueSetData(value, bytes.pEntries, bytes.cUsedEntries * 8, 0) != RC_SUCCESS)
            rc = RC_OUT_OF_MEMORY;
        ByteBufferFree(&bytes);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        return RC_SUCCESS;
    }
    case VALUE_NUMBER_UNSIGNED:
        CHECK(ValueSetNumberUnsigned(value, XmlUnsignedFromText(text.c_str(), form.binaryDigits)));
        return RC_SUCCESS;
    case VALUE_NUMBER_SIGNED:
        CHECK(ValueSetNumberSigned(value, XmlSignedFromText(text.c_str(), form.binaryDigits)));
        return RC_SUCCESS;
    case VALUE_NUMBER_FLOAT: {
        // Grammar files write a decimal point whatever locale the process runs in, so "1.5" must
        // not stop at the point where the locale expects a comma. The locale object is made once
        // and kept for later calls.
        static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
        CHECK(ValueSetNumberFloat(value, strtod_l(text.c_str(), nullptr, cLocale)));
        return RC_SUCCESS;
    }
    case VALUE_STRING: {
        OwnedString string;
        // The OwnedString covers the time between creation and hand-over: if setting the value
        // fails, the string is released on the way out.
        CHECK(StringCreateFromUtf8String(string.out(), state.factory, text.c_str()));
        CHECK(ValueSetStringRef(value, string.get()));
        (void)string.release(); /* the value holds the reference now */
        return RC_SUCCESS;
    }
    default:
        TraceFatal(nullptr, kSource, __LINE__, "Not implemented for value type '%d'",
                   int(form.type));
        return TRACE_RC(RC_NOT_IMPLEMENTED);
    }
}

/* A new value (the caller's) of the attribute in *value; null when it is absent. */
RC ValueFromXmlAttribute(STATE &state, const char *name, VALUE_FORM form, VALUE **value)
{
    *value = nullptr;
    const char *text = AttributeText(state, name);
    if (!text)
        return RC_SUCCESS;
    VALUE *made = nullptr;
    CHECK(ValueCreate(&made));
    RC rc = ValueFromText(state, text, form, made);
    if (rc != RC_SUCCESS) {
        // The value is not yet the caller's, so a failed conversion releases it here and *value
        // stays null.
        ValueDestroy(made);
        return TRACE_RC(rc);
    }
    *value = made;
    return RC_SUCCESS;
}

/* Hands a present typed value to setter, then drops the reader's reference. */
RC ValueAttributeTo(STATE &state, const char *name, VALUE_FORM form, STRUCTURE_ELEMENT *element,
                    RC (*setter)(STRUCTURE_ELEMENT *, VALUE *))
{
    VALUE *value = nullptr;
    CHECK(ValueFromXmlAttribute(state, name, form, &value));
    if (!value)
        return RC_SUCCESS;
    // The local reference is dropped whether or not the setter succeeded, so the result is kept
    // aside and checked afterwards. The setter must hold its own reference to the value.
    RC rc = setter(element, value);
    if (ValueDestroy(value) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(value, "ValueDestroy");
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

/* The pending comment, if any, goes to setter and is cleared. */
template <typename Object, typename Setter>
RC TakePendingComment(STATE &state, Object object, Setter setter)
{
    // A comment is used up by the first structure or element start that takes it, so it does not
    // show up again on the next one. If the setter fails, the string is left to the state's
    // destructor.
    if (state.comment.get())
        CHECK(setter(object, state.comment.get()));
    state.comment.reset();
    return RC_SUCCESS;
}

/* ---- References -------------------------------------------------------------------------- */

GRAMMAR_READER_REFERENCE *GrammarReaderNewReference(STATE &state)
{
    // The state owns the record from here on. Each caller fills in the structure or element, and
    // null handles are skipped when the records are released.
    return &state.records.emplace_back();
}

/* Finds the record of id (else, when searching by name, of name) or makes one; *isNew when the
** record is new. A second definition of a defined item gets a fresh record, indexed nowhere. */
GRAMMAR_READER_REFERENCE *GrammarReaderLookupReference(STATE &state, UNIQUE_ID id, const char *name,
                                                       bool searchByName, bool isReference,
                                                       bool *isNew)
{
    GRAMMAR_READER_REFERENCE *record = nullptr;
    // The ID is tried before the name, so when the two lead to different records the one with the
    // ID wins.
    if (id != 0) {
        auto found = state.ids.find(id);
        if (found != state.ids.end())
            record = found->second;
    }
    if (!record && name && searchByName) {
        auto found = state.names.find(name);
        if (found != state.names.end())
            record = found->second;
    }
    *isNew = !record;
    // Example: "extends" names Header, which makes a record with ID 0; later Header is defined
    // with ID 12. The name finds the record, and entering 12 in the index here lets a later
    // "id:12" reach the same structure. A mere reference does not assign an ID.
    if (record && id != 0 && record->uniqueID == 0 && !isReference) {
        /* named before its definition: references by its ID find it too */
        record->uniqueID = id;
        state.ids.emplace(id, record);
    }
    if (!record) {
        record = GrammarReaderNewReference(state);
        if (id != 0) {
            record->uniqueID = id;
            state.ids.emplace(id, record);
        }
    } else if (!isReference && record->defined) {
        // The indexes keep pointing at the first definition, so later references still resolve to
        // that one. The second item is built on a record of its own, which exists only so that the
        // item is released at the end of the read.
        record = GrammarReaderNewReference(state);
        *isNew = true;
    }
    if (!isReference)
        record->defined = true;
    return record;
}

/* The structure that id, or else name, stands for; made (and for a reference marked as not yet
** defined) when it is new. A reference "id:N" by name is a reference by ID. */
RC GrammarReaderStructureReference(STATE &state, UNIQUE_ID id, HSTRING name, bool searchByName,
                                   bool isReference, const char *label, HSTRUCTURE *structure)
{
    const char *text = name ? StringGetUtf8String(name) : nullptr;
    // Only a reference is read this way, so a structure defined under a name like "id:5" keeps it
    // as a name. For a reference "id:5" the name and its text are cleared, so that the placeholder
    // is not named after the reference and does not enter the name index.
    if (isReference && id == 0 && text && strncmp(text, "id:", 3) == 0) {
        id = int32_t(XmlSignedFromText(text + 3, false));
        name = nullptr;
        text = nullptr;
    }
    bool isNew = false;
    GRAMMAR_READER_REFERENCE *record =
        GrammarReaderLookupReference(state, id, text, searchByName, isReference, &isNew);
    bool named = false;
    if (isNew) {
        record->label = label;
        // The record owns the structure as soon as it exists, so the checks that follow may fail
        // without losing it.
        CHECK(StructureCreate(&record->structure, state.grammar));
        // Marks a placeholder. StructureBaseFromXml tests the mark to tell a base that is still to
        // be defined, and the definition clears it below.
        if (isReference)
            CHECK(StructureSetZombie(record->structure, true));
        if (name) {
            CHECK(StructureSetName(record->structure, name));
            named = true;
        }
    } else if (!isReference) {
        // The same handle becomes the definition, so whatever already points at the placeholder
        // needs no update. A placeholder made by an ID has no name yet and takes it now; one made
        // by name has it already.
        HSTRING current = nullptr;
        CHECK(StructureQueryName(record->structure, &current));
        CHECK(StructureSetZombie(record->structure, false));
        if (!current && name) {
            CHECK(StructureSetName(record->structure, name));
            named = true;
        }
    }
    if (named && searchByName) {
        // Only a name set in this call can be missing from the index. If the name belongs to
        // another record, that record keeps it and the clash is reported without ending the read.
        auto found = state.names.find(text);
        if (found == state.names.end())
            state.names.emplace(text, record);
        else if (found->second != record)
            LogMessage(state, SEVERITY_ERROR,
                       "Base structure with name '%s' defined more than once", text);
    }
    *structure = record->structure;
    return RC_SUCCESS;
}

/* The element that id stands for; made of kind when it is new, turned into the defined element
** of kind and name by a definition. */
RC GrammarReaderElementReference(STATE &state, UNIQUE_ID id, HSTRING name,
                                 STRUCTURE_ELEMENT_TYPE kind, bool isReference, const char *label,
                                 STRUCTURE_ELEMENT **element)
{
    bool isNew = false;
    GRAMMAR_READER_REFERENCE *record =
        GrammarReaderLookupReference(state, id, nullptr, false, isReference, &isNew);
    // The kind of a reference is provisional: the reference attributes ask for a number element,
    // and the definition puts in the real kind and name below. Handles taken before the definition
    // stay good because the element itself is kept.
    if (isNew) {
        record->label = label;
        CHECK(StructureElementCreate(&record->element, kind, name, false));
    } else if (!isReference) {
        CHECK(StructureElementSetType(record->element, kind));
        CHECK(StructureElementSetName(record->element, name));
    } else if (!record->element) {
        /* the ID is a structure's: the reference is to an element that is in no structure */
        const std::string text = "ID: " + std::to_string(id);
        OwnedString named;
        CHECK(StringCreateFromUtf8String(named.out(), state.factory, text.c_str()));
        CHECK(StructureElementCreate(&record->element, kind, named.get(), false));
        LogInconsistency(state, SEVERITY_ERROR,
                         "Grammar inconsistency: Referenced structure element '%s' with id '%d' "
                         "doesn't exist",
                         label, id);
    }
    *element = record->element;
    return RC_SUCCESS;
}

/* A reference in the "id:" form only; other text is ignored with a message. *element stays null
** when there is none. */
RC IdReferenceFromXmlAttribute(STATE &state, const char *name, const char *label,
                               STRUCTURE_ELEMENT **element)
{
    *element = nullptr;
    UNIQUE_ID id = 0;
    bool textForm = false, found = false;
    ReferenceAttribute(state, name, &id, &textForm, &found);
    if (!found)
        return RC_SUCCESS;
    // The text form would be a name, but elements are indexed by ID only, so it could not be
    // resolved.
    if (textForm) {
        LogMessage(state, SEVERITY_WARNING,
                   "Attribute '%s' ignored: no reference of the form 'id:<number>'", name);
        return RC_SUCCESS;
    }
    CHECK(GrammarReaderElementReference(state, id, nullptr, ELEMENT_NUMBER, true, label, element));
    return RC_SUCCESS;
}

/* The structure an attribute names (or, when it is absent, the one named fallback). */
RC StructureFromXmlAttribute(STATE &state, const char *name, HSTRING fallback, const char *label,
                             HSTRUCTURE *structure)
{
    *structure = nullptr;
    OwnedString text;
    bool found = false;
    CHECK(StringAttribute(state, name, text, &found));
    // With an absent attribute the fallback is looked up like a written reference. A structref
    // named "Header" without a "structure" attribute therefore refers to the top-level structure
    // Header.
    HSTRING reference = found ? text.get() : fallback;
    if (reference)
        CHECK(GrammarReaderStructureReference(state, 0, reference, true, true, label, structure));
    return RC_SUCCESS;
}

/* ---- Handlers: root, grammar, structures ------------------------------------------------- */

RC GrammarReaderStartRoot(STATE &state, bool *)
{
    // The copy is cut to 19 characters plus the terminator. It reaches the caller's buffer only at
    // the end of a complete read.
    if (const char *version = AttributeText(state, "version"))
        snprintf(state.version, sizeof state.version, "%s", version);
    return RC_SUCCESS;
}

// The grammar's attributes come before its structures, so the start structure is normally still
// unread here. The reference makes a placeholder, which the structure's later definition fills in.
RC GrammarReaderStartGrammar(STATE &state, bool *)
{
    GRAMMAR *grammar = state.grammar;
    CHECK(TextAttributeTo(state, "name", grammar, GrammarSetName));
    HSTRUCTURE start = nullptr;
    CHECK(StructureFromXmlAttribute(state, "start", nullptr, "Start Structure", &start));
    if (start)
        CHECK(GrammarSetStartNode(grammar, start));
    CHECK(TextAttributeTo(state, "author", grammar, GrammarSetAuthor));
    CHECK(TextAttributeTo(state, "email", grammar, GrammarSetEmail));
    CHECK(BoolAttributeTo(state, "complete", grammar, GrammarSetComplete));
    CHECK(TextAttributeTo(state, "fileextension", grammar, GrammarSetFileExtension));
    CHECK(TextAttributeTo(state, "uti", grammar, GrammarSetUTI));
    // A header-only read stops after this element start, so what such a read is to deliver has to
    // be set above.
    state.grammarSeen = true;
    return RC_SUCCESS;
}

// Does no work, but a null entry in the handler table would make HandleElementEnd trace the end
// tag as not processed.
RC GrammarReaderEndGrammar(STATE &)
{
    return RC_SUCCESS;
}

// Present for the same reason: a null start handler would be traced as an element that was not
// processed.
RC GrammarReaderStartStructures(STATE &, bool *)
{
    return RC_SUCCESS;
}

/* A nested structure without its own base takes the same-named structure of its enclosing
** structure's base. */
RC InheritEnclosingBase(STATE &state, HSTRUCTURE structure, HSTRUCTURE enclosing, HSTRING name)
{
    // Example: D extends B, and both contain a nested structure Header. D's Header then takes B's
    // Header as its base. If D's own base is still pending, it has no parent yet and nothing is
    // inherited here.
    HSTRUCTURE enclosingBase = nullptr;
    CHECK(StructureQueryParent(enclosing, &enclosingBase));
    if (!enclosingBase)
        return RC_SUCCESS;
    STRUCTURE_ELEMENT *element = nullptr;
    bool found = false;
    CHECK(StructureQueryElementByName(enclosingBase, name, &element, &found));
    if (!found)
        return RC_SUCCESS;
    STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
    CHECK(StructureElementQueryType(element, &type));
    // The name matched an element of another kind. This is only reported: the nested structure
    // stays without a base and the read continues.
    if (type != ELEMENT_STRUCTURE) {
        LogMessage(state, SEVERITY_FATAL,
                   "Error setting parent for structure '%s': parent is no structure",
                   StringGetUtf8String(name));
        return RC_SUCCESS;
    }
    HSTRUCTURE base = nullptr;
    CHECK(StructureElementStructureQueryStructure(element, &base));
    if (base)
        CHECK(StructureSetParent(structure, base, false));
    return RC_SUCCESS;
}

// Made for messages: a failed query and a missing name both give an empty text, so the result can
// go straight to a format string.
const char *NameText(HSTRUCTURE structure)
{
    HSTRING name = nullptr;
    return StructureQueryName(structure, &name) == RC_SUCCESS && name ? StringGetUtf8String(name)
                                                                      : "";
}

/* Whether following link from start (start included) comes to target. */
bool LinkChainReaches(HSTRUCTURE start, HSTRUCTURE target, RC (*link)(HSTRUCTURE, HSTRUCTURE *))
{
    // The walk ends only on a chain that has no loop of its own, which is why the callers run it
    // before they make a link. A query that fails counts as not reaching the target.
    for (HSTRUCTURE s = start; s;) {
        if (s == target)
            return true;
        if (link(s, &s) != RC_SUCCESS)
            return false;
    }
    return false;
}

/* Sets base as structure's base; a base that derives from structure is refused with a message
** naming both (at the reader's position, or with none at the end of the read). */
RC LinkBase(STATE &state, HSTRUCTURE structure, HSTRUCTURE base, bool fill, bool withPosition)
{
    // The chain is walked from the base upwards. If A already extends B and B is now to extend A,
    // it goes from A to B, finds the structure itself and the link is refused. This ends the read,
    // unlike a structure that names itself in "extends", which is only reported.
    if (LinkChainReaches(base, structure, StructureQueryParent)) {
        const char format[] = "Error in grammar reading: Inheritance loop: structure '%s' extends "
                              "'%s', which derives from it";
        if (withPosition)
            LogMessage(state, SEVERITY_ERROR, format, NameText(structure), NameText(base));
        else
            LogInconsistency(state, SEVERITY_ERROR, format, NameText(structure), NameText(base));
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    CHECK(StructureSetParent(structure, base, fill));
    return RC_SUCCESS;
}

// A structure can be defined and still wait for its own base. Anything derived from it then has to
// wait too, because the inherited part is not yet there.
bool HasPendingBase(const STATE &state, HSTRUCTURE structure)
{
    for (const auto &pending : state.pendingBases)
        if (pending.first == structure)
            return true;
    return false;
}

/* Links a pending base as the reader links a base defined before: with derived elements
** filled in, and a floating structure registered with its base. */
RC LinkPendingBase(STATE &state, HSTRUCTURE structure, HSTRUCTURE base)
{
    CHECK(LinkBase(state, structure, base, true, false));
    // At its end tag this structure had no parent yet, so GrammarReaderEndStructure could not
    // register it with the base. This makes up for that step.
    bool floating = false, topLevel = false;
    CHECK(StructureQueryFloating(structure, &floating));
    CHECK(StructureQueryIsBaseStructure(structure, &topLevel));
    if (floating && topLevel)
        CHECK(StructureAddFloatingStructure(base, structure));
    return RC_SUCCESS;
}

/* Links the pending bases, each base before the structures derived from it, so that a chain
** declared derived first inherits as one declared base first. In a loop the link found last
** goes first (it was found when its base stood defined), so that the loop is reported where
** the file closes it. */
RC LinkPendingBases(STATE &state)
{
    // Works on its own list. If a link fails, the pairs that are left are dropped with it, and the
    // state's list is already empty.
    std::vector<std::pair<HSTRUCTURE, HSTRUCTURE>> pending = std::move(state.pendingBases);
    state.pendingBases.clear();
    while (!pending.empty()) {
        // A link is ready when its base does not itself wait for a base. With C extends B, then B
        // extends A, then A in the file, the list holds (C,B) and (B,A). The first is not ready
        // because B still waits, so (B,A) is linked first and then (C,B).
        auto ready = std::find_if(pending.begin(), pending.end(), [&](const auto &link) {
            return std::none_of(pending.begin(), pending.end(),
                                [&](const auto &other) { return other.first == link.second; });
        });
        // No link being ready means a loop. For X extends Y and Y extends X the list holds (X,Y)
        // and (Y,X). The last one is linked without trouble, and (X,Y) then fails in LinkBase
        // because Y already derives from X.
        if (ready == pending.end())
            ready = pending.end() - 1;
        // The pair is copied out before it is erased, since the iterator and what it points to are
        // gone afterwards.
        const auto [structure, base] = *ready;
        pending.erase(ready);
        CHECK(LinkPendingBase(state, structure, base));
    }
    return RC_SUCCESS;
}

/* The structure's own base, from "extends": linked at once, unless it or a base of its chain
** is still to be linked at the end of the read. */
RC StructureBaseFromXml(STATE &state, HSTRUCTURE structure, bool *found)
{
    // The base may be given by name or as "id:N". Unless it has been read already, it comes back
    // as a placeholder marked as a zombie.
    HSTRUCTURE base = nullptr;
    CHECK(StructureFromXmlAttribute(state, "extends", nullptr, "Parent Structure", &base));
    *found = base != nullptr;
    if (!base)
        return RC_SUCCESS;
    // Reported only. found stays true, so a nested structure that names itself does not fall back
    // to the base from its enclosing structure.
    if (base == structure) {
        HSTRING name = nullptr;
        CHECK(StructureQueryName(structure, &name));
        LogMessage(state, SEVERITY_ERROR, "Structure defined as its own parent: '%s'",
                   name ? StringGetUtf8String(name) : "");
        return RC_SUCCESS;
    }
    bool zombie = false;
    CHECK(StructureQueryZombie(base, &zombie));
    // Linking at once would derive from a base whose elements are unknown or incomplete. Such
    // pairs wait for the end of the read, when each structure of the file has its elements.
    if (zombie || HasPendingBase(state, base))
        state.pendingBases.emplace_back(structure, base);
    else
        CHECK(LinkBase(state, structure, base, false, true));
    return RC_SUCCESS;
}

/* The defaults, length, repeat counts and flags of a structure. */
RC StructurePropertiesFromXml(STATE &state, HSTRUCTURE structure)
{
    const SIGNED_TYPE signedType = SignedFromXmlAttribute(state);
    if (signedType)
        CHECK(StructureSetDefaultSigned(structure, signedType));
    // 0 stands for an absent or unknown word, and then the default is left as it was.
    if (const ENDIAN_TYPE endian = EndianFromXmlAttribute(state))
        CHECK(StructureSetDefaultEndianness(structure, endian));
    // The name is first turned into the string factory's universal form. A name that the factory
    // does not know is passed over without a message, and the default encoding stays.
    if (const char *encoding = AttributeText(state, "encoding")) {
        const char *universal = nullptr;
        if (StringFactoryQueryUniversalEncodingString(state.factory, &universal, encoding) ==
            RC_SUCCESS)
            CHECK(StructureSetDefaultEncoding(structure, universal));
    }
    CHECK(LengthAttributesTo(state, structure, StructureSetLength));
    bool found = false;
    // found and not the number decides, since 0 is a value that a file may give on purpose.
    int32_t number = IntAttribute(state, "lengthoffset", &found);
    if (found)
        CHECK(StructureSetLengthOffset(structure, number));
    number = IntAttribute(state, "alignment", &found);
    if (found)
        CHECK(StructureSetAlignment(structure, number));
    STRUCTURE_ELEMENT *repeat = nullptr;
    // The element with the count may come later in the file. In that case a placeholder number
    // element is set here, and the element's definition completes it.
    CHECK(IdReferenceFromXmlAttribute(state, "repeat", "Repeat count element", &repeat));
    if (repeat)
        CHECK(StructureSetRepeatCountElement(structure, repeat));
    // The setters take a number and a text. The file's text is passed on as it stands, with 0 for
    // the number, because it may be an expression; the lambdas only fit them to the two-argument
    // form of TextAttributeTo.
    auto repeatMin = [](HSTRUCTURE s, HSTRING text) { return StructureSetRepeatMin(s, 0, text); };
    auto repeatMax = [](HSTRUCTURE s, HSTRING text) { return StructureSetRepeatMax(s, 0, text); };
    CHECK(TextAttributeTo(state, "repeatmin", structure, repeatMin));
    CHECK(TextAttributeTo(state, "repeatmax", structure, repeatMax));
    CHECK(
        WordAttributeTo(state, "order", GRAMMAR_WORDS_ORDER, false, structure, StructureSetOrder));
    CHECK(BoolAttributeTo(state, "disabled", structure, StructureSetDisabled));
    CHECK(BoolAttributeTo(state, "debug", structure, StructureSetDebug));
    CHECK(BoolAttributeTo(state, "floating", structure, StructureSetFloating));
    CHECK(ColorAttributeTo(state, "strokecolor", structure, StructureSetStrokeColor));
    CHECK(ColorAttributeTo(state, "fillcolor", structure, StructureSetFillColor));
    CHECK(TextAttributeTo(state, "valueexpression", structure, StructureSetValue));
    return RC_SUCCESS;
}

RC GrammarReaderStartStructure(STATE &state, bool *)
{
    // An absent ID reads as 0, which the lookup treats as having none.
    const int32_t id = IntAttribute(state, "id", nullptr);
    OwnedString name;
    bool named = false;
    CHECK(StringAttribute(state, "name", name, &named));
    if (!named) {
        // The counter runs through the whole read, so the first structure without a name becomes
        // "Unnamed-1" and the next "Unnamed-2", whatever their level.
        const std::string unnamed = "Unnamed-" + std::to_string(++state.unnamedCount);
        CHECK(StringCreateFromUtf8String(name.out(), state.factory, unnamed.c_str()));
    }
    // Taken before this structure goes on the stack. Only top-level structures are searched and
    // indexed by name, so nested structures in different parents may share a name.
    const bool topLevel = state.structures.empty();
    HSTRUCTURE structure = nullptr;
    CHECK(GrammarReaderStructureReference(state, id, name.get(), topLevel, false, "Structure",
                                          &structure));
    if (!topLevel) {
        // If the enclosing structure's base has a structure of this name, the element that holds
        // the new structure is tied to the base's element. The link between the two structures
        // themselves is made further down.
        STRUCTURE_ELEMENT *baseElement = nullptr;
        CHECK(StructureFillDerivedElements(state.structures.back(), name.get(), ELEMENT_STRUCTURE,
                                           &baseElement));
        if (baseElement) {
            STRUCTURE_ELEMENT *referencing = nullptr;
            CHECK(StructureQueryReferencingElement(structure, &referencing));
            CHECK(StructureElementSetParent(referencing, baseElement, false));
        }
    }
    CHECK(StructurePropertiesFromXml(state, structure));
    HSTRUCTURE block = nullptr;
    CHECK(StructureFromXmlAttribute(state, "consists-of", nullptr, "Building Block Structure",
                                    &block));
    // The walk starts at the block, so a structure that consists of itself is caught too. It runs
    // before the link is made, since a closed ring would keep later walks from ending.
    if (block && LinkChainReaches(block, structure, StructureQueryBuildingBlock)) {
        LogMessage(state, SEVERITY_ERROR,
                   "Error in grammar reading: Building block loop: structure '%s' consists of "
                   "'%s', which consists of it",
                   NameText(structure), NameText(block));
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    if (block)
        CHECK(StructureSetBuildingBlock(structure, block));
    bool extends = false;
    // A structure's own "extends" takes precedence, and the enclosing structure's base is asked
    // only without one. A top-level structure has no enclosing structure to ask.
    CHECK(StructureBaseFromXml(state, structure, &extends));
    if (!extends && !topLevel)
        CHECK(InheritEnclosingBase(state, structure, state.structures.back(), name.get()));
    CHECK(TakePendingComment(state, structure, StructureSetComment));
    // The last step, so a structure whose start failed is not on the stack and CloseOpenStructures
    // does not add it to the grammar. Its record still releases it.
    state.structures.push_back(structure);
    return RC_SUCCESS;
}

// Runs for end tags and, after a read that stopped early, from CloseOpenStructures. A nested
// structure joins its enclosing structure through its referencing element; a top-level one joins
// the grammar.
RC GrammarReaderEndStructure(STATE &state)
{
    if (state.structures.empty()) {
        LogMessage(state, SEVERITY_FATAL, "Error parsing grammar: structure stack is empty");
        return TRACE_RC(RC_GRAMMAR_STRUCTURE);
    }
    HSTRUCTURE structure = state.structures.back();
    // After the last element of the structure, the call goes without a name or kind. It has to
    // precede the pop and the hand-over below, so that the structure is complete when its new
    // owner gets it.
    CHECK(StructureFillDerivedElements(structure, nullptr, ELEMENT_NONE, nullptr));
    state.structures.pop_back();
    if (state.structures.empty()) {
        // A base that is still pending reads as null here; LinkPendingBase registers the floating
        // structure later.
        bool floating = false;
        HSTRUCTURE base = nullptr;
        CHECK(StructureQueryFloating(structure, &floating));
        CHECK(StructureQueryParent(structure, &base));
        if (floating && base)
            CHECK(StructureAddFloatingStructure(base, structure));
        CHECK(GrammarAddNode(state.grammar, structure));
        return RC_SUCCESS;
    }
    STRUCTURE_ELEMENT *referencing = nullptr;
    CHECK(StructureQueryReferencingElement(structure, &referencing));
    CHECK(StructureAppendElement(state.structures.back(), referencing, nullptr));
    return RC_SUCCESS;
}

/* ---- Handlers: elements ---------------------------------------------------------------- */

/* Steps 1 to 3 of every element start: name, ID and the element, which becomes current. An
** element without a name ends the read with RC_XML_READ, or, given the trace text for it, is
** skipped (*element stays null). */
RC ElementFromXml(STATE &state, STRUCTURE_ELEMENT_TYPE kind, const char *label,
                  const char *skippedUnnamed, OwnedString &name, STRUCTURE_ELEMENT **element)
{
    *element = nullptr;
    // Cleared before anything can fail, so that descriptions, scripts and fixed values cannot end
    // up on the element read before.
    state.element = nullptr;
    state.elementScriptRead = false;
    bool named = false;
    CHECK(StringAttribute(state, "name", name, &named));
    // A text in skippedUnnamed turns the missing name from a failure into a success with a null
    // element. Callers that pass one have to test the element before they use it.
    if (!named) {
        TraceFatal(nullptr, kSource, __LINE__, "%s",
                   skippedUnnamed ? skippedUnnamed : "Error getting name for number");
        return skippedUnnamed ? RC_SUCCESS : TRACE_RC(RC_XML_READ);
    }
    const int32_t id = IntAttribute(state, "id", nullptr);
    ReleaseOwnedElement(state); /* an element left open without an end tag */
    // Most elements are never referred to, and going without a record keeps the records and the ID
    // index small. ownedElement holds the only reference until AppendToStructure hands the element
    // to its structure.
    if (id == 0) { /* nothing can refer to it: no record */
        CHECK(StructureElementCreate(&state.ownedElement, kind, name.get(), false));
        *element = state.ownedElement;
    } else {
        CHECK(GrammarReaderElementReference(state, id, name.get(), kind, false, label, element));
    }
    state.element = *element;
    return RC_SUCCESS;
}

/* The base element of this name and kind in the enclosing structure's base, if any. */
RC InheritBaseElement(STATE &state, STRUCTURE_ELEMENT *element, HSTRING name,
                      STRUCTURE_ELEMENT_TYPE kind)
{
    // An element outside a structure has nothing to inherit. It is refused only when
    // AppendToStructure finds the stack empty.
    if (state.structures.empty())
        return RC_SUCCESS;
    STRUCTURE_ELEMENT *base = nullptr;
    // Base elements are matched by both name and kind, so a number does not inherit from a string
    // of the same name.
    CHECK(StructureFillDerivedElements(state.structures.back(), name, kind, &base));
    if (base)
        CHECK(StructureElementSetParent(element, base, true));
    return RC_SUCCESS;
}

// Declared ahead because the "fixedval" attribute is read by the same rule as the fixedvalue
// element further down.
RC FixedValueForm(STATE &state, VALUE_FORM *form);

/* Whether the element start has the values that ElementCommonAttributesFromXml reads by form. */
bool HasTypedValues(STATE &state)
{
    return AttributeText(state, "minval") || AttributeText(state, "maxval") ||
           AttributeText(state, "fixedval");
}

RC ElementCommonAttributesFromXml(STATE &state, STRUCTURE_ELEMENT *element, VALUE_FORM form)
{
    /* the attributes read below: an element with none of them takes only the pending comment */
    const char *const read[] = {"repeatmin", "repeatmax", "minval", "maxval",      "fixedval",
                                "mustmatch", "disabled",  "unused", "strokecolor", "fillcolor"};
    // This list has to name each attribute that is read below. One that is missing from it would
    // be ignored on elements that carry no other attribute of the list.
    if (std::none_of(std::begin(read), std::end(read),
                     [&](const char *name) { return state.attributes.mayHave(name); }))
        return TakePendingComment(state, element, StructureElementSetComment);
    auto repeatMin = [](STRUCTURE_ELEMENT *e, HSTRING text) {
        return StructureElementSetRepeatMin(e, 0, text);
    };
    auto repeatMax = [](STRUCTURE_ELEMENT *e, HSTRING text) {
        return StructureElementSetRepeatMax(e, 0, text);
    };
    CHECK(TextAttributeTo(state, "repeatmin", element, repeatMin));
    CHECK(TextAttributeTo(state, "repeatmax", element, repeatMax));
    // form applies to the two bounds only. With VALUE_NONE, as for custom elements and structure
    // references, a bound that is present fails with RC_NOT_IMPLEMENTED.
    CHECK(ValueAttributeTo(state, "minval", form, element, StructureElementSetMinValue));
    CHECK(ValueAttributeTo(state, "maxval", form, element, StructureElementSetMaxValue));
    // The form is worked out anew because it can differ from that of the bounds: an offset reads
    // minval and maxval as signed numbers but its fixed values as unsigned ones.
    if (AttributeText(state, "fixedval")) {
        VALUE_FORM fixedForm = form;
        CHECK(FixedValueForm(state, &fixedForm)); /* read as if it were a fixedvalue */
        CHECK(ValueAttributeTo(state, "fixedval", fixedForm, element,
                               StructureElementAddFixedValue));
    }
    CHECK(BoolAttributeTo(state, "mustmatch", element, StructureElementSetMustMatch));
    CHECK(BoolAttributeTo(state, "disabled", element, StructureElementSetDisabled));
    CHECK(BoolAttributeTo(state, "unused", element, StructureElementSetUnused));
    CHECK(ColorAttributeTo(state, "strokecolor", element, StructureElementSetStrokeColor));
    CHECK(ColorAttributeTo(state, "fillcolor", element, StructureElementSetFillColor));
    CHECK(TakePendingComment(state, element, StructureElementSetComment));
    return RC_SUCCESS;
}

/* The signedness the number will have in its structure: its own or its base element's, else the
** enclosing structure's default (the element joins the structure only at its end tag). */
RC NumberSignedness(STATE &state, STRUCTURE_ELEMENT *element, SIGNED_TYPE *signedType)
{
    // inherited tells that the element has no signedness of its own. If it has a base element, the
    // queried value already comes from there, so only an element without one looks at the
    // structure's default.
    bool inherited = false;
    STRUCTURE_ELEMENT *base = nullptr;
    CHECK(StructureElementNumberQuerySigned(element, signedType));
    CHECK(StructureElementNumberQuerySignedInherited(element, &inherited));
    CHECK(StructureElementQueryParent(element, &base));
    SIGNED_TYPE fallback = SIGNED_NOT_SET;
    // Example: a number without "signed" and without a base element, in a structure with
    // signed="yes", reads "-1" as a signed value, although the element itself does not yet know of
    // that default.
    if (inherited && !base && !state.structures.empty())
        CHECK(StructureQueryDefaultSigned(state.structures.back(), &fallback));
    if (fallback != SIGNED_NOT_SET)
        *signedType = fallback;
    return RC_SUCCESS;
}

/* How the typed values of a number are read: by its number type and signedness in force,
** integers shown in binary as binary digits. */
RC NumberValueForm(STATE &state, STRUCTURE_ELEMENT *element, bool inMask, VALUE_FORM *form)
{
    NUMBER_TYPE type = NUMBER_TYPE_NOT_SET;
    SIGNED_TYPE signedType = SIGNED_NOT_SET;
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NOT_SET;
    CHECK(StructureElementNumberQueryType(element, &type));
    CHECK(NumberSignedness(state, element, &signedType));
    CHECK(StructureElementNumberQueryDisplay(element, &display));
    // Inside a mask, values are always integers, even for a float element, and the binary display
    // does not apply to them.
    if (type == NUMBER_FLOAT && !inMask)
        form->type = VALUE_NUMBER_FLOAT;
    else
        form->type = signedType == SIGNED_YES ? VALUE_NUMBER_SIGNED : VALUE_NUMBER_UNSIGNED;
    // With the binary display the text "101" stands for 5 and not for one hundred and one. The
    // display therefore has to be set on the element before this call.
    form->binaryDigits = !inMask && display == NUMBER_DISPLAY_BINARY;
    return RC_SUCCESS;
}

/* The display attribute, read early where values are read by it. */
RC DisplayTo(STATE &state, STRUCTURE_ELEMENT *element,
             RC (*setter)(STRUCTURE_ELEMENT *, NUMBER_DISPLAY_TYPE))
{
    // 0 means absent, and the display inherited from the base element then stays.
    if (const NUMBER_DISPLAY_TYPE display = DisplayFromXmlAttribute(state))
        CHECK(setter(element, display));
    return RC_SUCCESS;
}

RC GrammarReaderStartBinary(STATE &state, bool *)
{
    OwnedString name;
    STRUCTURE_ELEMENT *element = nullptr;
    CHECK(ElementFromXml(state, ELEMENT_BINARY, "Binary element",
                         "Missing name attribute for binary element", name, &element));
    // A missing name was traced and the handler succeeds here; the element is null and must not
    // reach the setters.
    if (!element)
        return RC_SUCCESS;
    // The base is set before the attributes are read, so the element's own values are put on top
    // of the inherited ones.
    CHECK(InheritBaseElement(state, element, name.get(), ELEMENT_BINARY));
    CHECK(ElementCommonAttributesFromXml(state, element, {VALUE_BINARY, false}));
    CHECK(LengthAttributesTo(state, element, StructureElementBinarySetLength));
    return RC_SUCCESS;
}

RC GrammarReaderStartCustom(STATE &state, bool *)
{
    OwnedString name;
    STRUCTURE_ELEMENT *element = nullptr;
    CHECK(ElementFromXml(state, ELEMENT_CUSTOM, "Custom element",
                         "Missing name attribute for custom element", name, &element));
    if (!element)
        return RC_SUCCESS;
    CHECK(InheritBaseElement(state, element, name.get(), ELEMENT_CUSTOM));
    UNIQUE_ID id = 0;
    bool textForm = false, found = false;
    ReferenceAttribute(state, "script", &id, &textForm, &found);
    // The script is looked up at once and no placeholder is made, unlike for structures, so it has
    // to be in the grammar before this element starts. The text form is passed over without a
    // message.
    if (found && !textForm) {
        SCRIPT *script = nullptr;
        CHECK(GrammarQueryScriptByUniqueID(state.grammar, id, &script));
        CHECK(StructureElementCustomSetScript(element, script));
    }
    CHECK(ElementCommonAttributesFromXml(state, element, {VALUE_NONE, false}));
    CHECK(LengthAttributesTo(state, element, StructureElementSetLength));
    return RC_SUCCESS;
}

RC GrammarReaderStartGrammarRef(STATE &state, bool *)
{
    OwnedString name;
    STRUCTURE_ELEMENT *element = nullptr;
    CHECK(ElementFromXml(state, ELEMENT_GRAMMAR_REF, "Grammar Reference element", nullptr, name,
                         &element));
    // ElementFromXml got no text for skipping here, so a missing name has already ended the
    // handler with RC_XML_READ and element is set.
    CHECK(TextAttributeTo(state, "filename", element, StructureElementGrammarRefSetFileName));
    CHECK(TextAttributeTo(state, "uti", element, StructureElementGrammarRefSetUTI));
    CHECK(TextAttributeTo(state, "fileextension", element,
                          StructureElementGrammarRefSetFileExtension));
    CHECK(InheritBaseElement(state, element, name.get(), ELEMENT_GRAMMAR_REF));
    // The same holds for fixed values: FixedValueForm also reads those of a grammar reference as
    // signed numbers.
    CHECK(ElementCommonAttributesFromXml(state, element, {VALUE_NUMBER_SIGNED, false}));
    return RC_SUCCESS;
}

RC GrammarReaderStartNumber(STATE &state, bool *)
{
    OwnedString name;
    STRUCTURE_ELEMENT *element = nullptr;
    CHECK(ElementFromXml(state, ELEMENT_NUMBER, "Number element", nullptr, name, &element));
    // The base comes first so that the type queried below already includes an inherited one, and
    // the other attributes then replace inherited settings.
    CHECK(InheritBaseElement(state, element, name.get(), ELEMENT_NUMBER));
    CHECK(WordAttributeTo(state, "bytealignment", GRAMMAR_WORDS_BYTE_ALIGNMENT, true, element,
                          StructureElementNumberSetByteAlignment));
    bool found = false;
    const int32_t type = WordFromXmlAttribute(state, "type", GRAMMAR_WORDS_NUMBER_TYPE, &found);
    NUMBER_TYPE inForce = NUMBER_TYPE_NOT_SET;
    CHECK(StructureElementNumberQueryType(element, &inForce));
    /* A type the element inherits already stays inherited: setting it could give the element a
    ** length of its own (a float's 32 bits). */
    const bool setsType = type && type != inForce;
    if (setsType)
        CHECK(StructureElementNumberSetType(element, type));
    // For a type="float" set on this element, the "signed" attribute is ignored. An element that
    // merely repeats an inherited float type still takes it.
    if (!setsType || type != NUMBER_FLOAT) { /* a float made here has no signedness */
        if (const SIGNED_TYPE signedType = SignedFromXmlAttribute(state))
            CHECK(StructureElementNumberSetSigned(element, signedType));
    }
    CHECK(LengthAttributesTo(state, element, StructureElementNumberSetLength));
    if (const ENDIAN_TYPE endian = EndianFromXmlAttribute(state))
        CHECK(StructureElementNumberSetEndianess(element, endian));
    CHECK(TextAttributeTo(state, "valueexpression", element, StructureElementNumberSetValue));
    // Has to come before NumberValueForm, which asks the element for its display to decide whether
    // digits are read as binary. The type and the signedness above are needed there as well.
    CHECK(DisplayTo(state, element, StructureElementNumberSetDisplay));
    VALUE_FORM form{}; /* looked up only for the typed values that are read by it */
    if (HasTypedValues(state))
        CHECK(NumberValueForm(state, element, false, &form));
    CHECK(ElementCommonAttributesFromXml(state, element, form));
    return RC_SUCCESS;
}

/* relative-to: an element or structure read before, by ID. */
RC RelativeToFromXml(STATE &state, STRUCTURE_ELEMENT *element)
{
    UNIQUE_ID id = 0;
    bool textForm = false, found = false;
    ReferenceAttribute(state, "relative-to", &id, &textForm, &found);
    if (!found || textForm)
        return RC_SUCCESS;
    // The index is only searched, never added to, so the target must have been defined or referred
    // to by ID earlier in the file. Otherwise an error is logged and the offset keeps its default
    // reference point.
    auto record = state.ids.find(id);
    if (record == state.ids.end()) {
        LogMessage(state, SEVERITY_ERROR, "No element with unique ID '%d' found", id);
        return RC_SUCCESS;
    }
    // The ID may be a structure's. The offset needs an element, so the element that stands for the
    // structure in its parent is used.
    STRUCTURE_ELEMENT *target = record->second->element;
    if (!target && record->second->structure)
        CHECK(StructureQueryReferencingElement(record->second->structure, &target));
    if (target)
        CHECK(StructureElementOffsetSetRelativeToElement(element, target));
    return RC_SUCCESS;
}

RC GrammarReaderStartOffset(STATE &state, bool *)
{
    OwnedString name;
    STRUCTURE_ELEMENT *element = nullptr;
    CHECK(ElementFromXml(state, ELEMENT_OFFSET, "Number element", nullptr, name, &element));
    HSTRUCTURE referenced = nullptr;
    // Without a "references" attribute the offset points to the structure that bears the offset's
    // own name, which may be a placeholder until that structure is read.
    CHECK(StructureFromXmlAttribute(state, "references", name.get(), "Offset Structure Reference",
                                    &referenced));
    CHECK(StructureElementOffsetSetReferencedStructure(element, referenced));
    CHECK(InheritBaseElement(state, element, name.get(), ELEMENT_OFFSET));
    CHECK(LengthAttributesTo(state, element, StructureElementOffsetSetLength));
    if (const ENDIAN_TYPE endian = EndianFromXmlAttribute(state))
        CHECK(StructureElementOffsetSetEndianess(element, endian));
    STRUCTURE_ELEMENT *size = nullptr;
    CHECK(IdReferenceFromXmlAttribute(state, "referenced-size", "Referenced size element", &size));
    if (size)
        CHECK(StructureElementOffsetSetReferencedSizeElement(element, size));
    CHECK(RelativeToFromXml(state, element));
    // The text is passed on with 0 as the number and the length is counted in bytes; no attribute
    // selects another unit here.
    auto additional = [](STRUCTURE_ELEMENT *e, HSTRING text) {
        return StructureElementOffsetSetAdditionalOffset(e, 0, text, LENGTH_BYTE);
    };
    CHECK(TextAttributeTo(state, "additional", element, additional));
    CHECK(DisplayTo(state, element, StructureElementOffsetSetDisplay));
    CHECK(TextAttributeTo(state, "valueexpression", element, StructureElementOffsetSetValue));
    CHECK(BoolAttributeTo(state, "follownullreference", element,
                          StructureElementOffsetSetFollowNullReference));
    // The display is asked from the element and not from the attribute, so an inherited binary
    // display also decides how the bounds are read.
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NOT_SET;
    CHECK(StructureElementOffsetQueryDisplay(element, &display));
    CHECK(ElementCommonAttributesFromXml(state, element,
                                         {VALUE_NUMBER_SIGNED, display == NUMBER_DISPLAY_BINARY}));
    return RC_SUCCESS;
}

RC GrammarReaderStartScriptElement(STATE &state, bool *)
{
    OwnedString name;
    STRUCTURE_ELEMENT *element = nullptr;
    CHECK(ElementFromXml(state, ELEMENT_SCRIPT, "Script element", nullptr, name, &element));
    CHECK(InheritBaseElement(state, element, name.get(), ELEMENT_SCRIPT));
    // The bounds are strings here, and FixedValueForm reads the fixed values of script elements as
    // strings as well.
    CHECK(ElementCommonAttributesFromXml(state, element, {VALUE_STRING, false}));
    return RC_SUCCESS;
}

RC GrammarReaderStartString(STATE &state, bool *)
{
    OwnedString name;
    STRUCTURE_ELEMENT *element = nullptr;
    CHECK(ElementFromXml(state, ELEMENT_STRING, "String element", nullptr, name, &element));
    CHECK(StructureElementStringSetStringFactory(element, state.factory));
    CHECK(InheritBaseElement(state, element, name.get(), ELEMENT_STRING));
    bool typed = false;
    const int32_t type = WordFromXmlAttribute(state, "type", GRAMMAR_WORDS_STRING_TYPE, &typed);
    STRING_LENGTH_TYPE inForce = STRING_LENGTH_NOT_SET;
    // Asked after the base is set, so it returns the inherited type if there is one; the
    // comparison below needs exactly that.
    CHECK(StructureElementStringQueryType(element, &inForce));
    /* As for numbers: an inherited type stays inherited (a fixed length would replace an
    ** inherited "actual" length with one of its own). */
    if (typed && type != inForce)
        CHECK(StructureElementStringSetType(element, type));
    // "length" is read for types 1 and 3 only, and "delimiter" for type 4 only. Both depend on the
    // element's own "type" attribute: an element that merely inherits its type takes neither of
    // them from its own start tag.
    if (typed && (type == 1 || type == 3)) {
        int64_t length = 0;
        OwnedString text;
        bool found = false;
        // No unit is asked for, so "lengthunit" plays no part for strings. "actual" and
        // "remaining" reach the setter as -2 and -1 with a null text.
        CHECK(LengthFromXmlAttributes(state, &length, &text, nullptr, &found));
        if (found)
            CHECK(StructureElementStringSetLength(element, length, text.get()));
    } else if (typed && type == 4) {
        if (const char *delimiter = AttributeText(state, "delimiter")) {
            BYTEBUFFER bytes = {};
            // The delimiter is written as hexadecimal digits: "0D0A" gives the two bytes 0D and
            // 0A. The result is checked only after the buffer has been freed.
            RC rc = BytesFromXmlAttribute(delimiter, &bytes);
            if (rc == RC_SUCCESS)
                rc = StructureElementStringSetDelimiter(element, &bytes);
            ByteBufferFree(&bytes);
            CHECK(rc);
        }
    }
    if (const char *encoding = AttributeText(state, "encoding"))
        CHECK(StructureElementStringSetEncoding(element, encoding));
    CHECK(ElementCommonAttributesFromXml(state, element, {VALUE_STRING, false}));
    return RC_SUCCESS;
}

/* A structure with no open structure to hold an element is a structural fault. */
RC AppendToStructure(STATE &state, STRUCTURE_ELEMENT *element)
{
    // An empty stack means that the element stands outside a structure, which is a fault of the
    // grammar's layout; a null element with a structure open gives the other code.
    if (state.structures.empty() || !element)
        return TRACE_RC(state.structures.empty() ? RC_GRAMMAR_STRUCTURE : RC_INVALID_PARAMETER);
    CHECK(StructureAppendElement(state.structures.back(), element, nullptr));
    // An element with an ID keeps its record's reference until the read ends, so only one without
    // an ID is released here. The pointer stays usable as long as the structure lives.
    if (element == state.ownedElement) /* the structure holds it now */
        ReleaseOwnedElement(state);
    return RC_SUCCESS;
}

RC GrammarReaderStartStructRef(STATE &state, bool *)
{
    OwnedString name;
    STRUCTURE_ELEMENT *element = nullptr;
    CHECK(ElementFromXml(state, ELEMENT_STRUCTURE_REF, "Structure reference element",
                         "Missing name attribute for structref element", name, &element));
    if (!element)
        return RC_SUCCESS;
    CHECK(InheritBaseElement(state, element, name.get(), ELEMENT_STRUCTURE_REF));
    HSTRUCTURE referenced = nullptr;
    // Without a "structure" attribute, the name of the reference is also the name of the structure
    // it refers to.
    CHECK(StructureFromXmlAttribute(state, "structure", name.get(), "Structure Reference",
                                    &referenced));
    CHECK(StructureElementStructureRefSetStructure(element, referenced));
    CHECK(ElementCommonAttributesFromXml(state, element, {VALUE_NONE, false}));
    // Appended at its start because this kind has no end handler. state.element is left set, so a
    // description or script inside the structref still finds the element, which its structure now
    // keeps alive.
    CHECK(AppendToStructure(state, element));
    return RC_SUCCESS;
}

/* The end of the seven element kinds but structure references: the current element joins the
** structure on top. */
RC GrammarReaderEndElement(STATE &state)
{
    // Cleared before the append, so that nothing read after the end tag can reach this element,
    // whether the append succeeds or not.
    STRUCTURE_ELEMENT *element = std::exchange(state.element, nullptr);
    CHECK(AppendToStructure(state, element));
    return RC_SUCCESS;
}

/* ---- Handlers: masks, fixed values, descriptions, scripts ---------------------------------- */

RC GrammarReaderStartMask(STATE &state, bool *)
{
    // A mask inside an open mask is counted and otherwise ignored. The count lets
    // GrammarReaderEndMask pair each inner end tag with its start, so only the outermost end tag
    // closes the real mask.
    if (state.mask) {
        state.skippedMasks++;
        return RC_SUCCESS;
    }
    MASK *mask = nullptr;
    CHECK(MaskCreate(&mask));
    // Stored before the attributes are read, so the state's destructor releases the mask if one of
    // the calls below fails.
    state.mask = mask;
    CHECK(TextAttributeTo(state, "name", mask, MaskSetName));
    const char *value = AttributeText(state, "value");
    // An absent value reads as 0, and the text is always taken in the ordinary number form, even
    // on an element that is displayed in binary.
    CHECK(MaskSetValue(mask, value ? XmlUnsignedFromText(value, false) : 0));
    return RC_SUCCESS;
}

RC GrammarReaderEndMask(STATE &state)
{
    // Inner masks end first, so while the count is above 0 this end tag belongs to one of them.
    if (state.skippedMasks > 0) {
        state.skippedMasks--;
        return RC_SUCCESS;
    }
    MASK *mask = std::exchange(state.mask, nullptr);
    // The mask joins its element only now, with its fixed values and description in place. Without
    // a current element it is dropped and no error is raised.
    RC rc = state.element && mask ? StructureElementNumberAddMask(state.element, mask) : RC_SUCCESS;
    if (mask && MaskDestroy(mask) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(mask, "MaskDestroy");
    CHECK(rc);
    return RC_SUCCESS;
}

RC GrammarReaderStartFixedValues(STATE &state, bool *)
{
    // Own fixed values replace those of the base element as a whole, even if the fixedvalues
    // element turns out to be empty.
    if (state.element)
        CHECK(StructureElementSetFixedValuesInherited(state.element, false));
    return RC_SUCCESS;
}

/* How a fixed value of the current element is read. */
RC FixedValueForm(STATE &state, VALUE_FORM *form)
{
    // With no current element the type stays ELEMENT_NONE and leads to the default branch.
    STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
    if (state.element)
        CHECK(StructureElementQueryType(state.element, &type));
    switch (type) {
    case ELEMENT_NUMBER:
        // An open mask switches to the integer form without binary digits, since the value then
        // belongs to the mask and not to the number.
        CHECK(NumberValueForm(state, state.element, state.mask != nullptr, form));
        break;
    case ELEMENT_STRING:
    case ELEMENT_SCRIPT:
        form->type = VALUE_STRING;
        break;
    case ELEMENT_OFFSET: {
        NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NOT_SET;
        CHECK(StructureElementOffsetQueryDisplay(state.element, &display));
        *form = {VALUE_NUMBER_UNSIGNED, display == NUMBER_DISPLAY_BINARY};
        break;
    }
    case ELEMENT_BINARY:
        form->type = VALUE_BINARY;
        break;
    case ELEMENT_GRAMMAR_REF:
        form->type = VALUE_NUMBER_SIGNED;
        break;
    // VALUE_NONE makes ValueFromText fail with RC_NOT_IMPLEMENTED. A fixed value for a custom
    // element, a structure reference or no element at all therefore ends the read as soon as it
    // has a "value" attribute.
    default:
        form->type = VALUE_NONE;
        break;
    }
    return RC_SUCCESS;
}

RC GrammarReaderStartFixedValue(STATE &state, bool *)
{
    // Handled like nested masks: inner fixed values are counted, and their end tags only lower the
    // count.
    if (state.fixedValue) {
        state.skippedFixedValues++;
        return RC_SUCCESS;
    }
    VALUE_FORM form;
    CHECK(FixedValueForm(state, &form));
    VALUE *value = nullptr;
    CHECK(ValueFromXmlAttribute(state, "value", form, &value));
    // The read goes on. fixedValue stays null, and the end handler takes that as nothing to
    // attach.
    if (!value) {
        LogMessage(state, SEVERITY_ERROR, "Missing attribute '%s' for element '%s'", "value",
                   "fixedvalue");
        return RC_SUCCESS;
    }
    // Stored before the name is set, so that the destructor covers a failure there.
    state.fixedValue = value;
    CHECK(TextAttributeTo(state, "name", value, ValueSetName));
    return RC_SUCCESS;
}

RC GrammarReaderEndFixedValue(STATE &state)
{
    if (state.skippedFixedValues > 0) {
        state.skippedFixedValues--;
        return RC_SUCCESS;
    }
    VALUE *value = std::exchange(state.fixedValue, nullptr);
    if (!value)
        return RC_SUCCESS;
    // The fixedvalue's own kind is already popped, so this is the element around it, and it
    // decides who gets the value.
    const int32_t enclosing = state.kinds.empty() ? 0 : state.kinds.back();
    // While a mask is open, a surrounding fixedvalues list counts as the mask's. Without an open
    // mask the same kind leads to the element below.
    const bool toMask = state.mask && (enclosing == KIND_MASK || enclosing == KIND_FIXEDVALUES);
    if (toMask) {
        // On success the value is not destroyed here: MaskAddFixedValue is treated as taking over
        // the reader's reference. The element path below differs, as it drops the reader's
        // reference itself after adding.
        if (MaskAddFixedValue(state.mask, value) != RC_SUCCESS) {
            ValueDestroy(value);
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        return RC_SUCCESS;
    }
    // Custom elements and structure references are not in this list. A value that fits nowhere is
    // released without an error.
    const bool toElement = state.element && (enclosing == KIND_NUMBER || enclosing == KIND_BINARY ||
                                             enclosing == KIND_OFFSET || enclosing == KIND_STRING ||
                                             enclosing == KIND_SCRIPTELEMENT ||
                                             enclosing == KIND_GRAMMARREF ||
                                             enclosing == KIND_FIXEDVALUES);
    RC rc = toElement ? StructureElementAddFixedValue(state.element, value) : RC_SUCCESS;
    if (ValueDestroy(value) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(value, "ValueDestroy");
    CHECK(rc);
    return RC_SUCCESS;
}

// Structure references count too, although they are appended at their start: AttachDescription
// relies on this to reach them.
bool IsElementKind(int32_t kind)
{
    switch (kind) {
    case KIND_BINARY:
    case KIND_CUSTOM:
    case KIND_GRAMMARREF:
    case KIND_NUMBER:
    case KIND_OFFSET:
    case KIND_SCRIPTELEMENT:
    case KIND_STRING:
    case KIND_STRUCTREF:
        return true;
    default:
        return false;
    }
}

RC AttachDescription(STATE &state, HSTRING description)
{
    // Each branch also tests that the target exists, because a kind can be on the stack without
    // its object, as for a fixedvalue without a value. The description is then only traced as
    // unused.
    const int32_t enclosing = state.kinds.empty() ? 0 : state.kinds.back();
    if (enclosing == KIND_STRUCTURE && !state.structures.empty())
        CHECK(StructureSetDescription(state.structures.back(), description));
    else if (enclosing == KIND_GRAMMAR)
        CHECK(GrammarSetDescription(state.grammar, description));
    else if (IsElementKind(enclosing) && state.element)
        CHECK(StructureElementSetDescription(state.element, description));
    else if (enclosing == KIND_FIXEDVALUE && state.fixedValue)
        CHECK(ValueSetDescription(state.fixedValue, description));
    else if (enclosing == KIND_MASK && state.mask)
        CHECK(MaskSetDescription(state.mask, description));
    else
        TraceInfo(nullptr, kSource, __LINE__, "Description string not used");
    return RC_SUCCESS;
}

RC GrammarReaderEndDescription(STATE &state)
{
    // The text arrives as a node of its own between the start and end tags, so an empty
    // description has none and is passed over.
    if (!state.description.get()) {
        TraceInfo(nullptr, kSource, __LINE__, "No description found in element text");
        return RC_SUCCESS;
    }
    RC rc = AttachDescription(state, state.description.get());
    // Reset before the result is checked, so that a later description without text cannot pick up
    // this one.
    state.description.reset();
    CHECK(rc);
    return RC_SUCCESS;
}

RC GrammarReaderAttachScript(STATE &state, SCRIPT *script)
{
    // The script's kind is never pushed, so the top of the stack is the element around the script.
    const int32_t enclosing = state.kinds.empty() ? 0 : state.kinds.back();
    if (enclosing == KIND_SCRIPTS)
        CHECK(GrammarAddScript(state.grammar, script));
    else if (enclosing == KIND_SCRIPTELEMENT && state.element && !state.elementScriptRead) {
        CHECK(StructureElementScriptSetScript(state.element, script));
        state.elementScriptRead = true; /* a second script is the processing script */
    } else if ((enclosing == KIND_SCRIPTELEMENT || enclosing == KIND_NUMBER ||
                enclosing == KIND_BINARY || enclosing == KIND_OFFSET || enclosing == KIND_STRING ||
                enclosing == KIND_STRUCTREF) &&
               state.element) {
        // Reached by the second script of a script element and by a script in one of the listed
        // kinds. In other places, such as a custom element or a grammar reference, the script is
        // released unused and the read goes on.
        CHECK(StructureElementSetScript(state.element, script));
    }
    return RC_SUCCESS;
}

RC GrammarReaderStartScript(STATE &state, bool *doNotPush)
{
    *doNotPush = true;
    SCRIPT *script = nullptr;
    CHECK(ScriptCreate(&script));
    // This call moves the reader and has to consume the script's end tag as well. If that tag came
    // back to the event loop, HandleElementEnd would pop the enclosing element's kind, because a
    // script pushes none. state.encoding was set after the first node was read, so it is valid
    // here.
    RC rc = ScriptReadFromXml(script, state.reader, state.encoding, state.logSource);
    if (rc == RC_SUCCESS)
        rc = GrammarReaderAttachScript(state, script);
    // The reader's reference goes whether or not the script was attached, so its new owner must
    // hold one of its own.
    if (ScriptDestroy(script) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(script, "ScriptDestroy");
    CHECK(rc);
    return RC_SUCCESS;
}

/* ---- The handler table -------------------------------------------------------------------- */

using FNSTART = RC (*)(STATE &, bool *);
using FNEND = RC (*)(STATE &);

// Either handler may be null. A null start is traced and the kind is still pushed; a null end only
// pops it. A start handler that sets its flag keeps the kind off the stack and must then read its
// element's end tag itself.
struct GRAMMAR_XML_HANDLER {
    const char *name;
    int32_t kind;
    FNSTART start;
    FNEND end;
};

// Kinds without an end handler need no closing work. A new element kind with content also has to
// be considered in IsElementKind, in the end handler of fixed values and in the attaching of
// scripts, which list the kinds they accept.
const GRAMMAR_XML_HANDLER GrammarXmlHandlerTable[] = {
    {"gfmt", KIND_ROOT, GrammarReaderStartRoot, nullptr},
    {"grammar", KIND_GRAMMAR, GrammarReaderStartGrammar, GrammarReaderEndGrammar},
    {"structures", KIND_STRUCTURES, GrammarReaderStartStructures, nullptr},
    {"structure", KIND_STRUCTURE, GrammarReaderStartStructure, GrammarReaderEndStructure},
    {"binary", KIND_BINARY, GrammarReaderStartBinary, GrammarReaderEndElement},
    {"custom", KIND_CUSTOM, GrammarReaderStartCustom, GrammarReaderEndElement},
    {"grammarref", KIND_GRAMMARREF, GrammarReaderStartGrammarRef, GrammarReaderEndElement},
    {"number", KIND_NUMBER, GrammarReaderStartNumber, GrammarReaderEndElement},
    {"offset", KIND_OFFSET, GrammarReaderStartOffset, GrammarReaderEndElement},
    {"scriptelement", KIND_SCRIPTELEMENT, GrammarReaderStartScriptElement, GrammarReaderEndElement},
    {"string", KIND_STRING, GrammarReaderStartString, GrammarReaderEndElement},
    {"mask", KIND_MASK, GrammarReaderStartMask, GrammarReaderEndMask},
    {"structref", KIND_STRUCTREF, GrammarReaderStartStructRef, nullptr},
    {"fixedvalues", KIND_FIXEDVALUES, GrammarReaderStartFixedValues, nullptr},
    {"fixedvalue", KIND_FIXEDVALUE, GrammarReaderStartFixedValue, GrammarReaderEndFixedValue},
    {"script", KIND_SCRIPT, GrammarReaderStartScript, nullptr},
    {"scripts", KIND_SCRIPTS, nullptr, nullptr},
    {"description", KIND_DESCRIPTION, nullptr, GrammarReaderEndDescription},
};

const GRAMMAR_XML_HANDLER *FindHandler(const char *name)
{
    // Comparing the first character rules out most entries before strcmp is called. Names are
    // matched exactly, including case.
    for (const GRAMMAR_XML_HANDLER &handler : GrammarXmlHandlerTable)
        if (handler.name[0] == name[0] && strcmp(handler.name, name) == 0)
            return &handler;
    return nullptr;
}

/* ---- The event loop ------------------------------------------------------------------------ */

const char *CodeText(RC code)
{
    const char *text = "";
    ErrorQueryText(code, &text);
    return text ? text : "";
}

void GrammarReaderErrorCallback(void *context, xmlErrorPtr error)
{
    auto &state = *static_cast<STATE *>(context);
    if (XmlGuardedInputQueryDoctype(state.input))
        return; /* the input ended at a refused declaration: no fault to report but that */
    // An error level that is none of the three below is logged as information.
    LOG_SEVERITY severity = SEVERITY_INFO;
    if (error->level == XML_ERR_WARNING)
        severity = SEVERITY_WARNING;
    else if (error->level == XML_ERR_ERROR)
        severity = SEVERITY_ERROR;
    else if (error->level == XML_ERR_FATAL)
        severity = SEVERITY_FATAL;
    /* libxml2 tells an empty file, or one of white space, a declaration or comments only, as
    ** extra content at the end or as an empty document; a text without any element as empty */
    const bool noElement = error->code == XML_ERR_DOCUMENT_EMPTY ||
                           (error->code == XML_ERR_DOCUMENT_END && !state.elementSeen);
    if (noElement && !XmlGuardedInputQueryPassedAny(state.input))
        LogMessage(state, severity, "The grammar file is empty");
    else if (noElement)
        LogMessage(state, severity, "Not a grammar file: no XML element starts it");
    else
        LogMessage(state, severity, "%s", error->message ? error->message : "");
}

RC HandleElementStart(STATE &state)
{
    const char *name = reinterpret_cast<const char *>(xmlTextReaderConstName(state.reader));
    state.elementSeen = true;
    // Depth 0 is the root element. It is checked before the handler lookup, so a known name such
    // as "grammar" is refused as a root too.
    if (xmlTextReaderDepth(state.reader) == 0 && strcmp(name, "gfmt") != 0) {
        LogReadError(state, "Error in grammar reading: Not a grammar file, its root is '%s'", name);
        return TRACE_RC(RC_XML_READ);
    }
    const GRAMMAR_XML_HANDLER *handler = FindHandler(name);
    // Nothing is pushed, and the end tag finds no handler either and pops nothing, so the stack
    // stays balanced. Elements inside an unknown one are still handled, as if they stood directly
    // in the element around it.
    if (!handler) {
        TraceInfo(nullptr, kSource, __LINE__, "Element '%s' start not processed", name);
        return RC_SUCCESS;
    }
    const char *elementName = handler->name; /* not the reader's: a script's start handler moves it */
    // Asked before the start handler runs, because a handler can move the reader to another node.
    const bool empty = xmlTextReaderIsEmptyElement(state.reader) == 1;
    state.attributes.read(state.reader);
    const char *named = state.attributes.text("name");
    // Copied for the message below for the same reason: the attribute's text may no longer be
    // there after the handler has run.
    const std::string ownName = named ? named : "";
    const size_t messages = state.messages;
    bool doNotPush = false;
    if (handler->start) {
        RC rc = handler->start(state, &doNotPush);
        if (rc != RC_SUCCESS) {
            // A handler that has logged its own, more exact message does not get this general one
            // on top.
            if (state.messages == messages) /* a failure that said nothing yet */
                LogMessage(state, SEVERITY_FATAL, "Error reading %s '%s': '%s'", elementName,
                           ownName.c_str(), CodeText(rc));
            TRACE_RC(rc);
            TraceInfo(nullptr, kSource, __LINE__, "Element '%s' start not processed", elementName);
            return rc;
        }
    } else {
        TraceInfo(nullptr, kSource, __LINE__, "Element '%s' start not processed", elementName);
    }
    // The element has been read to its end by its own handler, so there is neither a kind to push
    // nor an end to handle, even if it was empty.
    if (doNotPush)
        return RC_SUCCESS;
    state.kinds.push_back(handler->kind);
    // libxml2 reports no end node for an element written as an empty tag, so its end is handled
    // here. The kind is popped first, because end handlers expect the enclosing kind on top, as in
    // HandleElementEnd.
    if (empty) {
        state.kinds.pop_back();
        if (handler->end)
            CHECK(handler->end(state));
    }
    return RC_SUCCESS;
}

RC HandleElementEnd(STATE &state)
{
    const char *name = reinterpret_cast<const char *>(xmlTextReaderConstName(state.reader));
    const GRAMMAR_XML_HANDLER *handler = FindHandler(name);
    // Only known elements were pushed, so only they pop. This happens before the end handler runs,
    // which looks at the top of the stack for the enclosing element.
    if (handler && !state.kinds.empty())
        state.kinds.pop_back();
    if (!handler || !handler->end) {
        TraceInfo(nullptr, kSource, __LINE__, "Element '%s' end not processed", name);
        return RC_SUCCESS;
    }
    RC rc = handler->end(state);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        TraceInfo(nullptr, kSource, __LINE__, "Element '%s' end not processed", name);
        return rc;
    }
    return RC_SUCCESS;
}

RC HandleText(STATE &state)
{
    const char *text = reinterpret_cast<const char *>(xmlTextReaderConstValue(state.reader));
    // An empty stack means that no handled element is open around the text, and this ends the
    // read. Text inside other handled elements is ignored, except in a description.
    if (state.kinds.empty()) {
        TraceFatal(nullptr, kSource, __LINE__, "Error in grammar reading: Unexpected text found!");
        LogReadError(state, "Error in grammar reading: Unexpected text found: '%s'",
                     text ? text : "");
        return TRACE_RC(RC_XML_READ);
    }
    if (state.kinds.back() == KIND_DESCRIPTION)
        CHECK(StringCreateFromUtf8String(state.description.out(), state.factory, text ? text : ""));
    return RC_SUCCESS;
}

/* Grammar files have no document type: a declaration could define entities or attribute
** defaults that change the grammar unseen, so the read ends before any element is read. */
RC RefuseDocumentType(STATE &state, const char *name)
{
    // Each path returns an error, so the caller's success return after this call is not reached. A
    // missing or empty name has its own code.
    if (!name || !*name)
        return TRACE_RC(RC_NO_XML_DOCTYPE);
    if (strcmp(name, "gfmt") != 0)
        LogReadError(state, "Error in grammar reading: Wrong document type: '%s'", name);
    else
        LogReadError(state,
                     "Error in grammar reading: Grammar files have no document type "
                     "declaration: '%s'",
                     name);
    return TRACE_RC(RC_WRONG_XML_DOCTYPE);
}

RC HandleNode(STATE &state)
{
    const int type = xmlTextReaderNodeType(state.reader);
    switch (type) {
    case XML_READER_TYPE_ELEMENT:
        CHECK(HandleElementStart(state));
        return RC_SUCCESS;
    case XML_READER_TYPE_END_ELEMENT:
        CHECK(HandleElementEnd(state));
        return RC_SUCCESS;
    case XML_READER_TYPE_TEXT:
        CHECK(HandleText(state));
        return RC_SUCCESS;
    case XML_READER_TYPE_COMMENT: {
        // Comments are kept because they are part of what a grammar describes. The text waits for
        // the next structure or element start that takes it, and a newer comment replaces it.
        const char *text = reinterpret_cast<const char *>(xmlTextReaderConstValue(state.reader));
        CHECK(StringCreateFromUtf8String(state.comment.out(), state.factory, text ? text : ""));
        return RC_SUCCESS;
    }
    // Reached when the reader itself reports the declaration, as it can for a reader made by the
    // caller. With a guarded input, ReadDocument asks the input for it after the loop.
    case XML_READER_TYPE_DOCUMENT_TYPE:
        CHECK(RefuseDocumentType(
            state, reinterpret_cast<const char *>(xmlTextReaderConstName(state.reader))));
        return RC_SUCCESS;
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        return RC_SUCCESS;
    default:
        TraceInfo(nullptr, kSource, __LINE__, "Unprocessed parsing event: '%d'", type);
        return RC_SUCCESS;
    }
}

/* The built-in schema, parsed once for the grammars that belong to no manager. */
xmlSchemaPtr BuiltInSchema()
{
    static std::once_flag once;
    static xmlSchemaPtr schema = nullptr;
    // Several reads may start at the same time, and call_once lets one of them parse while the
    // others wait. A parse that fails is not tried again, so later calls also get null.
    std::call_once(once, [] {
        xmlSchemaParserCtxtPtr context =
            xmlSchemaNewMemParserCtxt(GRAMMAR_SCHEMA, int(GRAMMAR_SCHEMA_SIZE));
        if (context) {
            schema = xmlSchemaParse(context);
            xmlSchemaFreeParserCtxt(context);
        }
    });
    return schema;
}

RC SetUpSchema(STATE &state)
{
    GRAMMARMANAGER *manager = nullptr;
    CHECK(GrammarQueryGrammarManager(state.grammar, &manager));
    xmlSchemaPtr schema = nullptr;
    // A manager may return no schema, and the file is then read without validation. A missing
    // built-in schema is an error instead.
    if (manager) {
        CHECK(GrammarManagerQueryGrammarSchema(manager, &schema));
    } else {
        schema = BuiltInSchema();
        if (!schema)
            return TRACE_RC(RC_XML_READ);
    }
    // The schema only leads to messages through the error callback; nothing here asks the reader
    // whether the document is valid. It is borrowed and has to outlive the reader.
    if (schema && xmlTextReaderSetSchema(state.reader, schema) != 0)
        return TRACE_RC(RC_XML_SET_SCHEMA);
    return RC_SUCCESS;
}

RC SetUpRead(STATE &state, LOG *log)
{
    CHECK(LogSrcCreate(&state.logSource));
    if (log) {
        CHECK(LogAttachSrc(log, state.logSource));
        // Set only after the source is attached, since VLogMessage uses it to decide whether a
        // message can be passed on.
        state.logged = true;
        CHECK(GrammarSetLog(state.grammar, log));
    }
    // Registered after the log is ready and before the first node is read, so that errors at the
    // very start of the file are logged too. The handler keeps the state's address until the
    // reader is freed.
    xmlTextReaderSetStructuredErrorHandler(state.reader, GrammarReaderErrorCallback, &state);
    CHECK(GrammarQueryStringFactory(state.grammar, &state.factory));
    CHECK(SetUpSchema(state));
    return RC_SUCCESS;
}

/* The entries of index whose records are not defined, in the order of their keys. */
template <typename Index> auto UndefinedInOrder(const Index &index)
{
    // A copy is taken because the order of an unordered map is not defined. Sorting gives the same
    // messages and the same order of added structures on each run, and callers can change the
    // records while they go through the list.
    std::vector<std::pair<typename Index::key_type, GRAMMAR_READER_REFERENCE *>> entries;
    for (const auto &[key, record] : index)
        if (!record->defined)
            entries.emplace_back(key, record);
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    return entries;
}

/* The structures and elements named but never defined join the grammar; pending bases link. */
RC ResolveReferences(STATE &state)
{
    RC first = RC_SUCCESS;
    // Keeps the first failure for the result and passes each code through, so the later steps can
    // still be done and checked one by one.
    auto note = [&first](RC rc) {
        if (rc != RC_SUCCESS && first == RC_SUCCESS)
            first = rc;
        return rc;
    };
    const bool complete = std::all_of(state.records.begin(), state.records.end(),
                                      [](const auto &record) { return record.defined; });
    if (complete) {
        CHECK(LinkPendingBases(state));
        return RC_SUCCESS;
    }
    // Done before the IDs: a record in both indexes is marked as defined here and so does not turn
    // up in the second list, which is built only after this loop.
    for (auto &[name, record] : UndefinedInOrder(state.names)) {
        LogInconsistency(state, SEVERITY_ERROR,
                         "Grammar inconsistency: Adding referenced structure '%s' to grammar",
                         name.c_str());
        record->defined = true;
        if (note(GrammarAddNode(state.grammar, record->structure)) != RC_SUCCESS) {
            TRACE_RC(first);
            break;
        }
    }
    // What is left was referred to by ID only and has no name, so it gets one such as "ID: 42".
    // Structures join the grammar under it. Elements belong to no structure and are only reported.
    for (auto &[id, record] : UndefinedInOrder(state.ids)) {
        record->defined = true;
        const std::string text = "ID: " + std::to_string(id);
        OwnedString name;
        RC rc = note(StringCreateFromUtf8String(name.out(), state.factory, text.c_str()));
        if (rc == RC_SUCCESS && record->structure) {
            rc = note(StructureSetName(record->structure, name.get()));
            LogInconsistency(
                state, SEVERITY_ERROR,
                "Grammar inconsistency: Adding referenced structure with id '%d' to grammar", id);
            if (rc == RC_SUCCESS)
                rc = note(GrammarAddNode(state.grammar, record->structure));
        } else if (rc == RC_SUCCESS && record->element) {
            rc = note(StructureElementSetName(record->element, name.get()));
            LogInconsistency(state, SEVERITY_ERROR,
                             "Grammar inconsistency: Referenced structure element '%s' with id "
                             "'%d' doesn't exist",
                             record->label, id);
        }
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            break;
        }
    }
    // The bases are linked even after a failure above, so that the structures already read keep as
    // much of their inheritance as possible. The placeholders are in the grammar by then and can
    // serve as bases.
    if (note(LinkPendingBases(state)) != RC_SUCCESS)
        TRACE_RC(first);
    return first;
}

RC ReadDocument(STATE &state, char *version, LOG *log, bool headerOnly)
{
    CHECK(SetUpRead(state, log));
    // libxml2 requires the schema to be set before the first read, so SetUpRead has to come
    // earlier. The encoding in turn is known only after this call, which is why it is asked next.
    int read = xmlTextReaderRead(state.reader);
    const xmlChar *encoding = xmlTextReaderConstEncoding(state.reader);
    // UTF-8 is what XML assumes when a file declares nothing. The copy is cut to 19 characters and
    // passed on to the script reader.
    snprintf(state.encoding, sizeof state.encoding, "%s",
             encoding ? reinterpret_cast<const char *>(encoding) : "UTF-8");
    while (read == 1) {
        CHECK(HandleNode(state));
        // Stops before references are resolved, so a start structure that was only named is
        // neither reported nor added to the grammar, and the caller's version buffer is left as it
        // was.
        if (headerOnly && state.grammarSeen)
            return RC_SUCCESS;
        read = xmlTextReaderRead(state.reader);
    }
    // Comes before the test of the read result: a guarded input that stops at a declaration makes
    // the parser fail, and the declaration is the cause worth reporting.
    if (const char *doctype = XmlGuardedInputQueryDoctype(state.input))
        CHECK(RefuseDocumentType(state, doctype));
    if (headerOnly)
        return RC_SUCCESS;
    // 0 is the regular end of the document and a negative result a parser error. ResolveReferences
    // runs only after a complete read, since an unread rest could still define what is missing.
    if (read != 0)
        return TRACE_RC(RC_XML_READ);
    CHECK(ResolveReferences(state));
    // The whole array is copied, so the caller's buffer must have room for 20 bytes. A caller that
    // does not need the version passes null.
    if (version)
        memcpy(version, state.version, sizeof state.version);
    return RC_SUCCESS;
}

/* A read that stopped inside structures closes them as their end tags would, so that what it
** made joins the grammar and is released with it rather than with the read. */
RC CloseOpenStructures(STATE &state)
{
    // Each successful call takes one structure off the stack, from the innermost outwards, and a
    // failing one returns from here, so the loop ends in either case.
    while (!state.structures.empty())
        CHECK(GrammarReaderEndStructure(state));
    return RC_SUCCESS;
}

/* Options of every read: no network, no entity substitution, no external subset. */
const int kParseOptions = XML_PARSE_NONET;

RC ReadFromReader(GRAMMAR *grammar, char *version, void *reader, const XMLGUARDEDINPUT *input,
                  LOG *log, bool headerOnly)
{
    if (!reader)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!grammar) {
        // The reader belongs to this function from the call on, so it is freed even though no read
        // takes place.
        xmlFreeTextReader(static_cast<xmlTextReaderPtr>(reader));
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    try {
        STATE state;
        state.grammar = grammar;
        // From here on the state frees the reader, on a normal return and when an exception
        // unwinds the block.
        state.reader = static_cast<xmlTextReaderPtr>(reader);
        state.input = input;
        const RC rc = ReadDocument(state, version, log, headerOnly);
        // Runs after failed and successful reads; after a complete read the stack is normally
        // empty already. Its result is only traced, so the caller gets the code of the read
        // itself.
        if (CloseOpenStructures(state) != RC_SUCCESS)
            TRACE_RC(RC_GRAMMAR_STRUCTURE);
        CHECK(rc);
        return RC_SUCCESS;
    } catch (const std::bad_alloc &) {
        // The containers and strings used by the handlers report lack of memory by exception, and
        // this is where it becomes a return code. The state is already destroyed at this point.
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
}

/* Reads from the stream through a guarded input; url names the document in the parser's
** messages. */
RC ReadFromStream(GRAMMAR *grammar, char *version, GIO *gio, const char *url, LOG *log,
                  bool headerOnly)
{
    XMLGUARDEDINPUT *input = nullptr;
    CHECK(XmlGuardedInputCreate(&input, gio));
    xmlTextReaderPtr reader = nullptr;
    {
        // The braces end this route before ReadFromReader builds the state, which brings a route
        // of its own that logs.
        XmlErrorRoute route; /* creating the reader reads the first chunk */
        reader = xmlReaderForIO(XmlGuardedInputReadCallback, XmlGuardedInputCloseCallback, input,
                                url, nullptr, kParseOptions);
    }
    // No reader took over the input, so it is destroyed here. The stream belongs to the caller in
    // both cases.
    if (!reader) {
        XmlGuardedInputDestroy(input);
        TraceFatal(nullptr, kSource, __LINE__, "xmlReaderForIO: Error creating the xml reader");
        return TRACE_RC(RC_XML_READ);
    }
    const RC rc = ReadFromReader(grammar, version, reader, input, log, headerOnly);
    // Only now: the reader reads from and closes this input, and it is freed when the state inside
    // ReadFromReader is destroyed.
    XmlGuardedInputDestroy(input);
    CHECK(rc);
    return RC_SUCCESS;
}

} // namespace

// Takes over the reader and frees it, so the caller must not use it again. There is no guarded
// input, and a document type declaration is refused when the reader reports it as a node.
RC GrammarReadFromReader(GRAMMAR *grammar, char *version, void *reader, LOG *log, bool headerOnly)
{
    CHECK(ReadFromReader(grammar, version, reader, nullptr, log, headerOnly));
    return RC_SUCCESS;
}

RC GrammarReadFromFile(GRAMMAR *grammar, char *version, HSTRING path, LOG *log, bool headerOnly)
{
    const char *file = path ? StringGetUtf8String(path) : nullptr;
    if (!grammar || !file)
        return TRACE_RC(RC_INVALID_PARAMETER);
    GIO *gio = nullptr;
    CHECK(GioCreateFile(&gio));
    // The failed stream object is still destroyed, as GioCreateFile succeeded. The caller gets
    // RC_XML_READ and not the code of the open call.
    if (GioOpenFile(gio, GIO_OPEN_READ, file) != RC_SUCCESS) {
        GioDestroy(gio);
        TraceFatal(nullptr, kSource, __LINE__,
                   "testXmlwriterFilename: Error creating the xml reader for URI '%s'", file);
        return TRACE_RC(RC_XML_READ);
    }
    // The file's path serves as the document's name in parser messages. The stream is destroyed
    // after the read whatever its result, and the result is checked after that.
    const RC rc = ReadFromStream(grammar, version, gio, file, log, headerOnly);
    if (GioDestroy(gio) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(gio, "GioDestroy");
    CHECK(rc);
    // The location is set only after a successful read, header-only reads included, so a grammar
    // whose read failed keeps the location it had.
    CHECK(GrammarSetLocation(grammar, path));
    return RC_SUCCESS;
}

// Always reads the whole grammar, with "." as the document's name since a stream has no path. The
// stream stays the caller's, and no location is set.
RC GrammarRead(GRAMMAR *grammar, char *version, GIO *gio, LOG *log)
{
    if (!grammar || !gio)
        return TRACE_RC(RC_INVALID_PARAMETER);
    CHECK(ReadFromStream(grammar, version, gio, ".", log, false));
    return RC_SUCCESS;
}

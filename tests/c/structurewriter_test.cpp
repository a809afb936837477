// Grammar file writer: the exact text written for grammars built through the model, in name
// and ID mode, derived structures and elements, number forms, references, and failures.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "elementbinary.h"
#include "elementcustom.h"
#include "elementgrammar.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementscript.h"
#include "elementstring.h"
#include "elementstructref.h"
#include "elementstructure.h"
#include "expr.h"
#include "grammarfiles.h"
#include "grammartest.h"
#include "mask.h"
#include "structurereader.h"
#include "structurewriter.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace {

// Builds grammars through the model's C functions, writes them out and compares the text with
// literals, so a change in attribute order, indentation or number form shows up at once. Data
// flows from small builders (script, add, buildHeader, buildRecord) through written or
// writtenStructure, which collect the output in a MemoryStream, into the expectations. Later parts
// read the written text back and write it again, check it against the schema, and save to disk
// under failing conditions. Builders return raw handles, so a handle must be given to its owner
// before the helper's own hold is dropped. The XML declaration is shared because the schema test
// also cuts it off by its length.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A memory stream open for writing, destroyed at the end of the scope.
class MemoryStream {
public:
    // The checks are EXPECT and not ASSERT because a constructor cannot use the fatal macros,
    // which return from the function. A failed create or open is therefore reported and the test
    // goes on.
    MemoryStream()
    {
        EXPECT_EQ(GioCreateMem(&m_stream), 0);
        EXPECT_EQ(GioOpen(m_stream, GIO_OPEN_WRITE | GIO_OPEN_CREATE, nullptr), 0);
    }
    ~MemoryStream() { GioDestroy(m_stream); }
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;
    // Lets the object be passed where a GIO pointer is wanted. The pointer is lent: the destructor
    // still destroys the stream, so the callee must not keep it beyond the scope.
    operator GIO *() const { return m_stream; }
    std::string text() const
    {
        // The query gives a reference to the stream's own buffer, so the bytes are copied into a
        // string before the destructor runs. The length comes from cUsedEntries, so no terminating
        // zero is needed and zero bytes inside the text would be kept.
        BYTEBUFFER *buffer = nullptr;
        EXPECT_EQ(GioQueryMemBufferRef(m_stream, &buffer), 0);
        return std::string(reinterpret_cast<const char *>(buffer->pEntries), buffer->cUsedEntries);
    }

private:
    GIO *m_stream = nullptr;
};

// The text GrammarWrite gives for grammar; rc receives its result.
std::string written(GRAMMAR *grammar, bool idMode, RC *rc = nullptr, const char *version = "1.24")
{
    // With no rc the write has to succeed; with one, the caller judges the code itself. The text
    // is returned in both cases, also after a failed write. A null version is passed straight on
    // and gives a gfmt element without the attribute.
    MemoryStream stream;
    RC result = GrammarWrite(grammar, version, stream, idMode, false);
    if (rc)
        *rc = result;
    else
        EXPECT_EQ(result, 0);
    return stream.text();
}

// The text GrammarWriteStructure gives for structure, as a document of its own.
std::string writtenStructure(HSTRUCTURE structure, bool idMode, RC expected = 0)
{
    MemoryStream stream;
    // The structure writer needs an XML writer that is already open and has its declaration out,
    // hence the order of these calls. Only the structure call is measured against expected;
    // opening and destroying must succeed even in the test where the write fails.
    XMLWRITER *writer = nullptr;
    EXPECT_EQ(XmlWriterCreate(&writer), 0);
    EXPECT_EQ(XmlWriterOpen(writer, stream, false), 0);
    EXPECT_EQ(XmlWriterStartDocument(writer), 0);
    EXPECT_EQ(GrammarWriteStructure(structure, writer, idMode), expected);
    // Destroyed before the text is taken, so whatever the writer still puts out on closing is in
    // the result, and so that the stream outlives the writer using it.
    EXPECT_EQ(XmlWriterDestroy(writer), 0);
    return stream.text();
}

// Makes a number value that the caller owns and has to pass to ValueDestroy or addFixed. The
// unsigned branch casts n, so a negative n would wrap around to a huge number; pass isSigned as
// true for those. The name shows up as the name attribute of a fixed value.
VALUE *number(int64_t n, bool isSigned, const char *name = nullptr)
{
    VALUE *value = nullptr;
    EXPECT_EQ(ValueCreate(&value), 0);
    if (isSigned)
        EXPECT_EQ(ValueSetNumberSigned(value, n), 0);
    else
        EXPECT_EQ(ValueSetNumberUnsigned(value, static_cast<uint64_t>(n)), 0);
    if (name) {
        Text text(name);
        EXPECT_EQ(ValueSetName(value, text), 0);
    }
    return value;
}

// Takes over the caller's hold on value: it is added and then released here. That allows calls
// such as addFixed(n, number(10, true, "ten")), but the pointer must not be used by the caller
// afterwards.
void addFixed(STRUCTURE_ELEMENT *element, VALUE *value)
{
    EXPECT_EQ(StructureElementAddFixedValue(element, value), 0);
    ValueDestroy(value);
}

UNIQUE_ID idOf(HSTRUCTURE structure)
{
    UNIQUE_ID id = 0;
    EXPECT_EQ(StructureQueryUniqueID(structure, &id), 0);
    return id;
}

// ID mode writes what name mode writes, and the unique IDs of the structure and its elements.
void expectIdModeAddsIds(HSTRUCTURE structure)
{
    // The ids are stripped from the ID mode text alone, so the comparison also fails if name mode
    // writes an id attribute. The pattern needs a space before id and a quote after the equals
    // sign, which leaves references such as script="id:3" untouched in both texts.
    const std::string idText = writtenStructure(structure, true);
    EXPECT_EQ(std::regex_replace(idText, std::regex(" id=\"[0-9]+\""), ""), writtenStructure(structure, false));
    // Stripping would hide a wrong number, so the ids are also collected from the model, the
    // structure's first and then those of its elements, and looked up in the text one by one.
    std::vector<UNIQUE_ID> ids = {idOf(structure)};
    int32_t count = 0;
    EXPECT_EQ(StructureQueryElementCount(structure, &count), 0);
    for (int32_t i = 0; i < count; ++i) {
        STRUCTURE_ELEMENT *element = nullptr;
        EXPECT_EQ(StructureQueryElementByIndex(structure, i, &element), 0);
        UNIQUE_ID id = 0;
        EXPECT_EQ(StructureElementQueryUniqueID(element, &id), 0);
        ids.push_back(id);
    }
    for (UNIQUE_ID id : ids) {
        // An id of 0 is taken to mean that the element has none, so nothing is looked for in that
        // case.
        if (id != 0) {
            EXPECT_NE(idText.find(" id=\"" + std::to_string(id) + "\""), std::string::npos) << id;
        }
    }
}

// Returns a Lua script that the caller owns. Callers hand it to a grammar or an element first and
// call ScriptDestroy after that, so the script is still held when their own hold goes.
SCRIPT *script(const char *name, SCRIPT_TYPE type, const char *source)
{
    SCRIPT *made = nullptr;
    EXPECT_EQ(ScriptCreate(&made), 0);
    Text text(name), code(source);
    EXPECT_EQ(ScriptSetName(made, text), 0);
    EXPECT_EQ(ScriptSetType(made, type), 0);
    EXPECT_EQ(ScriptSetLanguage(made, SCRIPT_LANGUAGE_LUA), 0);
    EXPECT_EQ(ScriptSetSource(made, code), 0);
    return made;
}

// The Element wrapper ends with this function, so the returned pointer relies on the structure
// holding the element after the append. It is good for as long as the structure keeps the element
// and must not be destroyed by the caller.
STRUCTURE_ELEMENT *add(HSTRUCTURE structure, STRUCTURE_ELEMENT_TYPE type, const char *name)
{
    Element element(type, name);
    EXPECT_EQ(StructureAppendElement(structure, element, nullptr), 0);
    return element;
}

RGBCOLOR color(float red, float green, float blue)
{
    return RGBCOLOR{red, green, blue};
}

// A structure that sets every structure attribute.
void buildHeader(HSTRUCTURE header)
{
    // The function returns void because the ASSERT macros need that. A failed ASSERT leaves just
    // this helper and the calling test carries on, so a later mismatch in the text may be a
    // follow-up of a failure reported here.
    Text length("size * 2"), repeatMin("count"), value("size + 1"), comment("the -- header"),
        description("Header of the file");
    // Lengths and repeat counts take a number and an expression text. Where a text is given, it is
    // what gets written: 0 with "size * 2" comes out as length="size * 2", while -1 with a null
    // text comes out as repeatmax="-1".
    ASSERT_EQ(StructureSetLength(header, 0, length, LENGTH_BIT), 0);
    ASSERT_EQ(StructureSetAlignment(header, 4), 0);
    ASSERT_EQ(StructureSetRepeatMin(header, 0, repeatMin), 0);
    ASSERT_EQ(StructureSetRepeatMax(header, -1, nullptr), 0);
    ASSERT_EQ(StructureSetDefaultEncoding(header, "UTF-16LE"), 0);
    ASSERT_EQ(StructureSetDefaultEndianness(header, ENDIAN_TYPE_LITTLE), 0);
    ASSERT_EQ(StructureSetDefaultSigned(header, SIGNED_YES), 0);
    // Orange is written as FF7F00, since 0.5 * 255 = 127.5 is cut to 127, which is 0x7F. The white
    // fill has no fillcolor attribute in the expected text, so this pair covers both a written and
    // an omitted colour.
    const RGBCOLOR orange = color(1.0f, 0.5f, 0.0f), white = color(1, 1, 1);
    ASSERT_EQ(StructureSetStrokeColor(header, &orange), 0);
    ASSERT_EQ(StructureSetFillColor(header, &white), 0);
    ASSERT_EQ(StructureSetOrder(header, ORDER_VARIABLE), 0);
    ASSERT_EQ(StructureSetLengthOffset(header, -2), 0);
    ASSERT_EQ(StructureSetFloating(header, true), 0);
    // Set to false on purpose: the expected text has debug="no", which shows that an explicit no
    // is written and not dropped as if it were unset.
    ASSERT_EQ(StructureSetDebug(header, false), 0);
    ASSERT_EQ(StructureSetDisabled(header, true), 0);
    ASSERT_EQ(StructureSetValue(header, value), 0);
    // An XML comment may not contain two hyphens in a row, so the writer puts a space between them
    // and the expected text reads "the - - header".
    ASSERT_EQ(StructureSetComment(header, comment), 0);
    ASSERT_EQ(StructureSetDescription(header, description), 0);
}

// A structure with an element of every kind but structure, each with attributes of its own.
void buildRecord(GRAMMAR *grammar, HSTRUCTURE record)
{
    // The moment of creation matters for the expected text. EveryKind makes the grammar, the
    // record and then this script, and expects script="id:3"; the document test makes the script
    // right after the grammar and expects id="2". Creating another object ahead of it can change
    // the literal.
    SCRIPT *decoder = script("Decoder", SCRIPT_TYPE_DATA_TYPE, "return 1");
    ASSERT_EQ(GrammarAddScript(grammar, decoder), 0);
    STRUCTURE_ELEMENT *bytes = add(record, ELEMENT_BINARY, "bytes");
    ASSERT_EQ(StructureElementBinarySetLength(bytes, 12, nullptr, LENGTH_BIT), 0);
    ASSERT_EQ(StructureElementSetUnused(bytes, true), 0);
    VALUE *pattern = nullptr;
    ASSERT_EQ(ValueCreate(&pattern), 0);
    const uint8_t patternBytes[] = {0xCA, 0xFE};
    // The size is 16 for a two-byte array, so it counts bits. The bytes are written in order as
    // hexadecimal digits, giving CAFE.
    ASSERT_EQ(ValueSetData(pattern, patternBytes, 16, 0), 0);
    addFixed(bytes, pattern);
    STRUCTURE_ELEMENT *custom = add(record, ELEMENT_CUSTOM, "custom");
    ASSERT_EQ(StructureElementCustomSetScript(custom, decoder), 0);
    // Released only after both the grammar and the custom element have been given the script. The
    // element then refers to it by id, in name mode too, as the expected text shows.
    ScriptDestroy(decoder);
    STRUCTURE_ELEMENT *nested = add(record, ELEMENT_GRAMMAR_REF, "nested");
    Text fileName("png.grammar"), uti("public.png");
    ASSERT_EQ(StructureElementGrammarRefSetFileName(nested, fileName), 0);
    ASSERT_EQ(StructureElementGrammarRefSetUTI(nested, uti), 0);
    STRUCTURE_ELEMENT *count = add(record, ELEMENT_NUMBER, "count");
    ASSERT_EQ(StructureElementNumberSetLength(count, 2, nullptr, LENGTH_BYTE), 0);
    ASSERT_EQ(StructureElementNumberSetSigned(count, SIGNED_YES), 0);
    // The same three steps are used for other limits in these tests: make the value, set it on the
    // element, release the local hold. The sign of -5 is kept because the value was made signed,
    // matching the signedness set on the element above.
    VALUE *low = number(-5, true);
    ASSERT_EQ(StructureElementSetMinValue(count, low), 0);
    ValueDestroy(low);
    ASSERT_EQ(StructureElementSetMustMatch(count, true), 0);
    Text repeat("n + 1");
    ASSERT_EQ(StructureElementSetRepeatMax(count, 0, repeat), 0);
    MASK *mask = nullptr;
    ASSERT_EQ(MaskCreate(&mask), 0);
    Text maskName("low");
    ASSERT_EQ(MaskSetName(mask, maskName), 0);
    // Mask numbers are written as hexadecimal without leading zeros, so 0x0F becomes 0xF and the
    // fixed value 3 becomes 0x3, although the number element itself has its minimum written in
    // decimal.
    ASSERT_EQ(MaskSetValue(mask, 0x0F), 0);
    ASSERT_EQ(MaskAddFixedValue(mask, number(3, false, "three")), 0);
    ASSERT_EQ(StructureElementNumberAddMask(count, mask), 0);
    MaskDestroy(mask);
    STRUCTURE_ELEMENT *offset = add(record, ELEMENT_OFFSET, "offset");
    // The expected text also carries length="1" and display="hex" for this element. Nothing here
    // sets them, so they come with the element as it is created, and a change of those starting
    // values would change the literal.
    ASSERT_EQ(StructureElementOffsetSetAdditionalOffset(offset, -1, nullptr, LENGTH_BYTE), 0);
    ASSERT_EQ(StructureElementOffsetSetFollowNullReference(offset, false), 0);
    // A script element can carry two scripts. The source set directly on it has no name and is
    // written as a script called "unnamed" without a type; the one set through
    // StructureElementSetScript keeps its own name and type.
    STRUCTURE_ELEMENT *run = add(record, ELEMENT_SCRIPT, "run");
    Text source("print(1)");
    ASSERT_EQ(StructureElementScriptSetLanguage(run, SCRIPT_LANGUAGE_LUA), 0);
    ASSERT_EQ(StructureElementScriptSetSource(run, source), 0);
    SCRIPT *runCheck = script("RunCheck", SCRIPT_TYPE_ELEMENT, "check()");
    ASSERT_EQ(StructureElementSetScript(run, runCheck), 0); // written after the main one
    ScriptDestroy(runCheck);
    STRUCTURE_ELEMENT *title = add(record, ELEMENT_STRING, "title");
    ASSERT_EQ(StructureElementStringSetType(title, STRING_LENGTH_DELIMITER_TERMINATED), 0);
    // The buffer structure lives on the stack and just its entries are allocated. ByteBufferAdd
    // makes room for two bytes and returns where they start. Free comes after the delimiter has
    // been set, because the setter still reads the entries.
    BYTEBUFFER delimiter = {};
    uint8_t *added = nullptr;
    ASSERT_EQ(ByteBufferAdd(&delimiter, 2, &added), 0);
    added[0] = 0x0D;
    added[1] = 0x0A;
    ASSERT_EQ(StructureElementStringSetDelimiter(title, &delimiter), 0);
    Free(delimiter.pEntries);
    Text description("The title"), comment("before the title");
    ASSERT_EQ(StructureElementSetDescription(title, description), 0);
    ASSERT_EQ(StructureElementSetComment(title, comment), 0);
    const RGBCOLOR red = color(1, 0, 0);
    ASSERT_EQ(StructureElementSetFillColor(title, &red), 0);
    STRUCTURE_ELEMENT *plain = add(record, ELEMENT_STRING, "plain");
    // Taking the type away leaves an element with nothing but its name, written as a bare string
    // tag. This shows that an unset type is not replaced by a default in the text.
    ASSERT_EQ(StructureElementStringSetType(plain, STRING_LENGTH_NOT_SET), 0);
    // Nothing in these tests creates a structure called Body. The reference is written from the
    // element's name alone, so the missing target does not matter for writing.
    STRUCTURE_ELEMENT *ref = add(record, ELEMENT_STRUCTURE_REF, "Body");
    SCRIPT *processing = script("Check", SCRIPT_TYPE_ELEMENT, "check()");
    ASSERT_EQ(StructureElementSetScript(ref, processing), 0);
    ScriptDestroy(processing);
    ASSERT_EQ(StructureElementSetDisabled(ref, true), 0);
}

} // namespace

TEST(GrammarWriterDocument, GrammarAttributesAndScripts)
{
    Grammar grammar;
    Text name("Sample"), author("A. Writer"), email("a@example.org"), extension("smp smpl"),
        uti("org.example.sample"), description("Samples & <tests>");
    ASSERT_EQ(GrammarSetName(grammar, name), 0);
    ASSERT_EQ(GrammarSetAuthor(grammar, author), 0);
    ASSERT_EQ(GrammarSetEmail(grammar, email), 0);
    ASSERT_EQ(GrammarSetFileExtension(grammar, extension), 0);
    ASSERT_EQ(GrammarSetUTI(grammar, uti), 0);
    ASSERT_EQ(GrammarSetComplete(grammar, true), 0);
    ASSERT_EQ(GrammarSetDescription(grammar, description), 0);
    SCRIPT *decoder = script("Decoder", SCRIPT_TYPE_DATA_TYPE, "return 1");
    ASSERT_EQ(GrammarAddScript(grammar, decoder), 0);
    ScriptDestroy(decoder);
    // The literal is compared to the byte, including four spaces per level and the newline after
    // the closing gfmt tag, so re-indenting the raw string breaks the test. Description text is
    // escaped: & becomes &amp; and the angle brackets become &lt; and &gt;.
    EXPECT_EQ(written(grammar, false), std::string(kDeclaration) + R"(<gfmt version="1.24">
    <grammar name="Sample" author="A. Writer" email="a@example.org" fileextension="smp smpl" uti="org.example.sample" complete="yes">
        <description>Samples &amp; &lt;tests&gt;</description>
        <scripts>
            <script name="Decoder" type="DataType" id="2">
                <source language="Lua">return 1</source>
            </script>
        </scripts>
    </grammar>
</gfmt>
)");
    // Without a version text, no version; without a grammar, no grammar.
    std::string unversioned = written(grammar, false);
    // 21 is the length of the opening tag being replaced, so the two have to change together when
    // the version text gets longer or shorter.
    unversioned.replace(unversioned.find("<gfmt version=\"1.24\">"), 21, "<gfmt>");
    // ID mode can be compared with name mode text here because the grammar has no structures, and
    // the id of its script is in the name mode text as well.
    EXPECT_EQ(written(grammar, true, nullptr, nullptr), unversioned);
    EXPECT_EQ(written(nullptr, false), std::string(kDeclaration) + R"(<gfmt version="1.24"/>
)");
}

TEST(GrammarWriterStructure, StructureAttributes)
{
    Grammar grammar;
    Structure header(grammar, "Header");
    buildHeader(header);
    EXPECT_EQ(writtenStructure(header, false), std::string(kDeclaration) + R"(<!--the - - header-->
<structure name="Header" length="size * 2" lengthunit="bit" disabled="yes" alignment="4" repeatmin="count" repeatmax="-1" encoding="UTF-16LE" endian="little" signed="yes" strokecolor="FF7F00" order="variable" lengthoffset="-2" floating="yes" debug="no" valueexpression="size + 1">
    <description>Header of the file</description>
</structure>
)");
    expectIdModeAddsIds(header);
}

TEST(GrammarWriterElement, EveryKind)
{
    Grammar grammar;
    Structure record(grammar, "Record");
    buildRecord(grammar, record);
    EXPECT_EQ(writtenStructure(record, false), std::string(kDeclaration) + R"(<structure name="Record">
    <binary name="bytes" unused="yes" length="12" lengthunit="bit">
        <fixedvalues>
            <fixedvalue value="CAFE"/>
        </fixedvalues>
    </binary>
    <custom name="custom" script="id:3"/>
    <grammarref name="nested" filename="png.grammar" uti="public.png"/>
    <number name="count" mustmatch="yes" repeatmax="n + 1" type="integer" length="2" signed="yes" minval="-5">
        <mask name="low" value="0xF">
            <fixedvalue name="three" value="0x3"/>
        </mask>
    </number>
    <offset name="offset" length="1" additional="-1" follownullreference="no" display="hex"/>
    <scriptelement name="run">
        <script name="unnamed">
            <source language="Lua">print(1)</source>
        </script>
        <script name="RunCheck" type="Element">
            <source language="Lua">check()</source>
        </script>
    </scriptelement>
    <!--before the title-->
    <string name="title" fillcolor="FF0000" type="delimiter-terminated" delimiter="0D0A">
        <description>The title</description>
    </string>
    <string name="plain"/>
    <structref name="Body" disabled="yes">
        <script name="Check" type="Element">
            <source language="Lua">check()</source>
        </script>
    </structref>
</structure>
)");
    expectIdModeAddsIds(record);
}

// The text an attribute of the first element of a structure is written with.
std::string attribute(const std::string &text, const std::string &name)
{
    // The leading space makes the key match a whole attribute name, so asking for "signed" cannot
    // hit the end of a longer name. For minval="0xFF" the key is 9 characters long, and what lies
    // between its end and the next quote is 0xFF.
    const std::string key = " " + name + "=\"";
    const size_t start = text.find(key);
    // A marker that differs from the empty string, so a missing attribute and one with an empty
    // value can be told apart in an expectation.
    if (start == std::string::npos)
        return "<absent>";
    // The search covers the whole text and takes the first hit, so it suits structures that have
    // one element and do not set the same attribute themselves. Escaped characters in the value
    // are returned as they stand.
    const size_t end = text.find('"', start + key.size());
    return text.substr(start + key.size(), end - start - key.size());
}

// One row per combination of number type, display and value type. The number is kept as a double
// for all rows, which is exact for the small integers used; valueType decides which setter it is
// cast for. The name becomes part of the test's name.
struct ValueFormCase {
    const char *name;
    NUMBER_TYPE type;
    NUMBER_DISPLAY_TYPE display;
    VALUE_TYPE valueType;
    double number;
    const char *minval;
};

// Every number is written in a form the reader's number forms take back unchanged: "10" in
// the binary display would read back as 2, so integers outside decimal go as hexadecimal.
const ValueFormCase kValueForms[] = {
    {"unsigned_hex", NUMBER_INTEGER, NUMBER_DISPLAY_HEX, VALUE_NUMBER_UNSIGNED, 255, "0xFF"},
    {"unsigned_decimal", NUMBER_INTEGER, NUMBER_DISPLAY_DECIMAL, VALUE_NUMBER_UNSIGNED, 255, "255"},
    {"octal_as_hex", NUMBER_INTEGER, NUMBER_DISPLAY_OCTAL, VALUE_NUMBER_UNSIGNED, 15, "0xF"},
    {"binary_as_hex", NUMBER_INTEGER, NUMBER_DISPLAY_BINARY, VALUE_NUMBER_UNSIGNED, 10, "0xA"},
    {"exponent_integer_as_decimal", NUMBER_INTEGER, NUMBER_DISPLAY_EXPONENT, VALUE_NUMBER_UNSIGNED, 7, "7"},
    {"negative_hex_with_sign", NUMBER_INTEGER, NUMBER_DISPLAY_HEX, VALUE_NUMBER_SIGNED, -2, "-0x2"},
    {"signed_decimal", NUMBER_INTEGER, NUMBER_DISPLAY_DECIMAL, VALUE_NUMBER_SIGNED, -9, "-9"},
    {"float_shortest", NUMBER_FLOAT, NUMBER_DISPLAY_DECIMAL, VALUE_NUMBER_FLOAT, 0.1, "0.1"},
    {"float_full_precision", NUMBER_FLOAT, NUMBER_DISPLAY_DECIMAL, VALUE_NUMBER_FLOAT, 1.0 / 3,
     "0.3333333333333333"},
    {"float_tiny", NUMBER_FLOAT, NUMBER_DISPLAY_DECIMAL, VALUE_NUMBER_FLOAT, 1e-7, "1e-07"},
    {"float_exponent", NUMBER_FLOAT, NUMBER_DISPLAY_EXPONENT, VALUE_NUMBER_FLOAT, 1500, "1.5e+03"},
    {"float_hex", NUMBER_FLOAT, NUMBER_DISPLAY_HEX, VALUE_NUMBER_FLOAT, 1.5, "0x1.8p+0"},
    {"float_octal_display", NUMBER_FLOAT, NUMBER_DISPLAY_OCTAL, VALUE_NUMBER_FLOAT, 2.25, "2.25"},
};

// Empty on purpose: the class just ties the parameter type to the TEST_P below. The same holds for
// the other parameterised fixtures further down.
class GrammarWriterValueForms : public testing::TestWithParam<ValueFormCase> {};

// The check is on the written text alone. Rows with 0xFF, -0x2 or 0x1.8p+0 (1.5 in C's hexadecimal
// float form) give the exact form; reading such values back is done by the round trip cases
// further down.
TEST_P(GrammarWriterValueForms, MinimumReadsBackAsTheSameNumber)
{
    const ValueFormCase &c = GetParam();
    Grammar grammar;
    Structure record(grammar, "Record");
    STRUCTURE_ELEMENT *element = record.add(ELEMENT_NUMBER, "n");
    ASSERT_EQ(StructureElementNumberSetType(element, c.type), 0);
    // Set after the type, because changing the type to float can bring a length along: in the
    // number_type case below, that change alone leads to length="32" in bits. Eight bytes are room
    // for a double.
    ASSERT_EQ(StructureElementNumberSetLength(element, 8, nullptr, LENGTH_BYTE), 0);
    ASSERT_EQ(StructureElementNumberSetDisplay(element, c.display), 0);
    // The value and the element have to agree on signedness, so the element is made signed before
    // it gets a negative minimum. This is also what puts the signed attribute into the text
    // checked at the end.
    if (c.valueType == VALUE_NUMBER_SIGNED) {
        ASSERT_EQ(StructureElementNumberSetSigned(element, SIGNED_YES), 0);
    }
    VALUE *value = nullptr;
    ASSERT_EQ(ValueCreate(&value), 0);
    if (c.valueType == VALUE_NUMBER_FLOAT) {
        ASSERT_EQ(ValueSetNumberFloat(value, c.number), 0);
    } else if (c.valueType == VALUE_NUMBER_SIGNED) {
        ASSERT_EQ(ValueSetNumberSigned(value, static_cast<int64_t>(c.number)), 0);
    } else {
        ASSERT_EQ(ValueSetNumberUnsigned(value, static_cast<uint64_t>(c.number)), 0);
    }
    ASSERT_EQ(StructureElementSetMinValue(element, value), 0);
    ValueDestroy(value);
    const std::string text = writtenStructure(record, false);
    EXPECT_EQ(attribute(text, "minval"), c.minval);
    // Only a signedness of the element's own is written; the reader reads the values in the
    // signedness in force.
    EXPECT_EQ(attribute(text, "signed"), c.valueType == VALUE_NUMBER_SIGNED ? "yes" : "<absent>");
}

// The lambda turns the row's name into the test name. GoogleTest accepts letters, digits and
// underscores there and wants the names to be unique within the table, so a new row must follow
// that.
INSTANTIATE_TEST_SUITE_P(Numbers, GrammarWriterValueForms, testing::ValuesIn(kValueForms),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(GrammarWriterElement, ColourChannelsAreCut)
{
    Grammar grammar;
    Structure record(grammar, "Record");
    STRUCTURE_ELEMENT *element = record.add(ELEMENT_BINARY, "b");
    // 0.5 tells cutting from rounding: 0.5 * 255 = 127.5 gives 7F when cut, while rounding up
    // would give 80 and the text FF8000.
    const RGBCOLOR half = color(1.0f, 0.5f, 0.0f), black = color(0, 0, 0);
    ASSERT_EQ(StructureElementSetFillColor(element, &half), 0);
    ASSERT_EQ(StructureElementSetStrokeColor(element, &black), 0);
    const std::string text = writtenStructure(record, false);
    EXPECT_EQ(attribute(text, "fillcolor"), "FF7F00");
    EXPECT_EQ(attribute(text, "strokecolor"), "<absent>"); // the default, without a base
}

// Text XML 1.0 cannot hold ends the write with the writer's code instead of being dropped.
TEST(GrammarWriterFailures, ForbiddenCharacterFailsTheWrite)
{
    Grammar grammar;
    Structure record(grammar, "Record");
    STRUCTURE_ELEMENT *element = record.add(ELEMENT_BINARY, "b");
    // U+0007 is a control character outside the range XML 1.0 allows, and it cannot be written as
    // a character reference either, so escaping is no way out.
    Text description("bell \x07 here");
    ASSERT_EQ(StructureElementSetDescription(element, description), 0);
    // Created before the write so that the message of the failure lands in it. The failure has to
    // be reported as well as returned, which the last line checks.
    TraceCapture trace;
    writtenStructure(record, false, RC_XML_WRITE);
    EXPECT_FALSE(trace.messages().empty());
}

TEST(GrammarWriterFailures, StreamThatCannotBeWrittenFailsTheWrite)
{
    Grammar grammar;
    Text name("Unwritable");
    ASSERT_EQ(GrammarSetName(grammar, name), 0);
    // MemoryStream opens for writing, so the stream is made by hand here to have it refuse writes.
    // The result is checked with EXPECT, so GioDestroy is reached also when the code differs.
    GIO *stream = nullptr;
    ASSERT_EQ(GioCreateMem(&stream), 0);
    ASSERT_EQ(GioOpen(stream, GIO_OPEN_READ, nullptr), 0); // read only
    TraceCapture trace;
    EXPECT_EQ(GrammarWrite(grammar, "1.24", stream, false, false), RC_XML_WRITE);
    GioDestroy(stream);
}

TEST(GrammarWriterFile, WritesTheFileAndRecordsTheLocation)
{
    TempFolder folder;
    Grammar grammar;
    Text name("OnDisk"), path(folder.file("disk.grammar").c_str());
    ASSERT_EQ(GrammarSetName(grammar, name), 0);
    ASSERT_EQ(GrammarWriteToFile(grammar, "1.24", path, false), 0);
    // A grammar with neither description, scripts nor structures is written as one self-closing
    // tag. The schema test below depends on its grammar not being in that state.
    EXPECT_EQ(readFile(folder.file("disk.grammar")),
              std::string(kDeclaration) + "<gfmt version=\"1.24\">\n    <grammar name=\"OnDisk\"/>\n</gfmt>\n");
    HSTRING location = nullptr;
    ASSERT_EQ(GrammarQueryLocation(grammar, &location), 0);
    EXPECT_EQ(utf8(location), folder.file("disk.grammar"));
    // The folders in this path do not exist. After the failed save the location has to be the one
    // of the earlier, successful save, so the order of the two writes is part of the test.
    Text missing(folder.file("no/such/folder/x.grammar").c_str());
    TraceCapture trace;
    EXPECT_EQ(GrammarWriteToFile(grammar, "1.24", missing, false), RC_FILE_OPEN);
    ASSERT_EQ(GrammarQueryLocation(grammar, &location), 0);
    EXPECT_EQ(utf8(location), folder.file("disk.grammar"));
}

struct DerivedCase {
    const char *name;
    // A plain function pointer, which the lambdas in the table can convert to because they capture
    // nothing. It changes the clone after it was placed in the derived structure, and the setters'
    // results show only through the expected text.
    void (*change)(STRUCTURE_ELEMENT *derived);
    const char *expected; // the derived structure's text after the declaration
};

// A derived number is left out only when the reader would derive it exactly as it is.
const DerivedCase kDerivedCases[] = {
    {"equal_is_left_out", [](STRUCTURE_ELEMENT *) {}, "<structure name=\"Derived\"/>\n"},
    {"disabled", [](STRUCTURE_ELEMENT *e) { StructureElementSetDisabled(e, true); },
     "<structure name=\"Derived\">\n    <number name=\"n\" disabled=\"yes\"/>\n</structure>\n"},
    {"comment",
     [](STRUCTURE_ELEMENT *e) {
         Text comment("own");
         StructureElementSetComment(e, comment);
     },
     "<structure name=\"Derived\">\n    <!--own-->\n    <number name=\"n\"/>\n</structure>\n"},
    {"number_type", [](STRUCTURE_ELEMENT *e) { StructureElementNumberSetType(e, NUMBER_FLOAT); },
     "<structure name=\"Derived\">\n    <number name=\"n\" type=\"float\" length=\"32\" lengthunit=\"bit\"/>\n</structure>\n"},
    {"value_expression",
     [](STRUCTURE_ELEMENT *e) {
         Text value("n * 2");
         StructureElementNumberSetValue(e, value);
     },
     "<structure name=\"Derived\">\n    <number name=\"n\" valueexpression=\"n * 2\"/>\n"
     "</structure>\n"},
    {"decimal_over_hex", [](STRUCTURE_ELEMENT *e) { StructureElementNumberSetDisplay(e, NUMBER_DISPLAY_DECIMAL); },
     "<structure name=\"Derived\">\n    <number name=\"n\" display=\"decimal\"/>\n</structure>\n"},
    {"own_empty_fixed_values", [](STRUCTURE_ELEMENT *e) { StructureElementSetFixedValuesInherited(e, false); },
     "<structure name=\"Derived\">\n    <number name=\"n\">\n"
     "        <fixedvalues/>\n    </number>\n</structure>\n"},
    {"fill_colour",
     [](STRUCTURE_ELEMENT *e) {
         const RGBCOLOR red = {1, 0, 0};
         StructureElementSetFillColor(e, &red);
     },
     "<structure name=\"Derived\">\n    <number name=\"n\" fillcolor=\"FF0000\"/>\n</structure>\n"},
};

class GrammarWriterDerived : public testing::TestWithParam<DerivedCase> {};

// What counts as worth writing depends on the base. Decimal display is written here because the
// base element is hexadecimal, while the number in buildRecord has no base and gets no display
// attribute. Turning off inherited fixed values leaves an empty list of the element's own, written
// as an empty fixedvalues tag.
TEST_P(GrammarWriterDerived, WritesWhatDiffersFromTheBase)
{
    Grammar grammar;
    Structure base(grammar, "Base"), derived(grammar, "Derived");
    STRUCTURE_ELEMENT *original = base.add(ELEMENT_NUMBER, "n");
    ASSERT_EQ(StructureElementNumberSetDisplay(original, NUMBER_DISPLAY_HEX), 0);
    // Gives the base something to inherit. Without this fixed value, the case with an empty list
    // of its own would have nothing to differ from.
    addFixed(original, number(1, false, "one"));
    STRUCTURE_ELEMENT *clone = nullptr;
    // The clone is the link to the base: the derived structure gets no parent here, yet attributes
    // equal to those of the original are left out. An unchanged clone disappears from the text
    // altogether.
    ASSERT_EQ(StructureElementCreateClone(&clone, original), 0);
    ASSERT_EQ(StructureAppendElement(derived, clone, nullptr), 0);
    GetParam().change(clone);
    EXPECT_EQ(writtenStructure(derived, false), std::string(kDeclaration) + GetParam().expected);
    // Drops the hold that came with the clone, after the text was taken. The original needs no
    // such call, as it was made by the base wrapper's add.
    StructureElementDestroy(clone);
}

INSTANTIATE_TEST_SUITE_P(Elements, GrammarWriterDerived, testing::ValuesIn(kDerivedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// write(read(write(G))) is write(G): the reader takes back what the writer wrote.
TEST(GrammarWriterRoundTrip, MetadataAndScriptsReadBackTheSame)
{
    Grammar grammar;
    // The line break, the angle brackets and the ampersand are the characters most likely to
    // change on the way through escaping and parsing; the script source below does the same for
    // code.
    Text name("Trip"), uti("org.example.trip"), description("line one\nline <two> & three");
    ASSERT_EQ(GrammarSetName(grammar, name), 0);
    ASSERT_EQ(GrammarSetUTI(grammar, uti), 0);
    ASSERT_EQ(GrammarSetComplete(grammar, true), 0);
    ASSERT_EQ(GrammarSetDescription(grammar, description), 0);
    SCRIPT *decoder = script("Decoder", SCRIPT_TYPE_DATA_TYPE, "return a < b and c > d");
    ASSERT_EQ(GrammarAddScript(grammar, decoder), 0);
    ScriptDestroy(decoder);
    for (bool idMode : {false, true}) {
        const std::string first = written(grammar, idMode);
        GIO *input = nullptr;
        ASSERT_EQ(GioCreateMem(&input), 0);
        // The stream is filled from the string, which stays alive until the stream is destroyed.
        // It is opened with the append flag and then moved to offset 0, so that reading starts at
        // the first byte.
        ASSERT_EQ(GioSetMemData(input, first.data(), first.size()), 0);
        ASSERT_EQ(GioOpen(input, GIO_OPEN_READ | GIO_OPEN_APPEND, nullptr), 0);
        ASSERT_EQ(GioSeek(input, 0, GIO_SEEK_SET), 0);
        Grammar reread;
        char version[20] = {};
        TraceCapture trace;
        GrammarRead(reread, version, input, nullptr);
        GioDestroy(input);
        EXPECT_STREQ(version, "1.24");
        // Compared without masking ids, so the reread grammar must also give its one script the id
        // found in the first text. The structure round trips below allow ids to differ.
        EXPECT_EQ(written(reread, idMode), first) << (idMode ? "ID mode" : "name mode");
    }
}

// What xmllint says about a document against the grammar schema ("" when it passes).
std::string schemaMessages(const std::string &document)
{
    // The folder has to live through the call below, which works on the path of the file written
    // into it.
    TempFolder folder;
    return SchemaMessages(folder.write("written.grammar", document));
}

// The structures written in both modes, placed in a written grammar, pass the schema: the
// writer writes no attribute the schema does not declare.
TEST(GrammarWriterSchema, WrittenStructuresValidate)
{
    Grammar grammar;
    Text name("Valid");
    ASSERT_EQ(GrammarSetName(grammar, name), 0);
    Structure header(grammar, "Header"), record(grammar, "Record");
    buildHeader(header);
    // Also adds a script to the grammar. That keeps the grammar element from being written as a
    // self-closing tag, so the closing tag searched for below exists.
    buildRecord(grammar, record);
    const std::string declaration(kDeclaration);
    for (bool idMode : {false, true}) {
        std::string document = written(grammar, idMode);
        // The two texts are documents of their own, and a second XML declaration in the middle of
        // a document is not allowed, so each loses its declaration before being inserted.
        const std::string structures = writtenStructure(header, idMode).substr(declaration.size()) +
                                       writtenStructure(record, idMode).substr(declaration.size());
        const size_t end = document.find("    </grammar>");
        ASSERT_NE(end, std::string::npos) << document;
        // Inserted at the closing tag before the start attribute is added further up. The other
        // way round, the offset in end would be out of date by the length of that attribute.
        document.insert(end, structures);
        const std::string start = "<grammar name=\"Valid\"";
        document.insert(document.find(start) + start.size(), " start=\"Header\"");
        EXPECT_EQ(schemaMessages(document), "") << document;
    }
}

// ---- Round trip: write, read back, write again -------------------------------------------

namespace {

// Places a new top-level structure in the grammar; false when structures cannot be placed.
bool place(GRAMMAR *grammar, const char *name, HSTRUCTURE *structure)
{
    // The name is set before the structure is added, and the local hold is released after that, so
    // the handle given back stays usable through the grammar. When the result is false the handle
    // must not be used. The code of GrammarAddNode is kept first because it decides the result.
    EXPECT_EQ(StructureCreate(structure, grammar), 0);
    Text text(name);
    EXPECT_EQ(StructureSetName(*structure, text), 0);
    const RC rc = GrammarAddNode(grammar, *structure);
    EXPECT_EQ(StructureDestroy(*structure), 0); // the grammar holds it now
    return rc == RC_SUCCESS;
}

struct RoundTripCase {
    const char *name;
    // Builds what the grammar holds besides its start structure "Main".
    void (*build)(GRAMMAR *grammar, HSTRUCTURE main);
    // Offsets compare their related elements by handle, which differ between two grammars.
    bool modelCompares = true;
};

const RoundTripCase kRoundTrips[] = {
    {"derived_element_differing_in_disabled",
     [](GRAMMAR *grammar, HSTRUCTURE main) {
         add(main, ELEMENT_NUMBER, "n");
         HSTRUCTURE derived = nullptr;
         place(grammar, "Derived", &derived);
         StructureSetParent(derived, main, true);
         STRUCTURE_ELEMENT *inherited = nullptr;
         Text name("n");
         // The element is fetched from the derived structure by name instead of using the pointer
         // add returned. That pointer is the base's element, and disabling it would change the
         // base and leave no difference to write.
         StructureQueryElementByName(derived, name, &inherited, nullptr);
         StructureElementSetDisabled(inherited, true);
     }},
    {"repeat_and_relative_references_in_name_mode",
     [](GRAMMAR *, HSTRUCTURE main) {
         // The count element is made first because the repeat count and two of the offset's
         // references point at it. Reading back has to find these targets again from the text, in
         // name mode by their names.
         STRUCTURE_ELEMENT *count = add(main, ELEMENT_NUMBER, "count");
         StructureSetRepeatCountElement(main, count);
         STRUCTURE_ELEMENT *offset = add(main, ELEMENT_OFFSET, "at");
         StructureElementOffsetSetReferencedStructure(offset, main);
         StructureElementOffsetSetReferencedSizeElement(offset, count);
         StructureElementOffsetSetRelativeToElement(offset, count);
     },
     false},
    {"additional_offset_remaining",
     [](GRAMMAR *, HSTRUCTURE main) {
         STRUCTURE_ELEMENT *offset = add(main, ELEMENT_OFFSET, "at");
         StructureElementOffsetSetReferencedStructure(offset, main);
         StructureElementOffsetSetAdditionalOffset(offset, -1, nullptr, LENGTH_BYTE);
     }},
    {"string_without_type",
     [](GRAMMAR *, HSTRUCTURE main) {
         STRUCTURE_ELEMENT *text = add(main, ELEMENT_STRING, "s");
         StructureElementStringSetType(text, STRING_LENGTH_NOT_SET);
     }},
    {"signed_minimum_and_fixed_values_in_binary_display",
     [](GRAMMAR *, HSTRUCTURE main) {
         STRUCTURE_ELEMENT *n = add(main, ELEMENT_NUMBER, "n");
         // The value forms table covers the sign and the binary display in separate rows. This one
         // joins them and adds a named fixed value, so the minimum and the fixed value must both
         // survive in the same form.
         StructureElementNumberSetSigned(n, SIGNED_YES);
         StructureElementNumberSetDisplay(n, NUMBER_DISPLAY_BINARY);
         VALUE *low = number(-10, true);
         StructureElementSetMinValue(n, low);
         ValueDestroy(low);
         addFixed(n, number(10, true, "ten"));
     }},
    {"octal_display_maximum",
     [](GRAMMAR *, HSTRUCTURE main) {
         STRUCTURE_ELEMENT *n = add(main, ELEMENT_NUMBER, "n");
         StructureElementNumberSetDisplay(n, NUMBER_DISPLAY_OCTAL);
         // 15 shows a wrong base well: in octal digits it is 17, which read as decimal would be
         // another number. The text uses 0xF instead.
         VALUE *high = number(15, false);
         StructureElementSetMaxValue(n, high);
         ValueDestroy(high);
     }},
    {"float_precision",
     [](GRAMMAR *, HSTRUCTURE main) {
         STRUCTURE_ELEMENT *n = add(main, ELEMENT_NUMBER, "f");
         StructureElementNumberSetType(n, NUMBER_FLOAT);
         StructureElementNumberSetLength(n, 8, nullptr, LENGTH_BYTE);
         VALUE *third = nullptr;
         ValueCreate(&third);
         ValueSetNumberFloat(third, 1.0 / 3);
         StructureElementSetMinValue(n, third);
         ValueDestroy(third);
     }},
    {"script_element_with_processing_script",
     [](GRAMMAR *, HSTRUCTURE main) {
         STRUCTURE_ELEMENT *run = add(main, ELEMENT_SCRIPT, "run");
         SCRIPT *body = script("Body", SCRIPT_TYPE_GENERIC, "main()");
         // Both scripts end up side by side inside one scriptelement. For the second text to match
         // the first, the reader has to give each one back its role: Body as the main script and
         // Check as the processing script.
         StructureElementScriptSetScript(run, body);
         ScriptDestroy(body);
         SCRIPT *check = script("Check", SCRIPT_TYPE_ELEMENT, "check()");
         StructureElementSetScript(run, check);
         ScriptDestroy(check);
     }},
    {"comment_with_double_hyphen",
     [](GRAMMAR *, HSTRUCTURE main) {
         // The stored comment does change: it is written as "a - - b" and read back that way.
         // Writing it again alters nothing more, so the texts are equal although the model differs
         // from the one built.
         Text comment("a -- b");
         StructureElementSetComment(add(main, ELEMENT_BINARY, "b"), comment);
     }},
};

class GrammarWriterRoundTrips : public testing::TestWithParam<RoundTripCase> {};

TEST_P(GrammarWriterRoundTrips, ReadBackWritesTheSameText)
{
    for (bool idMode : {false, true}) {
        SCOPED_TRACE(idMode ? "ID mode" : "name mode");
        // Made anew for each mode, because build adds to the grammar it is given and the second
        // pass would otherwise contain everything twice.
        Grammar grammar;
        HSTRUCTURE main = nullptr;
        ASSERT_TRUE(place(grammar, "Main", &main));
        ASSERT_EQ(GrammarSetStartNode(grammar, main), 0);
        GetParam().build(grammar, main);
        TraceCapture trace;
        // The model draws new unique IDs on reading: the first text equals the next ones but
        // for the IDs, and from the first reading on the texts are the same to the byte.
        const std::string first = written(grammar, idMode);
        ReadGrammar once(first);
        ASSERT_EQ(once.rc, 0) << first;
        const std::string second = written(once, idMode);
        ReadGrammar twice(second);
        ASSERT_EQ(twice.rc, 0) << second;
        EXPECT_EQ(written(twice, idMode), second);
        // Covers both places an id can stand in: the attribute, as in id="5", and references such
        // as script="id:5". There is no leading space in the pattern, unlike in
        // expectIdModeAddsIds, since references have a quote there.
        const std::regex ids("id(=\"|:)[0-9]+");
        EXPECT_EQ(std::regex_replace(second, ids, "id"), std::regex_replace(first, ids, "id"));
        int32_t count = 0, rereadCount = 0;
        ASSERT_EQ(GrammarQueryNodeCount(once, &count), 0);
        ASSERT_EQ(GrammarQueryNodeCount(twice, &rereadCount), 0);
        ASSERT_EQ(rereadCount, count);
        for (int32_t i = 0; i < count && GetParam().modelCompares; ++i) {
            HSTRUCTURE a = nullptr, b = nullptr;
            ASSERT_EQ(GrammarQueryNodeByIndex(once, i, &a), 0);
            ASSERT_EQ(GrammarQueryNodeByIndex(twice, i, &b), 0);
            // The two reread grammars are compared, not the one that was built, since writing may
            // normalise text such as comments. Both directions are checked so that a difference
            // seen from one side only is caught too.
            EXPECT_EQ(CompareStructures(a, b), 0) << "structure " << i;
            EXPECT_EQ(CompareStructures(b, a), 0) << "structure " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Grammars, GrammarWriterRoundTrips, testing::ValuesIn(kRoundTrips),
                         [](const auto &info) { return std::string(info.param.name); });

// Length and repeat texts that look like numbers, read from a file: the number or the
// expression each gives, the text it is written back as, and a second round to the byte; a
// text the expression parser refuses ends the read with its code.
struct NumberLikeCase {
    const char *name;
    const char *text;
    RC rc;
    // Means nothing in rows that fail to read, or that keep an expression; the test does not look
    // at it there. It is compared with both the length and the repeat count.
    int64_t number;         // the binary's length and its maximum repeat count
    const char *expression; // kept as an expression (null: a number only)
    const char *written;    // the element as written back
};

// Texts that come out as a number are written back in decimal, whatever their form: 0x10 as 16,
// 4+1 as 5. The one exception is a length of -1, which is written as "remaining", while the repeat
// count stays "-1". Twenty nines exceed 2^63 - 1, and the row pins the result to INT64_MIN.
const NumberLikeCase kNumberLikeTexts[] = {
    {"plain", "4", 0, 4, nullptr, "repeatmax=\"4\" length=\"4\""},
    {"spaced", " 4 ", 0, 4, nullptr, "repeatmax=\"4\" length=\"4\""},
    {"hexadecimal", "0x10", 0, 16, nullptr, "repeatmax=\"16\" length=\"16\""},
    {"negative", "-1", 0, -1, nullptr, "repeatmax=\"-1\" length=\"remaining\""},
    {"sum", "4+1", 0, 5, nullptr, "repeatmax=\"5\" length=\"5\""},
    {"exponent_form", "1e3", RC_EVAL_PARSE, 0, nullptr, nullptr},
    {"leading_zero_octal", "04", 0, 4, nullptr, "repeatmax=\"4\" length=\"4\""},
    {"empty", "", 1000 + EXPR_ERROR_EMPTYEXPR, 0, nullptr, nullptr},
    {"past_64_bits", "99999999999999999999", 0, INT64_MIN, nullptr,
     "repeatmax=\"-9223372036854775808\" length=\"-9223372036854775808\""},
    {"name_of_an_element", "count", 0, 0, "count", "repeatmax=\"count\" length=\"count\""},
};

class NumberLikeText : public testing::TestWithParam<NumberLikeCase> {};

TEST_P(NumberLikeText, ReadsAsTheExpressionAndWritesBackTheSame)
{
    const NumberLikeCase &c = GetParam();
    TempFolder folder;
    // The same text is used as length and as repeat count, so one row covers both attributes. The
    // count element comes first in the structure to give the row with the text "count" an element
    // to name.
    const std::string path = folder.write(
        "number-like.grammar",
        std::string(kDeclaration) +
            "<gfmt version=\"1.24\">\n<grammar name=\"T\" start=\"Main\">\n"
            "<structure name=\"Main\"><number name=\"count\" length=\"1\"/>"
            "<binary name=\"b\" length=\"" + c.text + "\" repeatmax=\"" + c.text + "\"/>"
            "</structure>\n</grammar>\n</gfmt>\n");
    Grammar grammar;
    Text file(path.c_str());
    TraceCapture trace;
    ASSERT_EQ(GrammarReadFromFile(grammar, nullptr, file, nullptr, false), c.rc);
    // Rows with an error code are finished here. Their written text is null, and building a string
    // from it below would be undefined.
    if (c.rc != 0)
        return;
    HSTRUCTURE main = nullptr;
    ASSERT_EQ(GrammarQueryStartNode(grammar, &main), 0);
    STRUCTURE_ELEMENT *binary = nullptr;
    Text name("b");
    ASSERT_EQ(StructureQueryElementByName(main, name, &binary, nullptr), 0);
    ASSERT_NE(binary, nullptr);
    // No row expects -7, so a query that leaves its output untouched cannot pass. -1 would not do
    // as a starting value, because it is a real result in the table.
    int64_t length = -7, repeat = -7;
    HSTRING lengthText = nullptr, repeatText = nullptr;
    ASSERT_EQ(StructureElementBinaryQueryLength(binary, &length, &lengthText, nullptr), 0);
    ASSERT_EQ(StructureElementQueryRepeatMax(binary, &repeat, &repeatText, nullptr), 0);
    const char *none = "<none>";
    // Null texts are turned into a marker so that both sides compare as strings. A number must
    // come without an expression text, and an expression must come back exactly as it was in the
    // file.
    EXPECT_EQ(lengthText ? utf8(lengthText) : none, c.expression ? c.expression : none);
    EXPECT_EQ(repeatText ? utf8(repeatText) : none, c.expression ? c.expression : none);
    if (!c.expression) {
        EXPECT_EQ(length, c.number);
        EXPECT_EQ(repeat, c.number);
    }
    const std::string first = written(grammar, false);
    // The closing "/>" is part of the search, so an extra attribute after the length fails the
    // test as much as a wrong value does.
    EXPECT_NE(first.find("<binary name=\"b\" " + std::string(c.written) + "/>"), std::string::npos)
        << first;
    ReadGrammar again(first);
    ASSERT_EQ(again.rc, 0) << first;
    EXPECT_EQ(written(again, false), first);
}

INSTANTIATE_TEST_SUITE_P(GrammarFiles, NumberLikeText, testing::ValuesIn(kNumberLikeTexts),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

// ---- Saving to a file: a temporary file renamed over the old one -------------------------

namespace {

// The names in folder, sorted.
std::vector<std::string> namesIn(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The directory iterator gives entries in no fixed order, so callers compare with lists that
    // are in alphabetical order.
    std::sort(names.begin(), names.end());
    return names;
}

// Uses a marker for a grammar that has no location yet, so that the state before and after a
// failed save can be compared in that case too.
std::string locationOf(GRAMMAR *grammar)
{
    HSTRING location = nullptr;
    EXPECT_EQ(GrammarQueryLocation(grammar, &location), 0);
    return location ? utf8(location) : "<none>";
}

// A grammar whose text runs to many buffers' worth of bytes.
void fillLarge(GRAMMAR *grammar)
{
    Text name("Large"), description(std::string(200, 'd').c_str());
    ASSERT_EQ(GrammarSetName(grammar, name), 0);
    // The descriptions alone come to 300 * 200 = 60,000 bytes. That is well above the limit of
    // 12,288 bytes used for the failed save, so the write is stopped midway and not at the very
    // start.
    for (int i = 0; i < 300; ++i) {
        HSTRUCTURE structure = nullptr;
        ASSERT_TRUE(place(grammar, ("S" + std::to_string(i)).c_str(), &structure));
        ASSERT_EQ(StructureSetDescription(structure, description), 0);
    }
}

// Writes with at most limit bytes per file for this process, as a full disk would stop it.
RC saveWithFileSizeLimit(GRAMMAR *grammar, const std::string &path, rlim_t limit)
{
    struct rlimit saved = {};
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // The soft limit alone is lowered. The hard limit stays as it was, since a process without
    // privileges could not raise that again afterwards.
    small.rlim_cur = limit;
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error code instead, which is what a full disk looks like to
    // the writer. It is set before the limit and restored after it, so there is no gap between
    // them.
    void (*signal_)(int) = signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Text target(path.c_str());
    const RC rc = GrammarWriteToFile(grammar, "1.24", target, false);
    // The limit holds for the whole process, including files the test framework may write, so it
    // is lifted right after the save. The checks in this function are EXPECT, so nothing returns
    // early and skips this.
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, signal_);
    return rc;
}

const char kOldText[] = "<gfmt>the grammar that was there</gfmt>\n";

} // namespace

TEST(GrammarWriterSave, ReplacesTheFileKeepingItsModeAndRecordsTheLocation)
{
    TempFolder folder;
    const std::string path = folder.write("saved.grammar", kOldText);
    // chmod sets the mode exactly, without the umask having a say, so the expected value further
    // down does not depend on the environment.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    Grammar grammar;
    fillLarge(grammar);
    Text target(path.c_str());
    ASSERT_EQ(GrammarWriteToFile(grammar, "1.24", target, true), 0);
    EXPECT_EQ(readFile(path), written(grammar, true));
    struct stat status = {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // st_mode also holds the file type, which the mask 07777 removes before the comparison.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // The folder was empty but for the target, so a temporary file left beside it would show up as
    // a second name.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"saved.grammar"});
    EXPECT_EQ(locationOf(grammar), path);
}

// Whatever stops a save, the old file keeps every byte, no temporary file stays behind and
// the grammar keeps its location. Each case holds for root too.
TEST(GrammarWriterSave, FailedSaveLeavesTheOldFile)
{
    TempFolder folder;
    Grammar grammar;
    fillLarge(grammar);
    TraceCapture trace;
    const std::string before = locationOf(grammar);

    // The disk takes a few buffers, then refuses more.
    const std::string full = folder.write("full.grammar", kOldText);
    // 3 * 4096 = 12,288 bytes is enough for the old text but not for the new one. Just failure is
    // required here, not a certain code, because the refusal can surface at more than one step of
    // the save.
    EXPECT_NE(saveWithFileSizeLimit(grammar, full, 3 * 4096), 0);
    EXPECT_EQ(readFile(full), kOldText);

    // A name with no room for the temporary file's longer name beside it.
    const std::string longName = folder.write(std::string(250, 'n') + ".gr", kOldText);
    // The name is 250 + 3 = 253 bytes long. With the usual limit of 255 bytes per name the file
    // itself can exist, but a temporary name that adds more than two bytes cannot.
    Text longTarget(longName.c_str());
    EXPECT_EQ(GrammarWriteToFile(grammar, "1.24", longTarget, false), RC_FILE_OPEN);
    EXPECT_EQ(readFile(longName), kOldText);

    // A folder in the path that is a file.
    const std::string plain = folder.write("plain", kOldText);
    // A regular file as a path component makes the open fail for reasons of structure and not of
    // permissions, which is why root gets the same result.
    Text underFile((plain + "/inside.grammar").c_str());
    EXPECT_EQ(GrammarWriteToFile(grammar, "1.24", underFile, false), RC_FILE_OPEN);
    EXPECT_EQ(readFile(plain), kOldText);

    // A target that is a folder is no regular file: refused.
    const std::string busy = folder.file("busy.grammar");
    ASSERT_EQ(mkdir(busy.c_str(), 0700), 0);
    // The file inside makes the folder non-empty and serves as the witness: it must be there
    // unchanged after the refused save.
    const std::string inside = folder.write("busy.grammar/kept", kOldText);
    Text folderTarget(busy.c_str());
    EXPECT_EQ(GrammarWriteToFile(grammar, "1.24", folderTarget, false), RC_FILE_OPEN);
    EXPECT_EQ(readFile(inside), kOldText);

    // The list is in the order namesIn sorts to. The extra parentheses keep the commas in the
    // braces from being read as separate macro arguments.
    EXPECT_EQ(namesIn(folder.path()),
              (std::vector<std::string>{"busy.grammar", "full.grammar", std::string(250, 'n') + ".gr", "plain"}));
    EXPECT_EQ(locationOf(grammar), before);
}

// A symbolic link at the target is followed: the file it names, in another folder, gets the
// grammar and the link stays a link.
TEST(GrammarWriterSave, SymbolicLinkIsFollowed)
{
    // Two folders are needed to see where the work is done: checking the names in both shows that
    // no temporary file remains beside the link or beside the file it points to.
    TempFolder here, elsewhere;
    const std::string original = elsewhere.write("original.grammar", kOldText);
    const std::string link = here.file("link.grammar");
    ASSERT_EQ(symlink(original.c_str(), link.c_str()), 0);
    Grammar grammar;
    fillLarge(grammar);
    Text target(link.c_str());
    ASSERT_EQ(GrammarWriteToFile(grammar, "1.24", target, false), 0);
    EXPECT_EQ(readFile(original), written(grammar, false));
    EXPECT_EQ(namesIn(elsewhere.path()), std::vector<std::string>{"original.grammar"});
    struct stat status = {};
    // lstat looks at the link itself. stat would follow it and report a regular file even if the
    // link were still in place.
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(namesIn(here.path()), std::vector<std::string>{"link.grammar"});
}

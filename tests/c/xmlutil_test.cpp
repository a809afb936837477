// Attribute readers and the integer texts of grammar files.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include "elementtest.h"
#include "tracecapture.h"
#include "xmlutil.h"

namespace
{

// A text reader standing on the start tag of a one-element document.
class ElementReader
{
  public:
    // Puts the attribute text into a single empty element, so a="1" becomes <e a="1"/>, and opens
    // a reader over the bytes of m_text. XML_PARSE_NONET keeps the parser from fetching anything
    // over the network.
    explicit ElementReader(const std::string &attributes)
        : m_text("<e " + attributes + "/>"),
          m_reader(xmlReaderForMemory(m_text.data(), int(m_text.size()), nullptr, nullptr,
                                      XML_PARSE_NONET))
    {
        // A new reader stands before the document. One read is enough to reach the start tag,
        // because nothing precedes the element e.
        EXPECT_EQ(xmlTextReaderRead(m_reader), 1);
    }
    ~ElementReader() { xmlFreeTextReader(m_reader); }
    // The object owns the reader, and a copy would free it a second time.
    ElementReader(const ElementReader &) = delete;
    ElementReader &operator=(const ElementReader &) = delete;
    // Lets a test hand the object itself to functions that take the reader as an untyped pointer.
    // Ownership stays here, so the pointer is good only while the object lives.
    operator void *() const { return m_reader; }

  private:
    // Must stay declared before m_reader: members are initialised in declaration order, and the
    // reader is built from this text.
    std::string m_text;
    xmlTextReaderPtr m_reader;
};

struct IntegerCase {
    const char *name;
    const char *text;
    // Passed on as the second argument. When it is set, a text made only of 0 and 1 is read in
    // base two.
    bool binaryDigits;
    int64_t signedValue;
    uint64_t unsignedValue;
};

// A leading zero selects octal, so "00000101" without the flag is 64 + 1 = 65 and with it 5.
// "0000012" holds a 2, so even with the flag it is octal, 8 + 2 = 10. Values out of range stop at
// the limit of the type: 2^64 - 1 fits the unsigned reading but gives INT64_MAX in the signed one.
// A negative number wraps modulo 2^64 in the unsigned reading.
const IntegerCase kIntegerCases[] = {
    {"decimal", "42", false, 42, 42},
    {"hex_lower_x", "0x10", false, 16, 16},
    {"hex_upper_x", "0X1f", false, 31, 31},
    {"leading_zero_is_octal", "010", false, 8, 8},
    {"trailing_o_is_octal", "17o", false, 15, 15},
    {"trailing_text_ignored", "12abc", false, 12, 12},
    {"no_number", "abc", false, 0, 0},
    {"empty", "", false, 0, 0},
    {"unlimited", "unlimited", false, -1, UINT64_MAX},
    {"negative", "-5", false, -5, uint64_t(0) - 5},
    {"negative_hex", "-0x10", false, -16, uint64_t(0) - 16},
    {"bare_0x_is_zero", "0x", false, 0, 0},
    {"largest_unsigned", "18446744073709551615", false, INT64_MAX, UINT64_MAX},
    {"past_64_bits_clamps", "99999999999999999999", false, INT64_MAX, UINT64_MAX},
    {"smallest_signed", "-9223372036854775808", false, INT64_MIN, uint64_t(1) << 63},
    {"binary_digits_as_decimal", "00000101", false, 65, 65},
    {"binary_digits_in_binary", "00000101", true, 5, 5},
    {"binary_needs_only_01", "0000012", true, 10, 10},
};

class IntegerText : public testing::TestWithParam<IntegerCase>
{
};

TEST_P(IntegerText, ReadsTheLeadingNumber)
{
    const IntegerCase &c = GetParam();
    EXPECT_EQ(XmlSignedFromText(c.text, c.binaryDigits), c.signedValue);
    EXPECT_EQ(XmlUnsignedFromText(c.text, c.binaryDigits), c.unsignedValue);
}

// The case names become test names, and GoogleTest accepts only letters, digits and underscores
// there, without duplicates.
INSTANTIATE_TEST_SUITE_P(XmlUtil, IntegerText, testing::ValuesIn(kIntegerCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(XmlUtil, NullTextIsZero)
{
    EXPECT_EQ(XmlSignedFromText(nullptr, false), 0);
    EXPECT_EQ(XmlUnsignedFromText(nullptr, true), 0u);
}

TEST(XmlUtil, IntAttributeIsClampedTo32BitsAndReportsPresence)
{
    ElementReader reader("a=\"0x7f\" big=\"0x100000000\" small=\"-99999999999\"");
    int32_t value = 99;
    bool found = false;
    EXPECT_EQ(IntFromXmlAttribute(reader, "a", &value, &found), 0);
    EXPECT_EQ(value, 127);
    EXPECT_TRUE(found);
    // 0x100000000 is 2^32, one bit too wide, and ends at INT32_MAX instead of being cut to its low
    // 32 bits, which would give 0. The null argument shows that a caller may decline the presence
    // flag.
    EXPECT_EQ(IntFromXmlAttribute(reader, "big", &value, nullptr), 0);
    EXPECT_EQ(value, INT32_MAX);
    EXPECT_EQ(IntFromXmlAttribute(reader, "small", &value, nullptr), 0);
    EXPECT_EQ(value, INT32_MIN);
    // Absence is no error: the status is still 0 and the value is set to 0, replacing the
    // INT32_MIN left by the line before. Only the flag tells it from an attribute that says 0.
    EXPECT_EQ(IntFromXmlAttribute(reader, "absent", &value, &found), 0);
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(found);
}

TEST(XmlUtil, StringAttributeLeavesTheOutputAloneWhenAbsent)
{
    ElementReader reader("text=\"Gr&#xFC;n\" empty=\"\"");
    HSTRING string = nullptr;
    bool found = false;
    ASSERT_EQ(StringFromXmlAttribute(reader, nullptr, "text", &string, &found), 0);
    EXPECT_TRUE(found);
    // The character reference U+00FC arrives as the two UTF-8 bytes C3 BC.
    EXPECT_EQ(utf8(string), "Gr\xC3\xBCn");
    StringDestroy(string);
    ASSERT_EQ(StringFromXmlAttribute(reader, nullptr, "empty", &string, &found), 0);
    EXPECT_EQ(utf8(string), "");
    StringDestroy(string);
    // A marker that is only compared, never read as a string or destroyed. Any write to the output
    // would change it.
    HSTRING untouched = reinterpret_cast<HSTRING>(&found);
    EXPECT_EQ(StringFromXmlAttribute(reader, nullptr, "absent", &untouched, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(untouched, reinterpret_cast<HSTRING>(&found));
}

struct ReferenceCase {
    const char *name;
    const char *attributes;
    UNIQUE_ID id;
    bool textForm;
    bool found;
};

// Only the exact lower-case prefix "id:" selects the number form; "ID:3" counts as a name. Missing
// digits and a number past 32 bits both give 0, without clamping, and still count as found in the
// number form.
const ReferenceCase kReferenceCases[] = {
    {"id_form", "r=\"id:12\"", 12, false, true},
    {"id_without_digits", "r=\"id:\"", 0, false, true},
    {"id_past_32_bits", "r=\"id:99999999999\"", 0, false, true},
    {"name_form", "r=\"Header\"", 0, true, true},
    {"id_prefix_case_matters", "r=\"ID:3\"", 0, true, true},
    {"absent", "other=\"id:3\"", 0, false, false},
};

class ReferenceAttribute : public testing::TestWithParam<ReferenceCase>
{
};

TEST_P(ReferenceAttribute, ParsesTheForm)
{
    const ReferenceCase &c = GetParam();
    ElementReader reader(c.attributes);
    // No case expects -7, so the function has to write the id every time. The flags start as true
    // so that the absent case proves both are cleared.
    UNIQUE_ID id = -7;
    bool textForm = true, found = true;
    EXPECT_EQ(ReferenceFromXmlAttribute(reader, "r", &id, &textForm, &found), 0);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(textForm, c.textForm);
    EXPECT_EQ(found, c.found);
}

INSTANTIATE_TEST_SUITE_P(XmlUtil, ReferenceAttribute, testing::ValuesIn(kReferenceCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Documents whose element e carries its attributes in each form the parser can give them.
struct AttributeFormCase {
    const char *name;
    const char *document;
};

// The forms differ in how a value comes about: &#52;&#x30; spells "40", an entity turns x&four;y
// into "x4y", and a default stands in the document type only. In same_initials one name begins
// with the other, which would expose a lookup that compares only the beginning.
const AttributeFormCase kAttributeForms[] = {
    {"plain_and_empty", "<e length=\"4\" spaced=\" 4 \" empty=\"\"/>"},
    {"character_references", "<e length=\"&#52;&#x30;\" name=\"a&amp;b&lt;\"/>"},
    {"internal_entity",
     "<!DOCTYPE e [<!ENTITY four \"4\">]><e length=\"&four;\" name=\"x&four;y\"/>"},
    {"attribute_defaults", "<!DOCTYPE e [<!ATTLIST e length CDATA \"8\" name CDATA #IMPLIED>]>"
                           "<e empty=\"\"/>"},
    {"namespaced", "<e xmlns=\"urn:d\" xmlns:p=\"urn:p\" p:length=\"1\" name=\"n\"/>"},
    {"namespaced_only", "<e xmlns:p=\"urn:p\" p:length=\"1\" p:name=\"n\"/>"},
    {"document_type_without_declarations", "<!DOCTYPE e><e length=\"2\"/>"},
    {"undeclared_prefix", "<e q:length=\"1\" name=\"n\"/>"},
    {"same_initials", "<e length=\"3\" lengthunit=\"bit\" empty=\"\" xmlns:p=\"urn:p\"/>"},
};

class AttributeForm : public testing::TestWithParam<AttributeFormCase>
{
};

// Every attribute reads as the library's own lookup reads it, present or not, one at a time and
// from the element's attributes read in one walk.
TEST_P(AttributeForm, ReadsAsTheLibraryReadsIt)
{
    const std::string text = GetParam().document;
    xmlTextReaderPtr reader = xmlReaderForMemory(text.data(), int(text.size()), nullptr, nullptr,
                                                 XML_PARSE_NONET);
    ASSERT_NE(reader, nullptr);
    // A document type may come before the element, so a single read would not do here. Node type 1
    // is the start of an element; the loop also ends when reading fails.
    while (xmlTextReaderRead(reader) == 1 && xmlTextReaderNodeType(reader) != 1) {
    }
    XmlAttributes attributes;
    // Done once, before the loop, so every name below is answered from the same walk.
    attributes.read(reader);
    for (const char *name : {"length", "lengthunit", "spaced", "empty", "name", "p:length",
                             "q:length", "xmlns", "xmlns:p", "absent"}) {
        SCOPED_TRACE(name);
        xmlChar *expected = xmlTextReaderGetAttribute(reader, BAD_CAST name);
        const XmlAttribute attribute(reader, name);
        const char *walked = attributes.text(name);
        if (expected) {
            EXPECT_STREQ(attribute.text(), reinterpret_cast<const char *>(expected));
            EXPECT_STREQ(walked, reinterpret_cast<const char *>(expected));
        } else {
            EXPECT_EQ(attribute.text(), nullptr);
            EXPECT_EQ(walked, nullptr);
        }
        // The library hands out its own copy of the value, which the caller must free; null is
        // fine for an absent attribute.
        xmlFree(expected);
    }
    xmlFreeTextReader(reader);
}

INSTANTIATE_TEST_SUITE_P(XmlUtil, AttributeForm, testing::ValuesIn(kAttributeForms),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace
{

// Counts calls to either handler below. It has to stay 0 while a route is in place.
int g_ownMessages = 0;

void ownGeneric(void *, const char *, ...)
{
    g_ownMessages++;
}

void ownStructured(void *, xmlErrorPtr)
{
    g_ownMessages++;
}

} // namespace

TEST(XmlErrorRoute, TracesTheLibrarysMessagesAndRestoresTheThreadsHandlers)
{
    // Handlers of the test's own go in first, so that there is something recognisable to restore
    // at the end.
    xmlSetGenericErrorFunc(nullptr, ownGeneric);
    xmlSetStructuredErrorFunc(nullptr, ownStructured);
    g_ownMessages = 0;
    TraceCapture trace;
    testing::internal::CaptureStderr();
    {
        const XmlErrorRoute outer;
        {
            const XmlErrorRoute inner;
            EXPECT_EQ(xmlReadMemory("<a>", 3, "cut.xml", nullptr, 0), nullptr);
        }
        // Runs after the inner route has ended and must still be traced, which shows that the
        // inner one put back the outer route and not the test's handlers. It calls the generic
        // handler with a format, as the library does.
        xmlGenericError(xmlGenericErrorContext, "Unimplemented block at %s:%d\n", "x.c", 7);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_ownMessages, 0);
    EXPECT_TRUE(trace.contains("XML library: Unimplemented block at x.c:7"));
    bool parserFault = false;
    // The wording and column belong to the library, so only the prefix and the line number are
    // looked for.
    for (const std::string &message : trace.messages())
        parserFault |= message.rfind("XML library: ", 0) == 0 &&
                       message.find("(line 1, column ") != std::string::npos;
    EXPECT_TRUE(parserFault);
    EXPECT_EQ(xmlGenericError, ownGeneric);
    EXPECT_EQ(xmlStructuredError, ownStructured);
    // Null brings back the library's default handlers, so that later tests in this process do not
    // reach the counters here.
    xmlSetGenericErrorFunc(nullptr, nullptr);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
}

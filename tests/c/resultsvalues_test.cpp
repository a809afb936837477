// Values of element results kept as copies: binary data equal to the result's own bytes is read
// from them when asked for and stays what was read when the array changes later; look-ups by
// name lend inline values without changing the results.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bytearray.h"
#include "element.h"
#include "mappertest.h"
#include "results.h"
#include "resultspriv.h"
#include "valuepriv.h"

namespace {

const uint8_t kBytes[] = {0xAB, 0xCD, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};

HSTRING utf8(const char *text)
{
    HSTRING made = nullptr;
    EXPECT_EQ(StringCreateFromUtf8String(&made, nullptr, text), 0);
    return made;
}

VALUE *binary(const std::vector<uint8_t> &bytes)
{
    VALUE *made = nullptr;
    EXPECT_EQ(ValueCreate(&made), 0);
    EXPECT_EQ(ValueSetData(made, bytes.data(), bytes.size() * 8, 0), 0);
    return made;
}

VALUE *number(uint64_t n)
{
    VALUE *made = nullptr;
    EXPECT_EQ(ValueCreate(&made), 0);
    EXPECT_EQ(ValueSetNumberUnsigned(made, n), 0);
    EXPECT_EQ(ValueSetNumberValidBits(made, 8), 0);
    return made;
}

std::vector<uint8_t> bytesOf(VALUE *value)
{
    const uint8_t *bytes = nullptr;
    uint64_t count = 0;
    if (!value || ValueQueryData(value, &bytes, &count) != 0)
        return {};
    return std::vector<uint8_t>(bytes, bytes + count);
}

uint64_t unsignedOf(VALUE *value)
{
    uint64_t n = 0;
    EXPECT_EQ(ValueQueryNumberUnsigned(value, &n), 0);
    return n;
}

// An array of the given bytes with a view and a collection whose root holds one structure
// start; elements are made on demand and released at the end.
class Mapped {
public:
    explicit Mapped(std::vector<uint8_t> bytes)
    {
        EXPECT_EQ(ByteArrayCreate(&array), 0);
        EXPECT_EQ(ByteArrayInsertBytes(array, 0, bytes.data(), bytes.size()), 0);
        EXPECT_EQ(ByteViewCreate(&view, array), 0);
        EXPECT_EQ(ResultsCreate(&results), 0);
        EXPECT_EQ(ResultsAddStructureStart(results, view, nullptr, 0, 0, nullptr, true, nullptr), 0);
    }
    ~Mapped()
    {
        if (results)
            EXPECT_EQ(ResultsDestroy(results), 0);
        EXPECT_EQ(ByteViewDestroy(view), 0);
        EXPECT_EQ(ByteArrayDestroy(array), 0);
        for (STRUCTURE_ELEMENT *e : m_elements)
            EXPECT_EQ(StructureElementDestroy(e), 0);
    }
    Mapped(const Mapped &) = delete;
    Mapped &operator=(const Mapped &) = delete;

    STRUCTURE_ELEMENT *newElement(const char *name, STRUCTURE_ELEMENT_TYPE type = ELEMENT_BINARY)
    {
        HSTRING named = utf8(name);
        STRUCTURE_ELEMENT *e = nullptr;
        EXPECT_EQ(StructureElementCreate(&e, type, named, true), 0);
        StringDestroy(named);
        m_elements.push_back(e);
        return e;
    }
    // An element result of bits after what the structure holds, keeping a copy of value.
    RESULT *add(const char *name, int64_t bits, VALUE *value,
                STRUCTURE_ELEMENT_TYPE type = ELEMENT_BINARY)
    {
        RESULT *r = nullptr;
        EXPECT_EQ(ResultsAddStructureElementCopy(results, view, newElement(name, type), bits, 0,
                                                 value, &r),
                  0);
        return r;
    }
    // Overwrites the array's bytes from position with bytes.
    void overwrite(BYTEARRAYPOS position, std::vector<uint8_t> bytes)
    {
        BYTEBUFFER buffer;
        ByteBufferInit(&buffer);
        uint8_t *at = nullptr;
        ASSERT_EQ(ByteBufferAdd(&buffer, bytes.size(), &at), 0);
        std::memcpy(at, bytes.data(), bytes.size());
        const BYTEARRAYRANGE range = {position, bytes.size()};
        EXPECT_EQ(ByteArrayWriteBuffer(array, &range, &buffer), 0);
        ByteBufferFree(&buffer);
    }

    BYTEARRAY *array = nullptr;
    BYTEVIEW *view = nullptr;
    RESULTS *results = nullptr;

private:
    std::vector<STRUCTURE_ELEMENT *> m_elements;
};

std::vector<uint8_t> valueOf(RESULT *r)
{
    VALUE *value = nullptr;
    EXPECT_EQ(ResultQueryValue(r, &value), 0);
    return bytesOf(value);
}

std::string textOf(RESULT *r)
{
    HSTRING out = nullptr;
    EXPECT_EQ(StringCreate(&out, nullptr), 0);
    EXPECT_EQ(ResultQueryStringRepresentation(r, out, true, nullptr), 0);
    const std::string text = StringGetUtf8String(out) ? StringGetUtf8String(out) : "";
    StringDestroy(out);
    return text;
}

} // namespace

// Binary values read as given, whether equal to the result's own bytes (read from them when
// asked for) or not (kept as given).
TEST(ResultsValues, CopiedBinaryValuesReadAsGiven)
{
    std::vector<uint8_t> file(3000);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = uint8_t(i * 7 + 1);
    std::memcpy(file.data(), kBytes, sizeof kBytes);
    struct Case {
        const char *what;
        int64_t skip; /* bits before the element */
        int64_t bits;
        std::vector<uint8_t> given;
        const char *text;
    };
    const std::vector<uint8_t> first1024(file.begin(), file.begin() + 1024);
    const Case cases[] = {
        {"the field's own bytes", 0, 32, {0xAB, 0xCD, 0x12, 0x34}, "AB CD 12 34 "},
        {"twelve bits off a byte boundary, right-aligned", 4, 12, {0x0B, 0xCD}, "0B CD "},
        {"other bytes than the field's", 0, 16, {0x01, 0x02}, "01 02 "},
        {"fewer bytes than the field", 0, 32, {0xAB, 0xCD}, "AB CD "},
        {"a run longer than a value holds: its first 1024 bytes", 0, 3000 * 8, first1024, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Mapped m(file);
        if (c.skip > 0)
            ASSERT_EQ(ResultsAddStructureElement(m.results, m.view, m.newElement("skip"), c.skip,
                                                 0, nullptr, nullptr),
                      0);
        VALUE *given = binary(c.given);
        RESULT *r = m.add("field", c.bits, given);
        EXPECT_EQ(valueOf(r), c.given);
        if (c.text)
            EXPECT_EQ(textOf(r), c.text);
        VALUE *reference = nullptr;
        ASSERT_EQ(ResultQueryValueReference(r, &reference), 0);
        EXPECT_EQ(bytesOf(reference), c.given);
        EXPECT_EQ(ValueDestroy(reference), 0);
        EXPECT_EQ(ValueDestroy(given), 0);
    }
}

// A value with a name is no plain copy: the result keeps the value itself.
TEST(ResultsValues, NamedBinaryValueIsKeptItself)
{
    Mapped m({0xAB, 0xCD});
    VALUE *given = binary({0xAB, 0xCD});
    HSTRING name = utf8("magic");
    ASSERT_EQ(ValueSetName(given, name), 0);
    StringDestroy(name);
    RESULT *r = m.add("field", 16, given);
    VALUE *held = nullptr;
    ASSERT_EQ(ResultQueryValue(r, &held), 0);
    EXPECT_EQ(held, given);
    EXPECT_EQ(ValueDestroy(given), 0);
}

// Values read from a result's bytes are the bytes at the time of the parse, also after the array
// changed, for results in the tree and for results held outside after a cut or after their
// collection went.
TEST(ResultsValues, OwnBytesStayWhatWasReadWhenTheArrayChanges)
{
    enum Keep { InTree, CutWhileHeld, CollectionGoneWhileHeld };
    const struct {
        const char *what;
        Keep keep;
    } cases[] = {
        {"in the tree", InTree},
        {"cut while held", CutWhileHeld},
        {"collection gone while held", CollectionGoneWhileHeld},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Mapped m(std::vector<uint8_t>(kBytes, kBytes + sizeof kBytes));
        VALUE *given = binary({0xAB, 0xCD, 0x12, 0x34});
        RESULT *r = m.add("field", 32, given);
        EXPECT_EQ(ValueDestroy(given), 0);
        RESULT *held = nullptr;
        ASSERT_EQ(ResultCreateReference(&held, r), 0);
        if (c.keep == CutWhileHeld)
            ASSERT_EQ(ResultsCut(m.results, r), 0);
        if (c.keep == CollectionGoneWhileHeld) {
            ASSERT_EQ(ResultsDestroy(m.results), 0);
            m.results = nullptr;
        }
        m.overwrite(0, {0x00, 0x11, 0x22, 0x33});
        EXPECT_EQ(valueOf(held), std::vector<uint8_t>({0xAB, 0xCD, 0x12, 0x34}));
        EXPECT_EQ(textOf(held), "AB CD 12 34 ");
        EXPECT_EQ(ResultDestroy(held), 0);
    }
}

// Results added after a change read their own, new bytes; those before keep theirs.
TEST(ResultsValues, ResultsAddedAfterAChangeReadTheNewBytes)
{
    Mapped m(std::vector<uint8_t>(kBytes, kBytes + sizeof kBytes));
    VALUE *before = binary({0xAB, 0xCD});
    RESULT *first = m.add("first", 16, before);
    m.overwrite(0, {0x01, 0x02, 0x03, 0x04});
    VALUE *after = binary({0x03, 0x04});
    RESULT *second = m.add("second", 16, after);
    m.overwrite(2, {0xEE, 0xFF});
    EXPECT_EQ(valueOf(first), std::vector<uint8_t>({0xAB, 0xCD}));
    EXPECT_EQ(valueOf(second), std::vector<uint8_t>({0x03, 0x04}));
    EXPECT_EQ(ValueDestroy(before), 0);
    EXPECT_EQ(ValueDestroy(after), 0);
}

// A look-up lends the value of an inline number: the result stays inline, the next look-up may
// reuse the lent value, and a reference taken to it keeps what it was.
TEST(ResultsValues, LookUpsLendInlineNumbersWithoutChangingTheResults)
{
    Mapped m({0x05, 0x07, 0xAB, 0xCD});
    VALUE *five = number(5), *seven = number(7);
    RESULT *a = m.add("a", 8, five, ELEMENT_NUMBER);
    RESULT *b = m.add("b", 8, seven, ELEMENT_NUMBER);
    VALUE *bytes = binary({0xAB, 0xCD});
    m.add("data", 16, bytes);
    EXPECT_EQ(ValueDestroy(five), 0);
    EXPECT_EQ(ValueDestroy(seven), 0);
    EXPECT_EQ(ValueDestroy(bytes), 0);

    VALUE *found = nullptr;
    bool has = false;
    ASSERT_EQ(ResultsFindValueByName(m.results, "a", &found, &has), 0);
    ASSERT_TRUE(has);
    EXPECT_EQ(unsignedOf(found), 5u);
    VALUE *kept = nullptr;
    ASSERT_EQ(ValueCreateReference(&kept, found), 0);
    ASSERT_EQ(ResultsFindValueByName(m.results, "b", &found, &has), 0);
    EXPECT_EQ(unsignedOf(found), 7u);
    EXPECT_EQ(unsignedOf(kept), 5u);
    ASSERT_EQ(ResultsFindValueByName(m.results, "a", &found, &has), 0);
    EXPECT_EQ(unsignedOf(found), 5u);
    ASSERT_EQ(ResultsFindValueByName(m.results, "data", &found, &has), 0);
    EXPECT_EQ(bytesOf(found), std::vector<uint8_t>({0xAB, 0xCD}));
    EXPECT_EQ(ValueDestroy(kept), 0);

    for (RESULT *r : {a, b}) {
        VALUE_TYPE type = VALUE_NONE;
        uint64_t bits = 0;
        uint32_t validBits = 0;
        EXPECT_TRUE(ResultQueryInlineNumber(r, &type, &bits, &validBits)) << "made a value for good";
    }
    VALUE *value = nullptr;
    ASSERT_EQ(ResultQueryValue(a, &value), 0);
    EXPECT_EQ(unsignedOf(value), 5u);
}

namespace {

// text with bytes above 0x7F written as \xHH.
std::string escaped(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += c < 0x80 ? std::string(1, char(c)) : std::string(hex);
    }
    return out;
}

// A parse of records Rec, each one big-endian number n of two bytes, its bytes in bytes.
class ResultsValuesMapped : public MapperTest {
protected:
    // Maps count records; the parse's File result, or null.
    RESULT *mapNumbers(size_t count)
    {
        readGrammar(R"(<structure name="File" id="1">
            <structref name="r" id="2" structure="id:10" repeatmax="unlimited"/>
        </structure>
        <structure name="Rec" id="10" endian="big" signed="no"><number name="n" id="11" length="2"/></structure>)");
        bytes.clear();
        for (size_t i = 0; i < count; ++i) {
            bytes.push_back(uint8_t(i >> 8));
            bytes.push_back(uint8_t(i * 7));
        }
        EXPECT_EQ(map(bytes), 0);
        RESULT *root = nullptr, *file = nullptr;
        EXPECT_EQ(ResultsQueryRootResult(results, &root), 0);
        EXPECT_EQ(ResultQueryChildByIndex(root, 0, &file), 0);
        int32_t children = 0;
        EXPECT_EQ(ResultQueryChildCount(file, &children), 0);
        EXPECT_EQ(size_t(children), count);
        return file;
    }

    // The number of record i as the file holds it.
    uint64_t numberOf(size_t i) const { return uint64_t(bytes[2 * i]) << 8 | bytes[2 * i + 1]; }

    // The n result of record i of file.
    static RESULT *numberResult(RESULT *file, int32_t i)
    {
        RESULT *record = nullptr, *n = nullptr;
        EXPECT_EQ(ResultQueryChildByIndex(file, i, &record), 0);
        EXPECT_EQ(ResultQueryChildByIndex(record, 0, &n), 0);
        return n;
    }

    std::vector<uint8_t> bytes;
};

} // namespace

// Texts and binary data read by a parse show what the file held at the time of the parse, also
// after the bytes changed; texts decode in their element's code page.
TEST_F(ResultsValuesMapped, TextsAndDataStayWhatTheParseRead)
{
    readGrammar(R"(<structure name="Record" id="1">
        <string name="latin" id="2" type="fixed-length" length="4" encoding="ISO-8859-1"/>
        <string name="padded" id="3" type="fixed-length" length="4" encoding="ISO-8859-1"/>
        <string name="wide" id="4" type="fixed-length" length="4" encoding="UTF-16LE"/>
        <string name="utf8" id="5" type="fixed-length" length="3" encoding="UTF-8"/>
        <binary name="data" id="6" length="3"/>
    </structure>)");
    const std::vector<uint8_t> bytes = {'c', 'a', 'f', 0xE9, 'A', 'B', 0, 0, 'h', 0, 'i', 0,
                                        0xE2, 0x82, 0xAC, 0x01, 0x02, 0x03};
    ASSERT_EQ(map(bytes), 0);
    auto shown = [this] { /* as the outline shows them, making no value for good */
        RESULT *root = nullptr, *record = nullptr;
        EXPECT_EQ(ResultsQueryRootResult(results, &root), 0);
        EXPECT_EQ(ResultQueryChildByIndex(root, 0, &record), 0);
        int32_t count = 0;
        EXPECT_EQ(ResultQueryChildCount(record, &count), 0);
        std::string texts;
        for (int32_t i = 0; i < count; ++i) {
            RESULT *child = nullptr;
            EXPECT_EQ(ResultQueryChildByIndex(record, i, &child), 0);
            texts += escaped(textOf(child)) + " ";
        }
        return texts;
    };
    EXPECT_EQ(shown(), "\"caf\\xC3\\xA9\" \"AB\" \"hi\" \"\\xE2\\x82\\xAC\" 01 02 03  ");
    const std::string read = shown();
    BYTEBUFFER other;
    ByteBufferInit(&other);
    uint8_t *at = nullptr;
    ASSERT_EQ(ByteBufferAdd(&other, bytes.size(), &at), 0);
    std::memset(at, 'z', bytes.size());
    const BYTEARRAYRANGE whole = {0, bytes.size()};
    ASSERT_EQ(ByteArrayWriteBuffer(array, &whole, &other), 0);
    ByteBufferFree(&other);
    EXPECT_EQ(shown(), read);
    EXPECT_EQ(escaped(tree()), "Record[0]@0+18{latin=caf\\xC3\\xA9@0+4 padded=AB@4+4 wide=hi@8+4 "
                               "utf8=\\xE2\\x82\\xAC@12+3 data=010203@15+3}");
}

// A walk asking every number of a parse for its value, as the outline or a script does: each
// value is what the file holds, made for the asking and not kept by its result; one the walker
// keeps a reference to outlives the walk, and is the walker's alone.
TEST_F(ResultsValuesMapped, ValuesAskedForLiveWhileAskedForOrHeld)
{
    const size_t records = 1000;
    RESULT *file = mapNumbers(records);
    ASSERT_NE(file, nullptr);
    VALUE *held = nullptr;
    for (int32_t i = 0; i < int32_t(records); ++i) {
        RESULT *n = numberResult(file, i);
        ASSERT_NE(n, nullptr);
        VALUE *value = nullptr, *again = nullptr;
        ASSERT_EQ(ResultQueryValue(n, &value), 0);
        ASSERT_EQ(ResultQueryValue(n, &again), 0);
        EXPECT_EQ(again, value) << "the same while it is among the last asked for";
        EXPECT_EQ(unsignedOf(value), numberOf(size_t(i)));
        if (i == 0)
            ASSERT_EQ(ValueCreateReference(&held, value), 0);
        VALUE_TYPE type = VALUE_NONE;
        uint64_t number = 0;
        uint32_t validBits = 0;
        EXPECT_TRUE(ResultQueryInlineNumber(n, &type, &number, &validBits))
            << "record " << i << " keeps a value for good";
    }
    EXPECT_EQ(unsignedOf(held), uint64_t(bytes[1]));
    EXPECT_FALSE(ValueQueryShared(held)) << "the results let it go";
    EXPECT_EQ(ValueDestroy(held), 0);
}

// Two threads walk one finished collection, each asking the values of its own records (every
// other one), as two readers of the outline or a script's threads do: each value a thread is
// handed stays what the file holds while that thread uses it and asks the next ones.
TEST_F(ResultsValuesMapped, ValuesAskedForOnTwoThreadsAtOnce)
{
    const size_t records = 4000;
    RESULT *file = mapNumbers(records);
    ASSERT_NE(file, nullptr);
    auto walk = [&](int32_t first) {
        size_t wrong = 0;
        for (int pass = 0; pass < 5; ++pass)
            for (int32_t i = first; i < int32_t(records); i += 2) {
                RESULT *n = numberResult(file, i);
                VALUE *value = nullptr, *again = nullptr;
                EXPECT_EQ(ResultQueryValue(n, &value), 0);
                EXPECT_EQ(ResultQueryValue(n, &again), 0);
                uint64_t number = 0;
                if (!value || again != value || ValueQueryNumberUnsigned(value, &number) != 0 ||
                    number != numberOf(size_t(i)))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0u) << "values of the records from " << first;
    };
    std::thread odd(walk, 1);
    walk(0);
    odd.join();
}

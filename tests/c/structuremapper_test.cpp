// The structure mapper: structures and elements mapped over small byte arrays made by the
// tests, with the results tree and the log checked after each run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <ostream>
#include <sstream>
#include <thread>

#include "elementcustom.h"
#include "elementgrammar.h"
#include "elementscript.h"
#include "grammarmgr.h"
#include "mappertest.h"
#include "pollfor.h"
#include "pythonengine.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace
{

// A signed value of number, released with the object.
class Number
{
  public:
    // EXPECT is used because gtest's ASSERT macros return from the function and cannot stand in a
    // constructor. A failed step is recorded and construction goes on; m_value starts as null, so
    // the conversion yields null and no stray pointer if ValueCreate did not fill it.
    explicit Number(int64_t number)
    {
        EXPECT_EQ(ValueCreate(&m_value), 0);
        EXPECT_EQ(ValueSetNumberSigned(m_value, number), 0);
    }
    ~Number() { ValueDestroy(m_value); }
    // The object alone owns its VALUE: a copy would hold the same pointer and both destructors
    // would destroy it.
    Number(const Number &) = delete;
    Number &operator=(const Number &) = delete;
    // Lets a Number stand where the C functions take a VALUE *, as in addFixedValue. The pointer
    // is borrowed and ends with the object, so it must not be kept beyond the Number's scope.
    operator VALUE *() const { return m_value; }

  private:
    VALUE *m_value = nullptr;
};

// mustMatch belongs to the element, not to the one value: a second call for the same element adds
// a value and overwrites the setting for those added before. With true, a number that is none of
// the fixed values is refused; with false it is read and kept all the same.
void addFixedValue(STRUCTURE_ELEMENT *element, int64_t number, bool mustMatch)
{
    Number value(number);
    EXPECT_EQ(StructureElementAddFixedValue(element, value), 0);
    EXPECT_EQ(StructureElementSetMustMatch(element, mustMatch), 0);
}

// Both bounds are plain numbers here, the expression argument being null. A maximum of -1 means no
// limit, so the structure repeats until the data or another rule ends it; a minimum of 0 makes it
// optional. A test that wants a computed maximum calls StructureSetRepeatMax itself.
void setRepeats(HSTRUCTURE structure, int64_t minimum, int64_t maximum)
{
    EXPECT_EQ(StructureSetRepeatMin(structure, minimum, nullptr), 0);
    EXPECT_EQ(StructureSetRepeatMax(structure, maximum, nullptr), 0);
}

// The length is in bytes and comes either from the number or from the expression. Once an
// expression is given the number is ignored and 0 is handed over in its place, so callers pass 0
// beside an expression by convention only.
void setLength(HSTRUCTURE structure, int64_t length, const char *expression = nullptr)
{
    if (expression) {
        Text text(expression);
        EXPECT_EQ(StructureSetLength(structure, 0, text, LENGTH_BYTE), 0);
    } else {
        EXPECT_EQ(StructureSetLength(structure, length, nullptr, LENGTH_BYTE), 0);
    }
}

// An offset element of one byte pointing to target.
STRUCTURE_ELEMENT *offsetTo(STRUCTURE_ELEMENT *element, HSTRUCTURE target)
{
    // One byte reaches targets at 0 to 255 only, enough for the small arrays here; a test with a
    // larger file sets another length afterwards. The element is returned so that the call can
    // wrap element(...) and still yield the pointer for further settings.
    EXPECT_EQ(StructureElementOffsetSetLength(element, 1, nullptr, LENGTH_BYTE), 0);
    EXPECT_EQ(StructureElementOffsetSetReferencedStructure(element, target), 0);
    return element;
}

// The search resumes one character after the last hit, not after its end, so overlapping hits
// count too: "aa" is found twice in "aaa". The parts the tests look for do not overlap themselves,
// so there the number is that of separate hits.
size_t occurrences(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The texts of messages, one a line.
std::string textsOf(const std::vector<Message> &messages)
{
    // Each text ends with a line feed, so a part without one cannot match across the border of two
    // messages when the result is handed to occurrences.
    std::string text;
    for (const Message &m : messages)
        text += m.text + "\n";
    return text;
}

} // namespace

using Mapping = MapperTest;

/* ---- Element kinds ---------------------------------------------------------------------- */

TEST_F(Mapping, NumbersStringsAndBinaryFollowEachOther)
{
    HSTRUCTURE record = structure("Rec");
    number(record, "a");
    number(record, "b", 2);
    STRUCTURE_ELEMENT *text = element(record, ELEMENT_STRING, "s");
    ASSERT_EQ(StructureElementStringSetType(text, STRING_LENGTH_ZERO_TERMINATED), 0);
    STRUCTURE_ELEMENT *blob = element(record, ELEMENT_BINARY, "blob");
    ASSERT_EQ(StructureElementSetLength(blob, 2, nullptr, LENGTH_BYTE), 0);
    // The flag starts as the opposite of what is expected, so the check after the run also proves
    // that the run wrote it. Many tests below do the same, some with !c.failed.
    bool failed = true;
    ASSERT_EQ(map({1, 0, 2, 'h', 'i', 0, 0xab, 0xcd}, &failed), 0);
    EXPECT_FALSE(failed);
    // The notation used throughout: name[iteration]@start+length{children} for a structure,
    // name=value@start+length for an element, in bytes. The two bytes 0, 2 give b=2, so the number
    // is read big-endian; s covers 3 bytes because its terminating zero belongs to it; binaries
    // show as hex. The lengths 1+2+3+2 add up to the 8 of Rec.
    EXPECT_EQ(tree(), "Rec[0]@0+8{a=1@0+1 b=2@1+2 s=hi@3+3 blob=ABCD@6+2}");
}

// Rec holds a single one-byte number, yet its result spans the 3 bytes of the array: the start
// structure is stretched to the end of the data. The two bytes no element took appear as the
// filler entry "~@1+2", the form in which later trees show bytes left over in a structure.
TEST_F(Mapping, StartStructureReachesTheEndOfTheData)
{
    HSTRUCTURE record = structure("Rec");
    number(record, "a");
    ASSERT_EQ(map({7, 8, 9}), 0);
    EXPECT_EQ(tree(), "Rec[0]@0+3{a=7@0+1 ~@1+2}");
}

TEST_F(Mapping, FixedValuesWithAndWithoutMustMatch)
{
    struct Case {
        const char *name;
        bool mustMatch;
        int64_t repeatMin;
        bool failed;
        const char *tree;
    };
    // The bytes are 5, 6 and the fixed value is 9, so tag never matches. Without mustMatch the 5
    // is kept. With mustMatch and a minimum of 0, tag is left out and takes no byte, so b reads
    // the 5 and one byte is left. With a minimum of 1 the refusal fails the structure and with it
    // the run, and no result remains.
    const Case cases[] = {
        {"logged_and_kept", false, 1, false, "Rec[0]@0+2{tag=5@0+1 b=6@1+1}"},
        {"skipped_when_optional", true, 0, false, "Rec[0]@0+2{b=5@0+1 ~@1+1}"},
        {"fails_the_structure", true, 1, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the structures of the round before, so that the Rec built below is the one this
        // case maps. The tests that build structures in a loop over cases start each round this
        // way.
        structures.clear();
        HSTRUCTURE record = structure("Rec");
        STRUCTURE_ELEMENT *tag = number(record, "tag");
        addFixedValue(tag, 9, c.mustMatch);
        ASSERT_EQ(StructureElementSetRepeatMin(tag, c.repeatMin, nullptr), 0);
        number(record, "b");
        bool failed = false;
        ASSERT_EQ(map({5, 6}, &failed), 0);
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(tree(), c.tree);
    }
}

TEST_F(Mapping, MaskResultsFollowTheirNumber)
{
    HSTRUCTURE record = structure("Rec");
    STRUCTURE_ELEMENT *flags = number(record, "flags");
    addMask(flags, "low", 0x0F);
    ASSERT_EQ(map({0x3A}), 0);
    // The byte 0x3A is 58. The mask 0x0F picks its low four bits, 0x0A, which is the 10 checked
    // below. A mask's result follows its number in the tree and is written with its name alone, so
    // its value has to be asked for by name.
    EXPECT_EQ(tree(), "Rec[0]@0+1{flags=58@0+1 low}");
    VALUE *value = nullptr;
    bool found = false;
    ASSERT_EQ(ResultsFindValueByName(results, "low", &value, &found), 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(valueText(value), "10");
}

// Repeated binaries and texts, which the default road reads where they lie, count their
// iterations as the element-by-element road does.
TEST_F(Mapping, RepeatedInPlaceElementsCountTheirIterations)
{
    readGrammar(R"(<structure name="File" id="1">
  <binary name="b" id="2" length="2" repeatmax="4"/>
  <string name="s" id="3" type="fixed-length" length="1" repeatmax="2"/>
</structure>)");
    // The run is made twice because the mapper takes different roads by what the log lets through:
    // with debug messages on it goes element by element, with them off it may read repeated values
    // in place. Both must give the same iterations.
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug messages through" : "debug messages off");
        const uint64_t all = LOG_MASK_SEVERITIES;
        // Severity n owns bit n - 1 of the mask, so clearing the bit at SEVERITY_DEBUG - 1
        // silences debug messages alone and leaves the others on.
        ASSERT_EQ(LogSetSeverityMask(recorder.log, debug ? all : all & ~(1ULL << (SEVERITY_DEBUG - 1))), 0);
        ASSERT_EQ(map({1, 2, 3, 4, 5, 6, 7, 8, 'x', 'y'}), 0);
        RESULT *root = nullptr, *file = nullptr;
        ASSERT_EQ(ResultsQueryRootResult(results, &root), 0);
        ASSERT_EQ(ResultQueryChildByIndex(root, 0, &file), 0);
        int32_t count = 0;
        ASSERT_EQ(ResultQueryChildCount(file, &count), 0);
        std::vector<int32_t> iterations;
        for (int32_t i = 0; i < count; ++i) {
            RESULT *child = nullptr;
            int32_t iteration = -1;
            ASSERT_EQ(ResultQueryChildByIndex(file, i, &child), 0);
            ASSERT_EQ(ResultQueryIteration(child, &iteration, nullptr), 0);
            iterations.push_back(iteration);
        }
        // Four binaries of 2 bytes take the first 8 bytes, two strings of 1 byte the last 2, six
        // children in all. The count runs 0 to 3 for b and starts again at 0 for s: an iteration
        // belongs to its element, not to the place among the children.
        EXPECT_EQ(iterations, (std::vector<int32_t>{0, 1, 2, 3, 0, 1})) << tree();
    }
}

// The expression sees the number just read under the element's own name: 20 * 2 + 1 gives 41. Only
// the value changes; the result still covers the one byte at 0.
TEST_F(Mapping, ValueExpressionReplacesTheValueRead)
{
    HSTRUCTURE record = structure("Rec");
    STRUCTURE_ELEMENT *a = number(record, "a");
    Text doubled("a * 2 + 1");
    ASSERT_EQ(StructureElementSetValue(a, doubled), 0);
    ASSERT_EQ(map({20}), 0);
    EXPECT_EQ(tree(), "Rec[0]@0+1{a=41@0+1}");
}

/* ---- Repeats ---------------------------------------------------------------------------- */

struct RepeatCase {
    const char *name;
    int64_t repeatMin, repeatMax;
    // When set, this expression gives the maximum and repeatMax is not used; the row with "1 + 1"
    // has a 0 there as a filler.
    const char *maxExpression;
    std::vector<uint8_t> bytes;
    bool failed;
    const char *tree;
};

// With a maximum of 2 the third byte is left over in Top. With -1 the repeats go on to the end of
// the data. A minimum of 0 over no bytes is no failure although nothing is mapped. A minimum of 4
// over 3 bytes fails, and the three iterations that did fit are given up with it, so the tree is
// empty.
const RepeatCase kRepeatCases[] = {
    {"fixed_count",
     1,
     2,
     nullptr,
     {1, 2, 3},
     false,
     "Top[0]@0+3{r[0]@0+1{v=1@0+1} r[1]@1+1{v=2@1+1} ~@2+1}"},
    {"unlimited_until_the_end",
     1,
     -1,
     nullptr,
     {1, 2, 3},
     false,
     "Top[0]@0+3{r[0]@0+1{v=1@0+1} r[1]@1+1{v=2@1+1} r[2]@2+1{v=3@2+1}}"},
    {"count_from_expression",
     1,
     0,
     "1 + 1",
     {4, 5, 6},
     false,
     "Top[0]@0+3{r[0]@0+1{v=4@0+1} r[1]@1+1{v=5@1+1} ~@2+1}"},
    {"minimum_zero_without_data", 0, 1, nullptr, {}, false, ""},
    {"minimum_not_reached", 4, -1, nullptr, {1, 2, 3}, true, ""},
};

class Repeats : public MapperTest, public testing::WithParamInterface<RepeatCase>
{
};

// The repeat bounds sit on the referenced structure, not on the reference, so the iterations are
// numbered r[0], r[1] and so on. Repeats set on the reference element behave otherwise:
// CancelHalfWayKeepsWhatWasMapped shows r[0] each time.
TEST_P(Repeats, MapAsManyIterationsAsAllowed)
{
    const RepeatCase &c = GetParam();
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE record = structure("Rec");
    number(record, "v");
    reference(top, "r", record);
    EXPECT_EQ(StructureSetRepeatMin(record, c.repeatMin, nullptr), 0);
    if (c.maxExpression) {
        Text expression(c.maxExpression);
        EXPECT_EQ(StructureSetRepeatMax(record, 0, expression), 0);
    } else {
        EXPECT_EQ(StructureSetRepeatMax(record, c.repeatMax, nullptr), 0);
    }
    bool failed = !c.failed;
    ASSERT_EQ(map(c.bytes, &failed), 0);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(tree(), c.tree);
}

// gtest builds the test's name from this string and accepts letters, digits and underscores only,
// which is why the case names are written with underscores. Names must also differ within the
// suite.
INSTANTIATE_TEST_SUITE_P(Mapping, Repeats, testing::ValuesIn(kRepeatCases),
                         [](const auto &i) { return std::string(i.param.name); });

// The number repeats, not its structure: the three values are children of the one iteration
// Rec[0]. With the maximum of -1 the element goes on until no byte is left, and running out of
// data after the first value is no failure.
TEST_F(Mapping, ElementRepeatsStayInTheirIteration)
{
    HSTRUCTURE record = structure("Rec");
    STRUCTURE_ELEMENT *v = number(record, "v");
    ASSERT_EQ(StructureElementSetRepeatMax(v, -1, nullptr), 0);
    ASSERT_EQ(map({1, 2, 3}), 0);
    EXPECT_EQ(tree(), "Rec[0]@0+3{v=1@0+1 v=2@1+1 v=3@2+1}");
}

TEST_F(Mapping, RepeatCountFromAnEarlierField)
{
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE record = structure("Rec");
    STRUCTURE_ELEMENT *count = number(top, "count", 4);
    number(record, "v");
    reference(top, "r", record);
    // The bounds are left wide open, so that the count read from the data is the only thing that
    // limits the repeats: count=2 gives two records, and the byte 9 stays unread.
    setRepeats(record, 0, -1);
    ASSERT_EQ(StructureSetRepeatCountElement(record, count), 0);
    ASSERT_EQ(map({0, 0, 0, 2, 7, 8, 9}), 0);
    EXPECT_EQ(tree(), "Top[0]@0+7{count=2@0+4 r[0]@4+1{v=7@4+1} r[1]@5+1{v=8@5+1} ~@6+1}");
    // An unsigned count of 2^31 and more is large, not negative: the data ends first.
    ASSERT_EQ(map({0x80, 0, 0, 0, 7, 8}), 0);
    // The bytes 0x80, 0, 0, 0 are 2147483648, far more records than the two bytes after them can
    // fill. Ending early at the end of the data is accepted, because the minimum is 0.
    EXPECT_EQ(tree(), "Top[0]@0+6{count=2147483648@0+4 r[0]@4+1{v=7@4+1} r[1]@5+1{v=8@5+1}}");
}

/* ---- Order ------------------------------------------------------------------------------ */

TEST_F(Mapping, VariableOrderChoosesTheElementThatMatches)
{
    struct Case {
        const char *name;
        int64_t repeatMax;
        const char *tree;
    };
    // The bytes are 2, 1, 1, 9. Each iteration of the choice takes the one element whose fixed
    // value fits, whatever its place: b, then a, then a, and the 9 fits neither. The three
    // iterations share a single result r[0] of 3 bytes; with a maximum of 1 it closes after b and
    // three bytes are left to Top.
    const Case cases[] = {
        {"one_choice", 1, "Top[0]@0+4{r[0]@0+1{b=2@0+1} ~@1+3}"},
        {"choices_until_none_matches", -1, "Top[0]@0+4{r[0]@0+3{b=2@0+1 a=1@1+1 a=1@2+1} ~@3+1}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        structures.clear();
        HSTRUCTURE top = structure("Top");
        HSTRUCTURE choice = structure("Choice");
        ASSERT_EQ(StructureSetOrder(choice, ORDER_VARIABLE), 0);
        setRepeats(choice, 1, c.repeatMax);
        STRUCTURE_ELEMENT *a = number(choice, "a");
        STRUCTURE_ELEMENT *b = number(choice, "b");
        addFixedValue(a, 1, true);
        addFixedValue(b, 2, true);
        // Each alternative is optional, so one that refuses the byte does not fail the structure
        // and the other can be tried.
        ASSERT_EQ(StructureElementSetRepeatMin(a, 0, nullptr), 0);
        ASSERT_EQ(StructureElementSetRepeatMin(b, 0, nullptr), 0);
        reference(top, "r", choice);
        ASSERT_EQ(map({2, 1, 1, 9}), 0);
        EXPECT_EQ(tree(), c.tree);
    }
}

/* ---- Lengths and alignment --------------------------------------------------------------- */

TEST_F(Mapping, LengthAndLengthOffsetFillTheIteration)
{
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE record = structure("Rec");
    STRUCTURE_ELEMENT *body = element(record, ELEMENT_BINARY, "body");
    ASSERT_EQ(StructureElementSetLength(body, 10, nullptr, LENGTH_BYTE), 0);
    setLength(record, 16);
    ASSERT_EQ(StructureSetLengthOffset(record, 2), 0);
    reference(top, "r", record);
    number(top, "after");
    std::vector<uint8_t> bytes(19, 0);
    bytes[18] = 5;
    ASSERT_EQ(map(bytes), 0);
    // The length 16 and the length offset 2 add up to an iteration of 18 bytes. The binary fills
    // 10 of them, the other 8 become filler inside r[0], and the next element of Top starts at 18,
    // not at 10 where the binary ended.
    EXPECT_EQ(tree(), "Top[0]@0+19{r[0]@0+18{body=00000000000000000000@0+10 ~@10+8} after=5@18+1}");
}

TEST_F(Mapping, LengthFromANumberElementOfTheStructure)
{
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE record = structure("Rec");
    number(record, "len");
    STRUCTURE_ELEMENT *body = element(record, ELEMENT_BINARY, "body");
    // A length of -1 stands for no length of its own: the binary takes what its record has left
    // after the number before it.
    ASSERT_EQ(StructureElementSetLength(body, -1, nullptr, LENGTH_BYTE), 0);
    setLength(record, 0, "len + 1");
    setRepeats(record, 1, -1);
    reference(top, "r", record);
    ASSERT_EQ(map({2, 0xa, 0xb, 1, 0xc}), 0);
    // The length expression is worked out afresh for each record from its own field. The first has
    // len=2, so 3 bytes with 2 for the body; the second starts at 3 with len=1, so 2 bytes with 1
    // for the body. That uses up the 5 bytes and ends the unlimited repeat.
    EXPECT_EQ(tree(),
              "Top[0]@0+5{r[0]@0+3{len=2@0+1 body=0A0B@1+2} r[1]@3+2{len=1@3+1 body=0C@4+1}}");
}

TEST_F(Mapping, LengthFieldPastTheEndFailsWithAMessage)
{
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE record = structure("Rec");
    number(record, "len");
    setLength(record, 0, "len");
    reference(top, "r", record);
    bool failed = false;
    // A run that cannot map its data still returns 0: the code tells of errors of the engine or of
    // a script, the flag and the log tell that the data did not fit. Tests must check both.
    ASSERT_EQ(map({200, 1, 2}, &failed), 0);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(logged("Length field with value '200' exceeds remaining structure size '3'"));
    EXPECT_TRUE(logged("Failed to map structures"));
    // A length field of 0 is refused as well and does not count as "no length given": the record
    // already holds the byte of len itself, so it cannot be 0 bytes long.
    ASSERT_EQ(map({0, 1, 2}, &failed), 0);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(logged("Length field with value '0' contains size '3'"));
}

TEST_F(Mapping, AlignmentInsertsAGapBeforeTheIteration)
{
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE record = structure("Rec");
    number(top, "head", 5);
    number(record, "v");
    ASSERT_EQ(StructureSetAlignment(record, 4), 0);
    STRUCTURE_ELEMENT *gap = nullptr;
    // The filler is a child of no structure; it gives its type and name to the bytes skipped for
    // the alignment. As the test's own object it lives until the end of the scope, so it is there
    // for the whole run.
    Element filler(ELEMENT_BINARY, "gap");
    gap = filler;
    ASSERT_EQ(StructureSetAlignmentElement(record, gap), 0);
    reference(top, "r", record);
    ASSERT_EQ(map({0, 0, 0, 0, 0, 0, 0, 0, 9}), 0);
    // head ends at 5 and the next multiple of 4 is 8, so the gap covers the 3 bytes 5 to 7 and the
    // record starts at 8. The gap is a result of Top, placed before r[0], not a part of the
    // record.
    EXPECT_EQ(tree(), "Top[0]@0+9{head=0@0+5 gap=@5+3 r[0]@8+1{v=9@8+1}}");
}

/* ---- Offsets ---------------------------------------------------------------------------- */

TEST_F(Mapping, OffsetTargetIsMappedAfterItsIteration)
{
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE target = structure("Target");
    number(target, "t");
    offsetTo(element(top, ELEMENT_OFFSET, "ptr"), target);
    number(top, "next");
    ASSERT_EQ(map({3, 1, 0, 42}), 0);
    // The offset 3 leads to the byte 42, but next is read at 1 first: a target is mapped only when
    // the iteration holding the offset has read its elements, so it cannot move the siblings. The
    // filler "~@2+2" runs over the target's byte as well, since the target does not count as part
    // of Top's own sequence.
    EXPECT_EQ(tree(), "Top[0]@0+4{ptr=3@0+1 next=1@1+1 Target[0]@3+1{t=42@3+1} ~@2+2}");
}

TEST_F(Mapping, OffsetRelativeToItselfWithAdditionalOffset)
{
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE target = structure("Target");
    number(target, "t");
    number(top, "pad", 2);
    STRUCTURE_ELEMENT *ptr = offsetTo(element(top, ELEMENT_OFFSET, "ptr"), target);
    ASSERT_EQ(StructureElementOffsetSetRelativeToElement(ptr, ptr), 0);
    ASSERT_EQ(StructureElementOffsetSetAdditionalOffset(ptr, 1, nullptr, LENGTH_BYTE), 0);
    ASSERT_EQ(map({0, 0, 2, 0, 0, 77}), 0);
    // The position is counted from where ptr itself stands, not from the start of the data: 2 for
    // its place, plus 2 for its value, plus 1 for the additional offset, is 5, where the 77 lies.
    // The filler begins at 3, right after ptr.
    EXPECT_EQ(tree(), "Top[0]@0+6{pad=0@0+2 ptr=2@2+1 Target[0]@5+1{t=77@5+1} ~@3+3}");
    // An element that counts from itself holds itself: end the cycle.
    ASSERT_EQ(StructureElementOffsetSetRelativeToElement(ptr, nullptr), 0);
}

TEST_F(Mapping, OffsetProblemsAreLoggedNotFatal)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool follow;
        bool failed;
        const char *message;
        const char *tree;
    };
    // The first row points to 9 in a file of 2 bytes: the run is failed and the message names the
    // value and the size, while the call itself still returns 0. In the second row the offset is 0
    // and following a null reference is switched off, so ptr keeps its value and no Target
    // appears.
    const Case cases[] = {
        {"beyond_the_end",
         {9, 1},
         true,
         true,
         "Offset with value '9'/9' points behind file size '2'",
         ""},
        {"null_not_followed", {0, 1}, false, false, nullptr, "Top[0]@0+2{ptr=0@0+1 next=1@1+1}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        structures.clear();
        HSTRUCTURE top = structure("Top");
        HSTRUCTURE target = structure("Target");
        number(target, "t");
        STRUCTURE_ELEMENT *ptr = offsetTo(element(top, ELEMENT_OFFSET, "ptr"), target);
        ASSERT_EQ(StructureElementOffsetSetFollowNullReference(ptr, c.follow), 0);
        number(top, "next");
        bool failed = !c.failed;
        ASSERT_EQ(map(c.bytes, &failed), 0);
        EXPECT_EQ(failed, c.failed);
        if (c.message) {
            EXPECT_TRUE(logged(c.message));
        }
        EXPECT_EQ(tree(), c.tree);
    }
}

TEST_F(Mapping, OffsetWithoutTargetKeepsLaterSiblingsInPlace)
{
    // An offset whose target was never set still reads its own byte, so next is found at 1 and not
    // at 0. The missing structure is told in the log and does not remove the value ptr=1 from the
    // tree.
    HSTRUCTURE top = structure("Top");
    STRUCTURE_ELEMENT *ptr = element(top, ELEMENT_OFFSET, "ptr");
    ASSERT_EQ(StructureElementOffsetSetLength(ptr, 1, nullptr, LENGTH_BYTE), 0);
    number(top, "next");
    ASSERT_EQ(map({1, 5}), 0);
    EXPECT_EQ(tree(), "Top[0]@0+2{ptr=1@0+1 next=5@1+1}");
    EXPECT_TRUE(logged("Structure for element 'ptr' not set!"));
}

TEST_F(Mapping, OffsetCycleIsNotFollowedAgain)
{
    HSTRUCTURE top = structure("Top");
    offsetTo(element(top, ELEMENT_OFFSET, "self"), top);
    // Debugging a structure sends its messages to the log whatever the log's severity mask, so the
    // message checked at the end does not depend on the mask.
    ASSERT_EQ(StructureSetDebug(top, true), 0);
    ASSERT_EQ(map({0, 0}), 0);
    // The start structure lies at 0 and so does its target. The offset is followed once, giving
    // the inner Top[0]@0+1; the offset inside that one leads to the same structure at the same
    // place while it is still open, and is left alone. That is what ends the recursion.
    EXPECT_EQ(tree(), "Top[0]@0+2{self=0@0+1 Top[0]@0+1{self=0@0+1} ~@1+1}");
    EXPECT_TRUE(logged(
        "Offset element 'self' leads back to a structure being mapped at '0' - not followed"));
}

TEST_F(Mapping, OffsetsOfSiblingsMapEachTargetOnce)
{
    // Two offsets per record, both pointing at the next record: followed every time, the
    // records would be mapped 2^(depth) times.
    readGrammar(R"(<structure name="Rec" id="1" debug="yes">
<offset name="first" id="2" length="1" references="id:1"/>
<offset name="second" id="3" length="1" references="id:1"/>
</structure>)");
    const int depth = 14;
    std::vector<uint8_t> bytes;
    // Record i - 1 stands at 2 * (i - 1) and both of its bytes hold 2 * i, the place of the next
    // record. For i = 14 the modulo turns 28 into 0, so the last record, at 26, points back to the
    // start.
    for (int i = 1; i <= depth; ++i)
        bytes.insert(bytes.end(), 2, static_cast<uint8_t>(2 * i % (2 * depth)));
    ASSERT_EQ(map(bytes), 0);
    // Each record once as a target; the last one points back to the start structure.
    const std::string mapped = tree();
    // The start structure is one record; the targets at 2, 4 and so on up to 26 are 13 more, and
    // the target at 0 the last, which makes depth + 1 = 15.
    EXPECT_EQ(occurrences(mapped, "Rec["), depth + 1) << mapped;
    EXPECT_EQ(occurrences(mapped, "second="), depth + 1);
    // In the record at 2 the first offset has already mapped the one at 4 by the time the second
    // is looked at, so the second finds it done. The other message comes from the end of the
    // chain: the target at 0 points to 2 again, whose record is still open.
    EXPECT_TRUE(logged("Offset element 'second' points to a structure already mapped at '4' - "
                       "not mapped again"));
    EXPECT_TRUE(logged("Offset element 'first' leads back to a structure being mapped at '2' - "
                       "not followed"));
}

/* ---- Structure references and floating structures --------------------------------------- */

TEST_F(Mapping, FloatingStructuresAreMappedBeforeTheReference)
{
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE block = structure("Block");
    HSTRUCTURE a = structure("A");
    HSTRUCTURE b = structure("B");
    HSTRUCTURE body = structure("Body");
    addFixedValue(number(a, "ta"), 0xA, true);
    addFixedValue(number(b, "tb"), 0xB, true);
    number(body, "v");
    ASSERT_EQ(StructureAddFloatingStructure(block, a), 0);
    ASSERT_EQ(StructureAddFloatingStructure(block, b), 0);
    // The block serves as a base that hands its floating structures down to top; it is never
    // mapped itself, and its name does not occur in the tree.
    ASSERT_EQ(StructureSetBuildingBlock(top, block), 0);
    reference(top, "r", body);
    ASSERT_EQ(map({0xB, 0xA, 0xB, 7}), 0);
    // Before the reference is mapped, the floating structures are tried again and again, in any
    // order and as often as they fit: 0xB is B, 0xA is A, 0xB is B once more. The 7 fits neither
    // marker, and only then is it the turn of the reference to Body.
    EXPECT_EQ(tree(), "Top[0]@0+4{B[0]@0+1{tb=11@0+1} A[0]@1+1{ta=10@1+1} B[0]@2+1{tb=11@2+1} "
                      "r[0]@3+1{v=7@3+1}}");
}

TEST_F(Mapping, RecursionStopsAtLevelFiftyOne)
{
    HSTRUCTURE top = structure("Top");
    number(top, "v");
    STRUCTURE_ELEMENT *self = reference(top, "again", top);
    // The reference is optional, so the level that is refused counts as an absent element and the
    // run succeeds. With a required reference the same depth fails the run, as the case "too_deep"
    // further down shows.
    ASSERT_EQ(StructureElementSetRepeatMin(self, 0, nullptr), 0);
    std::vector<uint8_t> bytes(60, 1);
    bool failed = true;
    ASSERT_EQ(map(bytes, &failed), 0);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(logged("Structure recursion level reached '51' - stop here"));
    // Levels 0 to 50 hold one number each: the start structure and 50 references, nested.
    const std::string mapped = tree();
    EXPECT_EQ(occurrences(mapped, "v=1"), 51u);
    EXPECT_EQ(occurrences(mapped, "again[0]"), 50u);
    // The nested results close together at the end: 50 braces for the 50 references, then the
    // filler and the last brace of the start structure. Level 50 read the byte at 50, so 9 of the
    // 60 bytes, from 51 on, are left over. Only this tail is compared, the head being covered by
    // the counts above.
    const std::string innermost = "again[0]@50+1{v=1@50+1" + std::string(50, '}') + " ~@51+9}";
    EXPECT_EQ(mapped.substr(mapped.size() - innermost.size()), innermost) << mapped;
}

/* ---- Runs, progress and cancellation ----------------------------------------------------- */

struct Progress {
    std::vector<double> percents;
    // Percentages end at 100, so 200 means that no report cancels by its value; a test that wants
    // to cancel lowers it.
    double cancelAt = 200;
    size_t cancelAfter = SIZE_MAX; // reports
    // Static, so that it fits the mapper's plain function pointer; the Progress object travels as
    // the context and must outlive the run or be taken off the mapper. The cancel flag is written
    // at each report, and 0 is returned even when canceling, since a cancel is not an error.
    static RC report(void *context, STRUCTURE_MAPPER *, const char *text, double percent,
                     bool *cancel)
    {
        auto *self = static_cast<Progress *>(context);
        EXPECT_STREQ(text, "Mapping structures ...");
        self->percents.push_back(percent);
        *cancel = percent >= self->cancelAt || self->percents.size() >= self->cancelAfter;
        return 0;
    }
};

TEST_F(Mapping, StructureReferringToItselfWhereItStandsIsNotMappedAgain)
{
    // Two optional references to the structure itself, before anything is read: each level
    // would map two more, 2^51 structures in all (the run is canceled after 10,000).
    readGrammar(R"(<structure name="Top" id="1" debug="yes">
<structref name="a" id="2" structure="id:1" repeatmin="0"/>
<structref name="b" id="3" structure="id:1" repeatmin="0"/>
</structure>)");
    setBytes({1, 2, 3, 4});
    Progress progress;
    progress.cancelAfter = 10000;
    ASSERT_EQ(mapArray(nullptr, Progress::report, &progress), 0);
    EXPECT_FALSE(logged("Structure mapping canceled"));
    EXPECT_EQ(progress.percents.size(), 4u); // the start, both references and the end
    // Neither reference could be mapped without reading a byte first, so Top holds nothing but
    // filler. Both are optional, which is why the structure still stands.
    EXPECT_EQ(tree(), "Top[0]@0+4{~@0+4}");
    EXPECT_TRUE(logged("Structure 'Top' is mapped again at '0' before anything was read - stop here"));
}

// With no bytes there is no position to measure against the length, yet the reports must still run
// from exactly 0 to exactly 100, so that whoever shows the progress sees it finish.
TEST_F(Mapping, ProgressOfAnEmptyArrayIsComplete)
{
    structure("Rec");
    setBytes({});
    Progress progress;
    ASSERT_EQ(mapArray(nullptr, Progress::report, &progress), 0);
    ASSERT_FALSE(progress.percents.empty());
    EXPECT_EQ(progress.percents.front(), 0.0);
    EXPECT_EQ(progress.percents.back(), 100.0);
}

TEST_F(Mapping, CancelHalfWayKeepsWhatWasMapped)
{
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE record = structure("Rec");
    number(record, "v");
    STRUCTURE_ELEMENT *r = reference(top, "r", record);
    // The repeat is set on the reference and not on Rec: each record is then a new reference with
    // its own iteration 0, hence r[0] five times in the tree.
    ASSERT_EQ(StructureElementSetRepeatMax(r, -1, nullptr), 0);
    setBytes(std::vector<uint8_t>(10, 3));
    Progress progress;
    progress.cancelAt = 50;
    bool failed = false;
    ASSERT_EQ(mapArray(&failed, Progress::report, &progress), 0);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(logged("Structure mapping canceled"));
    EXPECT_FALSE(logged("Failed to map structures"));
    // Each record takes one of the 10 bytes, so a report comes at every 10 percent. The report of
    // 50 asks for the cancel when five records are done.
    EXPECT_EQ(progress.percents, (std::vector<double>{0, 10, 20, 30, 40, 50}));
    // The structures mapped so far stay, the open one too.
    EXPECT_EQ(tree(),
              "Top[0]@0+5{r[0]@0+1{v=3@0+1} r[0]@1+1{v=3@1+1} r[0]@2+1{v=3@2+1} r[0]@3+1{v=3@3+1} "
              "r[0]@4+1{v=3@4+1}}");
}

TEST_F(Mapping, CanceledMapperStaysCanceled)
{
    structure("Rec");
    setBytes({1});
    STRUCTURE_MAPPER *mapper = nullptr;
    ASSERT_EQ(StructureMapperCreate(&mapper, STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, grammar,
                                    array, source),
              0);
    Progress progress;
    // The very first report is 0 percent, which already reaches this bound, so the run is canceled
    // before it maps anything and the line about its start is never logged.
    progress.cancelAt = 0;
    ASSERT_EQ(StructureMapperSetProgressCallback(mapper, Progress::report, &progress), 0);
    ASSERT_EQ(ResultsCreate(&results), 0);
    bool failed = false;
    int64_t consumed = -1;
    const BYTEARRAYRANGE range = {0, 1};
    ASSERT_EQ(StructureMapperProcessRange(mapper, results, &range, &consumed, &failed, nullptr), 0);
    // The output keeps the -1 it was set to: a canceled run does not write how much it consumed.
    EXPECT_EQ(consumed, -1);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(logged("Started Structure Mapping"));
    // With the callback gone nothing asks for a cancel any more, yet the second run over the same
    // range does no work either. The cancel is a state of the mapper, not of the run, so mapping
    // again takes a new mapper.
    ASSERT_EQ(StructureMapperSetProgressCallback(mapper, nullptr, nullptr), 0);
    ASSERT_EQ(StructureMapperProcessRange(mapper, results, &range, &consumed, &failed, nullptr), 0);
    EXPECT_EQ(consumed, -1);
    EXPECT_TRUE(logged("Structure mapping canceled"));
    EXPECT_EQ(StructureMapperDestroy(mapper), 0);
}

TEST_F(Mapping, RunsRefuseMissingPieces)
{
    setBytes({1});
    STRUCTURE_MAPPER *mapper = nullptr;
    // A mapper needs a log source; without one the creation is refused and the caller's pointer is
    // left null, so there is nothing to destroy.
    EXPECT_EQ(StructureMapperCreate(&mapper, 0, grammar, array, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(mapper, nullptr);
    ASSERT_EQ(StructureMapperCreate(&mapper, 0, grammar, array, source), 0);
    ASSERT_EQ(ResultsCreate(&results), 0);
    bool failed = false;
    const BYTEARRAYRANGE range = {0, 1};
    // Emptied so that the check below speaks of the refused call alone: the missing argument is
    // told by the return code and the flag, not by a message.
    recorder.messages.clear();
    EXPECT_EQ(StructureMapperProcessRange(mapper, results, &range, nullptr, &failed, nullptr),
              RC_INVALID_PARAMETER);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(recorder.messages.empty());
    // An address that is no engine: the query has to overwrite it with null, which it would not
    // show if the pointer started as null. It is never followed.
    SCRIPTENGINE *engine = reinterpret_cast<SCRIPTENGINE *>(1);
    EXPECT_EQ(MappingRuntimeDataQueryScriptEngine(reinterpret_cast<MAPPING_RUNTIME_DATA *>(mapper),
                                                  2, &engine),
              0);
    EXPECT_EQ(engine, nullptr);
    // Offsets count from 0, so in an array of 1 byte only 0 is a place to stand on and 1 is
    // refused. The refusal shows in the log alone; the call returns 0.
    EXPECT_EQ(StructureMapperSetCurrentOffset(mapper, 1), 0);
    EXPECT_TRUE(logged("Can't set current offset '1' - length is only '1'"));
    EXPECT_EQ(StructureMapperDestroy(mapper), 0);
}

/* ---- Log during a run -------------------------------------------------------------------- */

// A failed run names the element that failed furthest into the data, where and why, with debug
// messages let through and without them alike; grammars read from disk.
TEST_F(Mapping, FailedRunNamesTheElementWhereAndWhy)
{
    struct Case {
        const char *name;
        const char *grammar;
        std::vector<uint8_t> bytes;
        const char *message;
    };
    // Each row has one failure worth telling, with the place in bytes. For "huge", a takes 1 of 4
    // bytes, which leaves 3 bytes or 24 bits. In "refused_alternative_then_the_data_ends" the
    // optional record fails first, at 0, but b is then read and huge fails at 1: the failure
    // furthest into the data is named, not the first one met.
    const Case cases[] = {
        {"binary_past_the_end",
         R"(<structure name="Top" id="1"><number name="a" id="2" length="1"/>
  <binary name="huge" id="3" length="1099511627776"/></structure>)",
         {1, 2, 3, 4},
         "Failed to map element 'huge' at position '1': no value of it could be read in the '24' "
         "bits left"},
        {"unknown_repeat_count_element",
         R"(<structure name="Top" id="1" repeat="id:999"><number name="n" id="2" length="1"/></structure>)",
         {1, 2},
         "Failed to map element 'Top' at position '0': its repeat count element 'ID: 999' is in no "
         "structure"},
        {"repeat_count_id_of_a_structure",
         R"(<structure name="Top" id="1"><structref name="r" id="2" structure="id:10"/></structure>
<structure name="R" id="10" repeat="id:1"><number name="n" id="11" length="1"/></structure>)",
         {1, 2},
         "Failed to map element 'R' at position '0': its repeat count element 'ID: 1' is in no "
         "structure"},
        {"repeat_count_id_of_its_own_structure",
         R"(<structure name="Top" id="1" repeat="id:1"><number name="n" id="2" length="1"/></structure>)",
         {1, 2},
         "Failed to map element 'Top' at position '0': its repeat count element 'ID: 1' is in no "
         "structure"},
        {"unknown_repeat_count_element_of_an_optional_structure",
         R"(<structure name="Top" id="1"><number name="c" id="2" length="1"/>
  <structref name="r" id="3" structure="id:10" repeatmin="0"/></structure>
<structure name="Rec" id="10" repeat="id:999"><number name="n" id="11" length="1"/></structure>)",
         {1, 2},
         "Repeat count element 'ID: 999' of structure 'Rec' not found"},
        {"must_match_after_a_record",
         R"(<structure name="Top" id="1"><structref name="r" id="2" structure="id:10"/>
  <number name="tag" id="3" length="2" mustmatch="yes"><fixedvalue name="T" value="7"/></number></structure>
<structure name="Rec" id="10"><number name="a" id="11" length="1"/></structure>)",
         {1, 0, 8},
         "Failed to map element 'tag' at position '1': its value is none of its fixed values ('8')"},
        {"first_number_of_a_record_refuses",
         R"(<structure name="Top" id="1"><number name="a" id="2" length="1"/>
  <structref name="r" id="3" structure="id:10"/></structure>
<structure name="Rec" id="10"><number name="tag" id="11" length="2" mustmatch="yes"><fixedvalue name="T" value="7"/></number>
  <number name="b" id="12" length="1"/></structure>)",
         {1, 0, 9, 4},
         "Failed to map element 'tag' at position '1': its value is none of its fixed values ('9')"},
        {"first_number_of_a_record_below_its_minimum",
         R"(<structure name="Top" id="1"><number name="a" id="2" length="1"/>
  <structref name="r" id="3" structure="id:10"/></structure>
<structure name="Rec" id="10"><number name="tag" id="11" length="1" minval="3" mustmatch="yes"/>
  <number name="b" id="12" length="1"/></structure>)",
         {1, 2, 9},
         "Failed to map element 'tag' at position '1': its value is below its minimum ('2')"},
        {"type_after_the_first_number_of_a_record_refuses",
         R"(<structure name="Top" id="1"><number name="a" id="2" length="1"/>
  <structref name="r" id="3" structure="id:10"/></structure>
<structure name="Rec" id="10" length="n + 3"><number name="n" id="11" length="1"/>
  <string name="type" id="12" type="fixed-length" length="2" encoding="ISO-8859-1" fixedval="TT" mustmatch="yes"/>
  <binary name="d" id="13" length="n"/></structure>)",
         {1, 0, 'T', 0xE9, 5},
         "Failed to map element 'type' at position '2': its value is none of its fixed values "
         "('T\u00E9')"},
        {"refused_alternative_then_the_data_ends",
         R"(<structure name="Top" id="1"><structref name="opt" id="2" structure="id:10" repeatmin="0"/>
  <number name="b" id="3" length="1"/><binary name="huge" id="4" length="1099511627776"/></structure>
<structure name="Rec" id="10"><number name="tag" id="11" length="1" mustmatch="yes"><fixedvalue name="T" value="5"/></number></structure>)",
         {8, 2, 3},
         "Failed to map element 'huge' at position '1': no value of it could be read in the '16' "
         "bits left"},
        {"again_before_anything_was_read",
         R"(<structure name="Top" id="1"><structref name="again" id="2" structure="id:1"/></structure>)",
         {1},
         "Failed to map element 'Top' at position '0': it is mapped again where it is being "
         "mapped, nothing read between"},
        {"too_deep",
         R"(<structure name="Top" id="1"><number name="v" id="2" length="1"/>
  <structref name="again" id="3" structure="id:1"/></structure>)",
         std::vector<uint8_t>(60, 1),
         "Failed to map element 'Top' at position '51': structures nest deeper than '51' levels"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t count = 0;
        // Empties the grammar from the front, since each delete moves the next node to index 0.
        // The cases reuse the same IDs, so a structure left from the row before could be taken for
        // one of this row.
        while (GrammarQueryNodeCount(grammar, &count) == 0 && count > 0)
            ASSERT_EQ(GrammarDeleteNodeAtIndex(grammar, 0), 0);
        // The rows hold structures only; the frame around them names id:1 as the start, so each
        // row has to define a structure with that ID.
        const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">\n"
                                 "<grammar name=\"Test\" start=\"id:1\">\n" +
                                 std::string(c.grammar) + "\n</grammar>\n</gfmt>\n";
        Text path(folder.write("test.grammar", text).c_str());
        RecordingLog reading; // an unknown ID is told here
        char version[21] = {};
        ASSERT_EQ(GrammarReadFromFile(grammar, version, path, reading.log, false), 0);
        // With debug messages let through, the mapper logs its steps as it goes; without them it
        // works out the reason another way. The message is expected exactly once on each road,
        // neither missing nor doubled.
        for (bool debug : {false, true}) {
            const uint64_t severities = LOG_MASK_SEVERITIES & ~(1ULL << (SEVERITY_DEBUG - 1));
            ASSERT_EQ(LogSetSeverityMask(recorder.log, debug ? LOG_MASK_SEVERITIES : severities),
                      0);
            bool failed = false;
            ASSERT_EQ(map(c.bytes, &failed), 0);
            EXPECT_TRUE(failed);
            EXPECT_EQ(occurrences(textsOf(recorder.messages), c.message), 1u)
                << (debug ? "debug " : "") << textsOf(recorder.messages);
        }
    }
}

// An error message that comes again and again in a run is logged once, with its count: a
// structure holding itself, repeated over every byte of a file read from disk.
TEST_F(Mapping, RepeatedErrorIsLoggedOnceWithItsCount)
{
    readGrammar(R"(<structure name="Self" id="1" repeatmax="unlimited">
  <number name="v" id="2" length="1"/>
  <structref name="selfref" id="3" structure="id:1" repeatmin="0" repeatmax="unlimited"/>
</structure>)");
    // Unlimited repeats on two levels bring the mapping to the level limit again and again over
    // 300 bytes, so without the counting this message would fill the log.
    ASSERT_EQ(map(std::vector<uint8_t>(300, 1)), 0);
    const std::string told = textsOf(recorder.messages);
    const std::string text = "Structure recursion level reached '51' - stop here";
    EXPECT_EQ(occurrences(told, text), 2u) << told; // itself and in its count
    EXPECT_EQ(occurrences(told, "'" + text + "' came '"), 1u) << told;
}

TEST_F(Mapping, RetainedMessagesReachTheLogByTheOutcome)
{
    // Without debugging a structure that maps drops what its failed attempts told; a failed
    // run delivers all that is still held.
    ASSERT_EQ(LogSetSeverityMask(recorder.log, LOG_MASK_SEVERITIES & ~0x20ULL), 0);
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE record = structure("Rec");
    number(record, "len");
    setLength(record, 0, "len");
    STRUCTURE_ELEMENT *r = reference(top, "r", record);
    ASSERT_EQ(StructureElementSetRepeatMin(r, 0, nullptr), 0);
    STRUCTURE_ELEMENT *v = number(top, "v");
    addFixedValue(v, 200, true);
    // With the byte 200 as len, the record claims 200 bytes of an array of 1 and fails. The
    // reference to it is optional, so v reads the same byte, finds its fixed value, and the run
    // succeeds: the message was told by an attempt that no longer matters.
    const std::string told = "Length field with value '200' exceeds remaining structure size '1'";
    bool failed = true;
    ASSERT_EQ(map({200}, &failed), 0);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(logged(told));
    EXPECT_FALSE(logged("Started Structure Mapping"));
    // The old value has to go first, since v would still match 200 with both in place. With 1 as
    // the only fixed value v fails too, the run fails as a whole, and the messages held back, the
    // line about the start among them, reach the log.
    ASSERT_EQ(StructureElementRemoveFixedValue(v, 0), 0);
    addFixedValue(v, 1, true);
    ASSERT_EQ(map({200}, &failed), 0);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(logged(told));
    EXPECT_TRUE(logged("Started Structure Mapping"));
    EXPECT_TRUE(logged("Failed to map structures"));
}

TEST_F(Mapping, DebuggingStructureForcesItsMessages)
{
    // A mask of 0 lets no severity through, so the two messages below can only have come by way of
    // the structure's own debug setting.
    ASSERT_EQ(LogSetSeverityMask(recorder.log, 0), 0);
    HSTRUCTURE record = structure("Rec");
    number(record, "a");
    ASSERT_EQ(StructureSetDebug(record, true), 0);
    ASSERT_EQ(map({4}), 0);
    EXPECT_TRUE(logged("Read value for element 'a': '4'"));
    EXPECT_TRUE(logged("Try 'Rec' at pos '0' ..."));
}

TEST_F(Mapping, HeaderFieldsGiveOffsetBaseAndLength)
{
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE header = structure("Header");
    HSTRUCTURE record = structure("Rec");
    HSTRUCTURE data = structure("Data");
    reference(top, "header", header);
    STRUCTURE_ELEMENT *base = number(header, "base");
    number(header, "size");
    STRUCTURE_ELEMENT *list = reference(top, "records", record);
    ASSERT_EQ(StructureElementSetRepeatMax(list, 2, nullptr), 0);
    STRUCTURE_ELEMENT *ptr = offsetTo(element(record, ELEMENT_OFFSET, "ptr"), data);
    ASSERT_EQ(StructureElementOffsetSetRelativeToElement(ptr, base), 0);
    number(record, "len");
    // The length names a field of another structure: size was read in the header, which is mapped
    // before the records. len, which each record has itself, plays no part in it.
    setLength(record, 0, "size");
    number(data, "d");
    bool failed = true;
    ASSERT_EQ(map({0, 3, 7, 1, 0, 8, 2, 0, 51, 52}, &failed), 0);
    EXPECT_FALSE(failed);
    // base stands at 0, so the offsets 7 and 8 are places in the array. Each record is 3 bytes
    // long because size is 3, of which ptr and len take two. Each Data follows the fields of the
    // record that pointed to it, and the second record, at 5 to 7, even contains the place where
    // the first Data lies.
    EXPECT_EQ(tree(),
              "Top[0]@0+10{header[0]@0+2{base=0@0+1 size=3@1+1} records[0]@2+3{ptr=7@2+1 len=1@3+1 "
              "Data[0]@7+1{d=0@7+1} ~@4+1} records[0]@5+3{ptr=8@5+1 len=2@6+1 "
              "Data[0]@8+1{d=51@8+1} ~@7+1} "
              "~@8+2}");
}

/* ---- Scripts ------------------------------------------------------------------------------ */

// The mapping suite with Lua set up and Lua scripts made from source text.
class MappingWithLua : public MapperTest
{
  protected:
    // The engine is started after the base set-up, and TearDown goes the other way round: the
    // scripts are destroyed first, then the base is torn down, and the engine module ends last,
    // when nothing made with it is left.
    void SetUp() override
    {
        MapperTest::SetUp();
        ASSERT_EQ(ScriptEngineInit(&module, SCRIPT_ENGINE_HOST_APPLICATION, SCRIPT_LANGUAGE_LUA,
                                   nullptr, nullptr),
                  0);
    }
    void TearDown() override
    {
        for (SCRIPT *script : scripts)
            ScriptDestroy(script);
        MapperTest::TearDown();
        EXPECT_EQ(ScriptEngineTerminate(module), 0);
    }
    // The fixture keeps the script and destroys it in TearDown; the caller only borrows the
    // pointer. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    SCRIPT *lua(const char *source, SCRIPT_TYPE type)
    {
        SCRIPT *script = nullptr;
        EXPECT_EQ(ScriptCreate(&script), 0);
        Text text(source);
        EXPECT_EQ(ScriptSetSource(script, text), 0);
        EXPECT_EQ(ScriptSetType(script, type), 0);
        scripts.push_back(script);
        return script;
    }
    // A mapper as a script makes it, over the test's array.
    STRUCTURE_MAPPER *scriptMapper()
    {
        STRUCTURE_MAPPER *mapper = nullptr;
        EXPECT_EQ(StructureMapperCreate(&mapper, STRUCTURE_MAPPER_ENVIRONMENT_SCRIPT, grammar,
                                        array, source),
                  0);
        return mapper;
    }
    HSCRIPTENGINE_MODULE module = nullptr;
    std::vector<SCRIPT *> scripts;
};

TEST_F(MappingWithLua, ElementScriptSeesTheValueOfEachRepeat)
{
    HSTRUCTURE record = structure("Rec");
    STRUCTURE_ELEMENT *a = number(record, "a");
    ASSERT_EQ(StructureElementSetRepeatMax(a, 2, nullptr), 0);
    ASSERT_EQ(StructureElementSetScript(
                  a, lua("currentValue:setUnsigned(currentValue:getUnsigned() + 100)",
                         SCRIPT_TYPE_ELEMENT)),
              0);
    number(record, "b");
    ASSERT_EQ(map({1, 2, 3}), 0);
    // The script runs once for each repeat and sees that repeat's own value: 1 becomes 101 and 2
    // becomes 102. b has no script and keeps its 3.
    EXPECT_EQ(tree(), "Rec[0]@0+3{a=101@0+1 a=102@1+1 b=3@2+1}");
}

TEST_F(MappingWithLua, ScriptErrorEndsTheRun)
{
    HSTRUCTURE record = structure("Rec");
    STRUCTURE_ELEMENT *a = number(record, "a");
    ASSERT_EQ(StructureElementSetScript(a, lua("error('no')", SCRIPT_TYPE_ELEMENT)), 0);
    // An error raised in a script comes back as the code of the run, unlike data that does not
    // fit, where the code is 0 and only the flag tells.
    EXPECT_EQ(map({1}), RC_EXECUTE_LUA);
    EXPECT_TRUE(hasMessage(recorder.messages, "SCR",
                           "Error executing Lua script: '[string \"error('no')\"]:1: no'"));
}

TEST_F(MappingWithLua, ResultsScriptReceivesEveryResultThenTheEnd)
{
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE record = structure("Rec");
    number(record, "v");
    STRUCTURE_ELEMENT *list = reference(top, "r", record);
    ASSERT_EQ(StructureElementSetRepeatMax(list, -1, nullptr), 0);
    setBytes(std::vector<uint8_t>(150, 1));
    // The script has no other way to hand a number back, so terminate raises an error with its
    // count in the text and the test reads it from the log. The global n lives on between the
    // calls of the one run.
    SCRIPT *script = lua("n = 0\n"
                         "function init() end\n"
                         "function processResult(result) n = n + 1 end\n"
                         "function terminate() error('handed ' .. n) end",
                         SCRIPT_TYPE_PROCESS_RESULTS);
    STRUCTURE_MAPPER *mapper = scriptMapper();
    ASSERT_NE(mapper, nullptr);
    // The end marker runs "terminate", whose error is the run's.
    EXPECT_EQ(StructureMapperProcessFileWithScript(mapper, script), RC_EXECUTE_LUA);
    // Starts as an address that is no results object, so that the null checked below must have
    // been written by the query: after a run with a results script the mapper holds no results of
    // its own.
    RESULTS *kept = reinterpret_cast<RESULTS *>(1);
    ASSERT_EQ(StructureMapperQueryCurrentResults(mapper, &kept), 0);
    EXPECT_EQ(kept, nullptr);
    EXPECT_EQ(StructureMapperDestroy(mapper), 0);
    // The root, Top, 150 records of a start and a number each.
    EXPECT_TRUE(hasMessage(recorder.messages, "SCR",
                           "Error executing Lua script: '[string \"n = 0...\"]:4: handed 302'"));
}

TEST_F(MappingWithLua, ResultsScriptGetsNothingBeforeTheRootHoldsAHundred)
{
    // Top repeats once per byte at the top level; its first hand-over fails, so the run stops
    // at the structure end where results were first handed over.
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE record = structure("Rec");
    number(record, "v");
    reference(top, "r", record);
    setRepeats(top, 1, -1);
    setBytes(std::vector<uint8_t>(150, 1));
    SCRIPT *script =
        lua("function processResult(result) error('stop') end", SCRIPT_TYPE_PROCESS_RESULTS);
    STRUCTURE_MAPPER *mapper = scriptMapper();
    ASSERT_NE(mapper, nullptr);
    // Top is the start structure and would otherwise reach to the end of the data, as
    // StartStructureReachesTheEndOfTheData shows. Here each of its iterations has to end after its
    // one record, so that the repeats pile up under the root.
    ASSERT_EQ(StructureMapperSetMapWholeFile(mapper, false), 0);
    Progress progress;
    ASSERT_EQ(StructureMapperSetProgressCallback(mapper, Progress::report, &progress), 0);
    EXPECT_EQ(StructureMapperProcessFileWithScript(mapper, script), RC_EXECUTE_LUA);
    EXPECT_EQ(StructureMapperDestroy(mapper), 0);
    // The records of iterations 0 to 98 ended before the root held 100 children.
    ASSERT_EQ(progress.percents.size(), 99u);
    // The last report came when 99 of the 150 bytes were mapped, 66 percent. The error raised at
    // the first hand-over stopped the run before another record could report.
    EXPECT_DOUBLE_EQ(progress.percents.back(), 100.0 * 99 / 150);
}

TEST_F(MappingWithLua, CancelReachesTheResultsScript)
{
    HSTRUCTURE top = structure("Top");
    number(top, "v");
    setBytes({1});
    SCRIPT *script = lua("print('top level ran')\n"
                         "function processResult(result) print('result') end",
                         SCRIPT_TYPE_PROCESS_RESULTS);
    STRUCTURE_MAPPER *mapper = scriptMapper();
    ASSERT_NE(mapper, nullptr);
    // Canceled before the run begins: not even the top level of the script is run, and no result
    // is handed to it. The run still returns 0.
    ASSERT_EQ(StructureMapperSetCanceled(mapper), 0);
    EXPECT_EQ(StructureMapperProcessFileWithScript(mapper, script), 0);
    EXPECT_EQ(StructureMapperDestroy(mapper), 0);
    EXPECT_FALSE(hasMessage(recorder.messages, "LUA", "Lua: 'top level ran'"));
    EXPECT_FALSE(hasMessage(recorder.messages, "LUA", "Lua: 'result'"));
    EXPECT_TRUE(logged("Structure mapping canceled"));
}

TEST_F(MappingWithLua, CancelFromAnotherThreadStopsARunawayResultsScript)
{
    HSTRUCTURE top = structure("Top");
    number(top, "v");
    setBytes({1});
    TempFolder folder;
    const std::string spinning = folder.file("spinning"); // made as the loop begins
    SCRIPT *script = lua(("function processResult(result) io.open('" + spinning +
                          "', 'w'):close() while true do end end")
                             .c_str(),
                         SCRIPT_TYPE_PROCESS_RESULTS);
    STRUCTURE_MAPPER *mapper = scriptMapper();
    ASSERT_NE(mapper, nullptr);
    // The run gets a thread of its own, so that this one can cancel it. The future of std::async
    // waits for its thread when it is destroyed, so leaving the test with the loop still running
    // would block for good.
    std::future<RC> run = std::async(std::launch::async, [&] {
        return StructureMapperProcessFileWithScript(mapper, script);
    });
    // The cancel must meet a script that is already looping, so the test waits for the file the
    // script makes just before its endless loop. A cancel sent sooner would only stop a run that
    // had not reached the script.
    EXPECT_TRUE(pollFor([&] { return std::filesystem::exists(spinning); })) << "the loop never began";
    ASSERT_EQ(StructureMapperSetCanceled(mapper), 0);
    // A run that never ends cannot be joined: end the process rather than hang the suite.
    if (run.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        ADD_FAILURE() << "the results script went on after the cancel";
        std::_Exit(1);
    }
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(StructureMapperDestroy(mapper), 0);
    EXPECT_TRUE(logged("Structure mapping canceled"));
}

// A folder is no file to parse (its size would read as 2^63 - 1 bytes): the open refuses it.
TEST_F(MapperTest, AFolderIsRefusedAsTheFileToParse)
{
    number(structure("Top"), "n");
    TempFolder folder;
    ASSERT_EQ(ResultsCreate(&results), 0);
    TraceCapture trace;
    bool failed = false;
    EXPECT_EQ(StructureMapperParseFile(STRUCTURE_MAPPER_ENVIRONMENT_SCRIPT, folder.path().c_str(), grammar,
                                       results, source, &failed),
              RC_FILE_OPEN);
    EXPECT_EQ(tree(), "");
}

// A cancel that breaks an endless loop in a length expression ends the run as any cancel does.
TEST_F(MapperTest, CancelInALengthExpressionLoopEndsAsACanceledRun)
{
    // The loop's condition is the constant 1, so the expression never ends by itself. The run is
    // inside it as soon as n is read and the length of b is wanted.
    readGrammar(R"x(<structure name="Top" id="1"><number name="n" id="2" length="1"/>
        <binary name="b" id="3" length="for(i = 0, 1, i = i + 1, i)"/></structure>)x");
    setBytes({1, 2, 3});
    ASSERT_EQ(ResultsCreate(&results), 0);
    STRUCTURE_MAPPER *mapper = nullptr;
    ASSERT_EQ(StructureMapperCreate(&mapper, STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, grammar, array, source), 0);
    bool failed = false;
    std::future<RC> run = std::async(std::launch::async, [&] {
        return StructureMapperProcessFile(mapper, results, &failed, nullptr);
    });
    // An expression cannot signal that it has begun, so the test gives it a moment. If the run
    // were slower than that, the cancel would come before the loop, and the checks below would
    // hold all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(StructureMapperSetCanceled(mapper), 0);
    if (run.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        ADD_FAILURE() << "the loop went on after the cancel";
        std::_Exit(1);
    }
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(StructureMapperDestroy(mapper), 0);
    EXPECT_TRUE(logged("Structure mapping canceled"));
}

// On a successful run the parse's held-back debug and info lines stay held back, with or
// without a custom element whose script runner comes and goes during the run.
TEST_F(MappingWithLua, ACustomElementReleasesNoMessagesOfTheParse)
{
    const char *const custom = R"(<structure name="Rec" id="1"><number name="a" length="1"/>
        <custom name="c" length="1" script="id:9"/></structure>)";
    const std::string scripts = R"(<scripts><script name="T" type="DataType" id="9"><source language="Lua">
function parseByteRange(element, view, start, length, results)
  results:addElement(element, 1, 0, dorvane.Value())
  return 1
end</source></script></scripts>)";
    readGrammar(scripts + custom);
    bool failed = true;
    ASSERT_EQ(map({1, 2}, &failed), 0);
    EXPECT_FALSE(failed);
    // The run succeeds, so the lines held back during it are to be dropped. A script runner ending
    // halfway must not let them out, which would show here as a message of debug or info severity.
    for (const Message &m : recorder.messages)
        EXPECT_TRUE(m.severity != SEVERITY_DEBUG && m.severity != SEVERITY_INFO) << m.tag << ": " << m.text;
}

TEST_F(MappingWithLua, CustomElementThatAddsNothingKeepsItsBytes)
{
    HSTRUCTURE record = structure("Rec");
    STRUCTURE_ELEMENT *custom = element(record, ELEMENT_CUSTOM, "skip");
    // The function claims 2 bytes by its return value and adds no result. The element then stands
    // for them itself, with an empty value at 0+2, and after is read at 2.
    SCRIPT *script =
        lua("function parseByteRange(element, view, start, length, results) return 2 end",
            SCRIPT_TYPE_DATA_TYPE);
    ASSERT_EQ(StructureElementCustomSetScript(custom, script), 0);
    number(record, "after");
    ASSERT_EQ(map({1, 2, 3}), 0);
    EXPECT_EQ(tree(), "Rec[0]@0+3{skip=@0+2 after=3@2+1}");
}

/* ---- Malformed input ---------------------------------------------------------------------- */

TEST_F(Mapping, TruncatedRecordsKeepWhatFits)
{
    struct Case {
        const char *name;
        STRUCTURE_ELEMENT_TYPE type;
        int64_t length;
        const char *tree;
    };
    // After head, 2 of the 3 bytes are left and each body wants more. It is optional, so it is
    // left out whole, never read in part, and the record closes after head. The two bytes fall to
    // Top as filler, and the run is no failure.
    const Case cases[] = {
        {"number_past_the_end", ELEMENT_NUMBER, 4, "Top[0]@0+3{r[0]@0+1{head=1@0+1} ~@1+2}"},
        {"binary_past_the_end", ELEMENT_BINARY, 9, "Top[0]@0+3{r[0]@0+1{head=1@0+1} ~@1+2}"},
        {"string_past_the_end", ELEMENT_STRING, 5, "Top[0]@0+3{r[0]@0+1{head=1@0+1} ~@1+2}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        structures.clear();
        HSTRUCTURE top = structure("Top");
        HSTRUCTURE record = structure("Rec");
        number(record, "head");
        STRUCTURE_ELEMENT *body = element(record, c.type, "body");
        ASSERT_EQ(StructureElementSetLength(body, c.length, nullptr, LENGTH_BYTE), 0);
        ASSERT_EQ(StructureElementSetRepeatMin(body, 0, nullptr), 0);
        reference(top, "r", record);
        bool failed = true;
        ASSERT_EQ(map({1, 2, 3}, &failed), 0);
        EXPECT_FALSE(failed);
        EXPECT_EQ(tree(), c.tree);
    }
}

// Lengths and repeat counts of a grammar file that cannot be read as written: the reading the
// engine names for them, else a failed element; each with a message the log keeps.
struct OutOfRangeCase {
    const char *name;
    const char *structures;
    std::vector<uint8_t> bytes;
    bool failed;
    const char *tree;
    const char *tag;
    // Null where the row expects no message; tag and severity are then not looked at.
    const char *message; // the start of its text
    LOG_SEVERITY severity;
};

// Worked numbers behind some rows: 2^40 bytes are 1099511627776, times 8 gives the 8796093022208
// bits of the message, against 12 bytes or 96 bits of data. A 9-byte number is cut to 8, so the
// next element starts at 8. A signed byte 0xFF is -1 and is refused as a repeat count. The highest
// maximum taken is 2147483647; one more is out of range.
const OutOfRangeCase kOutOfRangeCases[] = {
    // The debug line of an integer in the exponent display cannot be formatted: it is left out.
    {"integer_in_exponent_display_with_debug_messages",
     R"(<structure name="Top" id="1" debug="yes"><number name="n" id="2" length="1" display="exponent"/>
        </structure>)",
     {5}, false, "Top[0]@0+1{n=5@0+1}", nullptr, nullptr, 0},
    // An offset without a length anywhere fails by itself; the parse goes on.
    {"offset_without_length",
     R"(<structure name="Top" id="1"><offset name="o" id="2" references="T"/>
        <number name="m" id="3" length="1"/></structure><structure name="T" id="4"/>)",
     {1, 2}, true, "", "OFF", "Offset element 'o' has no length", SEVERITY_ERROR},
    // A length of 0 is stored as not set (-1), which a number cannot read.
    {"number_of_length_0_is_not_set",
     R"(<structure name="Top" id="1"><number name="n" id="2" length="0"/>
        <number name="m" id="3" length="1"/></structure>)",
     {7, 8}, true, "", "NUM", "Failed to read number element 'n' - length '-1' bytes is out of range",
     SEVERITY_ERROR},
    {"number_of_9_bytes_is_read_as_8",
     R"(<structure name="Top" id="1"><number name="n" id="2" length="9"/>
        <number name="m" id="3" length="1"/></structure>)",
     {0, 0, 0, 0, 0, 0, 0, 1, 2}, false, "Top[0]@0+9{n=1@0+8 m=2@8+1}", "NUM",
     "Reduced number element 'n' size to 8 bytes - has '9'", SEVERITY_ERROR},
    {"number_of_length_minus_1",
     R"(<structure name="Top" id="1"><number name="n" id="2" length="-1"/></structure>)",
     std::vector<uint8_t>(9, 1), true, "", "NUM",
     "Failed to read number element 'n' - length '-1' bytes is out of range", SEVERITY_ERROR},
    {"number_of_length_2_to_the_64_less_1",
     R"(<structure name="Top" id="1"><number name="n" id="2" length="18446744073709551615"/>
        </structure>)",
     std::vector<uint8_t>(9, 1), true, "", "NUM", "Failed to read number element 'n' - length ",
     SEVERITY_ERROR},
    {"binary_whose_length_overflows",
     R"(<structure name="Top" id="1"><number name="n" id="2" length="8"/>
        <binary name="b" id="3" length="n*n*n*8"/></structure>)",
     std::vector<uint8_t>(12, 0xFF), true, "", "BIN",
     "Failed to read binary element 'b' - length ", SEVERITY_ERROR},
    {"binary_of_2_to_the_40_bytes",
     R"(<structure name="Top" id="1"><binary name="b" id="2" length="1099511627776"/>
        </structure>)",
     std::vector<uint8_t>(12, 1), true, "", "BIN",
     "Length '8796093022208' bits for element 'b' exceeds remaining size of '96' bits",
     SEVERITY_DEBUG},
    {"structure_of_2_to_the_40_bytes",
     R"(<structure name="Top" id="1"><structure name="S" id="2" length="1099511627776">
        <number name="x" id="3" length="1"/></structure><number name="m" id="4" length="1"/>
        </structure>)",
     {5, 6}, false, "Top[0]@0+2{m=5@0+1 ~@1+1}", "MAP",
     "Length field of size '1099511627776' exceeds remaining size '2'", SEVERITY_ERROR},
    {"element_repeated_2_to_the_64_times",
     R"(<structure name="Top" id="1"><number name="x" id="2" length="1"
        repeatmax="18446744073709551616"/></structure>)",
     {1, 1}, true, "", "MAP", "Repeat counts of element 'x' out of range: minimum '1', maximum ",
     SEVERITY_ERROR},
    {"element_repeated_at_least_minus_1_times",
     R"(<structure name="Top" id="1"><number name="x" id="2" length="1" repeatmin="-1"/>
        </structure>)",
     {1, 1}, true, "", "MAP",
     "Repeat counts of element 'x' out of range: minimum '-1', maximum '1'", SEVERITY_ERROR},
    {"structure_repeated_minus_2_times",
     R"(<structure name="Top" id="1"><structref name="r" id="2" structure="id:3"/></structure>
        <structure name="S" id="3" repeatmax="-2"><number name="x" id="4" length="1"/>
        </structure>)",
     {1, 1}, true, "", "MAP",
     "Repeat counts of structure 'S' out of range: minimum '1', maximum '-2'", SEVERITY_ERROR},
    {"repeat_count_of_minus_1",
     R"(<structure name="Top" id="1"><number name="c" id="2" length="1" signed="yes"/>
        <structref name="r" id="3" structure="id:4"/></structure>
        <structure name="S" id="4" repeat="id:2" repeatmax="-1">
        <number name="x" id="5" length="1"/></structure>)",
     {0xFF, 1, 1}, true, "", "MAP",
     "Repeat count element 'c' of structure 'S' has the negative value '-1'", SEVERITY_ERROR},
    // Repeats are counted in 32 bits: a maximum beyond them fails with a message of its own.
    {"empty_string_repeated_2_to_the_31_times",
     R"(<structure name="Top" id="1"><string name="s" id="2" type="zero-terminated"
        repeatmax="2147483648"/></structure>)",
     {0, 0}, true, "", "MAP",
     "Repeat counts of element 's' out of range: minimum '1', maximum '2147483648'",
     SEVERITY_ERROR},
    {"empty_structure_repeated_2_to_the_31_times",
     R"(<structure name="Top" id="1"><structref name="r" id="2" structure="id:3"/></structure>
        <structure name="S" id="3" repeatmax="2147483648"/>)",
     {1, 1}, true, "", "MAP",
     "Repeat counts of structure 'S' out of range: minimum '1', maximum '2147483648'",
     SEVERITY_ERROR},
    {"element_repeated_2_to_the_31_less_1_times",
     R"(<structure name="Top" id="1"><number name="x" id="2" length="1" repeatmax="2147483647"/>
        </structure>)",
     {1, 2}, false, "Top[0]@0+2{x=1@0+1 x=2@1+1}", nullptr, nullptr, 0},
    {"element_repeated_without_limit",
     R"(<structure name="Top" id="1"><number name="x" id="2" length="1" repeatmax="-1"/>
        </structure>)",
     {1, 2}, false, "Top[0]@0+2{x=1@0+1 x=2@1+1}", nullptr, nullptr, 0},
};

// gtest finds this by the type of its argument and prints the case's name with it; without it a
// failure would show the raw bytes of the struct. It has to stay in the namespace of
// OutOfRangeCase to be found.
void PrintTo(const OutOfRangeCase &c, std::ostream *out)
{
    *out << c.name;
}

class OutOfRange : public MapperTest, public testing::WithParamInterface<OutOfRangeCase>
{
};

TEST_P(OutOfRange, IsReadAsNamedOrFailsWithAMessage)
{
    const OutOfRangeCase &c = GetParam();
    readGrammar(c.structures);
    bool failed = !c.failed;
    ASSERT_EQ(map(c.bytes, &failed), 0);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(tree(), c.tree);
    if (!c.message)
        return;
    bool found = false;
    // Tag, severity and the start of the text must all fit the same message. rfind from position 0
    // can only hit at the very beginning, so it is a test for a prefix; the rows can then leave
    // out a number at the end of the text.
    for (const Message &m : recorder.messages)
        found = found || (m.tag == c.tag && m.severity == c.severity &&
                          m.text.rfind(c.message, 0) == 0);
    EXPECT_TRUE(found) << c.message;
}

INSTANTIATE_TEST_SUITE_P(Mapping, OutOfRange, testing::ValuesIn(kOutOfRangeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Mapping, SparseFileOfFourGibibytesIsReadWhereTheHeaderPoints)
{
    // The 8-byte header holds the offset of a number 16 bytes before the end.
    const uint64_t size = 4ULL << 30, at = size - 16;
    TempFolder folder;
    const std::string path = folder.file("sparse.bin");
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    uint8_t header[8];
    // Writes the place big-endian, the highest byte first: the shift goes from 56 for the first
    // byte down to 0 for the eighth. The offset element is set to the same length and byte order
    // further down.
    for (int i = 0; i < 8; ++i)
        header[i] = static_cast<uint8_t>(at >> (56 - 8 * i));
    ASSERT_EQ(fwrite(header, 1, 8, file), 8u);
    ASSERT_EQ(fseeko(file, static_cast<off_t>(at), SEEK_SET), 0);
    const uint8_t planted = 0x5A;
    ASSERT_EQ(fwrite(&planted, 1, 1, file), 1u);
    // Stretches the file to its full size without writing the bytes between, which a file system
    // with sparse files keeps as a hole, so the test costs little disk space. The file must be
    // closed before the parse, as the last byte may still be in the buffer of the stream.
    ASSERT_EQ(ftruncate(fileno(file), static_cast<off_t>(size)), 0);
    fclose(file);
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE target = structure("Target");
    number(target, "t");
    STRUCTURE_ELEMENT *ptr = offsetTo(element(top, ELEMENT_OFFSET, "ptr"), target);
    ASSERT_EQ(StructureElementOffsetSetLength(ptr, 8, nullptr, LENGTH_BYTE), 0);
    ASSERT_EQ(StructureElementOffsetSetEndianess(ptr, ENDIAN_TYPE_BIG), 0);
    ASSERT_EQ(ResultsCreate(&results), 0);
    bool failed = true;
    ASSERT_EQ(StructureMapperParseFile(STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, path.c_str(),
                                       grammar, results, source, &failed),
              0);
    EXPECT_FALSE(failed);
    // 0x5A is 90, found where the header points. The filler runs from 8 to the end, 4294967296 - 8
    // = 4294967288 bytes.
    EXPECT_EQ(tree(),
              "Top[0]@0+4294967296{ptr=4294967280@0+8 Target[0]@4294967280+1{t=90@4294967280+1} "
              "~@8+4294967288}");
}

// A parsed file that another program cuts short: every binary and text past the new end, the
// texts read where they lie in its last page among them, fails as a read does; those before
// it read as written. On both roads; a grammar read from disk.
TEST_F(Mapping, ValuesOfAFileCutAfterTheParseFailPastTheNewEnd)
{
    readGrammar(R"(<structure name="Top" id="1">
  <structref name="r" id="2" structure="id:10" repeatmin="0" repeatmax="unlimited"/>
</structure>
<structure name="Rec" id="10">
  <number name="n" id="11" length="4" endian="big"/>
  <binary name="b" id="12" length="4"/>
  <string name="s" id="13" type="fixed-length" length="4" encoding="ISO-8859-1"/>
</structure>)");
    // 131072 records of 12 bytes make 1572864 bytes, so a cut at 1000000 takes away a good third
    // of them and leaves several pages of the window checked below on either side of the new end.
    const uint64_t records = 1 << 17, cut = 1000000, kPage = 1 << 16;
    std::string bytes;
    for (uint64_t i = 0; i < records; ++i) {
        // The index goes first, big-endian as the grammar reads it, then the four bytes of b and
        // the four of s. Neither b nor s is ever empty or zero, so a value that reads as empty
        // counts as a fault before the cut.
        const char record[12] = {char(i >> 24), char(i >> 16), char(i >> 8), char(i),
                                 'B', char('a' + i % 26), 'B', 'b', 't', char('a' + i % 26), 'x', 't'};
        bytes.append(record, sizeof record);
    }
    TempFolder files;
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "with debug messages" : "in place");
        const std::string path = files.write(debug ? "debug.bin" : "cut.bin", bytes);
        const uint64_t severities = LOG_MASK_SEVERITIES & ~(1ULL << (SEVERITY_DEBUG - 1));
        ASSERT_EQ(LogSetSeverityMask(recorder.log, debug ? LOG_MASK_SEVERITIES : severities), 0);
        // The second round parses into new results; those of the first still belong to its file,
        // which has been cut.
        if (results)
            ResultsDestroy(results);
        ASSERT_EQ(ResultsCreate(&results), 0);
        bool failed = true;
        ASSERT_EQ(StructureMapperParseFile(STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, path.c_str(),
                                           grammar, results, source, &failed),
                  0);
        ASSERT_FALSE(failed);
        // The parse is over and its results are kept, but binaries and texts are read from the
        // file again when asked for. The file shrinks between the two, as if another program had
        // cut it.
        ASSERT_EQ(truncate(path.c_str(), off_t(cut)), 0);
        TraceCapture trace;
        int32_t count = 0;
        ASSERT_EQ(ResultsQueryResultCount(results, &count), 0); // a record, b and s a place each
        ASSERT_EQ(count, int32_t(3 * records));
        uint64_t before = 0, readBefore = 0, past = 0, failedPast = 0;
        for (int32_t i = 0; i < count; ++i) {
            RESULT *result = nullptr;
            ASSERT_EQ(ResultsQueryResultByIndex(results, i, &result), 0);
            RESULT_TYPE type = 0;
            ASSERT_EQ(ResultQueryType(result, &type), 0);
            STRUCTURE_ELEMENT *element = nullptr;
            if (type != RESULT_STRUCTURE_ELEMENT_TYPE ||
                ResultQueryStructureElement(result, &element, nullptr, nullptr) != 0)
                continue;
            STRUCTURE_ELEMENT_TYPE kind = ELEMENT_NONE;
            ASSERT_EQ(StructureElementQueryType(element, &kind), 0);
            if (kind == ELEMENT_NUMBER)
                continue; // a number's value is kept, not read again
            uint64_t start = 0;
            ASSERT_EQ(ResultQueryStartBits(result, &start), 0);
            // Positions come in bits, hence the division by 8. Only values from 1200 bytes before
            // the cut to 65536 bytes after it are read, since trying each of the 262144 values
            // would add time and no new case.
            if (start / 8 + 1200 < cut || start / 8 > cut + kPage)
                continue; // the bytes before the new end, then past it to the page after its own
            HSTRING text = nullptr;
            ASSERT_EQ(StringCreate(&text, nullptr), 0);
            const RC rc = ResultQueryStringRepresentation(result, text, false, nullptr);
            const std::string shown = utf8(text);
            StringDestroy(text);
            // A value is 4 bytes long and counts as past the end if its last byte is. Record 83333
            // starts at 999996, its number ends just at the cut, and its b at 1000000 is the first
            // value past it; the text of the record before ends at 999996 and must still read.
            if (start / 8 + 4 > cut) {
                ++past;
                failedPast += rc == RC_FILE_READ;
            } else {
                ++before;
                readBefore += rc == 0 && !shown.empty();
            }
        }
        EXPECT_EQ(readBefore, before);
        // Guards against a loop that checked nothing: 65536 / 12 is 5461 records after the cut,
        // each with two values, so well over 5461 must have been met. The failures among them are
        // then compared with that number.
        EXPECT_GT(past, kPage / 12);
        EXPECT_EQ(failedPast, past);
    }
}

TEST_F(Mapping, ParseFileThatCannotBeOpened)
{
    structure("Top");
    // The code of the failed open comes back although both the results and the flag are null here.
    EXPECT_EQ(
        StructureMapperParseFile(0, "/nonexistent/quilvar/file", grammar, nullptr, source, nullptr),
        RC_FILE_OPEN);
}

TEST_F(Mapping, GrammarReferringToItselfStopsAtTheLevelLimit)
{
    GRAMMARMANAGER *manager = nullptr;
    ASSERT_EQ(GrammarManagerCreate(&manager), 0);
    GRAMMAR *self = nullptr;
    ASSERT_EQ(GrammarCreate(&self, manager, 0), 0);
    TempFolder folder; // the manager finds grammars by the files they come from
    // An empty file is enough, since the grammar is registered under its path and is not read from
    // it. The reference below uses the same name and so leads back to the grammar that holds it.
    Text name(folder.write("self.grammar", "").c_str());
    ASSERT_EQ(GrammarManagerRegisterGrammar(manager, name, self), 0);
    {
        Structure top(self, "Top");
        ASSERT_EQ(GrammarSetStartNode(self, top), 0);
        top.add(ELEMENT_NUMBER, "v");
        STRUCTURE_ELEMENT *again = top.add(ELEMENT_GRAMMAR_REF, "again");
        ASSERT_EQ(StructureElementGrammarRefSetFileName(again, name), 0);
        // Optional, so the level that is refused ends the nesting without failing the run. Each
        // level reads one byte, and 80 bytes are more than the 51 levels need, so it is the limit
        // that ends it and not the data.
        ASSERT_EQ(StructureElementSetRepeatMin(again, 0, nullptr), 0);
        setBytes(std::vector<uint8_t>(80, 1));
        ASSERT_EQ(ResultsCreate(&results), 0);
        STRUCTURE_MAPPER *mapper = nullptr;
        ASSERT_EQ(StructureMapperCreate(&mapper, 0, self, array, source), 0);
        bool failed = true;
        EXPECT_EQ(StructureMapperProcessFile(mapper, results, &failed, nullptr), 0);
        EXPECT_FALSE(failed);
        EXPECT_EQ(StructureMapperDestroy(mapper), 0);
        EXPECT_TRUE(logged("Structure recursion level reached '51' - stop here"));
        // Destroyed here, while the structure and the grammar they came from still exist; both go
        // at the end of the block and below. results is a member of the fixture, so it is set to
        // null and keeps no pointer to freed memory.
        ResultsDestroy(results);
        results = nullptr;
        // The grammar does not hold itself, and a change is not forwarded to itself for ever.
        ASSERT_EQ(StructureElementGrammarRefSetFileName(again, nullptr), 0);
    }
    // The manager lets go of the grammar before the grammar is destroyed, and the manager itself
    // goes last, because the grammar was created with it.
    GrammarManagerUnregisterGrammar(manager, name, self);
    GrammarDestroy(self);
    GrammarManagerDestroy(manager);
}

TEST_F(Mapping, DumpWritesEveryResultWhileMapping)
{
    HSTRUCTURE record = structure("Rec");
    number(record, "a");
    setBytes({7});
    TempFolder folder;
    struct Case {
        const char *name;
        RESULTS_EXPORT_FORMAT format;
        const char *written;
    };
    // The last row passes a number that is none of the export formats: the call still returns 0,
    // but nothing is mapped and nothing is written, so both the count of results and the file are
    // empty.
    const Case cases[] = {
        {"text", EXPORT_RESULTS_FORMAT_TEXT, "a: 7"},
        {"xml", EXPORT_RESULTS_FORMAT_XML, "name=\"a\""},
        {"unknown_format_maps_nothing", 3, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        GIO *stream = nullptr;
        ASSERT_EQ(GioCreateFile(&stream), 0);
        ASSERT_EQ(GioOpenFile(stream, GIO_OPEN_CREATE, path.c_str()), 0);
        STRUCTURE_MAPPER *mapper = nullptr;
        ASSERT_EQ(StructureMapperCreate(&mapper, STRUCTURE_MAPPER_ENVIRONMENT_SCRIPT, grammar,
                                        array, source),
                  0);
        EXPECT_EQ(StructureMapperDumpFile(mapper, stream, c.format), 0);
        // The results belong to the mapper, so they are counted before it is destroyed and not
        // destroyed here.
        RESULTS *kept = nullptr;
        ASSERT_EQ(StructureMapperQueryCurrentResults(mapper, &kept), 0);
        ASSERT_NE(kept, nullptr);
        int32_t count = 0;
        ASSERT_EQ(ResultsQueryCount(kept, &count), 0);
        EXPECT_EQ(count, c.written ? 1 : 0);
        EXPECT_EQ(StructureMapperDestroy(mapper), 0);
        // The stream is destroyed before the file is read, so that what it wrote has reached the
        // file.
        GioDestroy(stream);
        const std::string text = readFile(path);
        if (c.written) {
            EXPECT_NE(text.find(c.written), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "");
        }
    }
}

TEST_F(MappingWithLua, ScriptMapsAnElementAtTheCurrentOffset)
{
    HSTRUCTURE record = structure("Rec");
    STRUCTURE_ELEMENT *scripted = element(record, ELEMENT_SCRIPT, "run");
    Text source("currentMapper:mapElementWithSize(currentStructure:getElementByName('v'), 1)");
    ASSERT_EQ(StructureElementScriptSetLanguage(scripted, SCRIPT_LANGUAGE_LUA), 0);
    ASSERT_EQ(StructureElementScriptSetSource(scripted, source), 0);
    number(record, "v");
    ASSERT_EQ(map({1, 2, 3}), 0);
    // The script maps v itself at 0 with a size of 1, and the mapper goes on behind it: the
    // record's own v is then read at 1. The script element leaves no result named run, only the
    // one it mapped.
    EXPECT_EQ(tree(), "Rec[0]@0+3{v=1@0+1 v=2@1+1 ~@2+1}");
}

// A script element's source is compiled once for the run, not again for every record: the
// chunk each record runs is the first one (the script skips a byte for each other chunk seen).
TEST_F(MappingWithLua, ScriptElementIsCompiledOnceForTheRun)
{
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE record = structure("Rec");
    setRepeats(record, 1, -1);
    reference(top, "r", record);
    number(record, "v");
    STRUCTURE_ELEMENT *scripted = element(record, ELEMENT_SCRIPT, "run");
    // chunks is a global of the script and so lasts from record to record, while debug.getinfo(1,
    // 'f').func is the function now running. The count starts at -1 so that one known chunk gives
    // 0. If the second record ran a new chunk, the script would return 1, and the records would no
    // longer stand at 0, 1, 2 and 3.
    Text source("chunks = chunks or {}\n"
                "chunks[debug.getinfo(1, 'f').func] = true\n"
                "local others = -1\n"
                "for _ in pairs(chunks) do others = others + 1 end\n"
                "return others");
    ASSERT_EQ(StructureElementScriptSetLanguage(scripted, SCRIPT_LANGUAGE_LUA), 0);
    ASSERT_EQ(StructureElementScriptSetSource(scripted, source), 0);
    ASSERT_EQ(map({1, 2, 3, 4}), 0);
    EXPECT_EQ(tree(), "Top[0]@0+4{r[0]@0+1{v=1@0+1} r[1]@1+1{v=2@1+1} r[2]@2+1{v=3@2+1} "
                      "r[3]@3+1{v=4@3+1}}");
}

TEST_F(Mapping, LaterIterationWhoseAlignmentDoesNotFitEndsTheStructure)
{
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE record = structure("Rec");
    number(record, "v");
    setRepeats(record, 1, -1);
    ASSERT_EQ(StructureSetAlignment(record, 4), 0);
    Element filler(ELEMENT_BINARY, "gap");
    ASSERT_EQ(StructureSetAlignmentElement(record, filler), 0);
    reference(top, "r", record);
    number(top, "after");
    ASSERT_EQ(map({1, 0, 0, 0, 2, 3}), 0);
    // The second record moves from 1 to 4, the next multiple of 4. A third would have to start at
    // 8, past the 6 bytes there are; the minimum is reached, so the repeat simply ends and after
    // is read at 5, right behind the last record.
    EXPECT_EQ(tree(), "Top[0]@0+6{r[0]@0+1{v=1@0+1} gap=@1+3 r[1]@4+1{v=2@4+1} after=3@5+1}");
}

TEST_F(Mapping, LengthNamesWithPrefixes)
{
    struct Case {
        const char *name;
        const char *length;
        const char *tree;
    };
    const Case cases[] = {
        {"prev_names_an_earlier_field", "prev.size",
         "Top[0]@0+5{size=3@0+1 r[0]@1+3{len=9@1+1 body=0102@2+2} ~@4+1}"},
        {"this_names_the_own_field", "this.len + 1",
         "Top[0]@0+5{size=3@0+1 r[0]@1+3{len=2@1+1 body=0102@2+2} ~@4+1}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        structures.clear();
        HSTRUCTURE top = structure("Top");
        HSTRUCTURE record = structure("Rec");
        number(top, "size");
        reference(top, "r", record);
        number(record, "len");
        STRUCTURE_ELEMENT *body = element(record, ELEMENT_BINARY, "body");
        ASSERT_EQ(StructureElementSetLength(body, -1, nullptr, LENGTH_BYTE), 0);
        setLength(record, 0, c.length);
        // With "prev.size" the record's own len is set to 9, more than the 4 bytes left, so a
        // length taken from the wrong field would fail instead of passing by chance. With
        // "this.len + 1" a len of 2 gives the same 3 bytes that size gives in the other case.
        const uint8_t len = std::strcmp(c.name, "prev_names_an_earlier_field") == 0 ? 9 : 2;
        ASSERT_EQ(map({3, len, 1, 2, 3}), 0);
        EXPECT_EQ(tree(), c.tree);
    }
}

TEST_F(Mapping, FloatingStructureMatchingNothingEndsTheTrial)
{
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE block = structure("Block");
    HSTRUCTURE optional = structure("Optional");
    HSTRUCTURE body = structure("Body");
    STRUCTURE_ELEMENT *marker = number(optional, "marker");
    addFixedValue(marker, 0xEE, true);
    // The marker is optional as well, so over the byte 5 the floating structure maps without
    // reading anything. The trial must take that as no match: counted as one, it would be tried at
    // the same place without end. Body then reads the 5.
    ASSERT_EQ(StructureElementSetRepeatMin(marker, 0, nullptr), 0);
    number(body, "v");
    ASSERT_EQ(StructureAddFloatingStructure(block, optional), 0);
    ASSERT_EQ(StructureSetBuildingBlock(top, block), 0);
    reference(top, "r", body);
    ASSERT_EQ(map({5}), 0);
    EXPECT_EQ(tree(), "Top[0]@0+1{r[0]@0+1{v=5@0+1}}");
}

namespace
{

// A script element between a one-byte number h and a one-byte number n, over the bytes
// 09 01 02 03 04 05 06 07: n is read at the byte after the count the script returned; a count
// past the room left takes the room, with a message at the script element.
struct ScriptLengthCase {
    const char *name;
    const char *language;
    const char *source;
    const char *tree;
    // Null for the cases that log no error; the check of the message is then left out.
    const char *message = nullptr; // a part of it
};

// The script starts at 1 with 7 bytes or 56 bits left. Its return value is a length counted from
// there, not a position: currentOffset + 2 is 3 bytes, so n is read at 4. No return value takes no
// byte. The large numbers test the step to bits: 2**61 + 1 bytes times 8 is 2^64 + 8, which in 64
// bits would wrap to 8, a single byte.
const ScriptLengthCase kScriptLengthCases[] = {
    {"lua_returns_two", "Lua", "return 2", "Top[0]@0+8{h=9@0+1 s=@1+2 n=3@3+1 ~@4+4}"},
    {"lua_returns_from_the_offset", "Lua", "return currentOffset + 2", "Top[0]@0+8{h=9@0+1 s=@1+3 n=4@4+1 ~@5+3}"},
    {"lua_returns_nothing", "Lua", "local x = 1", "Top[0]@0+8{h=9@0+1 n=1@1+1 ~@2+6}"},
    {"python_returns_two", "Python", "return 2", "Top[0]@0+8{h=9@0+1 s=@1+2 n=3@3+1 ~@4+4}"},
    {"python_returns_a_tuple", "Python", "x = remainingSize - 4\nreturn (x, 'rest')", "Top[0]@0+8{h=9@0+1 s=@1+3 n=4@4+1 ~@5+3}"},
    {"python_returns_nothing", "Python", "x = 1", "Top[0]@0+8{h=9@0+1 n=1@1+1 ~@2+6}"},
    {"lua_returns_past_the_end", "Lua", "return 100", "Top[0]@0+8{h=9@0+1 s=@1+7}",
     "Scripting element returned length '800' bits but only 56 bits available"},
    {"python_returns_more_bytes_than_bits_can_count", "Python", "return 2**61 + 1",
     "Top[0]@0+8{h=9@0+1 s=@1+7}", "but only 56 bits available"},
    {"python_returns_past_the_signed_range", "Python", "return 2**63",
     "Top[0]@0+8{h=9@0+1 s=@1+7}", "but only 56 bits available"},
    {"python_returns_the_largest_unsigned_count", "Python", "return 2**64 - 1",
     "Top[0]@0+8{h=9@0+1 s=@1+7}", "but only 56 bits available"},
    {"python_returns_past_the_unsigned_range", "Python", "return 2**64",
     "Top[0]@0+8{h=9@0+1 s=@1+7}", "but only 56 bits available"},
    {"python_returns_far_past_the_unsigned_range", "Python", "return 10**30",
     "Top[0]@0+8{h=9@0+1 s=@1+7}", "but only 56 bits available"},
    {"python_returns_below_the_signed_range", "Python", "return -(2**63) - 1",
     "Top[0]@0+8{h=9@0+1 s=@1+7}", "but only 56 bits available"},
};

class ScriptElementLength : public MapperTest, public testing::WithParamInterface<ScriptLengthCase>
{
};

TEST_P(ScriptElementLength, TheNextElementStartsWhereTheScriptSays)
{
    const ScriptLengthCase &c = GetParam();
    // The Python engine has to be up before the grammar's script can run; the Lua cases do without
    // the check.
    if (std::string(c.language) == "Python")
        ASSERT_NE(PythonEnvironment::module(), nullptr);
    readGrammar(std::string("<structure name=\"Top\" id=\"1\"><number name=\"h\" length=\"1\"/>"
                            "<scriptelement name=\"s\"><script name=\"e\" type=\"Element\"><source language=\"") +
                c.language + "\">" + c.source + "</source></script></scriptelement>"
                "<number name=\"n\" length=\"1\"/></structure>");
    bool failed = true;
    ASSERT_EQ(map({9, 1, 2, 3, 4, 5, 6, 7}, &failed), 0);
    // Even when the script takes the whole room and n is no longer reached, the run counts as
    // mapped: the message tells of it, not the flag.
    EXPECT_FALSE(failed);
    EXPECT_EQ(tree(), c.tree);
    if (c.message) {
        const Message *found = nullptr;
        for (const Message &m : recorder.messages)
            if (m.severity == SEVERITY_ERROR && !found)
                found = &m;
        ASSERT_NE(found, nullptr) << c.message;
        EXPECT_NE(found->text.find(c.message), std::string::npos) << found->text;
        // Positions of messages count in bits here: h takes the first byte, so the script element
        // begins at bit 8.
        EXPECT_EQ(found->position, 8) << "at the script element";
        EXPECT_EQ(found->unit, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Returns, ScriptElementLength, testing::ValuesIn(kScriptLengthCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A script element that maps a structure whose own script element runs keeps its own variables:
// its current offset and remaining size, told by the variables and by the mapper, are the same
// before and after the nested map (it then takes one byte, else three), in both languages and
// on both roads; a grammar read from disk.
TEST_F(MapperTest, NestedScriptRunGivesTheOuterRunItsVariablesBack)
{
    // The outer script notes its place, maps Inner at 4 with 3 bytes, and looks again. It returns
    // 1 if nothing moved, so n reads the byte 2 at 2; else it returns 3, and n would read the byte
    // 4 at 4. The Python function looks the variables up at each call, so its second call sees any
    // change.
    const struct {
        const char *language, *outer, *inner;
    } cases[] = {
        {"Lua",
         "local before = {currentOffset, currentMapper:getCurrentOffset(), remainingSize, currentElement:getName()}\n"
         "currentMapper:mapStructureAtPosition(currentMapper:getCurrentGrammar():getStructureByName('Inner'), 4, 3)\n"
         "local after = {currentOffset, currentMapper:getCurrentOffset(), remainingSize, currentElement:getName()}\n"
         "for i = 1, 4 do if before[i] ~= after[i] then return 3 end end\n"
         "return 1",
         "return 1"},
        {"Python",
         "def place():\n"
         "    return (currentOffset, currentMapper.getCurrentOffset(), remainingSize, currentElement.getName())\n"
         "before = place()\n"
         "currentMapper.mapStructureAtPosition(currentMapper.getCurrentGrammar().getStructureByName('Inner'), 4, 3)\n"
         "return 1 if place() == before else 3",
         "return 1"},
    };
    ASSERT_NE(PythonEnvironment::module(), nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        int32_t count = 0;
        while (GrammarQueryNodeCount(grammar, &count) == 0 && count > 0)
            ASSERT_EQ(GrammarDeleteNodeAtIndex(grammar, 0), 0);
        const std::string source = std::string("<source language=\"") + c.language + "\">";
        // Inner stands beside Top and is referred to by no element; the outer script finds it by
        // its name. Both scripts are in the same language, so the nested run uses the variables of
        // the one that called it.
        readGrammar("<structure name=\"Top\" id=\"1\"><number name=\"h\" id=\"2\" length=\"1\"/>"
                    "<scriptelement name=\"outer\" id=\"3\"><script name=\"o\" type=\"Element\">" +
                    source + c.outer + "</source></script></scriptelement>"
                    "<number name=\"n\" id=\"4\" length=\"1\"/></structure>"
                    "<structure name=\"Inner\" id=\"10\"><number name=\"i\" id=\"11\" length=\"1\"/>"
                    "<scriptelement name=\"inner\" id=\"12\"><script name=\"e\" type=\"Element\">" +
                    source + c.inner + "</source></script></scriptelement></structure>");
        for (bool debug : {false, true}) {
            SCOPED_TRACE(debug ? "with debug messages" : "in place");
            const uint64_t severities = LOG_MASK_SEVERITIES & ~(1ULL << (SEVERITY_DEBUG - 1));
            ASSERT_EQ(LogSetSeverityMask(recorder.log, debug ? LOG_MASK_SEVERITIES : severities), 0);
            bool failed = true;
            ASSERT_EQ(map({9, 1, 2, 3, 4, 5, 6, 7}, &failed), 0);
            EXPECT_FALSE(failed);
            // the inner structure lies where it was mapped; n, read after the outer script's one
            // byte, holds the byte at 2 (the tree places it after h: the script added no result)
            EXPECT_EQ(tree(), "Top[0]@0+8{h=9@0+1 Inner[0]@4+2{i=4@4+1 inner=@5+1} n=2@1+1 ~@2+6}")
                << textsOf(recorder.messages);
        }
    }
}

namespace
{

// The process's resident bytes, from /proc/self/status.
int64_t residentBytes()
{
    // Works where /proc is present, as on Linux; elsewhere, or without the line looked for, the
    // result is -1. The value is given in kB of 1024 bytes.
    FILE *status = fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long long kib = -1;
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "VmRSS: %lld kB", &kib) == 1)
            break;
    fclose(status);
    return kib < 0 ? -1 : kib * 1024;
}

// Sets a bound of script engines while it lives.
class MemoryLimit
{
  public:
    // The old bound is asked for in the initializer list, which runs before the body sets the new
    // one; asked afterwards, it would be the new bound that is put back at the end. Plain function
    // pointers let the one class serve both Lua and Python.
    MemoryLimit(void (*set)(uint64_t), uint64_t (*query)(), uint64_t bytes)
        : m_set(set), m_before(query())
    {
        set(bytes);
    }
    ~MemoryLimit() { m_set(m_before); }
    // A copy would put the old bound back as soon as it ended, while the first object still relies
    // on the new one.
    MemoryLimit(const MemoryLimit &) = delete;
    MemoryLimit &operator=(const MemoryLimit &) = delete;

  private:
    void (*m_set)(uint64_t);
    uint64_t m_before;
};

// The resident bytes a run may add: a sanitizer build keeps up to 256 MiB of freed blocks.
constexpr int64_t kGrowthBound = 400LL << 20;
// ... where a script keeps what it makes: the engines' bound of 64 MiB, and the sanitizer's
// own share of many small blocks.
constexpr int64_t kKeptGrowthBound = 160LL << 20;

// An element script's grammar read from disk and run over three bytes on both roads.
struct BoundCase {
    const char *name, *language, *source;
    std::vector<std::string> messages; // each in one message of the user's
    int64_t growth = kGrowthBound;
};

// The trace lines a run may write: a script's failure is traced a few times, not per call.
constexpr size_t kTraceLines = 100;

// What the runs of a case ended with: the mapper's code and whether the parse failed.
using Outcome = std::pair<RC, bool>;

} // namespace

// A grammar's Python element script starts a thread of its own that reads the parse's results
// in a loop, as the parse fills them: 40,000 records of an 8-byte text and a 2-byte number.
// While the parse runs the thread is refused with a script error on every call (never a read
// of results that change under it); once the parse has ended the same thread reads the
// finished results. The thread writes what it met to a report beside the file.
TEST_F(MapperTest, ScriptThreadReadingTheRunningParseIsRefusedUntilItEnds)
{
    ASSERT_NE(PythonEnvironment::module(), nullptr);
    const std::string report = folder.file("report.txt");
    // The element script waits on the event until its thread has gone round once, so at least one
    // call falls into the running parse; the 10 seconds keep a stuck thread from holding it for
    // good. The report is written under another name and then renamed, so the file the test waits
    // for is complete once it exists.
    const std::string script = "import os, threading\n"
                               "first = threading.Event()\n"
                               "results = currentMapper.getCurrentResults()\n"
                               "def rd():\n"
                               "    refused = []\n"
                               "    while True:\n"
                               "        try:\n"
                               "            last = results.getLastResult()\n"
                               "            seen = []\n"
                               "            while last is not None and len(seen) != 6:\n"
                               "                seen.append((last.getName(), last.getStringRepresentation(),\n"
                               "                             last.getValue() is not None))\n"
                               "                last = results.getPrevResult(last)\n"
                               "            if ('n', '39999', True) in seen:\n"
                               "                break\n"
                               "        except RuntimeError as e:\n"
                               "            refused.append(str(e))\n"
                               "        first.set()\n"
                               "    with open('" + report + ".part', 'w') as f:\n"
                               "        f.write('%d\\n%s\\n%s\\n' % (len(refused), refused[0] if refused else '',\n"
                               "                                   seen))\n"
                               "    os.replace('" + report + ".part', '" + report + "')\n"
                               "threading.Thread(target=rd, daemon=True).start()\n"
                               "first.wait(10)\n";
    readGrammar("<structure name=\"File\" id=\"1\">\n"
                "<scriptelement name=\"Reader\" id=\"2\"><script name=\"Start\" type=\"Element\">"
                "<source language=\"Python\">" + script + "</source></script></scriptelement>\n"
                "<structref name=\"r\" id=\"3\" structure=\"id:10\" repeatmax=\"unlimited\"/>\n"
                "</structure>\n"
                "<structure name=\"Rec\" id=\"10\" endian=\"big\" signed=\"no\">\n"
                "<string name=\"s\" id=\"11\" type=\"fixed-length\" length=\"8\" encoding=\"ISO-8859-1\"/>\n"
                "<number name=\"n\" id=\"12\" length=\"2\"/>\n"
                "</structure>");
    std::vector<uint8_t> bytes;
    // The text is "R" and seven digits, 8 bytes; the ninth char of the buffer is snprintf's
    // terminating zero and is not inserted. The number is the index in two bytes, high one first:
    // 39999 still fits the 65535 they can hold.
    for (int i = 0; i < 40000; ++i) {
        char text[9];
        std::snprintf(text, sizeof text, "R%07d", i);
        bytes.insert(bytes.end(), text, text + 8);
        bytes.push_back(uint8_t(i >> 8));
        bytes.push_back(uint8_t(i));
    }
    setBytes(bytes);
    RESULTS *into = nullptr;
    ASSERT_EQ(ResultsCreate(&into), 0);
    STRUCTURE_MAPPER *mapper = nullptr;
    ASSERT_EQ(StructureMapperCreate(&mapper, STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, grammar,
                                    array, source),
              0);
    bool failed = true;
    EXPECT_EQ(StructureMapperProcessFile(mapper, into, &failed, nullptr), 0);
    EXPECT_FALSE(failed);
    // The mapper and the results must outlive this wait: the script's thread reads the finished
    // results only after the run has returned. They are destroyed when the report is there or the
    // wait has run out.
    const bool reported = pollFor([&] { return std::filesystem::exists(report); });
    EXPECT_EQ(StructureMapperDestroy(mapper), 0);
    EXPECT_EQ(ResultsDestroy(into), 0);
    ASSERT_TRUE(reported) << "the thread never read the finished results";
    std::istringstream lines(readFile(report));
    std::string refusals, message, seen;
    std::getline(lines, refusals);
    std::getline(lines, message);
    std::getline(lines, seen);
    EXPECT_GT(std::stoi(refusals), 0) << "the thread read the results while the parse ran";
    EXPECT_EQ(message, "Results_getLastResult: the objects of a running parse are used on the "
                       "parse's own thread; other threads of the script may use them once the "
                       "parse has ended");
    // Six results read backwards from the last are two whole records: the number, the text, then
    // the record's own start, which has no text and no value. That the last record is complete
    // shows that the thread read the results after the end and not halfway.
    EXPECT_EQ(seen, "[('n', '39999', True), ('s', 'R0039999', True), ('r', '', False), "
                    "('n', '39998', True), ('s', 'R0039998', True), ('r', '', False)]");
}

class EngineBound : public MapperTest, public testing::WithParamInterface<BoundCase>
{
  protected:
    // Runs the case's script on one road; a run past the growth bound is canceled and fails.
    Outcome run(bool debug)
    {
        const BoundCase &c = GetParam();
        RoadLog road(debug);
        TraceCapture trace(TRACE_LEVEL_FATAL);
        RESULTS *into = nullptr;
        EXPECT_EQ(ResultsCreate(&into), 0);
        STRUCTURE_MAPPER *mapper = nullptr;
        EXPECT_EQ(StructureMapperCreate(&mapper, STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION,
                                        grammar, array, road.source),
                  0);
        // Taken when the mapper and the results exist already, so the growth measured is that of
        // the run.
        const int64_t before = residentBytes();
        bool failed = false;
        std::future<RC> running = std::async(std::launch::async, [&] {
            return StructureMapperProcessFile(mapper, into, &failed, nullptr);
        });
        int64_t most = before;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        // Looks at the memory every 10 ms and keeps the highest value seen. A run past the wide
        // bound, or longer than two minutes, is canceled, so that a script without end cannot
        // exhaust the machine. The tighter bound of a case is checked only after the run.
        while (running.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            most = std::max(most, residentBytes());
            if (most - before > kGrowthBound || std::chrono::steady_clock::now() > give_up) {
                StructureMapperSetCanceled(mapper);
                break;
            }
        }
        if (running.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            ADD_FAILURE() << "the script went on after the cancel";
            std::_Exit(1);
        }
        // The order matters: failed is written by the other thread, and get() waits for that
        // thread to finish. Values in braces are worked out from left to right, so the flag is
        // read only after that.
        const Outcome outcome{running.get(), failed};
        EXPECT_LT(most - before, c.growth);
        EXPECT_EQ(StructureMapperDestroy(mapper), 0); // an engine's end says what it dropped
        EXPECT_LT(trace.messages().size(), kTraceLines);
        ResultsDestroy(into);
        const std::vector<std::string> texts = road.userMessages();
        // Each text must be found in exactly one message: none would mean that the failure was not
        // told, two that it was told again.
        for (const std::string &message : c.messages)
            EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                                    [&](const std::string &text) {
                                        return text.find(message) != std::string::npos;
                                    }),
                      1)
                << message;
        return outcome;
    }
};

// A script that fills memory fails once its engine holds its bound, with the words of its
// language, and the parse fails as with a script that raises; the engine objects a script
// makes count against that bound as its own memory does. A script that prints without end
// keeps its log at a bound and says once how much it dropped. The process does not grow
// meanwhile, and the trace holds a few lines.
TEST_P(EngineBound, HoldsOnBothRoads)
{
    // Checked before the bounds are lowered, so it also shows that the case before put the default
    // of 1 GiB back. The two objects below lower it to 64 MiB until the end of this test.
    EXPECT_EQ(ScriptEngineQueryLuaMemoryLimit(), uint64_t(1) << 30) << "the default";
    EXPECT_EQ(ScriptEngineQueryPythonMemoryLimit(), uint64_t(1) << 30) << "the default";
    ASSERT_NE(PythonEnvironment::module(), nullptr);
    const MemoryLimit lua(ScriptEngineSetLuaMemoryLimit, ScriptEngineQueryLuaMemoryLimit, 64 << 20);
    const MemoryLimit python(ScriptEngineSetPythonMemoryLimit, ScriptEngineQueryPythonMemoryLimit,
                             64 << 20);
    const BoundCase &c = GetParam();
    // The source goes into a CDATA section, so that the quotes and signs of a script need no
    // escaping for XML.
    readGrammar(std::string("<structure name=\"Top\" id=\"1\"><number name=\"h\" length=\"1\"/>"
                            "<scriptelement name=\"s\"><script name=\"e\" type=\"Element\">"
                            "<source language=\"") +
                c.language + "\"><![CDATA[" + c.source +
                "]]></source></script></scriptelement></structure>");
    setBytes({1, 2, 3});
    const Outcome quiet = run(false);
    const Outcome talking = run(true);
    // What the log lets through must not change how a run ends: the code and the flag are the same
    // on both roads.
    EXPECT_EQ(quiet, talking);
}

// 1 MiB of output is logged: whole messages of 1,001 bytes (1,000 for Lua's print, which logs
// no line feed), the rest dropped.
const BoundCase kBoundCases[] = {
    {"LuaRaises", "Lua", "error('boom')", {"boom"}},
    {"LuaFillsATable", "Lua",
     "local t = {}\nlocal i = 0\nwhile true do i = i + 1; t[i] = string.rep('x', 64) .. i end",
     {"Error executing Lua script: 'not enough memory'"}},
    {"PythonFillsAList", "Python", "x = [0 for _ in iter(int, 1)]", {"MemoryError"}},
    {"LuaGrowsAByteArray", "Lua",
     "local a = dorvane.ByteArray() while true do a:insertByte(0, 65) end",
     {"not enough memory"}, kKeptGrowthBound},
    {"LuaKeepsByteArrays", "Lua", "local t = {} while true do t[#t+1] = dorvane.ByteArray() end",
     {"not enough memory"}, kKeptGrowthBound},
    {"LuaKeepsValues", "Lua", "local t = {} while true do t[#t+1] = dorvane.Value() end",
     {"not enough memory"}, kKeptGrowthBound},
    {"PythonPrints", "Python", "for i in range(400000):\n    print('x' * 1000)",
     {"Python: 399351953 characters of output dropped"}},
    {"PythonWritesToStdout", "Python",
     "import sys\nfor i in range(400000):\n    sys.stdout.write('x' * 1000 + '\\n')",
     {"Python: 399351953 characters of output dropped"}},
    {"PythonWritesToStderr", "Python",
     "import sys\nfor i in range(400000):\n    sys.stderr.write('x' * 1000 + '\\n')",
     {"Python: 399351953 characters of output dropped"}},
    {"LuaPrints", "Lua", "for i = 1, 400000 do print(string.rep('x', 1000)) end",
     {"Lua: 398952000 characters of output dropped"}},
    {"LuaWrites", "Lua", "for i = 1, 2000 do io.write(string.rep('x', 1000), '\\n') end",
     {"Lua: 953953 characters of output dropped"}},
};

// The dropped counts are what is left after the whole messages that fit into 1048576 bytes. Of
// 1001 bytes, 1047 fit, 1048047 in all: 400400000 less that is 399351953, and for the 2000 lines
// of LuaWrites 2002000 less that is 953953. Of 1000 bytes, 1048 fit, so LuaPrints drops 400000000
// - 1048000 = 398952000.
INSTANTIATE_TEST_SUITE_P(Scripts, EngineBound, testing::ValuesIn(kBoundCases),
                         [](const auto &info) { return std::string(info.param.name); });


} // namespace

// What the mapper keeps of a grammar for one run: a mapper run again after the grammar
// changed reads it as a new mapper does, numbers are read across the pieces of the byte array,
// and the value of a length field outlives the reads after it.
#include <cstring>
#include <functional>

#include "corpustest.h"
#include "elementstructure.h"
#include "mask.h"
#include "mappertest.h"

namespace
{

// Fixture whose helpers steer the mapper between its ways of reading and compare the tree texts
// that come out. letDebugPass sets the log mask and harmless fixed values alter the grammar. Both
// last beyond one mapping, so the helpers run the unaltered grammar first and add the fixed values
// last. The structures, grammar, array, results and source they use are held by MapperTest, so the
// rows of one test share them and have to clear or replace them.
class Planning : public MapperTest
{
  protected:
    // Whether the log lets debug messages pass: the mapper then reads each element on its own.
    void letDebugPass(bool debug)
    {
        // Severity s has bit s - 1 in the mask, so this clears the one bit of the debug severity
        // and leaves the other severities passing. Errors, warnings and infos are thus recorded
        // the same way in both modes and can be compared.
        const uint64_t severities = LOG_MASK_SEVERITIES & ~(1ULL << (SEVERITY_DEBUG - 1));
        // The mask stays as set until the next call, so a caller picks the mode before each
        // mapping that depends on it. A failing ASSERT here returns from this helper and not from
        // the test that called it.
        ASSERT_EQ(LogSetSeverityMask(recorder.log, debug ? LOG_MASK_SEVERITIES : severities), 0);
    }

    // Records Rec filled by fill, repeated over bytes, map to the same tree, outcome and
    // messages read as a whole and element by element (debug messages let through).
    // Given expected, the tree of each way is that too. A third way reads with harmless fixed
    // values, every element by its kind.
    void expectRecordsReadAlikeBothWays(const std::function<void(HSTRUCTURE)> &fill,
                                        const std::vector<uint8_t> &bytes,
                                        const char *expected = nullptr)
    {
        // The rows of a table run within one test and share this list. Structures left from the
        // row before would otherwise be handed to addHarmlessFixedValues below along with the new
        // ones.
        structures.clear();
        HSTRUCTURE top = structure("Top");
        HSTRUCTURE record = structure("Rec");
        // A maximum of -1 sets no upper bound: Rec is read again and again until the bytes run out
        // or a record fails. The repeats belong to the reference and not to Rec, so each one
        // starts a new r[0] in the tree.
        EXPECT_EQ(StructureElementSetRepeatMax(reference(top, "r", record), -1, nullptr), 0);
        fill(record);
        std::string trees[2];
        bool failed[2] = {};
        std::vector<std::string> messages[2];
        // The bool doubles as the index: slot 0 holds the run without debug messages, slot 1 the
        // run with them. Slot 0 is also what the third way and the expected tree are compared with
        // further down.
        for (bool debug : {false, true}) {
            letDebugPass(debug);
            ASSERT_EQ(map(bytes, &failed[debug]), 0);
            trees[debug] = tree();
            // Debug messages are left out, as the second run alone lets them pass. The texts are
            // gathered severity by severity, so their order is compared within a severity, not
            // between an error and a warning.
            for (LOG_SEVERITY severity : {SEVERITY_ERROR, SEVERITY_WARNING, SEVERITY_INFO})
                for (const std::string &text : texts(severity))
                    messages[debug].push_back(text);
        }
        EXPECT_EQ(trees[0], trees[1]);
        EXPECT_EQ(failed[0], failed[1]);
        EXPECT_EQ(messages[0], messages[1]);
        std::vector<HSTRUCTURE> made;
        // The list holds pointers to handles while addHarmlessFixedValues takes the handles
        // themselves. Copying a handle here does not change who holds the structure.
        for (const auto &held : structures)
            made.push_back(*held);
        // This comes after the two runs above because the added values stay in the grammar. Done
        // earlier, they would push the first two ways onto the reading by kinds as well, and the
        // comparison would no longer set different ways against each other.
        addHarmlessFixedValues(made);
        letDebugPass(false);
        // Starts as true so that a mapping which never writes the flag does not pass for a
        // successful one where failed[0] is false.
        bool kindFailed = true;
        ASSERT_EQ(map(bytes, &kindFailed), 0);
        EXPECT_EQ(tree(), trees[0]) << "by the kinds";
        EXPECT_EQ(kindFailed, failed[0]) << "by the kinds";
        // Without an expected tree the ways are compared with one another and no more. A row that
        // gives one also pins the result itself, so an error shared by the three ways shows up
        // too.
        if (expected)
            EXPECT_EQ(trees[0], expected);
        // Checks the test data: with a single record the repeated reading would not be exercised.
        // The second search starts one character after the first hit. Where there is no r[0] at
        // all, npos + 1 wraps to 0, the search starts over and again finds nothing, so the check
        // fails as it should.
        EXPECT_NE(trees[0].find("r[0]", trees[0].find("r[0]") + 1), std::string::npos)
            << "more than one record: " << trees[0];
    }

    // A fixed value no read value equals, without must match: each value element of the
    // structures is then read by its kind, not in place nor as a plain number. An element that
    // must match and has no fixed values is left as it is.
    static void addHarmlessFixedValues(const std::vector<HSTRUCTURE> &structures)
    {
        // One value serves the elements of all the structures, so it is made before the loops and
        // destroyed after them. It is a boolean because the elements it is added to are numbers,
        // binaries and strings.
        VALUE *never = nullptr;
        ASSERT_EQ(ValueCreate(&never), 0);
        ASSERT_EQ(ValueSetBoolean(never, true), 0);
        for (HSTRUCTURE structure : structures) {
            int32_t elements = 0;
            ASSERT_EQ(StructureQueryElementCount(structure, &elements), 0);
            for (int32_t e = 0; e < elements; ++e) {
                STRUCTURE_ELEMENT *element = nullptr;
                STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
                ASSERT_EQ(StructureQueryElementByIndex(structure, e, &element), 0);
                ASSERT_EQ(StructureElementQueryType(element, &type), 0);
                bool mustMatch = false;
                int32_t fixed = 0;
                ASSERT_EQ(StructureElementQueryMustMatch(element, &mustMatch), 0);
                ASSERT_EQ(StructureElementQueryFixedValueCount(element, &fixed), 0);
                // With must match, a read value has to be among the fixed values. An element that
                // has some, such as a tag of 1, keeps matching when the boolean joins them. One
                // that has none, such as a number limited by a minimum of -3 and a maximum of 5,
                // would get the boolean as its sole choice and refuse each value.
                if (mustMatch && fixed == 0) /* one fixed value would fail it */
                    continue;
                // Structures and references hold no value of their own to compare, so they are
                // passed over. The elements inside them are reached when their own structure comes
                // up in the list.
                if (type == ELEMENT_NUMBER || type == ELEMENT_BINARY || type == ELEMENT_STRING) {
                    EXPECT_EQ(StructureElementAddFixedValue(element, never), 0);
                }
            }
        }
        ValueDestroy(never);
    }

    // Handles of the grammar's nodes in index order. It serves grammars read from a file, whose
    // structures are not in the fixture's list as those built by hand are. It uses EXPECT instead
    // of ASSERT because a function that returns a value cannot contain ASSERT.
    std::vector<HSTRUCTURE> grammarStructures()
    {
        std::vector<HSTRUCTURE> found;
        int32_t count = 0;
        EXPECT_EQ(GrammarQueryNodeCount(grammar, &count), 0);
        for (int32_t i = 0; i < count; ++i) {
            HSTRUCTURE structure = nullptr;
            EXPECT_EQ(GrammarQueryNodeByIndex(grammar, i, &structure), 0);
            found.push_back(structure);
        }
        return found;
    }

    // The trees of the grammar over the file at path ("FAILED" for a failed run): read in
    // place, with debug messages let through, and with harmless fixed values that make every
    // element be read by its kind.
    std::vector<std::string> treesThreeWays(const std::string &path)
    {
        // Callers address the result by position: 0 is the reading in place, 1 the one with debug
        // messages, 2 the one by the kinds. The loop below has to keep this order, and not just
        // for the callers: the third way alters the grammar for good.
        std::vector<std::string> trees;
        for (int way = 0; way < 3; ++way) {
            letDebugPass(way == 1);
            if (way == 2)
                addHarmlessFixedValues(grammarStructures());
            // A run gets results of its own, so that tree shows this run's and not those of the
            // run before. The fixture may still hold results from an earlier call, hence the test
            // for null before the first of the three runs too.
            if (results)
                ResultsDestroy(results);
            EXPECT_EQ(ResultsCreate(&results), 0);
            // Starts as true: if the call returns without setting it, the entry becomes FAILED
            // instead of a tree that looks valid.
            bool failed = true;
            EXPECT_EQ(StructureMapperParseFile(STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION,
                                               path.c_str(), grammar, results, source, &failed),
                      0);
            // The text FAILED is the same word the Python models print when they expect the
            // mapping to fail, so callers can compare the entry with a model's line without
            // treating failure as a case apart.
            trees.push_back(failed ? "FAILED" : tree());
        }
        letDebugPass(false);
        return trees;
    }

    // An array of the given pieces, one memory storage each.
    void setPieces(const std::vector<std::vector<uint8_t>> &pieces)
    {
        // Replaces the array of an earlier call, since one test maps several splits of the same
        // bytes in turn. The pieces are appended in the order given, so offsets run on from one
        // piece to the next.
        if (array)
            ByteArrayDestroy(array);
        ASSERT_EQ(ByteArrayCreate(&array), 0);
        for (const std::vector<uint8_t> &bytes : pieces) {
            BYTESTORAGE *storage = nullptr;
            ASSERT_EQ(ByteStorageCreateFromMemory(&storage, const_cast<uint8_t *>(bytes.data()),
                                                  bytes.size(), false),
                      0);
            // The local handle is given up right after the append. From then on the storage is
            // reached through the array, which mapArray reads later.
            ASSERT_EQ(ByteArrayAppend(array, storage), 0);
            ASSERT_EQ(ByteStorageDestroy(storage), 0);
        }
    }
};

// Sets a constant length: the nullptr stands where an expression could be given. The unit is bytes
// unless named, so setNumberLength(a, 2) makes a 16-bit number, and 4 with LENGTH_BIT makes half a
// byte, which puts what follows off the byte grid.
void setNumberLength(STRUCTURE_ELEMENT *element, int64_t length, LENGTH_UNIT unit = LENGTH_BYTE)
{
    EXPECT_EQ(StructureElementNumberSetLength(element, length, nullptr, unit), 0);
}

// A minimum, maximum or fixed value of number that the element must match.
// Sets a value that make(value) makes on element with setValue; the element must match.
template <class Make>
void mustMatchMade(STRUCTURE_ELEMENT *element, RC (*setValue)(STRUCTURE_ELEMENT *, VALUE *),
                   Make make)
{
    // The setter comes in as a function pointer, so one body serves fixed values, minimums and
    // maximums. Calls add up: a first call with a minimum and a second with a maximum leave the
    // element with both limits.
    VALUE *value = nullptr;
    EXPECT_EQ(ValueCreate(&value), 0);
    EXPECT_EQ(make(value), 0);
    EXPECT_EQ(setValue(element, value), 0);
    // Without this a value that differs from the fixed value or lies outside the limit would not
    // refuse the element. The must-match flag is what makes an alternative fail or a repeat stop.
    EXPECT_EQ(StructureElementSetMustMatch(element, true), 0);
    ValueDestroy(value);
}

// Shorthand for unsigned numbers, the usual case of a tag byte. Limits below zero and float values
// go through mustMatchMade with a lambda that makes the value they need.
void mustMatchValue(STRUCTURE_ELEMENT *element, RC (*setValue)(STRUCTURE_ELEMENT *, VALUE *),
                    uint64_t number)
{
    mustMatchMade(element, setValue,
                  [number](VALUE *value) { return ValueSetNumberUnsigned(value, number); });
}

} // namespace

// Builds Top with one Rec of a (one byte) and b (two bytes), maps it and makes one edit to the
// grammar between two runs of the mapper. Whatever the mapper kept from the first run has to give
// way to the edit. The same is done with debug messages passing, where elements are read one at a
// time.
TEST_F(Planning, ChangesBetweenRunsOfOneMapperAreRead)
{
    struct Case {
        const char *name;
        std::function<void(HSTRUCTURE, STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *)> change;
    };
    // A change gets Rec, a and b and leaves the parameters it does not need unnamed. A row makes
    // its edit through the public setters, as a program using the mapper would.
    const Case cases[] = {
        {"width", [](HSTRUCTURE, STRUCTURE_ELEMENT *a, STRUCTURE_ELEMENT *) { setNumberLength(a, 2); }},
        {"width_in_bits",
         [](HSTRUCTURE, STRUCTURE_ELEMENT *a, STRUCTURE_ELEMENT *) {
             // Half a byte for a moves b as well: it now begins at bit 4 and can no longer be read
             // as two whole bytes, although nothing about b itself was changed.
             setNumberLength(a, 4, LENGTH_BIT);
         }},
        {"byte_order",
         [](HSTRUCTURE, STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *b) {
             EXPECT_EQ(StructureElementNumberSetEndianess(b, ENDIAN_TYPE_LITTLE), 0);
         }},
        {"structure_default_order",
         [](HSTRUCTURE s, STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *) {
             // Set on Rec and not on b. A plan that was checked against the elements alone would
             // miss this change.
             EXPECT_EQ(StructureSetDefaultEndianness(s, ENDIAN_TYPE_LITTLE), 0);
         }},
        {"signedness",
         [](HSTRUCTURE, STRUCTURE_ELEMENT *a, STRUCTURE_ELEMENT *) {
             EXPECT_EQ(StructureElementNumberSetSigned(a, SIGNED_YES), 0);
         }},
        {"float",
         [](HSTRUCTURE, STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *b) {
             // b becomes four bytes wide, 81 03 04 05, so this row changes both how many bytes are
             // read and how they are understood.
             setNumberLength(b, 4);
             EXPECT_EQ(StructureElementNumberSetType(b, NUMBER_FLOAT), 0);
         }},
        {"disabled",
         [](HSTRUCTURE, STRUCTURE_ELEMENT *a, STRUCTURE_ELEMENT *) {
             // With a out of the way b starts at offset 0 and reads 0x8181, that is 33153, instead
             // of 33027 from offset 1.
             EXPECT_EQ(StructureElementSetDisabled(a, true), 0);
         }},
        {"repeats",
         [](HSTRUCTURE, STRUCTURE_ELEMENT *a, STRUCTURE_ELEMENT *) {
             // a may now take the first three bytes, 81 81 03, which moves b to offset 3, where it
             // reads 0x0405, or 1029.
             EXPECT_EQ(StructureElementSetRepeatMax(a, 3, nullptr), 0);
         }},
        {"value_expression",
         [](HSTRUCTURE, STRUCTURE_ELEMENT *a, STRUCTURE_ELEMENT *) {
             // The expression names the element it is set on, so the value read from the byte is
             // needed before the expression can be worked out.
             Text twice("a * 2");
             EXPECT_EQ(StructureElementNumberSetValue(a, twice), 0);
         }},
        {"fixed_value",
         [](HSTRUCTURE, STRUCTURE_ELEMENT *a, STRUCTURE_ELEMENT *) {
             VALUE *fixed = nullptr;
             EXPECT_EQ(ValueCreate(&fixed), 0);
             // 0x81 is the value of the first two bytes, while the third is 0x03. With unlimited
             // repeats, a therefore meets values that equal the fixed one and values that do not.
             // Must match is not set in this row.
             EXPECT_EQ(ValueSetNumberUnsigned(fixed, 0x81), 0);
             EXPECT_EQ(StructureElementAddFixedValue(a, fixed), 0);
             EXPECT_EQ(StructureElementSetRepeatMax(a, -1, nullptr), 0);
             ValueDestroy(fixed);
         }},
        {"structure_length",
         [](HSTRUCTURE s, STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *) {
             // Records of exactly three bytes, as wide as a and b together, repeated: seven bytes
             // hold two of them, at 0 and 3, and leave one byte over.
             EXPECT_EQ(StructureSetLength(s, 3, nullptr, LENGTH_BYTE), 0);
             EXPECT_EQ(StructureSetRepeatMax(s, -1, nullptr), 0);
         }},
    };
    // Chosen so that the edits show. a is 0x81, 129 unsigned but -127 signed. b is 0x8103, 33027,
    // and becomes 0x0381, 897, in little endian.
    const std::vector<uint8_t> bytes = {0x81, 0x81, 0x03, 0x04, 0x05, 0x06, 0x07};
    for (const Case &c : cases)
        for (bool debug : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (debug ? " debug" : ""));
            letDebugPass(debug);
            // An edit alters its structures for good, so each row and each debug mode starts from
            // newly built ones.
            structures.clear();
            HSTRUCTURE top = structure("Top");
            HSTRUCTURE record = structure("Rec");
            reference(top, "r", record);
            STRUCTURE_ELEMENT *a = number(record, "a");
            STRUCTURE_ELEMENT *b = number(record, "b", 2);
            setBytes(bytes);
            // The edit is handed over as a callback, because it has to happen between the two runs
            // that are compared and not before the first.
            expectChangeIsRead([&] { c.change(record, a, b); });
        }
}

// Expected values as Python's struct and int.from_bytes give them.
TEST_F(Planning, NumbersOfEachWidthOrderAndSign)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        ENDIAN_TYPE order;
        SIGNED_TYPE sign;
        bool isFloat;
        const char *value;
    };
    // The values can be checked by hand. 80 00 01 is 8388609 unsigned, less 2 to the power 24
    // gives -8388607. 12 34 56 78 in little endian is 0x78563412, or 2018915346. 3F C0 00 00 is
    // the float 1.5, which the tree prints with six decimals. Eight bytes of FF give -1 or the
    // largest unsigned 64-bit number, depending on the sign alone.
    const Case cases[] = {
        {"byte_signed", {0x80}, ENDIAN_TYPE_BIG, SIGNED_YES, false, "-128"},
        {"short_big_signed", {0xFF, 0xFE}, ENDIAN_TYPE_BIG, SIGNED_YES, false, "-2"},
        {"short_little_signed", {0xFE, 0xFF}, ENDIAN_TYPE_LITTLE, SIGNED_YES, false, "-2"},
        {"three_bytes_signed", {0x80, 0x00, 0x01}, ENDIAN_TYPE_BIG, SIGNED_YES, false, "-8388607"},
        {"long_little", {0x12, 0x34, 0x56, 0x78}, ENDIAN_TYPE_LITTLE, SIGNED_NO, false,
         "2018915346"},
        {"quad_big_signed", std::vector<uint8_t>(8, 0xFF), ENDIAN_TYPE_BIG, SIGNED_YES, false,
         "-1"},
        {"quad_little", std::vector<uint8_t>(8, 0xFF), ENDIAN_TYPE_LITTLE, SIGNED_NO, false,
         "18446744073709551615"},
        {"quad_little_signed", {1, 0, 0, 0, 0, 0, 0, 0x80}, ENDIAN_TYPE_LITTLE, SIGNED_YES, false,
         "-9223372036854775807"},
        {"float_big", {0x3F, 0xC0, 0x00, 0x00}, ENDIAN_TYPE_BIG, SIGNED_NO, true, "1.500000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        structures.clear();
        HSTRUCTURE record = structure("Rec");
        // The width comes from the number of bytes in the row, so n covers the data exactly and
        // the expected ranges below can use the same size.
        STRUCTURE_ELEMENT *n = number(record, "n", static_cast<int64_t>(c.bytes.size()));
        ASSERT_EQ(StructureElementNumberSetEndianess(n, c.order), 0);
        ASSERT_EQ(StructureElementNumberSetSigned(n, c.sign), 0);
        if (c.isFloat)
            ASSERT_EQ(StructureElementNumberSetType(n, NUMBER_FLOAT), 0);
        for (bool debug : {false, true}) {
            letDebugPass(debug);
            ASSERT_EQ(map(c.bytes), 0);
            // The tree text gives a structure as name, iteration in brackets, offset after the at
            // sign, length after the plus and its children in braces, and an element as name,
            // value and the same range. The row short_big_signed is expected as
            // Rec[0]@0+2{n=-2@0+2}.
            EXPECT_EQ(tree(), "Rec[0]@0+" + std::to_string(c.bytes.size()) + "{n=" + c.value +
                                  "@0+" + std::to_string(c.bytes.size()) + "}")
                << (debug ? "one by one" : "together");
        }
    }
}

// The tree from one piece is the measure, and the same bytes cut in two must give it again. A cut
// falls inside a number, so its bytes come from two storages and have to be put together before
// the byte order and the bit offset are applied.
TEST_F(Planning, NumbersAcrossPiecesReadAsInOnePiece)
{
    // The layout over the 13 bytes: a is byte 0, big bytes 1 to 4, little bytes 5 to 8. head and
    // bits share bytes 9 and 10, with 4 and 12 bits, and field takes 12 bits from byte 11 on,
    // ending in the middle of byte 12.
    HSTRUCTURE record = structure("Rec");
    number(record, "a");
    number(record, "big", 4);
    STRUCTURE_ELEMENT *little = number(record, "little", 4);
    ASSERT_EQ(StructureElementNumberSetEndianess(little, ENDIAN_TYPE_LITTLE), 0);
    setNumberLength(number(record, "head"), 4, LENGTH_BIT);
    setNumberLength(number(record, "bits"), 12, LENGTH_BIT);
    STRUCTURE_ELEMENT *field = number(record, "field");
    setNumberLength(field, 12, LENGTH_BIT);
    ASSERT_EQ(StructureElementNumberSetEndianess(field, ENDIAN_TYPE_LITTLE), 0);
    const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                                        0x11, 0x22, 0x33, 0x44, 0x55};
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "one by one" : "together");
        letDebugPass(debug);
        setPieces({bytes});
        ASSERT_EQ(mapArray(), 0);
        const std::string whole = tree();
        // rfind with position 0 tests whether the text starts with the prefix. The whole-byte
        // numbers are given outright: little is BC DE F0 11, read as 0x11F0DEBC, or 300998332. The
        // bit fields after them are compared between the whole and the cut data only.
        EXPECT_EQ(whole.rfind("Rec[0]@0+13{a=18@0+1 big=878082202@1+4 little=300998332@5+4 ", 0),
                  0)
            << whole;
        // Each number in turn across the boundary of two pieces: big at 3, little at 7, the bit
        // fields at 10 and 12.
        for (size_t cut : {3, 7, 10, 12}) {
            SCOPED_TRACE(cut);
            // The two pieces meet at cut: the first holds the bytes before that offset, the second
            // starts with the byte at it. With cut 3, big gets bytes 1 and 2 from the first piece
            // and bytes 3 and 4 from the second.
            setPieces({{bytes.begin(), bytes.begin() + cut}, {bytes.begin() + cut, bytes.end()}});
            ASSERT_EQ(mapArray(), 0);
            EXPECT_EQ(tree(), whole);
        }
    }
}

// The record's length needs a and b at once, though b is read after a. The numbers tell a mix-up:
// 1 + 2 and 2 + 1 both give 3 bytes. If the second field's value had taken the place of the first,
// the sums would be 4 and 2 and the second record would not start at 3.
TEST_F(Planning, LengthFromTwoFieldsKeepsTheFirstWhileTheSecondIsRead)
{
    HSTRUCTURE top = structure("Top");
    HSTRUCTURE record = structure("Rec");
    number(record, "a");
    number(record, "b");
    STRUCTURE_ELEMENT *body = element(record, ELEMENT_BINARY, "body");
    // A length of -1 takes the room left. Within a record of a + b bytes that is one byte here, so
    // body shows where the record was taken to end.
    ASSERT_EQ(StructureElementSetLength(body, -1, nullptr, LENGTH_BYTE), 0);
    Text length("a + b");
    ASSERT_EQ(StructureSetLength(record, 0, length, LENGTH_BYTE), 0);
    // Here Rec itself repeats and not the reference to it, which is why the tree counts r[0] and
    // r[1] instead of two times r[0].
    ASSERT_EQ(StructureSetRepeatMax(record, -1, nullptr), 0);
    reference(top, "r", record);
    ASSERT_EQ(map({1, 2, 0xA, 2, 1, 0xB}), 0);
    EXPECT_EQ(tree(), "Top[0]@0+6{r[0]@0+3{a=1@0+1 b=2@1+1 body=0A@2+1} "
                      "r[1]@3+3{a=2@3+1 b=1@4+1 body=0B@5+1}}");
}

// Numbers read several at a time, and iterations left out because their first field does not
// match, give the tree and messages that reading element by element gives: with debug messages
// let through the mapper reads each element on its own, so every case is mapped both ways.
TEST_F(Planning, NumbersReadTogetherAsOneByOne)
{
    // A row has no expected tree. The reading element by element is the measure, and
    // expectRecordsReadAlikeBothWays also demands at least two records, so the bytes of a row have
    // to hold more than one.
    struct Case {
        const char *name;
        std::function<void(HSTRUCTURE)> fill;
        std::vector<uint8_t> bytes;
    };
    const std::vector<uint8_t> bytes = {0x01, 0xFE, 0xFF, 0x80, 0x00, 0x00, 0x01, 0x01,
                                        0x22, 0x33, 0x44, 0x01, 0x66, 0x77, 0x88, 0x99};
    const Case cases[] = {
        {"widths_orders_signs_and_a_record_cut_short",
         [this](HSTRUCTURE r) {
             // A record takes 1 + 2 + 3 = 6 bytes, and 14 bytes hold two and the start of a third.
             // There b has just one byte left, so a run of numbers read together has to notice the
             // missing bytes as single reads would. In the first record b is FE FF in little
             // endian, -2.
             number(r, "a");
             STRUCTURE_ELEMENT *b = number(r, "b", 2);
             EXPECT_EQ(StructureElementNumberSetEndianess(b, ENDIAN_TYPE_LITTLE), 0);
             EXPECT_EQ(StructureElementNumberSetSigned(b, SIGNED_YES), 0);
             EXPECT_EQ(StructureElementNumberSetSigned(number(r, "c", 3), SIGNED_YES), 0);
         },
         {bytes.begin(), bytes.begin() + 14}},
        {"after_a_bit_field",
         [this](HSTRUCTURE r) {
             // The four bits of h put a and b half a byte off, so they cannot be taken from whole
             // bytes although their own widths are whole.
             setNumberLength(number(r, "h"), 4, LENGTH_BIT);
             number(r, "a");
             number(r, "b", 2);
         },
         bytes},
        {"around_a_block",
         [this](HSTRUCTURE r) {
             // The block parts a from b, so the two cannot be read as one run of adjacent bytes: b
             // lies at offset 3 of the record and not at 2. Records of 5 bytes fit three times
             // into 16.
             number(r, "a", 2);
             STRUCTURE_ELEMENT *block = element(r, ELEMENT_BINARY, "block");
             EXPECT_EQ(StructureElementSetLength(block, 1, nullptr, LENGTH_BYTE), 0);
             number(r, "b", 2);
         },
         bytes},
        {"structure_shorter_than_its_numbers",
         [this](HSTRUCTURE r) {
             number(r, "a");
             number(r, "b", 2);
             number(r, "c", 2);
             // The numbers add up to five bytes but the record ends after three, that is right
             // after b. c has no room, and its bytes belong to the next record.
             EXPECT_EQ(StructureSetLength(r, 3, nullptr, LENGTH_BYTE), 0);
         },
         bytes},
        {"length_named_by_the_first",
         [this](HSTRUCTURE r) {
             number(r, "n");
             number(r, "a");
             number(r, "b");
             Text length("n");
             // The length is known only after n. The data split into 3 1 2, then 3 4 5, then a
             // record with n = 1 that ends after its first byte. Reading a and b along with n
             // would give them the 7 and 8 that follow. The 7 then asks for more bytes than there
             // are.
             EXPECT_EQ(StructureSetLength(r, 0, length, LENGTH_BYTE), 0);
         },
         {3, 1, 2, 3, 4, 5, 1, 7, 8}},
        {"repeats_stop_at_a_failing_must_match",
         [&](HSTRUCTURE r) {
             // Records take four bytes: 1 2 3 4 and 1 5 6 7 match. The third starts with 9 and is
             // refused by its first field, which ends the repeats, with the last four bytes left
             // unread.
             mustMatchValue(number(r, "one"), StructureElementAddFixedValue, 1);
             number(r, "a", 2);
             number(r, "b");
         },
         {1, 2, 3, 4, 1, 5, 6, 7, 9, 1, 1, 1}},
        {"variable_order",
         [this](HSTRUCTURE r) {
             number(r, "a");
             number(r, "b", 2);
             // In variable order one pass takes one of the elements and then begins again at the
             // first, so a and b may not be read as a run although they stand side by side.
             EXPECT_EQ(StructureSetOrder(r, ORDER_VARIABLE), 0);
         },
         bytes},
        {"alternatives_whose_first_field_must_match",
         [&](HSTRUCTURE r) {
             // The bytes fall into 1 5, then 2 6 7 and 2 8 9, then 1 3, then 2 4 4, and a 9 that
             // neither tag accepts. The tag decides alone which alternative is read, and its
             // refusal must leave no trace in the tree or the messages that single reads would not
             // leave.
             HSTRUCTURE one = structure("One");
             mustMatchValue(number(one, "tag"), StructureElementAddFixedValue, 1);
             number(one, "x");
             HSTRUCTURE two = structure("Two");
             STRUCTURE_ELEMENT *tag = number(two, "tag");
             VALUE *value = nullptr;
             EXPECT_EQ(ValueCreate(&value), 0);
             EXPECT_EQ(ValueSetNumberUnsigned(value, 2), 0);
             EXPECT_EQ(StructureElementAddFixedValue(tag, value), 0);
             ValueDestroy(value);
             EXPECT_EQ(StructureElementSetMustMatch(tag, true), 0);
             number(two, "y", 2);
             // Two may take two iterations in one go, so the second starts with a test of the tag
             // again: after 2 6 7 it accepts 2 8 9, while after 2 4 4 it meets the 9.
             EXPECT_EQ(StructureSetRepeatMax(two, 2, nullptr), 0);
             // A minimum of 0 makes a reference optional, so a refused alternative is passed over
             // and the next one tried, without failing the record.
             for (HSTRUCTURE target : {one, two})
                 EXPECT_EQ(StructureElementSetRepeatMin(reference(r, "alt", target), 0, nullptr),
                           0);
             EXPECT_EQ(StructureSetOrder(r, ORDER_VARIABLE), 0);
         },
         {1, 5, 2, 6, 7, 2, 8, 9, 1, 3, 2, 4, 4, 9}},
        {"disabled_and_repeated_between",
         [this](HSTRUCTURE r) {
             // off takes no bytes, so b follows a directly, and twice reads two bytes up to two
             // times. A record is then 1 + 1 + 4 + 1 = 7 bytes, and c lies at offset 6.
             number(r, "a");
             EXPECT_EQ(StructureElementSetDisabled(number(r, "off"), true), 0);
             number(r, "b");
             EXPECT_EQ(StructureElementSetRepeatMax(number(r, "twice", 2), 2, nullptr), 0);
             number(r, "c");
         },
         bytes},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectRecordsReadAlikeBothWays(c.fill, c.bytes);
    }
}

// A row of the tables of records: how Rec is filled, the bytes and the tree they map to.
namespace
{
// Shared by the two tests below that state their trees. tree is the text after mapping with Top
// over repeated Rec, where a range written with a tilde marks bytes that no element took.
struct RecordsCase {
    const char *name;
    std::function<void(HSTRUCTURE)> fill;
    std::vector<uint8_t> bytes;
    const char *tree;
};
} // namespace

// Records whose results once lay elsewhere than their bytes, or were left out: a length naming
// a field whose newest result is of another structure, an optional reference in a repeated
// structure with a length, an optional structure with a length whose only iteration fails.
TEST_F(Planning, RecordsReadWhereTheirBytesLie)
{
    using Case = RecordsCase;
    // Makes a string, number or binary named name with either a constant length or, when
    // expression is given, a length worked out from fields. In the string branch the expression is
    // not used, so strings here have constant lengths.
    auto sized = [this](HSTRUCTURE r, STRUCTURE_ELEMENT_TYPE type, const char *name,
                        int64_t length, const char *expression) {
        STRUCTURE_ELEMENT *made = element(r, type, name);
        // Made even without an expression so that it lives until the setters below have returned.
        // They are given nullptr in its place when there is no expression, as an empty text is not
        // the same as none.
        Text text(expression ? expression : "");
        if (type == ELEMENT_STRING) {
            EXPECT_EQ(StructureElementStringSetType(made, STRING_LENGTH_FIXED), 0);
            EXPECT_EQ(StructureElementStringSetLength(made, length, nullptr), 0);
        } else if (type == ELEMENT_NUMBER) {
            EXPECT_EQ(StructureElementNumberSetLength(made, length,
                                                      expression ? HSTRING(text) : nullptr,
                                                      LENGTH_BYTE),
                      0);
        } else {
            EXPECT_EQ(StructureElementSetLength(made, length, expression ? HSTRING(text) : nullptr,
                                                LENGTH_BYTE),
                      0);
        }
        return made;
    };
    // In the first pair A has n = 5, but B then reads w = 1 and an n of one byte, 3, so d takes
    // three bytes. In the second w is 0, B's n has no width and yields no result, and the newest n
    // is the 7 of A: d takes C1 to C7. The pairs are 6 and 9 bytes long.
    std::vector<uint8_t> pairs = {5, 1, 3, 0xB1, 0xB2, 0xB3, 7, 0};
    for (uint8_t b = 0xC1; b <= 0xC7; ++b)
        pairs.push_back(b);
    // Four groups of four bytes, each a tag of 1 and three bytes starting with the group's number,
    // so that a c taken from the wrong group is seen at once.
    std::vector<uint8_t> tagged;
    for (int i = 0; i < 4; ++i)
        tagged.insert(tagged.end(), {1, uint8_t(i), 0, 0});
    const std::string letters = "ABCDEFGHIJKLMNOPQRST";
    const Case cases[] = {
        {"length_of_a_field_newest_in_another_structure",
         [&](HSTRUCTURE r) {
             HSTRUCTURE a = structure("A");
             number(a, "n");
             HSTRUCTURE b = structure("B");
             number(b, "w");
             sized(b, ELEMENT_NUMBER, "n", 0, "w");
             sized(b, ELEMENT_BINARY, "d", 0, "n");
             reference(r, "a", a);
             reference(r, "b", b);
         },
         pairs,
         "Top[0]@0+15{r[0]@0+6{a[0]@0+1{n=5@0+1} b[0]@1+5{w=1@1+1 n=3@2+1 d=B1B2B3@3+3}} "
         "r[0]@6+9{a[0]@6+1{n=7@6+1} b[0]@7+8{w=0@7+1 d=C1C2C3C4C5C6C7@8+7}}}"},
        {"optional_reference_in_a_repeated_structure_with_a_length",
         [&](HSTRUCTURE r) {
             // Rec repeats up to two times within the reference that repeats without limit. Four
             // records therefore count r[0], r[1], r[0], r[1]. The tag in h and the three bytes of
             // c fill the length of 4 exactly, so the next iteration has to start right behind.
             EXPECT_EQ(StructureSetLength(r, 4, nullptr, LENGTH_BYTE), 0);
             EXPECT_EQ(StructureSetRepeatMin(r, 0, nullptr), 0);
             EXPECT_EQ(StructureSetRepeatMax(r, 2, nullptr), 0);
             HSTRUCTURE h = structure("H");
             mustMatchValue(number(h, "one"), StructureElementAddFixedValue, 1);
             EXPECT_EQ(StructureElementSetRepeatMin(reference(r, "h", h), 0, nullptr), 0);
             sized(r, ELEMENT_BINARY, "c", 3, nullptr);
         },
         tagged,
         "Top[0]@0+16{r[0]@0+4{h[0]@0+1{one=1@0+1} c=000000@1+3} "
         "r[1]@4+4{h[0]@4+1{one=1@4+1} c=010000@5+3} "
         "r[0]@8+4{h[0]@8+1{one=1@8+1} c=020000@9+3} "
         "r[1]@12+4{h[0]@12+1{one=1@12+1} c=030000@13+3}}"},
        {"optional_structure_with_a_length_whose_only_iteration_fails",
         [&](HSTRUCTURE r) {
             // P has 6 bytes for s and t, which need 2 + 6, so its iteration fails after s was
             // read. As P is optional the record goes on, and n must start at offset 0 again: ABCD
             // is 0x41424344, or 1094861636. Any advance left over from s would show in the
             // offsets.
             HSTRUCTURE p = structure("P");
             EXPECT_EQ(StructureSetLength(p, 6, nullptr, LENGTH_BYTE), 0);
             EXPECT_EQ(StructureSetRepeatMin(p, 0, nullptr), 0);
             sized(p, ELEMENT_STRING, "s", 2, nullptr);
             sized(p, ELEMENT_STRING, "t", 6, nullptr);
             reference(r, "p", p);
             number(r, "n", 4);
             sized(r, ELEMENT_STRING, "u", 4, nullptr);
             sized(r, ELEMENT_BINARY, "b", 2, nullptr);
         },
         {letters.begin(), letters.end()},
         "Top[0]@0+20{r[0]@0+10{n=1094861636@0+4 u=EFGH@4+4 b=494A@8+2} "
         "r[0]@10+10{n=1263291726@10+4 u=OPQR@14+4 b=5354@18+2}}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectRecordsReadAlikeBothWays(c.fill, c.bytes, c.tree);
    }
}

// Alternatives refused by their first number before anything else of them is read, and
// structure lengths that add and subtract fields and constants, give the tree and messages of
// the reading element by element (debug messages let through), also where the sum is negative
// or beyond the data.
TEST_F(Planning, AlternativesAndSummedLengthsReadAlikeBothWays)
{
    using Case = RecordsCase;
    // A binary whose length is worked out from fields. The constant beside the expression is 0.
    auto binary = [this](HSTRUCTURE in, const char *name, const char *length) {
        Text text(length);
        EXPECT_EQ(
            StructureElementSetLength(element(in, ELEMENT_BINARY, name), 0, text, LENGTH_BYTE), 0);
    };
    auto lengthOf = [](HSTRUCTURE s, const char *expression) {
        Text text(expression);
        EXPECT_EQ(StructureSetLength(s, 0, text, LENGTH_BYTE), 0);
    };
    // A reference that may be missing. Within variable order this is what turns the references of
    // a record into alternatives.
    auto optional = [this](HSTRUCTURE in, const char *name, HSTRUCTURE target) {
        EXPECT_EQ(StructureElementSetRepeatMin(reference(in, name, target), 0, nullptr), 0);
    };
    // r: one of a header (first number 1), an end (first number 2) or any chunk.
    auto chunks = [&](HSTRUCTURE r, bool headerTestsMore) {
        // The references are tried in the order they are added, so O, which accepts any first
        // number, has to come last. In the first row 3 7 7 7 goes to O because 3 is neither 1 nor
        // 2. The 10 near the end asks for ten bytes where two are left, and those three bytes stay
        // unread.
        EXPECT_EQ(StructureSetOrder(r, ORDER_VARIABLE), 0);
        HSTRUCTURE h = structure("H");
        mustMatchValue(number(h, "one"), StructureElementAddFixedValue, 1);
        STRUCTURE_ELEMENT *kind = number(h, "kind");
        // With this second test, 1 5 passes the first number of H and fails at kind. The bytes
        // must then be read again from the 1 by O, as n = 1 and d = 05. This is the case that a
        // refusal by the first number cannot settle.
        if (headerTestsMore)
            mustMatchValue(kind, StructureElementAddFixedValue, 4);
        HSTRUCTURE e = structure("E");
        mustMatchValue(number(e, "two"), StructureElementAddFixedValue, 2);
        // d takes n bytes, and none for n = 0. A lone 12 at the very end of the data is accepted
        // with just n, since no room is left and d is not read at all. The same 12 followed by too
        // few bytes would fail.
        HSTRUCTURE o = structure("O");
        number(o, "n");
        binary(o, "d", "n");
        optional(r, "h", h);
        optional(r, "e", e);
        optional(r, "o", o);
    };
    // n and m supply the length while d takes n bytes, so what the sum leaves over becomes
    // visible. With n + 3 and n = 2 the record is 5 bytes, 4 of them read and one left over. With
    // n+m-1, n = 1 and m = 3 it is 3 bytes and d fills it.
    auto summed = [&](HSTRUCTURE s, const char *expression) {
        lengthOf(s, expression);
        number(s, "n");
        number(s, "m");
        binary(s, "d", "n");
    };
    // A fixed-length string in ISO-8859-1 of length bytes (else of text's bytes) that must be
    // text.
    auto tag = [this](HSTRUCTURE in, const char *name, const char *text, int64_t length = 0) {
        STRUCTURE_ELEMENT *made = element(in, ELEMENT_STRING, name);
        // The default counts the bytes of text as written here, which equals the data's length for
        // ASCII. A text with other characters needs length given: é is two bytes in the source but
        // one in ISO-8859-1.
        if (length == 0)
            length = static_cast<int64_t>(std::strlen(text));
        EXPECT_EQ(StructureElementStringSetLength(made, length, nullptr), 0);
        EXPECT_EQ(StructureElementStringSetEncoding(made, "ISO_8859-1:1987"), 0);
        // The lambda holds a reference to this. That is enough because mustMatchMade calls it
        // before returning and does not keep it.
        const Text fixed(text);
        mustMatchMade(made, StructureElementAddFixedValue,
                      [&fixed](VALUE *value) { return ValueSetString(value, fixed); });
    };
    // r: a chunk of n bytes typed "A" (length n + 2), a pair typed "BC" after a number, else
    // any chunk of n bytes after a type byte.
    auto typed = [&](HSTRUCTURE r) {
        // In the row's data 1 A D1 fits A, whose length is 1 + 2. 2 B C is refused by A's type and
        // taken by B. 0 B and 1 B 00 are not followed by the C that B wants and go to O, which
        // shows the type as 66. 9 A 11 fits no alternative, as A would need 11 bytes and O 9 bytes
        // of d, so three bytes remain.
        EXPECT_EQ(StructureSetOrder(r, ORDER_VARIABLE), 0);
        HSTRUCTURE a = structure("A");
        // The length depends on n, which is read before the type. For a record of another type the
        // sum may well exceed the data, and the record must still be offered to B and O.
        lengthOf(a, "n + 2");
        number(a, "n");
        tag(a, "t", "A");
        binary(a, "d", "n");
        HSTRUCTURE b = structure("B");
        number(b, "m");
        tag(b, "t", "BC");
        HSTRUCTURE o = structure("O");
        number(o, "n");
        number(o, "t");
        binary(o, "d", "n");
        optional(r, "a", a);
        optional(r, "b", b);
        optional(r, "o", o);
    };
    // r: a signed s of -3 to 5 then x, a 16-bit f of 1538.0 (a float), a structure element i
    // whose first number is 6 then y, else any n then t.
    auto signedAndFloat = [&](HSTRUCTURE r) {
        EXPECT_EQ(StructureSetOrder(r, ORDER_VARIABLE), 0);
        HSTRUCTURE s = structure("S");
        // The limits include their ends: FD is -3 and 05 is 5, and both are accepted. FC is -4 and
        // 80 is -128, which are refused and then read by O as the unsigned numbers 252 and 128.
        // The refusal thus has to look at the signed value.
        STRUCTURE_ELEMENT *first = number(s, "s");
        EXPECT_EQ(StructureElementNumberSetSigned(first, SIGNED_YES), 0);
        mustMatchMade(first, StructureElementSetMinValue,
                      [](VALUE *value) { return ValueSetNumberSigned(value, -3); });
        mustMatchValue(first, StructureElementSetMaxValue, 5);
        number(s, "x");
        HSTRUCTURE f = structure("F");
        // The element is an integer of two bytes while its fixed value is a float, so the
        // comparison crosses number types: 06 02 is 0x0602, or 1538, and equals 1538.0. The 06 03
        // that follows is 1539 and moves on to the next alternative.
        mustMatchMade(number(f, "f", 2), StructureElementAddFixedValue,
                      [](VALUE *value) { return ValueSetNumberFloat(value, 1538.0); });
        HSTRUCTURE i = structure("I");
        mustMatchValue(number(i, "i"), StructureElementAddFixedValue, 6);
        number(i, "y");
        HSTRUCTURE o = structure("O");
        number(o, "n");
        number(o, "t");
        optional(r, "s", s);
        optional(r, "f", f);
        // A structure held directly as an element, not through a reference. The tree shows it
        // under the name of the structure, I, and not under that of the element, i.
        STRUCTURE_ELEMENT *inner = element(r, ELEMENT_STRUCTURE, "i");
        EXPECT_EQ(StructureElementStructureSetStructure(inner, i), 0);
        EXPECT_EQ(StructureElementSetRepeatMin(inner, 0, nullptr), 0);
        optional(r, "o", o);
    };
    // The first eight bytes are the largest signed 64-bit number. Adding the 12 of the length
    // expression goes past that range, and the sum must not come out as a small or negative length
    // that looks usable. S is then left out and x reads one byte.
    std::vector<uint8_t> wide = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 9};
    wide.insert(wide.end(), wide.begin(), wide.end());
    const Case cases[] = {
        {"alternatives_refused_by_their_first_number",
         [&](HSTRUCTURE r) { chunks(r, false); },
         {1, 4, 3, 7, 7, 7, 2, 0, 0xA, 1, 9},
         "Top[0]@0+11{r[0]@0+2{h[0]@0+2{one=1@0+1 kind=4@1+1}} r[0]@2+4{o[0]@2+4{n=3@2+1 "
         "d=070707@3+3}} r[0]@6+1{e[0]@6+1{two=2@6+1}} r[0]@7+1{o[0]@7+1{n=0@7+1}} ~@8+3}"},
        {"alternative_whose_first_number_matches_refused_later",
         [&](HSTRUCTURE r) { chunks(r, true); },
         {1, 4, 1, 5, 2, 1, 2, 0, 0xC},
         "Top[0]@0+9{r[0]@0+2{h[0]@0+2{one=1@0+1 kind=4@1+1}} r[0]@2+2{o[0]@2+2{n=1@2+1 "
         "d=05@3+1}} r[0]@4+1{e[0]@4+1{two=2@4+1}} r[0]@5+2{o[0]@5+2{n=1@5+1 d=02@6+1}} "
         "r[0]@7+1{o[0]@7+1{n=0@7+1}} r[0]@8+1{o[0]@8+1{n=12@8+1}}}"},
        {"alternatives_refused_by_the_type_after_their_first_number",
         typed,
         {1, 'A', 0xD1, 2, 'B', 'C', 0, 'B', 1, 'B', 0, 9, 'A', 0x11},
         "Top[0]@0+14{r[0]@0+3{a[0]@0+3{n=1@0+1 t=A@1+1 d=D1@2+1}} r[0]@3+3{b[0]@3+3{m=2@3+1 "
         "t=BC@4+2}} r[0]@6+2{o[0]@6+2{n=0@6+1 t=66@7+1}} r[0]@8+3{o[0]@8+3{n=1@8+1 t=66@9+1 "
         "d=00@10+1}} ~@11+3}"},
        {"alternatives_refused_by_signed_limits_and_a_float_fixed_value",
         signedAndFloat,
         {0xFE, 0x10, 0x06, 0x02, 0x06, 0x03, 0x09, 0x01, 0xFD, 0, 5, 0, 0xFC, 0, 0x80, 0x0A},
         "Top[0]@0+16{r[0]@0+2{s[0]@0+2{s=-2@0+1 x=16@1+1}} r[0]@2+2{f[0]@2+2{f=1538@2+2}} "
         "r[0]@4+2{I[0]@4+2{i=6@4+1 y=3@5+1}} r[0]@6+2{o[0]@6+2{n=9@6+1 t=1@7+1}} "
         "r[0]@8+2{s[0]@8+2{s=-3@8+1 x=0@9+1}} r[0]@10+2{s[0]@10+2{s=5@10+1 x=0@11+1}} "
         "r[0]@12+2{o[0]@12+2{n=252@12+1 t=0@13+1}} r[0]@14+2{o[0]@14+2{n=128@14+1 "
         "t=10@15+1}}}"},
        {"alternatives_refused_by_a_type_beyond_ascii",
         [&](HSTRUCTURE r) {
             EXPECT_EQ(StructureSetOrder(r, ORDER_VARIABLE), 0);
             HSTRUCTURE a = structure("A");
             number(a, "n");
             // The text is é and x: three bytes in the source, two in the data, E9 78. The refusal
             // by raw bytes has to compare in the data's encoding. The records with E8, and with
             // E9 followed by y, differ in one byte each and go to O.
             tag(a, "t", "\xC3\xA9x", 2);
             HSTRUCTURE o = structure("O");
             number(o, "n");
             number(o, "t");
             optional(r, "a", a);
             optional(r, "o", o);
         },
         {1, 0xE9, 'x', 2, 0xE8, 'x', 3, 0xE9, 'y'},
         "Top[0]@0+9{r[0]@0+3{a[0]@0+3{n=1@0+1 t=\xC3\xA9x@1+2}} r[0]@3+2{o[0]@3+2{n=2@3+1 "
         "t=232@4+1}} r[0]@5+2{o[0]@5+2{n=120@5+1 t=3@6+1}} r[0]@7+2{o[0]@7+2{n=233@7+1 "
         "t=121@8+1}}}"},
        {"sum_of_a_field_and_a_constant",
         [&](HSTRUCTURE r) { summed(r, "n + 3"); },
         {2, 0, 0xA1, 0xA2, 0xEE, 1, 0, 0xB1, 0xEE},
         "Top[0]@0+9{r[0]@0+5{n=2@0+1 m=0@1+1 d=A1A2@2+2 ~@4+1} r[0]@5+4{n=1@5+1 m=0@6+1 "
         "d=B1@7+1 ~@8+1}}"},
        {"sum_of_fields_less_a_constant",
         [&](HSTRUCTURE r) { summed(r, "n+m-1"); },
         {1, 3, 0xA1, 2, 3, 0xB1, 0xB2, 0xEE},
         "Top[0]@0+8{r[0]@0+3{n=1@0+1 m=3@1+1 d=A1@2+1} r[0]@3+4{n=2@3+1 m=3@4+1 d=B1B2@5+2} "
         "r[0]@7+1{n=238@7+1}}"},
        {"negative_sum",
         [&](HSTRUCTURE r) {
             // For 1 2 the sum is 1 - 2 - 4 = -5, so S is left out and x takes the byte. The two
             // records after it give -5 as well. At the last byte n = 4 is read and no room is
             // left for m. The length is never worked out, and S stands with n alone.
             HSTRUCTURE s = structure("S");
             summed(s, "n - m - 4");
             optional(r, "s", s);
             number(r, "x");
         },
         {1, 2, 3, 4},
         "Top[0]@0+4{r[0]@0+1{x=1@0+1} r[0]@1+1{x=2@1+1} r[0]@2+1{x=3@2+1} "
         "r[0]@3+1{s[0]@3+1{n=4@3+1}}}"},
        {"sum_beyond_the_data",
         [&](HSTRUCTURE r) {
             HSTRUCTURE s = structure("S");
             // n fills eight bytes and the length asks for twelve more than its value, so S cannot
             // fit at any offset of these 18 bytes. Each of them ends up as an x.
             lengthOf(s, "n + 12");
             number(s, "n", 8);
             optional(r, "s", s);
             number(r, "x");
         },
         wide,
         "Top[0]@0+18{r[0]@0+1{x=127@0+1} r[0]@1+1{x=255@1+1} r[0]@2+1{x=255@2+1} "
         "r[0]@3+1{x=255@3+1} r[0]@4+1{x=255@4+1} r[0]@5+1{x=255@5+1} r[0]@6+1{x=255@6+1} "
         "r[0]@7+1{x=255@7+1} r[0]@8+1{x=9@8+1} r[0]@9+1{x=127@9+1} r[0]@10+1{x=255@10+1} "
         "r[0]@11+1{x=255@11+1} r[0]@12+1{x=255@12+1} r[0]@13+1{x=255@13+1} "
         "r[0]@14+1{x=255@14+1} r[0]@15+1{x=255@15+1} r[0]@16+1{x=255@16+1} r[0]@17+1{x=9@17+1}}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectRecordsReadAlikeBothWays(c.fill, c.bytes, c.tree);
    }
}

// Binaries and single-byte texts read where they lie, without a value made per read, give the
// tree and messages that the element kinds' own reading gives (with debug messages let
// through), also where the kind must refuse or skip them.
TEST_F(Planning, BinariesAndTextsReadInPlaceAsTheKindsReadThem)
{
    // As there is no expected tree, a row checks that the three ways agree, including the error,
    // warning and info messages of the first two. The data often end in a record that cannot be
    // completed, to compare the refusals as well.
    struct Case {
        const char *name;
        std::function<void(HSTRUCTURE)> fill;
        std::vector<uint8_t> bytes;
    };
    // The expression, when given, decides the length and the constant is 0. The unit lets a row
    // place a binary that is not a whole number of bytes wide.
    auto binary = [this](HSTRUCTURE r, const char *name, int64_t length, const char *expression,
                         LENGTH_UNIT unit = LENGTH_BYTE) {
        STRUCTURE_ELEMENT *made = element(r, ELEMENT_BINARY, name);
        Text text(expression ? expression : "");
        EXPECT_EQ(StructureElementSetLength(made, length, expression ? HSTRING(text) : nullptr, unit),
                  0);
        return made;
    };
    // The encoding is set for each string instead of being left to a default, because reading in
    // place depends on one byte being one character.
    auto string = [this](HSTRUCTURE r, const char *name, int64_t length, const char *expression,
                         const char *encoding = "ISO_8859-1:1987") {
        STRUCTURE_ELEMENT *made = element(r, ELEMENT_STRING, name);
        Text text(expression ? expression : "");
        EXPECT_EQ(StructureElementStringSetLength(made, length, expression ? HSTRING(text) : nullptr),
                  0);
        EXPECT_EQ(StructureElementStringSetEncoding(made, encoding), 0);
        return made;
    };
    // Records of a length byte and text: ab, an empty one, c followed by two zero bytes, d,
    // another empty one, and a last that asks for 5 bytes where 2 are left.
    const std::vector<uint8_t> named = {2, 'a', 'b', 0, 3, 'c', 0, 0, 1, 'd', 0, 5, 'x', 'y'};
    const Case cases[] = {
        {"fixed_binary", [&](HSTRUCTURE r) { binary(r, "b", 2, nullptr); }, {1, 2, 3, 4, 5}},
        {"binary_named_by_a_field_zero_and_past_the_end",
         [&](HSTRUCTURE r) {
             // The data are 2 0A 0B, then 0 with no bytes, then 1 0C, and a 5 with a single byte
             // behind it. They cover a normal length, an empty binary that yields no bytes, and
             // one that runs past the end.
             number(r, "n");
             binary(r, "b", 0, "n");
         },
         {2, 0xA, 0xB, 0, 1, 0xC, 5, 0xD}},
        {"binary_of_the_rest",
         [&](HSTRUCTURE r) {
             number(r, "a");
             binary(r, "b", -1, nullptr);
             // The record's length bounds the rest: b gets 3 - 1 = 2 bytes per record and not all
             // that the data still hold.
             EXPECT_EQ(StructureSetLength(r, 3, nullptr, LENGTH_BYTE), 0);
         },
         {1, 2, 3, 4, 5, 6, 7}},
        {"binary_in_bits_off_the_byte_grid",
         [&](HSTRUCTURE r) {
             // h and b make 16 bits together, so a record ends on a byte boundary while b starts
             // in the middle of a byte. Its bytes cannot be taken as they lie.
             setNumberLength(number(r, "h"), 4, LENGTH_BIT);
             binary(r, "b", 12, nullptr, LENGTH_BIT);
         },
         {0x12, 0x34, 0x56, 0x78, 0x9A}},
        {"binary_of_a_length_out_of_range",
         [&](HSTRUCTURE r) {
             // The lengths are 1, 2 and then 0x4000000000000000, which is 2 to the power 62.
             // Turned into bits, times 8, that no longer fits into 64 bits, so a check made after
             // such a multiplication could see a small number. Two bytes are left at that point.
             number(r, "n", 8);
             binary(r, "b", 0, "n");
         },
         {0, 0, 0, 0, 0, 0, 0, 1, 0xAA, 0, 0, 0, 0, 0, 0, 0, 2, 0xBB, 0xCC,
          0x40, 0, 0, 0, 0, 0, 0, 0, 1, 2}},
        {"fixed_text_with_trailing_zeros",
         [&](HSTRUCTURE r) { string(r, "s", 4, nullptr); },
         {'a', 'b', 0, 0, 'c', 0xE9, 'd', 'e'}},
        {"text_named_by_a_field_zero_and_past_the_end",
         [&](HSTRUCTURE r) {
             number(r, "n");
             string(r, "s", 0, "n");
         },
         named},
        {"text_in_windows_1252",
         [&](HSTRUCTURE r) {
             // The range 80 to 9F differs from ISO-8859-1: 0x80 and 0x9F are printable characters
             // in windows-1252, and 0x81 has no character assigned. A text taken over byte by byte
             // as if it were Latin-1 would differ here.
             number(r, "n");
             string(r, "s", 0, "n", "windows-1252");
         },
         {2, 0x80, 0x81, 1, 0x9F}},
        {"text_off_the_byte_grid",
         [&](HSTRUCTURE r) {
             // Each character of s then lies across two bytes, so the text has to be shifted into
             // place before it can be decoded.
             setNumberLength(number(r, "h"), 4, LENGTH_BIT);
             string(r, "s", 2, nullptr);
         },
         {0x16, 0x16, 0x26, 0x36, 0x46, 0x50}},
        {"text_in_two_byte_units",
         [&](HSTRUCTURE r) {
             // n counts bytes, not characters: the 4 stands before the two characters x and y, and
             // the 2 before z. One byte is not one character here, so the shortcut for single-byte
             // texts does not apply.
             number(r, "n");
             string(r, "s", 0, "n", "UTF-16BE");
         },
         {4, 0, 'x', 0, 'y', 2, 0, 'z'}},
        {"binary_named_by_a_field_of_a_structure_after_the_field_of_its_own",
         [&](HSTRUCTURE r) {
             // b follows inner, whose n is the newest by then. The first record has 3 and 1, and b
             // takes one byte. The second has 0 and 2, and b takes two. Going by the record's own
             // field would put the following records elsewhere.
             number(r, "n");
             HSTRUCTURE inner = structure("Inner");
             number(inner, "n");
             reference(r, "inner", inner);
             binary(r, "b", 0, "n");
         },
         {3, 1, 0xB1, 0, 2, 0xC1, 0xC2, 9, 6, 0}},
        {"binary_named_by_a_field_with_a_mask_of_that_name_after_it",
         [&](HSTRUCTURE r) {
             number(r, "n");
             STRUCTURE_ELEMENT *flags = number(r, "flags");
             // A mask result bears a name too and counts as the newest n. In the first record
             // flags is 0x21, of which the mask 0x03 leaves 1, so b takes one byte and not the
             // five of the field n. In the second the field gives 0 and the mask 2.
             MASK *mask = nullptr;
             ASSERT_EQ(MaskCreate(&mask), 0);
             const Text name("n");
             EXPECT_EQ(MaskSetName(mask, name), 0);
             EXPECT_EQ(MaskSetValue(mask, 0x03), 0);
             EXPECT_EQ(StructureElementNumberAddMask(flags, mask), 0);
             MaskDestroy(mask);
             binary(r, "b", 0, "n");
         },
         {5, 0x21, 0xB1, 0, 0x02, 0xC1, 0xC2, 1, 0x10, 2, 0xF1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectRecordsReadAlikeBothWays(c.fill, c.bytes);
    }
}

// Records that Python's struct packs into a file, the last one cut short, mapped from disk by
// a grammar read from disk: the complete records read as Python packed them.
TEST_F(Planning, RecordsOfAFileReadAsPythonPackedThem)
{
    // Rec sets little endian and signed as defaults, and a and c override them one by one. The
    // records therefore show both that a default reaches b and d and that an element's own setting
    // wins over it.
    readGrammar(R"(<structure name="Top" id="1">
  <structref name="r" id="2" structure="id:10" repeatmax="unlimited"/>
</structure>
<structure name="Rec" id="10" endian="little" signed="yes">
  <number name="a" id="11" length="1" signed="no"/>
  <number name="b" id="12" length="2"/>
  <number name="c" id="13" length="4" endian="big" signed="no"/>
  <number name="d" id="14" length="8"/>
</structure>)");
    // The less-than sign in the formats means standard sizes without padding, so a record is 1 + 2
    // + 4 + 8 = 15 bytes. b and d are negative in each record, which makes a wrong sign or byte
    // order visible. Five records fill 75 bytes. A sixth follows with a, b and two bytes of c.
    const std::vector<std::string> lines = PythonLines(folder, R"(import struct, sys
data = b''
for i in range(5):
    a, b, c, d = (i * 37) % 256, -(i * 1000 + 1), 0xDEADBEEF - i, -(1 << 62) + i * 7
    o = len(data)
    data += struct.pack('<Bh', a, b) + struct.pack('>I', c) + struct.pack('<q', d)
    print('r[0]@%d+15{a=%d@%d+1 b=%d@%d+2 c=%d@%d+4 d=%d@%d+8}' % (o, a, o, b, o + 1, c, o + 3, d, o + 7))
open(sys.argv[1] + '/records.bin', 'wb').write(data + struct.pack('<Bh', 9, -9) + b'\x01\x02')
)");
    // Stops here if Python printed less. With no lines, expected would be empty and the prefix
    // test below would say next to nothing.
    ASSERT_EQ(lines.size(), 5u);
    std::string expected;
    // The space is the one the tree puts between children. The last one is right as well, because
    // the unread rest follows the fifth record.
    for (const std::string &line : lines)
        expected += line + " ";
    const std::string path = folder.path() + "/records.bin";
    ASSERT_EQ(ResultsCreate(&results), 0);
    letDebugPass(false);
    bool failed = true;
    ASSERT_EQ(StructureMapperParseFile(STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, path.c_str(),
                                       grammar, results, source, &failed),
              0);
    // The record cut short ends the unlimited repeats. It does not fail the mapping, as the
    // reference has already matched five times.
    EXPECT_FALSE(failed);
    const std::string mapped = tree();
    // 80 is the 75 bytes of the whole records and the 5 of the cut one, which Top covers as unread
    // bytes. The last seven characters of the tree, checked next, are exactly that rest.
    EXPECT_EQ(mapped.rfind("Top[0]@0+80{" + expected, 0), 0) << mapped << "\n" << expected;
    EXPECT_EQ(mapped.substr(mapped.size() - 7), "~@75+5}") << "the cut record is left out";
}

// A payload whose length names a field takes the value of the newest result of that name, as
// a look-up by name gives it: the field of its own record, unless something read after the
// field bears the name too, and the field of an earlier record when its own record has none;
// a signed -1 takes the rest, a fraction is cut off.
TEST_F(Planning, LengthNamedByAFieldIsTheNewestOfItsName)
{
    // fill adds what stands before the payload. The payload itself, data with the length n, is the
    // same for the rows and added in the loop. tree leaves out Top and holds the records alone.
    struct Case {
        const char *name;
        std::function<void(HSTRUCTURE)> fill; // the record's elements before the payload
        std::vector<uint8_t> bytes;
        const char *tree;
    };
    const Case cases[] = {
        {"the_field_of_the_record",
         [this](HSTRUCTURE r) { number(r, "n"); },
         {2, 0xA1, 0xA2, 1, 0xB1},
         "r[0]@0+3{n=2@0+1 data=A1A2@1+2} r[0]@3+2{n=1@3+1 data=B1@4+1}"},
        {"across_a_number_a_string_and_a_disabled_structure",
         [this](HSTRUCTURE r) {
             // Between n and data stand a number, a string and a reference that is switched off.
             // None of them yields a result named n, so the record's own field stays the newest: 1
             // for the first record, and 0 for the second, which gets no data at all.
             STRUCTURE_ELEMENT *n = number(r, "n", 2);
             EXPECT_EQ(StructureElementNumberSetEndianess(n, ENDIAN_TYPE_LITTLE), 0);
             number(r, "x");
             STRUCTURE_ELEMENT *s = element(r, ELEMENT_STRING, "s");
             EXPECT_EQ(StructureElementStringSetType(s, STRING_LENGTH_FIXED), 0);
             EXPECT_EQ(StructureElementStringSetLength(s, 1, nullptr), 0);
             HSTRUCTURE inner = structure("Inner");
             number(inner, "n");
             // Inner has a field n too, but being disabled it is not read. Looking at the
             // grammar's names alone would wrongly take it for the newer one.
             EXPECT_EQ(StructureElementSetDisabled(reference(r, "off", inner), true), 0);
         },
         {1, 0, 7, 'a', 0xA1, 0, 0, 8, 'b'},
         "r[0]@0+5{n=1@0+2 x=7@2+1 s=a@3+1 data=A1@4+1} r[0]@5+4{n=0@5+2 x=8@7+1 s=b@8+1}"},
        {"a_structure_between_with_the_name",
         [this](HSTRUCTURE r) {
             // The outer n is 3 and the inner 1, and data has one byte. In the second record it is
             // 0 against 2, so going by the outer field would leave data out.
             number(r, "n");
             HSTRUCTURE inner = structure("Inner");
             number(inner, "n");
             reference(r, "in", inner);
         },
         {3, 1, 0xA1, 0, 2, 0xB1, 0xB2},
         "r[0]@0+3{n=3@0+1 in[0]@1+1{n=1@1+1} data=A1@2+1} "
         "r[0]@3+4{n=0@3+1 in[0]@4+1{n=2@4+1} data=B1B2@5+2}"},
        {"a_mask_between_with_the_name",
         [this](HSTRUCTURE r) {
             number(r, "n");
             // The mask leaves 1 of 0xF1, so data takes one byte although the field n says 5. In
             // the tree the mask appears as a bare n after flags, without a range.
             addMask(number(r, "flags"), "n", 0x0F);
         },
         {5, 0xF1, 0xA1},
         "r[0]@0+3{n=5@0+1 flags=241@1+1 n data=A1@2+1}"},
        {"the_field_repeated",
         [this](HSTRUCTURE r) {
             // n is read twice, as 3 and then 1, and the later iteration counts.
             EXPECT_EQ(StructureElementSetRepeatMax(number(r, "n"), 2, nullptr), 0);
         },
         {3, 1, 0xA1},
         "r[0]@0+3{n=3@0+1 n=1@1+1 data=A1@2+1}"},
        {"the_field_optional_and_missing_in_the_second_record",
         [&](HSTRUCTURE r) {
             // In the second record n meets B1, which is not 1, and is passed over as optional. No
             // newer n exists then, so data takes its length from the n = 1 of the record before,
             // and B1 itself becomes the data.
             number(r, "k");
             STRUCTURE_ELEMENT *n = number(r, "n");
             mustMatchValue(n, StructureElementAddFixedValue, 1);
             EXPECT_EQ(StructureElementSetRepeatMin(n, 0, nullptr), 0);
         },
         {7, 1, 0xA1, 8, 0xB1},
         "r[0]@0+3{k=7@0+1 n=1@1+1 data=A1@2+1} r[0]@3+2{k=8@3+1 data=B1@4+1}"},
        {"a_signed_field",
         [this](HSTRUCTURE r) {
             // FF is -1 as a signed number and is understood as the room left, as a constant
             // length of -1 is. Read without the sign it would ask for 255 bytes and fail.
             EXPECT_EQ(StructureElementNumberSetSigned(number(r, "n"), SIGNED_YES), 0);
         },
         {2, 0xA1, 0xA2, 0xFF, 0xB1},
         "r[0]@0+3{n=2@0+1 data=A1A2@1+2} r[0]@3+2{n=-1@3+1 data=B1@4+1}"},
        {"a_float_field",
         [this](HSTRUCTURE r) {
             // 40 20 00 00 is 2.5 and 3F C0 00 00 is 1.5. The payloads are 2 and 1 bytes, so the
             // fraction is dropped and not rounded: 1.5 rounded up would ask for a byte that is
             // not there.
             EXPECT_EQ(StructureElementNumberSetType(number(r, "n", 4), NUMBER_FLOAT), 0);
         },
         {0x40, 0x20, 0, 0, 0xA1, 0xA2, 0x3F, 0xC0, 0, 0, 0xB1},
         "r[0]@0+6{n=2.500000@0+4 data=A1A2@4+2} r[0]@6+5{n=1.500000@6+4 data=B1@10+1}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        structures.clear();
        HSTRUCTURE top = structure("Top");
        HSTRUCTURE record = structure("Rec");
        EXPECT_EQ(StructureElementSetRepeatMax(reference(top, "r", record), -1, nullptr), 0);
        c.fill(record);
        STRUCTURE_ELEMENT *data = element(record, ELEMENT_BINARY, "data");
        // The blanks are on purpose: a length that is nothing but a field's name has to be
        // recognised with white space around it too.
        Text length(" n ");
        EXPECT_EQ(StructureElementSetLength(data, 0, length, LENGTH_BYTE), 0);
        ASSERT_EQ(map(c.bytes), 0);
        const std::string found = tree();
        // Strips the frame of Top. The text starts after the first brace and loses the closing one
        // at its end, hence size - position - 2. For Top[0]@0+5{x} the brace is at 10 and the size
        // 13, which leaves one character, x.
        EXPECT_EQ(found.substr(found.find('{') + 1, found.size() - found.find('{') - 2), c.tree);
    }
}

// Edits of a payload's length or of the field it names between two runs of one mapper are read
// by the second run.
TEST_F(Planning, LengthEditsBetweenRunsOfOneMapperAreRead)
{
    // An edit gets the field n and the payload data that names it. Both sides matter, since what
    // is kept for data depends on the field as much as on its own length.
    struct Case {
        const char *name;
        std::function<void(STRUCTURE_ELEMENT *n, STRUCTURE_ELEMENT *data)> change;
    };
    // On the first record, n = 2 and m = 1, the edits tell apart: n + 1 gives three bytes, m gives
    // one, and the unit turns two bytes into two bits. A maximum of 1 and a minimum of 3 both
    // refuse n = 2.
    const Case cases[] = {
        {"expression",
         [](STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *data) {
             Text length("n + 1");
             EXPECT_EQ(StructureElementSetLength(data, 0, length, LENGTH_BYTE), 0);
         }},
        {"another_name",
         [](STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *data) {
             Text length("m");
             EXPECT_EQ(StructureElementSetLength(data, 0, length, LENGTH_BYTE), 0);
         }},
        {"unit",
         [](STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *data) {
             Text length("n");
             EXPECT_EQ(StructureElementSetLength(data, 0, length, LENGTH_BIT), 0);
         }},
        {"field_renamed",
         [](STRUCTURE_ELEMENT *n, STRUCTURE_ELEMENT *) {
             // Nothing is named n any more while data still asks for it. The edit is to the field,
             // so a link from data to it that was kept from the first run would go on working
             // where a look-up by name finds nothing.
             Text name("k");
             EXPECT_EQ(StructureElementSetName(n, name), 0);
         }},
        {"field_width",
         [](STRUCTURE_ELEMENT *n, STRUCTURE_ELEMENT *) { setNumberLength(n, 2); }},
        {"field_byte_order",
         [](STRUCTURE_ELEMENT *n, STRUCTURE_ELEMENT *) {
             // Two edits: the width makes n cover 02 01, and the order then reads it as 0x0102, or
             // 258, instead of 513.
             setNumberLength(n, 2);
             EXPECT_EQ(StructureElementNumberSetEndianess(n, ENDIAN_TYPE_LITTLE), 0);
         }},
        {"field_maximum",
         [](STRUCTURE_ELEMENT *n, STRUCTURE_ELEMENT *) { mustMatchValue(n, StructureElementSetMaxValue, 1); }},
        {"field_minimum",
         [](STRUCTURE_ELEMENT *n, STRUCTURE_ELEMENT *) { mustMatchValue(n, StructureElementSetMinValue, 3); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        structures.clear();
        HSTRUCTURE top = structure("Top");
        HSTRUCTURE record = structure("Rec");
        EXPECT_EQ(StructureElementSetRepeatMax(reference(top, "r", record), -1, nullptr), 0);
        STRUCTURE_ELEMENT *n = number(record, "n");
        number(record, "m");
        STRUCTURE_ELEMENT *data = element(record, ELEMENT_BINARY, "data");
        Text length("n");
        EXPECT_EQ(StructureElementSetLength(data, 0, length, LENGTH_BYTE), 0);
        // Before an edit the records are 2 1 with A1 A2, then 3 0 with B1 B2 B3, then 1 2 with C1.
        // The lengths and the values of m differ between them, so an edit that is not taken up
        // gives another tree.
        setBytes({2, 1, 0xA1, 0xA2, 3, 0, 0xB1, 0xB2, 0xB3, 1, 2, 0xC1, 0xC2});
        expectChangeIsRead([&] { c.change(n, data); });
    }
}

// A record's length from its fields takes each field by its name, whatever the order of the
// names in the expression.
TEST_F(Planning, StructureLengthFromFieldsTakesEachByItsName)
{
    struct Case {
        const char *length;
        const char *tree;
    };
    // With a = 1 and b = 4 the lengths are 1 * 2 + 4 = 6, 4 - 1 = 3, 4 + 1 - 2 = 3 and 4 + 4 - 1 *
    // 1 = 7. The names come in other orders than the fields. With the values swapped, the first
    // would be 9 and the second -3.
    const Case cases[] = {
        {"a * 2 + b", "Top[0]@0+13{r[0]@0+6{a=1@0+1 b=4@1+1 rest=A1A20205@2+4} ~@6+7}"},
        {"b - a", "Top[0]@0+13{r[0]@0+3{a=1@0+1 b=4@1+1 rest=A1@2+1} ~@3+10}"},
        {"this.b + a - 2", "Top[0]@0+13{r[0]@0+3{a=1@0+1 b=4@1+1 rest=A1@2+1} ~@3+10}"},
        {"b + b - a * a", "Top[0]@0+13{r[0]@0+7{a=1@0+1 b=4@1+1 rest=A1A20205B1@2+5} ~@7+6}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        structures.clear();
        HSTRUCTURE top = structure("Top");
        HSTRUCTURE record = structure("Rec");
        number(record, "a");
        number(record, "b");
        STRUCTURE_ELEMENT *rest = element(record, ELEMENT_BINARY, "rest");
        // rest takes what the record's length leaves after a and b, so its size is the computed
        // length less 2.
        ASSERT_EQ(StructureElementSetLength(rest, -1, nullptr, LENGTH_BYTE), 0);
        Text length(c.length);
        ASSERT_EQ(StructureSetLength(record, 0, length, LENGTH_BYTE), 0);
        // The repeats end after one record in these rows, as the next bytes give a length that
        // cannot be used. After six bytes a is 177 and b is 178, and a * 2 + b asks for 532 bytes.
        // After three, b - a is 2 - 162 and negative.
        ASSERT_EQ(StructureSetRepeatMax(record, -1, nullptr), 0);
        reference(top, "r", record);
        ASSERT_EQ(map({1, 4, 0xA1, 0xA2, 2, 5, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7}), 0);
        EXPECT_EQ(tree(), c.tree);
    }
}

// What a Python walk of a test's bytes prints: helpers writing the file and the tree text the
// mapper's results give (see mappertest.h).
static const char kStructWalk[] = R"(import struct, sys
def number(name, at, size, form='>B'):
    value = struct.unpack_from(form, data, at)[0]
    return value, '%s=%d@%d+%d' % (name, value, at, size)
def binary(name, at, size):
    return '%s=%s@%d+%d' % (name, data[at:at + size].hex().upper(), at, size)
def text(name, at, size):
    return '%s=%s@%d+%d' % (name, data[at:at + size].decode('latin-1'), at, size)
def record(name, at, end, children, iteration=0):
    return '%s[%d]@%d+%d{%s}' % (name, iteration, at, end - at, ' '.join(children))
def rest(at):
    return '~@%d+%d' % (at, len(data) - at)
def save():
    open(sys.argv[1] + '/data.bin', 'wb').write(data)
)";

// Grammar files read from disk over files a Python walk writes: every result lies where its
// bytes were read and holds those bytes, read in place, with debug messages let through and
// by the element kinds alike.
TEST_F(Planning, GrammarFilesReadWhereAStructWalkReadsTheirBytes)
{
    // grammar holds the structures, and walk is Python that writes the bytes and prints the one
    // tree expected from them. The expectation is thus computed from the data by other code than
    // the mapper.
    struct Case {
        const char *name;
        const char *grammar;
        const char *walk; // prints the tree
    };
    // A walk runs behind the helpers of kStructWalk, which read the global data, so it has to set
    // data before it calls them or save. In the first row the pairs take 6 and 9 of the 16 bytes,
    // the maximum of 2 ends the repeats, and the walk closes with the one byte left over.
    const Case cases[] = {
        {"a_length_naming_a_field_whose_newest_result_is_of_another_structure",
         R"(<structure name="File" id="1">
  <structref name="Pair" id="2" structure="id:10" repeatmax="2"/>
</structure>
<structure name="Pair" id="10">
  <structref name="A" id="11" structure="id:20"/>
  <structref name="B" id="12" structure="id:30"/>
</structure>
<structure name="A" id="20"><number name="n" id="21" length="1"/></structure>
<structure name="B" id="30">
  <number name="w" id="31" length="1"/>
  <number name="n" id="32" length="w"/>
  <binary name="d" id="33" length="n"/>
</structure>)",
         R"(data = bytes([5, 1, 3, 0xB1, 0xB2, 0xB3, 7, 0]) + bytes(range(0xC1, 0xC9))
save()
pairs, at, newest = [], 0, None
for i in range(2):
    begin = at
    newest, a = number('n', at, 1)
    a = record('A', at, at + 1, [a]); at += 1
    w, wt = number('w', at, 1); b = [wt]; bt = at; at += 1
    if w:
        newest, nt = number('n', at, w); b.append(nt); at += w
    b.append(binary('d', at, newest)); at += newest
    pairs.append(record('Pair', begin, at, [a, record('B', bt, at, b)]))
print(record('File', 0, len(data), pairs + [rest(at)]))
)"},
        {"an_optional_reference_in_a_repeated_structure_with_a_length",
         R"(<structure name="File" id="1">
  <structref name="P" id="2" structure="id:10"/>
</structure>
<structure name="P" id="10" length="4" repeatmin="0" repeatmax="unlimited">
  <structref name="H" id="11" structure="id:20" repeatmin="0"/>
  <binary name="C" id="12" length="3"/>
</structure>
<structure name="H" id="20">
  <number name="one" id="21" length="1" mustmatch="yes"><fixedvalue name="One" value="1"/></number>
</structure>)",
         R"(data = bytes([1, 0, 0, 0]) * 4
save()
ps = []
for i in range(4):
    at = 4 * i
    one, h = number('one', at, 1)
    assert one == 1
    ps.append(record('P', at, at + 4, [record('H', at, at + 1, [h]), binary('C', at + 1, 3)], i))
print(record('File', 0, 16, ps))
)"},
        {"a_variable_order_structure_whose_length_is_the_room_left",
         R"(<structure name="File" id="1">
  <number name="n" id="2" length="1"/>
  <structure name="V" id="3" length="n" order="variable" repeatmax="unlimited">
    <number name="a" id="4" length="1"/>
  </structure>
</structure>)",
         R"(data = bytes([3, 1, 2, 3])
save()
n, field = number('n', 0, 1)
print(record('File', 0, 4, [field, record('V', 1, 1 + n, [number('a', at, 1)[1] for at in range(1, 1 + n)])]))
)"},
        {"the_passes_of_a_variable_order_structure_stay_inside_its_length",
         R"(<structure name="F" id="1">
  <number name="n" id="2" length="1"/>
  <structure name="V" id="3" length="n" order="variable" repeatmax="unlimited">
    <structref name="A" id="4" structure="id:10" repeatmin="0"/>
    <structref name="B" id="5" structure="id:20" repeatmin="0"/>
  </structure>
  <binary name="after" id="6" length="remaining"/>
</structure>
<structure name="A" id="10">
  <number name="a" id="11" length="1" mustmatch="yes"><fixedvalue name="One" value="1"/></number>
  <binary name="x" id="12" length="1"/>
</structure>
<structure name="B" id="20">
  <number name="b" id="21" length="1" mustmatch="yes"><fixedvalue name="Two" value="2"/></number>
  <binary name="y" id="22" length="2"/>
</structure>)",
         R"(data = bytes([8, 1, 0xAA, 2, 0xBB, 0xBC, 1, 0xCC, 2, 0xDD, 0xDE, 0xEE])
save()
n, field = number('n', 0, 1)
a = record('A', 1, 3, [number('a', 1, 1)[1], binary('x', 2, 1)])
b = record('B', 3, 6, [number('b', 3, 1)[1], binary('y', 4, 2)])
again = record('A', 6, 8, [number('a', 6, 1)[1], binary('x', 7, 1)])
last = record('B', 8, 9, [number('b', 8, 1)[1]])  # full: y, of a length, is not read
v = record('V', 1, 1 + n, [a, b, again, last])
print(record('F', 0, len(data), [field, v, binary('after', 1 + n, len(data) - 1 - n)]))
)"},
        {"a_remaining_binary_in_a_later_pass_takes_the_room_left",
         R"(<structure name="F" id="1">
  <number name="n" id="2" length="1"/>
  <structure name="V" id="3" length="n" order="variable" repeatmax="unlimited">
    <structref name="A" id="4" structure="id:10" repeatmin="0"/>
    <binary name="R" id="5" length="remaining" repeatmin="0"/>
  </structure>
  <binary name="after" id="6" length="remaining"/>
</structure>
<structure name="A" id="10">
  <number name="a" id="11" length="1" mustmatch="yes"><fixedvalue name="One" value="1"/></number>
  <binary name="x" id="12" length="1"/>
</structure>)",
         R"(data = bytes([6, 1, 0xAA, 2, 0xBB, 0xBC, 1, 0xCC, 2, 0xDD, 0xDE, 0xEE])
save()
n, field = number('n', 0, 1)
a = record('A', 1, 3, [number('a', 1, 1)[1], binary('x', 2, 1)])
v = record('V', 1, 1 + n, [a, binary('R', 3, n - 2)])
print(record('F', 0, len(data), [field, v, binary('after', 1 + n, len(data) - 1 - n)]))
)"},
        {"an_optional_structure_with_a_length_whose_only_iteration_fails",
         R"(<structure name="S" id="1">
  <structref name="P" id="2" structure="id:10"/>
  <number name="n" id="3" length="4"/>
  <string name="u" id="4" type="fixed-length" length="4"/>
  <binary name="b" id="5" length="2"/>
</structure>
<structure name="P" id="10" length="6" repeatmin="0">
  <string name="s" id="11" type="fixed-length" length="2"/>
  <string name="t" id="12" type="fixed-length" length="6"/>
</structure>)",
         R"(data = b'ABCDEFGHIJKLMNOPQRST'
save()
n = number('n', 0, 4, '>I')[1]
print(record('S', 0, len(data), [n, text('u', 4, 4), binary('b', 8, 2), rest(10)]))
)"},
        {"a_repeated_structure_whose_length_is_its_room_and_a_later_iteration_refused",
         R"(<structure name="F" id="1">
  <structref name="V" id="2" structure="id:10"/>
  <binary name="after" id="3" length="remaining" repeatmin="0"/>
</structure>
<structure name="V" id="10" length="4" repeatmax="unlimited">
  <number name="a" id="11" length="1" mustmatch="yes"><fixedvalue name="One" value="1"/></number>
  <binary name="x" id="12" length="1"/>
</structure>)",
         R"(data = bytes([1, 0xAA, 9, 9])
save()
v = record('V', 0, 2, [number('a', 0, 1)[1], binary('x', 1, 1)])
print(record('F', 0, len(data), [v, rest(2)]))  # V is filled up to its 4 bytes
)"},
        {"a_repeated_structure_whose_length_is_less_than_its_room_and_a_later_iteration_refused",
         R"(<structure name="F" id="1">
  <structref name="V" id="2" structure="id:10"/>
  <binary name="after" id="3" length="remaining" repeatmin="0"/>
</structure>
<structure name="V" id="10" length="4" repeatmax="unlimited">
  <number name="a" id="11" length="1" mustmatch="yes"><fixedvalue name="One" value="1"/></number>
  <binary name="x" id="12" length="1"/>
</structure>)",
         R"(data = bytes([1, 0xAA, 9, 9, 0xEE])
save()
v = record('V', 0, 4, [number('a', 0, 1)[1], binary('x', 1, 1), '~@2+2'])
print(record('F', 0, len(data), [v, binary('after', 4, 1)]))
)"},
        {"a_repeated_structure_whose_length_is_its_room_in_a_sized_parent",
         R"(<structure name="F" id="1">
  <number name="m" id="2" length="1"/>
  <structref name="P" id="3" structure="id:10"/>
  <binary name="after" id="4" length="remaining" repeatmin="0"/>
</structure>
<structure name="P" id="10" length="m">
  <structref name="V" id="11" structure="id:20"/>
  <binary name="t" id="12" length="remaining" repeatmin="0"/>
</structure>
<structure name="V" id="20" length="5" repeatmax="unlimited">
  <number name="a" id="21" length="1" mustmatch="yes"><fixedvalue name="One" value="1"/></number>
  <binary name="x" id="22" length="1"/>
</structure>)",
         R"(data = bytes([5, 1, 0xAA, 9, 9, 9, 0xEE])
save()
m, field = number('m', 0, 1)
v = record('V', 1, 3, [number('a', 1, 1)[1], binary('x', 2, 1)])
p = record('P', 1, 1 + m, [v, '~@3+3'])  # V fills P: nothing is left for t
print(record('F', 0, len(data), [field, p, binary('after', 1 + m, 1)]))
)"},
        {"an_optional_structure_whose_first_number_refuses",
         R"(<structure name="File" id="1">
  <structref name="P" id="2" structure="id:10"/>
  <number name="n" id="3" length="1"/>
</structure>
<structure name="P" id="10" repeatmin="0" repeatmax="1">
  <number name="one" id="11" length="1" mustmatch="yes"><fixedvalue name="One" value="1"/></number>
  <number name="x" id="12" length="1"/>
</structure>)",
         R"(data = bytes([7, 8])
save()
print(record('File', 0, len(data), [number('n', 0, 1)[1], rest(1)]))
)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t count = 0;
        // The grammar outlives the row, so the nodes of the row before are taken out first. Index
        // 0 is deleted until the count, asked anew each time, is 0. The ASSERT ends the test when
        // a deletion fails, which also keeps the loop from running on without end.
        while (GrammarQueryNodeCount(grammar, &count) == 0 && count > 0)
            ASSERT_EQ(GrammarDeleteNodeAtIndex(grammar, 0), 0);
        readGrammar(c.grammar);
        // The helpers and the walk become one script. It has to run before the mapping, as it also
        // writes data.bin, the file mapped below.
        const std::vector<std::string> walked =
            PythonLines(folder, std::string(kStructWalk) + c.walk);
        // A tree is one line, so anything else means that the walk stopped early or printed more
        // than its result.
        ASSERT_EQ(walked.size(), 1u);
        const std::vector<std::string> trees = treesThreeWays(folder.file("data.bin"));
        EXPECT_EQ(trees[0], walked[0]) << "in place";
        EXPECT_EQ(trees[1], walked[0]) << "with debug messages";
        EXPECT_EQ(trees[2], walked[0]) << "by the kinds";
    }
}

// A model walk in Python of random records, once or repeated (optional) with or without a
// length: fields, binaries of a fixed length or of the length n (the newest result of that
// name), a field n whose width another field gives, optional references to H (a tag that
// must be 1, a width w and a field n of w bytes) and to S (two bytes with a length of their
// own, a tag that must be 1 and x). It writes each grammar and file and prints the tree it
// expects, or FAILED.
static const char kRecordModel[] = R"(import random, sys
folder = sys.argv[1]
rng = random.Random(59)
H = ('<structure name="H" id="20"><number name="tag" id="21" length="1" mustmatch="yes">'
     '<fixedvalue name="One" value="1"/></number><number name="w" id="22" length="1"/>'
     '<number name="n" id="23" length="w"/></structure>')
S = ('<structure name="S" id="30" length="2" repeatmin="0"><number name="tag" id="31" length="1" '
     'mustmatch="yes"><fixedvalue name="One" value="1"/></number><number name="x" id="32" length="1"/>'
     '</structure>')

def grammar(rec, items):
    length, repeated = rec
    attributes = (' length="%d"' % length if length else '') + (' repeatmin="0" repeatmax="unlimited"' if repeated else '')
    out = ['<?xml version="1.0" encoding="UTF-8"?>', '<gfmt version="1.24"><grammar name="G" start="id:1">',
           '<structure name="Top" id="1"><structref name="r" id="2" structure="id:10" repeatmax="unlimited"/></structure>',
           '<structure name="Rec" id="10"%s>' % attributes]
    for i, (kind, arg) in enumerate(items):
        eid = 11 + 2 * i
        if kind == 'number':
            out.append('<number name="%s" id="%d" length="%s"/>' % (arg[0], eid, arg[1]))
        elif kind == 'binary':
            out.append('<binary name="b%d" id="%d" length="%s"/>' % (i, eid, arg))
        else:
            out.append('<structref name="%s%d" id="%d" structure="id:%d" repeatmin="0"/>'
                       % (kind, i, eid, 20 if kind == 'h' else 30))
    out += ['</structure>', H, S, '</grammar></gfmt>']
    return '\n'.join(out) + '\n'

class Fail(Exception):
    pass

def number(data, name, at, size):
    return int.from_bytes(data[at:at + size], 'big'), '%s=%d@%d+%d' % (name, int.from_bytes(data[at:at + size], 'big'), at, size)

def walk(data, rec, items):
    length, repeated = rec
    newest = {}
    def h(name, cur, limit, seen):
        # H: tag (must be 1), w, n of w bytes; a full H reads no more; a failed one is left out
        if limit - cur < 1 or data[cur] != 1:
            return None
        kids, at = ['tag=1@%d+1' % cur], cur + 1
        if limit - at >= 1:
            w, text = number(data, 'w', at, 1); kids.append(text); at += 1
            if at < limit and w > limit - at:
                return None
            if at < limit and w > 0:
                n, text = number(data, 'n', at, w); kids.append(text); seen['n'] = n; at += w
        return '%s[0]@%d+%d{%s}' % (name, cur, at - cur, ' '.join(kids)), at
    def s(name, cur, limit):
        # S: 2 bytes, tag (must be 1) and x; left out when it does not fit or fails
        if limit - cur < 2 or data[cur] != 1:
            return None
        return '%s[0]@%d+2{tag=1@%d+1 x=%d@%d+1}' % (name, cur, cur, data[cur + 1], cur + 1), cur + 2
    def record(pos, start, index, explicit):
        # an iteration is full at its length, else at the end of the data from where the
        # structure began; it reads up to where it is full or the data ends
        full = pos + (length if explicit else len(data) - start)
        limit = min(full, len(data))
        cur, kids, seen = pos, [], dict(newest)
        for i, (kind, arg) in enumerate(items):
            room = limit - cur
            if cur == full and kind in ('number', 'binary'):
                break  # a full record reads no more elements with a length
            if kind == 'number':
                size = seen.get('w', 0) if arg[1] == 'w' else 1
                if size > room:
                    raise Fail
                if size > 0:
                    value, text = number(data, arg[0], cur, size)
                    kids.append(text); seen[arg[0]] = value; cur += size
            elif kind == 'binary':
                k = seen.get('n', 0) if arg == 'n' else int(arg)  # an unknown name reads nothing
                if k > room:
                    raise Fail
                if k > 0:
                    kids.append('b%d=%s@%d+%d' % (i, data[cur:cur + k].hex().upper(), cur, k)); cur += k
            else:
                got = h(kind + str(i), cur, limit, seen) if kind == 'h' else s(kind + str(i), cur, limit)
                if got:
                    kids.append(got[0]); cur = got[1]
        end_at = limit if explicit else cur
        if cur < end_at:
            kids.append('~@%d+%d' % (cur, end_at - cur))
        newest.update(seen)
        return 'r[%d]@%d+%d{%s}' % (index, pos, end_at - pos, ' '.join(kids)), end_at
    def structure(pos):
        # Rec once, or repeated while its iterations read (none needed); None: matched, empty
        if repeated and pos >= len(data):
            raise Fail  # nothing left for an optional structure: it fails at once
        if pos >= len(data) or (length and pos + length > len(data)):
            return None
        # a length of just the bytes left is not in force per iteration, only filled up to
        explicit = length > 0 and pos + length < len(data)
        declared = pos + length if length else 0
        if not repeated:
            got = [record(pos, pos, 0, explicit)]
        else:
            got, at = [], pos
            while at < len(data):
                try:
                    one = record(at, pos, len(got), explicit)
                except Fail:  # the iteration is cut; those before are filled up to the length
                    if got and got[-1][1] < declared:  # bytes of the length without a result
                        got.append(('~@%d+%d' % (got[-1][1], declared - got[-1][1]), declared))
                    return got or None
                if one[1] == at:
                    break
                got.append(one); at = one[1]
        end = got[-1][1] if got else pos
        if end < declared:  # the last iteration is filled up to the length
            text, _ = got[-1]
            start_at = int(text[text.index('@') + 1:text.index('+')])
            body = text[text.index('{') + 1:-1]
            got[-1] = ('%s@%d+%d{%s}' % (text[:text.index('@')], start_at, declared - start_at,
                                         ' '.join(filter(None, [body, '~@%d+%d' % (end, declared - end)]))), declared)
        return got or None
    recs, pos = [], 0
    while True:
        try:
            got = structure(pos)
        except Fail:  # the first record is not optional
            if not recs:
                return 'FAILED'
            break
        if not got or got[-1][1] == pos:  # matched, empty: the repeats end
            break
        recs += [text for text, _ in got]; pos = got[-1][1]
    rest = [] if pos == len(data) else ['~@%d+%d' % (pos, len(data) - pos)]
    return 'Top[0]@0+%d{%s}' % (len(data), ' '.join(recs + rest))

for case in range(500):
    items = [('number', ('n', '1'))] if rng.randint(0, 1) else [('number', ('w', '1')), ('number', ('n', 'w'))]
    for i in range(rng.randint(1, 4)):  # the first often an H before the fields
        first = i == 0 and rng.randint(0, 1)
        items.insert(0 if first else len(items),
                     ('h', None) if first else
                     rng.choice([('number', ('m%d' % i, '1')), ('binary', str(rng.randint(1, 2))),
                                 ('binary', 'n'), ('h', None), ('s', None)]))
    rec = (rng.choice([0, 0, rng.randint(2, 6)]), rng.randint(0, 2) == 0)
    data = bytes(rng.choice([0, 1, 1, 2, 3, 0xAB]) for _ in range(rng.randint(4, 16)))
    open('%s/g%d.grammar' % (folder, case), 'w').write(grammar(rec, items))
    open('%s/d%d.bin' % (folder, case), 'wb').write(data)
    print(walk(data, rec, items))
)";

// Random grammars of records with lengths and optional references, read from disk over files
// the model writes: in place, with debug messages and by the kinds, each as the model walks it.
TEST_F(Planning, RandomRecordsReadAsAModelWalksThem)
{
    // The model draws from a generator with a fixed seed, so the same case numbers bring the same
    // grammars and a failing one can be run again. The script writes the grammar and the data of a
    // case before it prints its tree, and a record it cannot read at all gives FAILED, the word
    // treesThreeWays uses.
    const std::vector<std::string> expected =
        PythonLines(folder, kRecordModel);
    ASSERT_FALSE(expected.empty());
    // Line i of the output belongs to the files g and d with the same number, so the index alone
    // ties grammar, data and expected tree together.
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        int32_t count = 0;
        // Empties the fixture's grammar for the next case, whose ids repeat those of the case
        // before: Top is id 1 and Rec id 10 in each file the model writes.
        while (GrammarQueryNodeCount(grammar, &count) == 0 && count > 0)
            ASSERT_EQ(GrammarDeleteNodeAtIndex(grammar, 0), 0);
        // Read directly and not through readGrammar, as the model writes complete files with their
        // own head and grammar element, while the texts given to readGrammar begin at the
        // structures.
        Text path(folder.file("g" + std::to_string(i) + ".grammar").c_str());
        // A log of its own for reading the grammar keeps these messages apart from those the
        // fixture's recorder collects.
        RecordingLog reading;
        char version[21] = {};
        ASSERT_EQ(GrammarReadFromFile(grammar, version, path, reading.log, false), 0);
        const std::vector<std::string> trees =
            treesThreeWays(folder.file("d" + std::to_string(i) + ".bin"));
        EXPECT_EQ(trees[0], expected[i]) << "in place";
        EXPECT_EQ(trees[1], expected[i]) << "with debug messages";
        EXPECT_EQ(trees[2], expected[i]) << "by the kinds";
        // The three comparisons use EXPECT so that a failing case shows which ways differ before
        // the test ends here. Going on would bury it under the cases that follow.
        if (HasFailure())
            return; // one case is enough to work with
    }
}

// A model walk in Python of random structures V with a length (a field n of the start
// structure, a constant or a sum) or none, of variable or fixed order, once or repeated, over
// optional, required and repeated references to A (a tag 1 and one byte) and B (a tag 2 and
// two bytes) and binaries of a fixed length or the room left. The size limit bounds one
// iteration of a fixed-order V and all passes of a variable-order one together; an element
// with a length is not read where V is full. It writes each grammar and file and prints the
// tree it expects, or FAILED.
static const char kRoomModel[] = R"(import random, sys
folder = sys.argv[1]
rng = random.Random(68)
TAIL = ('<structure name="A" id="10"><number name="a" id="11" length="1" mustmatch="yes">'
        '<fixedvalue name="One" value="1"/></number><binary name="x" id="12" length="1"/></structure>'
        '<structure name="B" id="20"><number name="b" id="21" length="1" mustmatch="yes">'
        '<fixedvalue name="Two" value="2"/></number><binary name="y" id="22" length="2"/></structure>'
        '</grammar></gfmt>')
SHAPES = {'A': (1, 'x', 1), 'B': (2, 'y', 2)}  # tag, the binary after it and its length

def grammar(v, items):
    order, length, repeated = v
    attributes = ((' order="variable"' if order == 'variable' else '') +
                  (' length="%s"' % length if length else '') +
                  (' repeatmax="unlimited"' if repeated else ''))
    out = ['<?xml version="1.0" encoding="UTF-8"?>', '<gfmt version="1.24"><grammar name="G" start="id:1">',
           '<structure name="Top" id="1"><number name="n" id="2" length="1"/>'
           '<structref name="V" id="3" structure="id:5"/>'
           '<binary name="after" id="4" length="remaining" repeatmin="0"/></structure>',
           '<structure name="V" id="5"%s>' % attributes]
    for i, (kind, arg, rmin, rmax) in enumerate(items):
        repeats = (' repeatmin="0"' if rmin == 0 else '') + (' repeatmax="unlimited"' if rmax == -1 else '')
        if kind == 'R':
            out.append('<binary name="r%d" id="%d" length="%s"%s/>' % (i, 6 + i, arg, repeats))
        else:
            out.append('<structref name="%s%d" id="%d" structure="id:%d"%s/>'
                       % (kind, i, 6 + i, 10 if kind == 'A' else 20, repeats))
    return '\n'.join(out + ['</structure>', TAIL]) + '\n'

class Fail(Exception):
    pass

def reference(kind, name, data, at, room):
    # A or B within room bytes: (texts, bytes), None when it fails; a full one reads no more
    tag, binary, size = SHAPES[kind]
    if room == 0:
        return [], 0
    if data[at] != tag:
        return None
    kids = ['%s=%d@%d+1' % (kind.lower(), tag, at)]
    if room > 1:
        if room - 1 < size:
            return None
        kids.append('%s=%s@%d+%d' % (binary, data[at + 1:at + 1 + size].hex().upper(), at + 1, size))
    used = 1 + (size if room > 1 else 0)
    return ['%s[0]@%d+%d{%s}' % (name, at, used, ' '.join(kids))], used

def walk(data, v, items):
    order, length, repeated = v
    variable = order == 'variable'
    start, available = 1, len(data) - 1
    limit, explicit, declared = available, False, 0
    if length:
        value = eval(length, {'n': data[0]})
        if available < value:
            return [], 0  # the length exceeds the bytes left: matched, empty
        declared = value
        if not length.isdigit():
            limit, explicit = value, True
        elif value < available:  # a constant of just the bytes left is not in force
            limit, explicit = value, True
    level = {'consumed': 0, 'iteration': 0}

    def size_room():
        return limit - level['iteration'] - (level['consumed'] if variable else 0)

    def room():
        return min(available - level['consumed'] - level['iteration'], size_room())

    def element(i, item, kids):
        kind, arg, rmin, rmax = item
        if rmin == 0 and (level['consumed'] + level['iteration'] == available or size_room() == 0):
            return True
        count = 0
        while rmax == -1 or count < rmax:
            at = start + level['consumed'] + level['iteration']
            left = room()
            if kind == 'R':
                size = left if arg == 'remaining' else int(arg)
                got = None if size > left else (['r%d=%s@%d+%d' % (i, data[at:at + size].hex().upper(), at, size)], size)
            else:
                got = reference(kind, kind + str(i), data, at, left)
            if got is None:
                return count >= rmin
            if got[1] == 0:
                break
            kids += got[0]
            level['iteration'] += got[1]
            count += 1
            if size_room() == 0 or variable:
                break
        return True

    def elements(kids):
        for i, item in enumerate(items):
            if size_room() == 0 and item[0] == 'R' and item[1] != 'remaining':
                break
            if not element(i, item, kids):
                return False
            if variable and level['iteration'] != 0:
                break
        return True

    def result(index, at, kids, end):
        rest = ['~@%d+%d' % (start + level['consumed'], end - start - level['consumed'])] if end > start + level['consumed'] else []
        return 'V[%d]@%d+%d{%s}' % (index, at, end - at, ' '.join(kids + rest))

    if variable:
        kids, passes, last = [], 0, None
        while not (passes > 0 and last == 0) and (repeated or passes < 1) and \
                level['consumed'] < available and limit != 0 and level['consumed'] != limit:
            level['iteration'] = 0
            elements(kids)
            if passes == 0 and level['iteration'] == 0:
                raise Fail  # no element matched
            last = level['iteration']
            level['consumed'] += last
            passes += 1
        level['iteration'] = 0
        if passes == 0:
            return [], 0
        end = start + max(level['consumed'], declared)
        return [result(0, start, kids, end)], end - start
    out, index, last, current = [], 0, None, None
    while True:
        stop = ((index > 0 and last == 0 and (not explicit or limit == 0)) or
                (not repeated and index >= 1) or level['consumed'] >= available or limit == 0)
        if index > 0:
            consumed = level['consumed']
            extension = 0
            if stop and consumed < declared:
                extension = declared - consumed
            elif limit > 0 and explicit:
                extension = limit - last
                if extension + consumed > available:
                    stop, extension = True, available - consumed
            extension = max(extension, 0)
            if extension or consumed or current[1]:
                level['iteration'] = 0
                out.append(result(index - 1, current[0], current[1], start + consumed + extension))
                level['consumed'] += extension
        if stop:
            break
        level['iteration'] = 0
        kids = []
        at = start + level['consumed']
        if not elements(kids):
            if index == 0:
                raise Fail  # the first iteration is cut: V fails
            if level['consumed'] < declared:  # a later one is cut; V is still filled up to its length
                out.append('~@%d+%d' % (start + level['consumed'], declared - level['consumed']))
            break
        current = (at, kids)
        last = level['iteration']
        level['consumed'] += last
        index += 1
    return out, max(level['consumed'], declared)

def tree(data, v, items):
    try:
        results, used = walk(data, v, items)
    except Fail:
        return 'FAILED'
    after = 1 + used
    rest = ['after=%s@%d+%d' % (data[after:].hex().upper(), after, len(data) - after)] if after < len(data) else []
    return 'Top[0]@0+%d{%s}' % (len(data), ' '.join(['n=%d@0+1' % data[0]] + results + rest))

for case in range(400):
    items = []
    for i in range(rng.randint(1, 3)):
        kind = rng.choice('ABR')
        if kind == 'R':
            arg = rng.choice(['1', '2', '3', 'remaining'])
            rmin = 0 if arg == 'remaining' else rng.randint(0, 1)
            rmax = 1 if arg == 'remaining' else rng.choice([1, 1, -1])
        else:
            arg, rmin, rmax = None, rng.choice([0, 0, 1]), rng.choice([1, 1, -1])
        items.append((kind, arg, rmin, rmax))
    body = []
    while len(body) < rng.randint(1, 12):
        body += rng.choice([[1, rng.randint(0, 255)], [2, rng.randint(0, 255), rng.randint(0, 255)],
                            [rng.choice([0, 1, 2, 0xAA])]])
    n = rng.choice([rng.randint(0, len(body) + 1), len(body), len(body) - 1])
    length = rng.choice([None, 'n', 'n', str(rng.randint(1, len(body) + 1)), 'n + %d' % rng.randint(1, 2)])
    v = (rng.choice(['variable', 'variable', 'fixed']), length, rng.randint(0, 2) > 0)
    data = bytes([max(n, 0)] + body)
    open('%s/g%d.grammar' % (folder, case), 'w').write(grammar(v, items))
    open('%s/d%d.bin' % (folder, case), 'wb').write(data)
    print(tree(data, v, items))
)";

// Random structures with lengths, of variable and fixed order, read from disk over files the
// model writes: in place, with debug messages and by the kinds, each as the model walks it.
TEST_F(Planning, RandomStructuresWithALengthReadAsAModelWalksThem)
{
    // The model keeps bytes consumed by finished passes apart from those of the current one. With
    // a length of 4 and a first pass of 2 bytes, a variable-order V has 2 left for its second
    // pass, while a fixed-order V has 4 again for its second iteration. This difference is what
    // the cases probe, along with lengths that equal the room left.
    const std::vector<std::string> expected = PythonLines(folder, kRoomModel);
    // The count is the model's number of cases. A script that breaks off half way would otherwise
    // pass with the cases it got to.
    ASSERT_EQ(expected.size(), 400u);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        int32_t count = 0;
        // Case files use the same ids again, Top being 1 and V being 5, so the old nodes have to
        // be gone before the next file is read.
        while (GrammarQueryNodeCount(grammar, &count) == 0 && count > 0)
            ASSERT_EQ(GrammarDeleteNodeAtIndex(grammar, 0), 0);
        Text path(folder.file("g" + std::to_string(i) + ".grammar").c_str());
        RecordingLog reading;
        char version[21] = {};
        // The test ends if the grammar cannot be read. The mappings below would otherwise run on
        // an empty or partial grammar and report differences that say nothing about lengths.
        ASSERT_EQ(GrammarReadFromFile(grammar, version, path, reading.log, false), 0);
        // The three readings share the grammar just loaded, and the last one leaves harmless fixed
        // values in it. That does no harm to the next case, since its nodes are deleted at the top
        // of the loop.
        const std::vector<std::string> trees =
            treesThreeWays(folder.file("d" + std::to_string(i) + ".bin"));
        EXPECT_EQ(trees[0], expected[i]) << "in place";
        EXPECT_EQ(trees[1], expected[i]) << "with debug messages";
        EXPECT_EQ(trees[2], expected[i]) << "by the kinds";
        // Checked after the three comparisons, so the report for the failing case is complete, and
        // its grammar and data can be told by the number in the trace.
        if (HasFailure())
            return; // one case is enough to work with
    }
}

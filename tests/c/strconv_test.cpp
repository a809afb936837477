// String converter (whole buffers and character by character, with the stop on illegal input)
// and the encoding detector.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "strutil.h"
#include "tracecapture.h"

namespace {

class ConverterTest : public testing::Test
{
  protected:
    // No encoding is chosen here, so each test has to call StringConverterSetEncoding before it
    // decodes. units is prepared for 16-bit entries and reused by each decodeBuffer call of a
    // test.
    void SetUp() override
    {
        ASSERT_EQ(StringFactoryCreate(&factory, nullptr, 0), 0);
        ASSERT_EQ(StringConverterCreate(&converter, factory), 0);
        DynamicArrayInit(&units, sizeof(UCCHAR));
    }
    void TearDown() override
    {
        DynamicArrayFree(&units);
        EXPECT_EQ(StringConverterDestroy(converter), 0);
        EXPECT_EQ(StringFactoryDestroy(factory), 0);
    }

    // Decodes bytes character by character until the end or the first failure.
    struct Decoded {
        UCCHAR character;
        int32_t consumed;
        RC rc;
    };
    // A failing call is kept as the last element, so the size is the number of decoded characters
    // plus one if decoding stopped early. The bytes "A" and 0xFF inside a pass give two elements,
    // the second with a nonzero rc.
    std::vector<Decoded> decodeEach(const std::string &bytes)
    {
        std::vector<Decoded> result;
        const char *at = bytes.data(), *end = bytes.data() + bytes.size();
        while (at < end) {
            Decoded d = {0, 0, 0};
            // The call moves at past the bytes it used, and the loop relies on that to reach end.
            // Leaving on an error keeps it from repeating when at has not moved.
            d.rc = StringConverterConvertToUnicodeChar(converter, &at, end, u'.', false,
                                                       &d.character, &d.consumed);
            result.push_back(d);
            if (d.rc)
                break;
        }
        return result;
    }

    // Returns the result code instead of asserting, as several tests expect a failure. The
    // converted text is left in units.
    RC decodeBuffer(const std::string &bytes)
    {
        // Wraps the string's own memory without copying it, so this buffer must not be freed or
        // grown. The const_cast is there because the field is not const.
        BYTEBUFFER source = {bytes.size(), bytes.size(), 1, 256,
                             reinterpret_cast<uint8_t *>(const_cast<char *>(bytes.data()))};
        return StringConverterConvertCharBufferToUnicodeBuffer(converter, &source, u'.', false,
                                                               &units);
    }

    std::u16string decodedUnits() const
    {
        // cUsedEntries counts 16-bit units, not bytes, which matches the length std::u16string
        // expects.
        return std::u16string(static_cast<const char16_t *>(units.pEntries),
                              size_t(units.cUsedEntries));
    }

    STRINGFACTORY *factory = nullptr;
    STRINGCONVERTER *converter = nullptr;
    DYNAMIC_ARRAY units;
};

// Five bytes: 0x41 is A, E2 82 AC is the euro sign (0x2000 + 0x80 + 0x2C = 0x20AC), and 0xFF
// cannot occur in UTF-8. Two good characters of different length therefore come before the
// failure.
const std::string kEuroThenIllegal = "\x41\xe2\x82\xac\xff";

TEST_F(ConverterTest, PassStopsAtFirstIllegalSequence)
{
    ASSERT_EQ(StringConverterSetEncoding(converter, "UTF-8", nullptr), 0);
    // Opens a pass. Until the matching end call, illegal input is reported as RC_CONVERT_STRING
    // instead of being replaced.
    ASSERT_EQ(StringConverterStartCharConversion(converter), 0);
    std::vector<Decoded> decoded = decodeEach(kEuroThenIllegal);
    // Three elements: A, the euro sign and the failed 0xFF. The size is asserted first because the
    // lines below index into the vector.
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded[0].character, u'A');
    EXPECT_EQ(decoded[0].consumed, 1);
    EXPECT_EQ(decoded[1].character, 0x20AC);
    EXPECT_EQ(decoded[1].consumed, 3);
    EXPECT_EQ(decoded[2].rc, RC_CONVERT_STRING);
    EXPECT_EQ(decodeBuffer(kEuroThenIllegal), RC_CONVERT_STRING) << "a whole buffer fails too";
    EXPECT_EQ(units.cUsedEntries, 0) << "the target keeps its count";
    ASSERT_EQ(StringConverterEndCharConversion(converter), 0);
}

TEST_F(ConverterTest, OutsidePassIllegalInputIsSubstituted)
{
    ASSERT_EQ(StringConverterSetEncoding(converter, "UTF-8", nullptr), 0);
    ASSERT_EQ(decodeBuffer(kEuroThenIllegal), 0);
    // With no pass open, only the illegal byte turns into U+FFFD, and the characters before it are
    // kept.
    EXPECT_EQ(decodedUnits(), u"A\u20ac\ufffd");
    // The callback saved by a pass is back in force after it, also for other users.
    ASSERT_EQ(StringConverterStartCharConversion(converter), 0);
    ASSERT_EQ(StringConverterEndCharConversion(converter), 0);
    ASSERT_EQ(decodeBuffer(kEuroThenIllegal), 0);
    // The length 5 is 1 + 3 + 1 bytes of kEuroThenIllegal. They give 3 units, the last for the
    // illegal byte, so the count below also proves that the factory's own conversion substitutes
    // again.
    BYTEBUFFER source = {5, 5, 1, 256,
                         reinterpret_cast<uint8_t *>(const_cast<char *>(kEuroThenIllegal.data()))};
    DYNAMIC_ARRAY viaFactory;
    DynamicArrayInit(&viaFactory, sizeof(UCCHAR));
    EXPECT_EQ(StringFactoryConvertCharBufferToUnicodeBuffer(factory, "UTF-8", &source, u'.', false,
                                                            &viaFactory),
              0);
    EXPECT_EQ(viaFactory.cUsedEntries, 3);
    DynamicArrayFree(&viaFactory);
}

TEST_F(ConverterTest, PassResetsStateBetweenLines)
{
    // An incomplete sequence at the end of one pass must not leak into the next.
    ASSERT_EQ(StringConverterSetEncoding(converter, "UTF-8", nullptr), 0);
    ASSERT_EQ(StringConverterStartCharConversion(converter), 0);
    // The first two bytes of the euro sign, without the third. Running out of input inside a
    // character counts as a conversion error, not as a quiet end.
    std::vector<Decoded> cut = decodeEach("\xe2\x82");
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut.back().rc, RC_CONVERT_STRING);
    ASSERT_EQ(StringConverterEndCharConversion(converter), 0);
    ASSERT_EQ(StringConverterStartCharConversion(converter), 0);
    // If the two pending bytes had survived the new start, B would be taken for the missing third
    // byte and fail, or come out as something else.
    std::vector<Decoded> next = decodeEach("B");
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].rc, 0);
    EXPECT_EQ(next[0].character, u'B');
    ASSERT_EQ(StringConverterEndCharConversion(converter), 0);
}

TEST_F(ConverterTest, CharacterAboveBmpIsNotTurnedIntoAnotherCharacter)
{
    ASSERT_EQ(StringConverterSetEncoding(converter, "UTF-8", nullptr), 0);
    ASSERT_EQ(StringConverterStartCharConversion(converter), 0);
    // U+1F600 needs two UTF-16 units, but the call returns a single UCCHAR. Cutting the value to
    // 16 bits would give 0xF600, a different character, so U+FFFD is expected. All 4 bytes are
    // consumed, which leaves nothing behind to be decoded as a second character.
    std::vector<Decoded> decoded = decodeEach("\xf0\x9f\x98\x80");
    // The pass is closed ahead of the checks on its result, since a failing ASSERT leaves the test
    // at once.
    ASSERT_EQ(StringConverterEndCharConversion(converter), 0);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].rc, 0);
    EXPECT_EQ(decoded[0].character, 0xFFFD);
    EXPECT_EQ(decoded[0].consumed, 4);
}

TEST_F(ConverterTest, UnprintableCharactersReplacedWhenAsked)
{
    ASSERT_EQ(StringConverterSetEncoding(converter, "ISO-8859-1", nullptr), 0);
    const std::string bytes = "\t\x07";
    const char *at = bytes.data();
    UCCHAR c = 0;
    // No pass is open: single characters can be converted without one. The null last argument
    // shows that the consumed count is optional.
    ASSERT_EQ(StringConverterConvertToUnicodeChar(converter, &at, bytes.data() + 2, u'.', true, &c,
                                                  nullptr),
              0);
    // Tab counts as whitespace and becomes a space, whereas the control character 0x07 after it
    // becomes the given replacement. Both calls share at, which is how the third one finds no
    // input left.
    EXPECT_EQ(c, u' ');
    ASSERT_EQ(StringConverterConvertToUnicodeChar(converter, &at, bytes.data() + 2, u'.', true, &c,
                                                  nullptr),
              0);
    EXPECT_EQ(c, u'.');
    EXPECT_EQ(StringConverterConvertToUnicodeChar(converter, &at, bytes.data() + 2, u'.', true, &c,
                                                  nullptr),
              RC_CONVERT_STRING)
        << "no more input";
}

TEST_F(ConverterTest, SetEncodingReportsChanges)
{
    bool changed = false;
    ASSERT_EQ(StringConverterSetEncoding(converter, "UTF-8", &changed), 0);
    EXPECT_TRUE(changed);
    ASSERT_EQ(StringConverterSetEncoding(converter, "UTF-8", &changed), 0);
    EXPECT_FALSE(changed);
    // A name that cannot be opened is refused without dropping the encoding in use, which the next
    // conversion relies on.
    EXPECT_EQ(StringConverterSetEncoding(converter, "no-such-code-page", &changed),
              RC_OPEN_ICU_CONVERTER);
    ASSERT_EQ(decodeBuffer("ok"), 0) << "the previous encoding stays";
    EXPECT_EQ(decodedUnits(), u"ok");
    EXPECT_EQ(StringConverterSetEncoding(converter, nullptr, &changed), RC_INVALID_PARAMETER);
}

TEST_F(ConverterTest, NestedPassesRestoreTheCallbackOnce)
{
    STRINGCONVERTER *inner = nullptr;
    ASSERT_EQ(StringConverterCreate(&inner, factory), 0);
    ASSERT_EQ(StringConverterSetEncoding(converter, "UTF-8", nullptr), 0);
    ASSERT_EQ(StringConverterSetEncoding(inner, "UTF-8", nullptr), 0); // the same entry
    // Two passes are now opened on one shared entry. Ending the inner one leaves the outer open,
    // so illegal input still fails; ending the outer one brings substitution back. One more end
    // call has no pass to close and is refused.
    ASSERT_EQ(StringConverterStartCharConversion(converter), 0);
    ASSERT_EQ(StringConverterStartCharConversion(inner), 0);
    // The encoding of a converter is fixed while its pass is open. Switching it would leave the
    // pass counted on an entry that the end call no longer reaches.
    EXPECT_EQ(StringConverterSetEncoding(inner, "ISO-8859-1", nullptr), RC_INVALID_CONTEXT);
    ASSERT_EQ(StringConverterEndCharConversion(inner), 0);
    EXPECT_EQ(decodeBuffer(kEuroThenIllegal), RC_CONVERT_STRING) << "the outer pass still stops";
    ASSERT_EQ(StringConverterEndCharConversion(converter), 0);
    EXPECT_EQ(decodeBuffer(kEuroThenIllegal), 0) << "substitution is back";
    EXPECT_EQ(StringConverterEndCharConversion(converter), RC_SIGNAL_SEMAPHORE)
        << "no pass is open";
    EXPECT_EQ(StringConverterDestroy(inner), 0);
}

TEST(StringConverter, NeedsFactoryAndEncoding)
{
    STRINGCONVERTER *converter = nullptr;
    EXPECT_EQ(StringConverterCreate(&converter, nullptr), RC_INVALID_PARAMETER);
    STRINGFACTORY *factory = nullptr;
    ASSERT_EQ(StringFactoryCreate(&factory, nullptr, 0), 0);
    ASSERT_EQ(StringConverterCreate(&converter, factory), 0);
    // The test gives up its reference here, yet the calls below still use the converter. The
    // factory goes with the converter at the end.
    EXPECT_EQ(StringFactoryDestroy(factory), 0) << "the converter keeps the factory";
    const char bytes[] = "A";
    const char *at = bytes;
    UCCHAR c;
    // Without an encoding the call is refused, and so is starting a pass. The code is
    // RC_INVALID_CONTEXT rather than RC_INVALID_PARAMETER, since the arguments are fine and the
    // state is not.
    EXPECT_EQ(
        StringConverterConvertToUnicodeChar(converter, &at, bytes + 1, u'.', false, &c, nullptr),
        RC_INVALID_CONTEXT);
    EXPECT_EQ(StringConverterStartCharConversion(converter), RC_INVALID_CONTEXT);
    EXPECT_EQ(StringConverterDestroy(converter), 0);
}

// ---- detector ----

class DetectorTest : public testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(EncodingDetectorCreate(&detector), 0); }
    void TearDown() override { EXPECT_EQ(EncodingDetectorDestroy(detector), 0); }

    float confidence(const char *encoding)
    {
        // Starts at -1 so that a query which succeeds without writing a value is not mistaken for
        // the 0 that means no match.
        float value = -1;
        EXPECT_EQ(EncodingDetectorQueryConfidenceForEncoding(detector, encoding, &value), 0);
        return value;
    }
    std::string language()
    {
        const char *text = nullptr;
        EXPECT_EQ(EncodingDetectorQueryProbableLanguage(detector, &text), 0);
        // Before any data there is no language and the pointer is null, from which a std::string
        // must not be built.
        return text ? text : "<null>";
    }
    void setData(const std::string &bytes)
    {
        // When a test passes a literal, the string made from it is gone after the call. The later
        // queries have to work without these bytes.
        ASSERT_EQ(EncodingDetectorSetData(detector, bytes.data(), int32_t(bytes.size())), 0);
    }

    // The highest confidence of any code page the default factory lists, other than encoding.
    float bestOtherThan(const std::string &encoding)
    {
        int32_t count = 0;
        EXPECT_EQ(StringFactoryQueryAvailableCodepageCount(nullptr, &count), 0);
        // Starting at 0 means the result is 0 when no other code page matched. Callers therefore
        // also check that their own encoding scored above 0.
        float best = 0;
        for (int32_t i = 0; i < count; i++) {
            const char *name = nullptr;
            EXPECT_EQ(StringFactoryQueryAvailableCodepageByIndex(nullptr, &name, i), 0);
            // Compares the text, not the pointers, so encoding has to be spelled exactly as
            // listed; otherwise its own score would be counted among the others.
            if (encoding != name)
                best = std::max(best, confidence(name));
        }
        return best;
    }

    ENCODING_DETECTOR *detector = nullptr;
};

TEST_F(DetectorTest, NothingBeforeData)
{
    EXPECT_EQ(language(), "<null>");
    EXPECT_EQ(confidence("UTF-8"), 0);
}

TEST_F(DetectorTest, GermanLatin1TextRanksLatin1FirstWithGerman)
{
    // The literal is split after some escapes because a hex escape takes in every hex digit that
    // follows: \xdf directly before an e would be read as \xdfe.
    setData("Die Gr\xf6\xdf"
            "e der Stra\xdf"
            "e und die \xc4pfel: f\xfcr die M\xfc"
            "tter und die V\xe4ter ist es sch\xf6n, dass die B\xe4ume gr\xfcn sind und "
            "der Winter nicht mehr lange dauert. Wir m\xfcssen \xfc"
            "ber die Br\xfc"
            "cke gehen, weil der Weg zu den H\xe4usern dort dr\xfc"
            "ben f\xfc"
            "hrt.");
    EXPECT_EQ(language(), "de");
    float latin1 = confidence(ENCODING_ISO_8859_1);
    EXPECT_GT(latin1, 0);
    // Strictly greater, so a tie with another code page fails the test.
    EXPECT_GT(latin1, bestOtherThan(ENCODING_ISO_8859_1));
    EXPECT_EQ(confidence("ISO-8859-1"), 0) << "matches are keyed by universal names";
}

TEST_F(DetectorTest, Utf8TextRanksUtf8First)
{
    // Mixes accented Latin, Cyrillic and Chinese letters, so sequences of two and of three bytes
    // occur.
    setData("Gr\xc3\xb6\xc3\x9f"
            "e, \xc3\xa9t\xc3\xa9, \xe2\x82\xac 5, na\xc3\xafve caf\xc3\xa9, "
            "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe4\xb8\xad\xe6\x96\x87");
    float utf8 = confidence("UTF-8");
    EXPECT_GT(utf8, 0);
    EXPECT_GT(utf8, bestOtherThan("UTF-8"));
    EXPECT_EQ(confidence("no-such-code-page"), 0);
}

TEST_F(DetectorTest, NewDataReplacesMatches)
{
    setData("\xef\xbb\xbf"
            "plain text with a byte order mark");
    EXPECT_GT(confidence("UTF-8"), 0);
    // 0xE9 would open a three-byte sequence in UTF-8, but a space follows it. If new matches were
    // added to the old ones, the UTF-8 match from the first text would still be found here.
    setData("caf\xe9 cr\xe8me br\xfbl\xe9"
            "e"); // not UTF-8
    EXPECT_EQ(confidence("UTF-8"), 0);
    EXPECT_EQ(EncodingDetectorSetData(detector, nullptr, 4), RC_INVALID_PARAMETER);
}

} // namespace

// Masks: fixed values, significant bits, copies, the wrapper and comparison.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elementtest.h"
#include "mask.h"
#include "tracecapture.h"

namespace {

// A mask released at the end of the test, with helpers to fill it.
class Mask {
public:
    // A constructor cannot use ASSERT, which returns from the function, so a failed create is only
    // recorded.
    Mask() { EXPECT_EQ(MaskCreate(&m_mask), 0); }
    ~Mask() { EXPECT_EQ(MaskDestroy(m_mask), 0); }
    // Both copies would hold the same handle and destroy it twice.
    Mask(const Mask &) = delete;
    Mask &operator=(const Mask &) = delete;
    // Lets the tests pass this object straight to the C functions while it keeps ownership.
    operator MASK *() const { return m_mask; }

    // Appends one new value object per number. The mask owns each value once it is added and
    // releases it with itself, so the values are not destroyed here.
    void add(std::vector<uint64_t> numbers)
    {
        for (uint64_t n : numbers) {
            VALUE *value = nullptr;
            ASSERT_EQ(ValueCreate(&value), 0);
            ASSERT_EQ(ValueSetNumberUnsigned(value, n), 0);
            ASSERT_EQ(MaskAddFixedValue(m_mask, value), 0);
        }
    }
    // Reads the list back in index order, which lets a test compare order and content in one step.
    std::vector<uint64_t> numbers() const
    {
        int32_t count = 0;
        EXPECT_EQ(MaskQueryFixedValueCount(m_mask, &count), 0);
        std::vector<uint64_t> result;
        for (int32_t i = 0; i < count; ++i) {
            VALUE *value = nullptr;
            uint64_t n = 0;
            EXPECT_EQ(MaskQueryFixedValueByIndex(m_mask, i, &value), 0);
            EXPECT_EQ(ValueQueryNumberUnsigned(value, &n), 0);
            result.push_back(n);
        }
        return result;
    }

private:
    MASK *m_mask = nullptr;
};

// Valid indexes run from 0 to count - 1, so 3 is already outside a list of three. Removing index 0
// moves the others down, which is why index 2 is out of range afterwards.
TEST(MaskFixedValues, RemoveOutsideTheListChangesNothing)
{
    Mask mask;
    mask.add({10, 20, 30});
    EXPECT_EQ(MaskRemoveFixedValue(mask, -1), RC_OUT_OF_RANGE);
    EXPECT_EQ(MaskRemoveFixedValue(mask, 3), RC_OUT_OF_RANGE);
    EXPECT_EQ(mask.numbers(), (std::vector<uint64_t>{10, 20, 30}));
    ASSERT_EQ(MaskRemoveFixedValue(mask, 0), 0);
    EXPECT_EQ(mask.numbers(), (std::vector<uint64_t>{20, 30}));
    VALUE *value = nullptr;
    EXPECT_EQ(MaskQueryFixedValueByIndex(mask, 2, &value), RC_OUT_OF_RANGE);
}

struct BitsCase {
    const char *name;
    bool withValues;
    int32_t bits;
    RC rc;
};

// The limit of 64 applies only when there are fixed values: 65 is refused with two values present
// and accepted on an empty mask.
const BitsCase kBits[] = {
    {"sixty_four", true, 64, 0},
    {"sixty_five", true, 65, RC_INVALID_PARAMETER},
    {"negative", true, -1, RC_INVALID_PARAMETER},
    {"any_count_without_values", false, 65, 0},
};

class MaskBits : public testing::TestWithParam<BitsCase> {};

TEST_P(MaskBits, ReachEveryFixedValue)
{
    const BitsCase &c = GetParam();
    Mask mask;
    if (c.withValues) {
        mask.add({1, 2});
    }
    EXPECT_EQ(MaskSetSignificantBits(mask, c.bits), c.rc);
    // Looks at the second value, since a setter that reached only the first would otherwise go
    // unnoticed.
    if (c.withValues && c.rc == 0) {
        VALUE *value = nullptr;
        uint32_t bits = 0;
        ASSERT_EQ(MaskQueryFixedValueByIndex(mask, 1, &value), 0);
        ASSERT_EQ(ValueQueryNumberValidBits(value, &bits), 0);
        EXPECT_EQ(bits, static_cast<uint32_t>(c.bits));
    }
}

INSTANTIATE_TEST_SUITE_P(Mask, MaskBits, testing::ValuesIn(kBits),
                         [](const auto &info) { return std::string(info.param.name); });

// Counts calls across tests, so a test that uses it has to reset it first.
int releases = 0;
// Only its address matters: releaseWrapper recognises it and reports a failure for it.
int failingWrapper = 0;
RC releaseWrapper(void *wrapper)
{
    releases++;
    return wrapper == &failingWrapper ? RC_CANCELED : 0;
}

// Setting a second wrapper releases the first at once, hence one release before the destroy. The
// second wrapper's release fails, but the destroy ignores that, frees the rest and returns 0.
TEST(MaskWrapper, FailingReleaseAtTheEndStillReleasesTheMask)
{
    releases = 0;
    int first = 0;
    TraceCapture trace;
    MASK *mask = nullptr;
    ASSERT_EQ(MaskCreate(&mask), 0);
    ASSERT_EQ(MaskSetWrapper(mask, &first, releaseWrapper), 0);
    ASSERT_EQ(MaskSetWrapper(mask, &failingWrapper, releaseWrapper), 0);
    EXPECT_EQ(releases, 1);
    VALUE *value = nullptr;
    ASSERT_EQ(ValueCreate(&value), 0);
    ASSERT_EQ(MaskAddFixedValue(mask, value), 0);
    // LeakSanitizer reports the value and the record if the failure stopped the release.
    EXPECT_EQ(MaskDestroy(mask), 0);
    EXPECT_EQ(releases, 2);
    EXPECT_EQ(MaskDestroy(nullptr), RC_INVALID_PARAMETER);
}

// The copy has its own name string with equal text, while its description is the same handle as in
// the original. The two still compare as equal, so a lost wrapper does not count as a difference.
TEST(MaskCopy, SharesTheDescriptionCopiesTheNameAndDropsTheWrapper)
{
    Mask mask;
    Text name("flags"), description("the flag bits");
    int wrapper = 0;
    ASSERT_EQ(MaskSetName(mask, name), 0);
    ASSERT_EQ(MaskSetDescription(mask, description), 0);
    ASSERT_EQ(MaskSetValue(mask, 0xF0), 0);
    ASSERT_EQ(MaskSetWrapper(mask, &wrapper, nullptr), 0);
    MASK *copy = nullptr;
    ASSERT_EQ(MaskCreateCopy(&copy, mask), 0);
    HSTRING copiedName = nullptr, copiedDescription = nullptr;
    // Starts as non-null, so the null found later proves that the query wrote it.
    void *copiedWrapper = &wrapper;
    uint64_t value = 0;
    ASSERT_EQ(MaskQueryName(copy, &copiedName), 0);
    ASSERT_EQ(MaskQueryDescription(copy, &copiedDescription), 0);
    ASSERT_EQ(MaskQueryWrapper(copy, &copiedWrapper), 0);
    ASSERT_EQ(MaskQueryValue(copy, &value), 0);
    EXPECT_EQ(utf8(copiedName), "flags");
    EXPECT_NE(copiedName, static_cast<HSTRING>(name));
    EXPECT_EQ(copiedDescription, static_cast<HSTRING>(description));
    EXPECT_EQ(copiedWrapper, nullptr);
    EXPECT_EQ(value, 0xF0u);
    EXPECT_EQ(CompareMasks(copy, mask), 0);
    EXPECT_EQ(MaskDestroy(copy), 0);
}

// The comparison is not symmetric: a description or fixed values that only the second mask has are
// ignored, while the same extras on the first mask make the result positive. Swapping the
// arguments can therefore turn equal into different.
TEST(MaskCompare, DescriptionAndFixedValuesCountOnlyOnTheFirstSide)
{
    Mask plain, described;
    Text name("m"), description("d");
    for (MASK *m : {static_cast<MASK *>(plain), static_cast<MASK *>(described)}) {
        ASSERT_EQ(MaskSetName(m, name), 0);
        // Bit 32 lies just above the lower half, so a comparison cut to 32 bits would take this
        // value for 0.
        ASSERT_EQ(MaskSetValue(m, 0x100000000ull), 0);
    }
    ASSERT_EQ(MaskSetDescription(described, description), 0);
    EXPECT_EQ(CompareMasks(plain, described), 0);
    EXPECT_EQ(CompareMasks(described, plain), 1);

    described.add({1, 2});
    EXPECT_EQ(CompareMasks(plain, described), 0);
    EXPECT_GT(CompareMasks(described, plain), 0);

    // With plain on the first side, the other mask's extras are ignored and only the value can
    // cause the difference.
    ASSERT_EQ(MaskSetValue(plain, 0), 0); // differs only in bit 32
    EXPECT_NE(CompareMasks(plain, described), 0);
}

// The fixed values a mask starts with and the full list expected after defaults are appended; the
// difference in length is the number of defaults to add.
struct DefaultCase {
    const char *name;
    std::vector<uint64_t> before;
    std::vector<uint64_t> after;
};

// Each default is twice the last value, and an empty list starts at 1. From 6 that gives 12, 24
// and 48. Doubling 0x8000000000000000 overflows 64 bits to 0, and from there each further default
// stays 0.
const DefaultCase kDefaults[] = {
    {"empty_mask_gives_single_bits", {}, {1, 2, 4}},
    {"twice_the_last", {6}, {6, 12, 24, 48}},
    {"zero_stays_zero", {0}, {0, 0, 0, 0}},
    {"top_bit_wraps_to_zero", {0x8000000000000000ull}, {0x8000000000000000ull, 0, 0, 0}},
};

class MaskDefaults : public testing::TestWithParam<DefaultCase> {};

TEST_P(MaskDefaults, FollowTheLastFixedValue)
{
    const DefaultCase &c = GetParam();
    Mask mask;
    mask.add(c.before);
    for (size_t i = c.before.size(); i < c.after.size(); ++i)
        ASSERT_EQ(MaskAddFixedValueDefault(mask), 0);
    EXPECT_EQ(mask.numbers(), c.after);
    VALUE *value = nullptr;
    HSTRING name = nullptr;
    // Each case appends at least one default, so the last entry is one the mask made itself, and
    // its placeholder name can be checked.
    ASSERT_EQ(MaskQueryFixedValueByIndex(mask, static_cast<int32_t>(c.after.size()) - 1, &value), 0);
    ASSERT_EQ(ValueQueryName(value, &name), 0);
    EXPECT_EQ(utf8(name), "<unnamed>");
}

INSTANTIATE_TEST_SUITE_P(Mask, MaskDefaults, testing::ValuesIn(kDefaults),
                         [](const auto &info) { return std::string(info.param.name); });

// Fixed values are duplicated, not shared: the copy holds a different object that compares as
// equal, so either mask can be destroyed without touching the other's values.
TEST(MaskCopy, CopiesEveryFixedValue)
{
    Mask mask;
    mask.add({1, 8});
    MASK *copy = nullptr;
    ASSERT_EQ(MaskCreateCopy(&copy, mask), 0);
    VALUE *original = nullptr, *copied = nullptr;
    ASSERT_EQ(MaskQueryFixedValueByIndex(mask, 1, &original), 0);
    ASSERT_EQ(MaskQueryFixedValueByIndex(copy, 1, &copied), 0);
    EXPECT_NE(original, copied);
    EXPECT_EQ(ValueCompare(original, copied), 0);
    EXPECT_EQ(CompareMasks(copy, mask), 0);
    EXPECT_EQ(MaskDestroy(copy), 0);
}

} // namespace

// Growable arrays: exact first allocations, growth by at least the increment, zero fill.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "dynarray.h"

namespace {

// Checks the sizes a growable array allocates as well as its content: the first addition takes
// exactly what is asked for, and a later one that no longer fits takes spare room too. An array
// goes from Init through Add calls, which hand back a pointer to the new, zeroed entries, to Free.
// The byte buffer follows the same rules.
TEST(DynamicArray, FirstAdditionAllocatesExactlyWhatIsAdded)
{
    for (int32_t n : {1, 3, 1000}) {
        DYNAMIC_ARRAY array;
        DynamicArrayInit(&array, 8);
        void *added = nullptr;
        ASSERT_EQ(DynamicArrayAdd(&array, n, &added), 0);
        EXPECT_EQ(array.cUsedEntries, n);
        EXPECT_EQ(array.cAllocatedEntries, n);
        EXPECT_EQ(added, array.pEntries);
        DynamicArrayFree(&array);
        EXPECT_EQ(array.pEntries, nullptr);
        EXPECT_EQ(array.cUsedEntries, 0);
    }
}

TEST(DynamicArray, AddingNothingAllocatesNothing)
{
    DYNAMIC_ARRAY array;
    DynamicArrayInit(&array, 16);
    // Starts as a valid address, so the test can see it being set to null.
    void *added = &array;
    EXPECT_EQ(DynamicArrayAdd(&array, 0, &added), 0);
    EXPECT_EQ(array.pEntries, nullptr);
    EXPECT_EQ(added, nullptr);
    EXPECT_EQ(array.cAllocatedEntries, 0);
    EXPECT_EQ(DynamicArrayAdd(&array, -1, nullptr), RC_INVALID_PARAMETER);
}

TEST(DynamicArray, GrowthKeepsEntriesAndZeroFillsTheNewOnes)
{
    DYNAMIC_ARRAY array;
    DynamicArrayInit(&array, sizeof(int64_t));
    std::vector<int64_t> model;
    for (int64_t i = 0; i < 5000; ++i) {
        const int32_t before = array.cAllocatedEntries;
        void *added = nullptr;
        ASSERT_EQ(DynamicArrayAdd(&array, 2, &added), 0);
        auto *entries = static_cast<int64_t *>(added);
        ASSERT_EQ(entries[0], 0);
        ASSERT_EQ(entries[1], 0);
        entries[0] = i;
        entries[1] = -i;
        model.push_back(i);
        model.push_back(-i);
        // The first allocation is exact and therefore exempt. The second addition needs 4 entries
        // where 2 are allocated, so it must get at least 4 plus DYNAMIC_ARRAY_INCREMENT.
        if (array.cAllocatedEntries != before && before != 0) {
            ASSERT_GE(array.cAllocatedEntries, array.cUsedEntries + DYNAMIC_ARRAY_INCREMENT);
        }
        ASSERT_LE(array.cUsedEntries, array.cAllocatedEntries);
    }
    const auto *entries = static_cast<const int64_t *>(array.pEntries);
    EXPECT_EQ(std::vector<int64_t>(entries, entries + array.cUsedEntries), model);
    DynamicArrayFree(&array);
}

TEST(ByteBuffer, AppendsZeroBytes)
{
    BYTEBUFFER buffer;
    ByteBufferInit(&buffer);
    uint8_t *added = nullptr;
    ASSERT_EQ(ByteBufferAdd(&buffer, 1, &added), 0);
    EXPECT_EQ(buffer.cAllocatedEntries, 1u);
    *added = 'a';
    ASSERT_EQ(ByteBufferAdd(&buffer, 300, &added), 0);
    EXPECT_EQ(buffer.cUsedEntries, 301u);
    EXPECT_GE(buffer.cAllocatedEntries, 301u + DYNAMIC_ARRAY_INCREMENT);
    EXPECT_EQ(buffer.pEntries[0], 'a');
    for (uint64_t i = 1; i < 301; ++i)
        ASSERT_EQ(buffer.pEntries[i], 0) << i;
    // 301 plus UINT64_MAX wraps round to 300, which would seem to fit the allocated bytes; the
    // request has to be refused and the count kept.
    EXPECT_EQ(ByteBufferAdd(&buffer, UINT64_MAX, nullptr), RC_OUT_OF_MEMORY);
    EXPECT_EQ(buffer.cUsedEntries, 301u);
    ByteBufferFree(&buffer);
}

} // namespace

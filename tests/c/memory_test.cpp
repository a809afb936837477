// Memory helpers: zero sizes, zero fill, reallocation.
#include <cstring>

#include <gtest/gtest.h>

#include "memory.h"

namespace {

// Both allocators are expected to give null for zero bytes, so a caller can't tell an empty
// request from a failed one by the pointer alone.
TEST(Memory, ZeroSizeAllocatesNothing)
{
    EXPECT_EQ(Alloc(0), nullptr);
    EXPECT_EQ(CAlloc(0), nullptr);
    Free(nullptr);
}

TEST(Memory, CAllocZeroFillsAndReallocKeepsContents)
{
    auto *block = static_cast<unsigned char *>(CAlloc(100));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(block[i], 0) << i;
    memset(block, 0xab, 100);
    // The old pointer is replaced at once, since growing from 100 to 100000 bytes may move the
    // block.
    block = static_cast<unsigned char *>(Realloc(block, 100000));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(block[i], 0xab) << i;
    EXPECT_EQ(FreeCallback(block), 0);
}

TEST(Memory, ReallocOfNullAllocates)
{
    void *block = Realloc(nullptr, 16);
    EXPECT_NE(block, nullptr);
    Free(block);
}

TEST(Memory, ImpossibleSizesFailWithoutCrashing)
{
    EXPECT_EQ(Alloc(UINT64_MAX), nullptr);
    EXPECT_EQ(CAlloc(UINT64_MAX), nullptr);
    void *block = Alloc(8);
    // The null result is checked, not assigned, so block keeps the pointer that still has to be
    // freed.
    EXPECT_EQ(Realloc(block, UINT64_MAX), nullptr);
    Free(block); // still valid after the failed reallocation
}

} // namespace

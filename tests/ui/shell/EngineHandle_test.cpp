#include <gtest/gtest.h>

#include <vector>

#include "shell/EngineHandle.h"
#include "uitest.h"

namespace {

std::vector<int *> destroyed;

RC destroyRecording(int *handle)
{
    destroyed.push_back(handle);
    return *handle;  // the handle's value is the code the destroy answers
}

using Handle = EngineHandle<int *, destroyRecording>;

Handle makeHandle(int *value)
{
    return Handle(value);
}

} // namespace

// Every handle is destroyed exactly once: on reset, when its owner goes, after a move and
// from an out-parameter's slot; a failing destroy is traced and the handle forgotten.
TEST(EngineHandle, DestroysEachHandleOnce)
{
    destroyed.clear();
    int a = 0, b = 0, c = 0, failing = 11;
    {
        Handle owner = makeHandle(&a);
        Handle moved = std::move(owner);
        EXPECT_EQ(owner.get(), nullptr);
        moved.reset(&b);
        *moved.out() = &c;
        EXPECT_EQ(destroyed, std::vector<int *>({&a, &b}));
        int *released = moved.release();
        EXPECT_EQ(released, &c);
    }
    EXPECT_EQ(destroyed, std::vector<int *>({&a, &b}));
    TraceFileMark mark;
    { Handle failed(&failing); }
    EXPECT_EQ(destroyed.back(), &failing);
    EXPECT_NE(mark.since().find("by 'EngineHandle::reset'"), std::string::npos) << mark.since();
}

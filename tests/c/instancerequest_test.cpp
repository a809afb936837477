// The request a second start sends: an empty argument would end it early and make it
// malformed, so the sender drops it.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instancesocket.h"
#include "tracecapture.h"

namespace {

std::string encoded(const std::vector<const char *> &arguments)
{
    char *request = nullptr;
    size_t length = 0;
    EXPECT_EQ(InstanceSocketEncodeRequest(arguments.data(), arguments.size(), &request, &length),
              0);
    std::string bytes(request ? request : "", request ? length : 0);
    free(request);
    return bytes;
}

TEST(InstanceRequest, EmptyArgumentsAreDroppedWithATraceLine)
{
    TraceCapture trace;
    const std::string withEmpty = encoded({"", "/home/u/a.bin", "", "/home/u/b.bin", ""});
    EXPECT_EQ(withEmpty, std::string("quilvar-open 1\n/home/u/a.bin\0/home/u/b.bin\0\0", 44));
    EXPECT_EQ(withEmpty, encoded({"/home/u/a.bin", "/home/u/b.bin"}));
    const auto messages = trace.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Dropped an empty argument"), 3);
}

TEST(InstanceRequest, OnlyEmptyArgumentsMakeAnActivation)
{
    TraceCapture trace;
    EXPECT_EQ(encoded({""}), std::string("quilvar-open 1\n\0", 16));
}

} // namespace

// The mapper's two roads: with debug messages let through it reads each element on its own;
// without them (the program's default) it reads binaries and texts where they lie and runs of
// plain numbers together. The suites run each case both ways and compare every result.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "elementtest.h"
#include "log.h"
#include "recordinglog.h"
#include "results.h"

// Every result of the tree, one a line, indented by level: kind, name, iteration, start and
// length in bits, the value's text and the name of the fixed value it matches.
inline void describeResult(RESULT *result, std::string &out, int depth)
{
    RESULT_TYPE type = 0;
    uint64_t start = 0;
    int64_t length = 0;
    int32_t iteration = 0;
    bool single = false;
    HSTRING name = nullptr;
    EXPECT_EQ(ResultQueryType(result, &type), 0);
    EXPECT_EQ(ResultQueryStartBits(result, &start), 0);
    EXPECT_EQ(ResultQueryLengthBits(result, &length), 0);
    EXPECT_EQ(ResultQueryIteration(result, &iteration, &single), 0);
    EXPECT_EQ(ResultQueryName(result, &name), 0);
    out += std::string(size_t(depth) * 2, ' ') + std::to_string(type) + " " +
           (name ? utf8(name) : "") + "[" + std::to_string(iteration) + (single ? "s" : "") +
           "] @" + std::to_string(start) + "+" + std::to_string(length);
    if (type != RESULT_STRUCTURE_END_TYPE) {
        HSTRING text = nullptr, fixedName = nullptr;
        EXPECT_EQ(StringCreate(&text, nullptr), 0);
        if (ResultQueryStringRepresentation(result, text, true, &fixedName) == 0)
            out += " = " + utf8(text) + (fixedName ? " (" + utf8(fixedName) + ")" : "");
        else
            out += " = <no text>";
        StringDestroy(text);
    }
    out += "\n";
    int32_t count = 0;
    EXPECT_EQ(ResultQueryChildCount(result, &count), 0);
    for (int32_t i = 0; i < count; ++i) {
        RESULT *child = nullptr;
        EXPECT_EQ(ResultQueryChildByIndex(result, i, &child), 0);
        if (child)
            describeResult(child, out, depth + 1);
    }
}

inline std::string ResultsInFull(RESULTS *results)
{
    RESULT *root = nullptr;
    EXPECT_EQ(ResultsQueryRootResult(results, &root), 0);
    std::string out;
    if (root)
        describeResult(root, out, 0);
    return out;
}

// A log source over a recording log that lets every severity through, or every one but
// debug messages.
class RoadLog {
public:
    explicit RoadLog(bool debug)
    {
        const uint64_t all = LOG_MASK_SEVERITIES;
        EXPECT_EQ(LogSetSeverityMask(recorder.log, debug ? all : all & ~(1ULL << (SEVERITY_DEBUG - 1))),
                  0);
        EXPECT_EQ(LogSrcCreate(&source), 0);
        EXPECT_EQ(LogAttachSrc(recorder.log, source), 0);
    }
    ~RoadLog() { LogSrcDestroy(source); }
    RoadLog(const RoadLog &) = delete;
    RoadLog &operator=(const RoadLog &) = delete;

    // Whether source lets debug messages through.
    static bool letsDebugThrough(LOGSRC *source)
    {
        uint64_t mask = 0;
        EXPECT_EQ(LogSrcQuerySeverityMask(source, &mask), 0);
        return (mask & (1ULL << (SEVERITY_DEBUG - 1))) != 0;
    }

    // The texts of the errors, warnings and notes, in order.
    std::vector<std::string> userMessages() const { return UserMessages(recorder.messages); }
    static std::vector<std::string> UserMessages(const std::vector<Message> &messages)
    {
        std::vector<std::string> texts;
        for (const Message &m : messages)
            if (m.severity == SEVERITY_ERROR || m.severity == SEVERITY_WARNING ||
                m.severity == SEVERITY_INFO)
                texts.push_back(m.text);
        return texts;
    }

    RecordingLog recorder;
    LOGSRC *source = nullptr;
};

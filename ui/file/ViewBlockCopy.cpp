/*
 * Copies a byte view to a stream block by block, so that a cancel and the percent are handled
 * between engine calls.
 */
#include "file/ViewBlockCopy.h"

#include <algorithm>

#include "trace.h"

static const char kSource[] = "ui/file/ViewBlockCopy";

static constexpr uint64_t kBlockLength = uint64_t(256) << 10;

RC copyViewInBlocks(BYTEVIEW *view, GIO *stream, const std::atomic<bool> &cancel,
                    const std::function<void(int percent)> &percentChanged)
{
    BYTEARRAYLENGTH length = 0;
    if (RC rc = ByteViewQueryLength(view, &length))
        return TRACE_RC(rc);
    int reported = -1;
    for (uint64_t at = 0; at < length; at += kBlockLength) {
        if (cancel.load())
            return RC_CANCELED;
        // The last block is shortened to the rest: 600 KiB go as 256, 256 and 88 KiB, reported as
        // 42, 85 and 100 percent.
        const BYTEARRAYRANGE block = {at, std::min<uint64_t>(kBlockLength, length - at)};
        if (RC rc = ByteViewCopyToFile(view, &block, stream, nullptr, nullptr))
            return TRACE_RC(rc);
        const int percent = int(100 * (at + block.Length) / length);
        if (percent != reported)
            percentChanged(reported = percent);
    }
    return 0;
}

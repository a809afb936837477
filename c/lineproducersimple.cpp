/*
** lineproducersimple: consecutive lines over one byte array.
*/
#include "lineproducersimple.h"

#include <algorithm>
#include <new>

#include "trace.h"

// Shows a byte array as consecutive lines by giving the generic line producer a small function
// table. simpleOpen stores pointers to the producer's settings and view, and later calls read
// width and length through them afresh, so neither is cached. simpleQueryLineRange picks the bytes
// of a line, and simpleFillLine writes their hex cells and states before the shared helper derives
// the text cells.
static const char kSource[] = "c/lineproducersimple";

namespace {

struct Simple {
    LINE_PRODUCER *producer;
    LINE_PRODUCER_SETTINGS *settings;
    BYTEVIEW **view;
};

const char kHexDigits[] = "0123456789ABCDEF";

Simple *simple(void *data)
{
    return static_cast<Simple *>(data);
}

RC simpleOpen(void **data, void *, LINE_PRODUCER *producer, LINE_PRODUCER_SETTINGS *settings,
              BYTEVIEW **view)
{
    *data = nullptr;
    Simple *made = new (std::nothrow) Simple{producer, settings, view};
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    *data = made;
    return 0;
}

RC simpleClose(void *data)
{
    delete simple(data);
    return 0;
}

RC simpleQueryLength(void *data, uint64_t *length)
{
    if (RC rc = ByteViewQueryLength(*simple(data)->view, length))
        return TRACE_RC(rc);
    return 0;
}

RC simpleQueryLineCount(void *data, uint64_t *count)
{
    *count = 0;
    // A width below 1 gives 0 lines and keeps the division below from dividing by zero. Otherwise
    // the count is rounded up: 100 bytes at width 16 make 100 / 16 = 6 full lines and 1 for the
    // remaining 4.
    const int32_t width = simple(data)->settings->bytesPerLine;
    if (width < 1)
        return 0;
    uint64_t length = 0;
    if (RC rc = simpleQueryLength(data, &length))
        return TRACE_RC(rc);
    *count = length / uint64_t(width) + (length % uint64_t(width) ? 1 : 0);
    return 0;
}

/* An empty array or a width below 1 has no lines: the range is empty then. */
RC simpleQueryLineRange(void *data, uint64_t index, BYTEARRAYRANGE *range, int32_t *count)
{
    *range = {0, 0};
    *count = 0;
    const int32_t width = simple(data)->settings->bytesPerLine;
    uint64_t length = 0;
    if (RC rc = simpleQueryLength(data, &length))
        return TRACE_RC(rc);
    if (width < 1 || length == 0)
        return 0;
    const uint64_t lines = length / uint64_t(width) + (length % uint64_t(width) ? 1 : 0);
    // An index past the end falls back to the last byte. With 100 bytes and width 16, index 6
    // gives position 96 and 4 bytes, while index 7 gives position 99 and 1 byte.
    const uint64_t position =
        index < lines ? index * uint64_t(width) : length - 1;
    range->Pos = position;
    range->Length = std::min<uint64_t>(uint64_t(width), length - position);
    *count = int32_t(range->Length);
    return 0;
}

RC simpleFillLine(void *data, uint64_t index, const BYTE *bytes, LINE *line)
{
    const LINE_PRODUCER_SETTINGS &s = *simple(data)->settings;
    if (s.bytesPerLine < 1)
        return TRACE_RC(RC_INVALID_CONTEXT);
    line->HexLine = true;
    if (RC rc = LineProducerFormatLineOffset(index, &s, line))
        return TRACE_RC(rc);
    auto *states = static_cast<LINE_BYTE_STATE *>(line->ByteStates.pEntries);
    UCCHAR *cell = static_cast<UCCHAR *>(line->Characters.pEntries) + s.offsetColumnWidth;
    for (int32_t i = 0; i < s.bytesPerLine; ++i, cell += 3) {
        // Slots from cBytes on are blanked without touching bytes, which is null for an empty
        // range.
        if (i < line->cBytes) {
            const BYTE b = bytes[line->cLeadBytes + i];
            states[i] = LINE_BYTE_STATE_VALID;
            cell[0] = UCCHAR(kHexDigits[b >> 4]);
            cell[1] = UCCHAR(kHexDigits[b & 15]);
        } else {
            states[i] = LINE_BYTE_STATE_NOT_PRESENT;
            cell[0] = cell[1] = u' ';
        }
        cell[2] = u' ';
    }
    *cell = u' ';
    line->ByteStates.cUsedEntries = s.bytesPerLine;
    // The loop ends on the separating space, so the text cells start at textStart; the conversion
    // needs the states written above.
    line->Characters.cUsedEntries = s.textStart;
    if (RC rc = LineProducerConvertLine(&s, simple(data)->producer, bytes, line))
        return TRACE_RC(rc);
    return 0;
}

// Null leaves out bytesPerLineChanged: the width is read from the settings whenever it is needed.
const LINE_PRODUCER_FUNCTIONS kSimpleFunctions = {
    simpleOpen,           simpleClose,    nullptr,
    simpleQueryLength,    simpleQueryLineCount,
    simpleFillLine,       simpleQueryLineRange,
};

} // namespace

RC LineProducerSimpleCreate(LINE_PRODUCER **producer, BYTEARRAY *array, STRINGFACTORY *factory)
{
    if (RC rc = LineProducerCreate(producer, &kSimpleFunctions, nullptr, array, factory))
        return TRACE_RC(rc);
    return 0;
}

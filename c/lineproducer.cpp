/*
** lineproducer: the shared part of every line producer.
**
** The line records' arrays grow only when bytes per line grows. Text cells come from one
** conversion call for single-byte code pages, and from one character at a time (with the
** converter's stop callback) for multi-byte ones, whose context bytes around the line let a
** character that starts on the previous line be skipped and one that runs on be decoded.
*/
#include "lineproducer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "observerlist.h"
#include "trace.h"

// Turns byte ranges of a byte array into lines of text cells, leaving layout and line contents to
// a table of functions supplied at creation. A query asks that table for the line's range, widens
// it with context bytes, maps the bytes through the view and passes them back to the table to fill
// the line record. The formatting and conversion functions here write into that same record: the
// offset text at its front, the text cells from the text start. Shared settings hold the column
// widths. Setters and changes of the array recompute them, grow the buffers first and then notify
// observers, so an observer that reads a line at once finds enough room.
static const char kSource[] = "c/lineproducer";

namespace {

const UCCHAR kSpace = u' ';

} // namespace

struct _LINE_PRODUCER {
    // A plain counter, not an atomic one, so references taken or dropped on several threads at
    // once need a lock of the caller's.
    int32_t references = 1;
    // Handed out by LineProducerQueryLine, so its contents last until the next such query.
    LINE current = {};
    // Used by LineProducerQueryLineTexts, so that fetching texts leaves the record a caller got
    // from LineProducerQueryLine untouched.
    LINE scratch = {};
    BYTEARRAY *array = nullptr;
    const LINE_PRODUCER_FUNCTIONS *functions = nullptr;
    // State of the derived producer, set by open and handed to its functions. Non-null also means
    // that close is still due, which release relies on.
    void *data = nullptr;
    ObserverList<LineProducerChangeCallback> callbacks;
    LINE_PRODUCER_SETTINGS settings = {};
    // Passed by address to open, which may therefore put another view in its place; produce reads
    // the field afresh for each line.
    BYTEVIEW *view = nullptr;
    STRINGFACTORY *factory = nullptr;
    STRINGCONVERTER *converter = nullptr;
    // Reused output of the single-byte conversion, kept here so that a line needs no new
    // allocation once it is large enough.
    DYNAMIC_ARRAY scratchText = {};
    // True while byteArrayChanged is registered, so that release removes it once, even when a
    // failed close makes it run again.
    bool observing = false;
};

namespace {

void initLine(LINE &line)
{
    DynamicArrayInit(&line.ByteStates, sizeof(int32_t));
    DynamicArrayInit(&line.CharStates, sizeof(int32_t));
    DynamicArrayInit(&line.Characters, sizeof(UCCHAR));
    DynamicArrayInit(&line.CharRanges, sizeof(BYTEARRAYRANGE));
}

void freeLine(LINE &line)
{
    DynamicArrayFree(&line.ByteStates);
    DynamicArrayFree(&line.CharStates);
    DynamicArrayFree(&line.Characters);
    DynamicArrayFree(&line.CharRanges);
}

/* Room for count entries; the used count stays. */
RC reserve(DYNAMIC_ARRAY *array, int32_t count)
{
    if (array->cAllocatedEntries >= count)
        return 0;
    // Adding entries is the way to make the array grow, but it also raises the used count. The
    // count is saved and put back, so the new room stays unused: with 10 used and 72 wanted, 62
    // are added and the count returns to 10.
    const int32_t used = array->cUsedEntries;
    if (RC rc = DynamicArrayAdd(array, count - used, nullptr))
        return TRACE_RC(rc);
    array->cUsedEntries = used;
    return 0;
}

template <typename T> T *entries(DYNAMIC_ARRAY &array)
{
    return static_cast<T *>(array.pEntries);
}

RC appendRange(LINE *line, uint64_t position, uint64_t length)
{
    void *added = nullptr;
    if (RC rc = DynamicArrayAdd(&line->CharRanges, 1, &added))
        return TRACE_RC(rc);
    *static_cast<BYTEARRAYRANGE *>(added) = {position, length};
    return 0;
}

int32_t digitCount(uint64_t value, uint64_t base)
{
    // Starts at one because zero still prints a digit. For 1000 in base 16 the value goes 1000,
    // 62, 3, which gives 3 digits.
    int32_t digits = 1;
    while (value >= base) {
        value /= base;
        ++digits;
    }
    return digits;
}

RC resizeLineBuffers(LINE_PRODUCER *p)
{
    LINE_PRODUCER_SETTINGS &s = p->settings;
    // The hex area takes three cells per byte, followed by one separating cell. With an offset
    // column of 6 and 16 bytes per line the text starts at 6 + 48 + 1 = 55, and 55 + 16 + 1 = 72
    // characters are reserved. Both line records need this, as either may be filled next.
    s.textStart = s.offsetColumnWidth + 3 * s.bytesPerLine + 1;
    for (LINE *line : {&p->current, &p->scratch})
        if (RC rc = reserve(&line->Characters, s.textStart + s.bytesPerLine + 1))
            return TRACE_RC(rc);
    return 0;
}

// Derives the offset column from the data length and does nothing more when digits and prefix stay
// the same. Needs an opened producer, because the length comes from its function table.
RC updateOffsetWidth(LINE_PRODUCER *p)
{
    uint64_t length = 0;
    if (RC rc = p->functions->queryLength(p->data, &length))
        return TRACE_RC(rc);
    LINE_PRODUCER_SETTINGS &s = p->settings;
    int32_t digits = 1, prefix = 0;
    switch (s.lineOffsetFormat) {
    case LINE_OFFSET_HEXADECIMAL:
        // The length itself is measured, not the last offset, so 256 bytes give 3 digits although
        // the last offset is FF.
        digits = digitCount(length, 16);
        prefix = s.offsetPrefix ? 2 : 0;
        break;
    case LINE_OFFSET_DECIMAL:
        digits = digitCount(length, 10);
        break;
    case LINE_OFFSET_OCTAL:
        digits = digitCount(length, 8);
        prefix = s.offsetPrefix ? 1 : 0;
        break;
    case LINE_OFFSET_LINE_NUMBER:
        // The guard avoids a division by zero while bytes per line is not set. 1000 bytes at 16
        // per line give 62, thus 2 digits.
        digits = digitCount(s.bytesPerLine > 0 ? length / uint64_t(s.bytesPerLine) : 1, 10);
        break;
    }
    // Digits are at least 1 and the stored width starts at 0, so the first call gets past this
    // test unless open has set the widths.
    if (digits == s.digitWidth && prefix == s.prefixWidth)
        return 0;
    s.digitWidth = digits;
    s.prefixWidth = prefix;
    // The extra cell is the space that LineProducerFormatLineOffset writes after the number. 1000
    // bytes in hexadecimal with prefix give 2 + 3 + 1 = 6.
    s.offsetColumnWidth = prefix + digits + 1;
    if (RC rc = resizeLineBuffers(p))
        return TRACE_RC(rc);
    if (RC rc = LineProducerNotifyChange(p, LINE_PRODUCER_CHANGE_OFFSET_WIDTH))
        return TRACE_RC(rc);
    return 0;
}

RC byteArrayChanged(BYTEARRAY *, void *context, bool willChange, BYTEARRAY_CHANGE,
                    BYTEARRAY_OPERATION, const BYTEARRAYRANGE *)
{
    // Before the change the length is still the old one; the width is worked out once the new
    // length can be queried.
    if (willChange)
        return 0;
    if (RC rc = updateOffsetWidth(static_cast<LINE_PRODUCER *>(context)))
        return TRACE_RC(rc);
    return 0;
}

/* Releases everything; the derived producer is closed first (its failure keeps the rest). */
RC release(LINE_PRODUCER *p)
{
    // The callback goes first, since byteArrayChanged would otherwise query a producer that is
    // already closed.
    if (p->observing && ByteArrayRemoveChangeCallback(p->array, byteArrayChanged, p))
        TRACE_DESTROY_FAILED(p->array, "ByteArrayRemoveChangeCallback");
    p->observing = false;
    if (p->data) {
        // A failed close returns with data still set and the object alive, so release can be
        // called again; the steps before it are not repeated.
        if (RC rc = p->functions->close(p->data))
            return TRACE_RC(rc);
        p->data = nullptr;
    }
    if (p->view && ByteViewDestroy(p->view))
        TRACE_DESTROY_FAILED(p->view, "ByteViewDestroy");
    if (p->array && ByteArrayDestroy(p->array))
        TRACE_DESTROY_FAILED(p->array, "ByteArrayDestroy");
    if (p->converter)
        StringConverterDestroy(p->converter);
    if (p->factory)
        StringFactoryDestroy(p->factory);
    DynamicArrayFree(&p->scratchText);
    freeLine(p->current);
    freeLine(p->scratch);
    delete p;
    return 0;
}

// Leaves cleanup to the caller: on failure the fields filled so far stay set, and release skips
// those still null.
RC build(LINE_PRODUCER *p, void *parameter, BYTEARRAY *array, STRINGFACTORY *factory)
{
    if (RC rc = ByteArrayCreateReference(&p->array, array))
        return TRACE_RC(rc);
    if (RC rc = ByteArrayAddChangeCallback(array, byteArrayChanged, p))
        return TRACE_RC(rc);
    p->observing = true;
    if (RC rc = ByteViewCreate(&p->view, array))
        return TRACE_RC(rc);
    if (RC rc = StringConverterCreate(&p->converter, factory))
        return TRACE_RC(rc);
    if (RC rc = StringFactoryCreateReference(&p->factory, factory))
        return TRACE_RC(rc);
    // Has to come before the setters below, which query the data length through p->data. The view
    // and converter exist by then.
    if (RC rc = p->functions->open(&p->data, parameter, p, &p->settings, &p->view))
        return TRACE_RC(rc);
    // Goes through the public setters instead of writing the fields, so that widths, buffers and
    // converter state are derived by the same code as later changes.
    if (RC rc = LineProducerSetBytesPerLine(p, 1))
        return TRACE_RC(rc);
    p->settings.defaultCharacter = u'.';
    if (RC rc = LineProducerSetEncoding(p, ENCODING_ISO_8859_1))
        return TRACE_RC(rc);
    if (RC rc = LineProducerSetLineOffsetFormat(p, LINE_OFFSET_HEXADECIMAL))
        return TRACE_RC(rc);
    if (RC rc = LineProducerSetLineOffsetPrefix(p, true))
        return TRACE_RC(rc);
    if (RC rc = LineProducerSetTextDisplayed(p, true))
        return TRACE_RC(rc);
    return 0;
}

/* Context bytes around the line for multi-byte code pages, cut at the data's end. */
void addContext(const LINE_PRODUCER_SETTINGS &s, uint64_t dataLength, LINE *line)
{
    line->cLeadBytes = 0;
    if (s.maxBytesPerChar >= 2) {
        // A character of at most n bytes that touches the line reaches at most n - 1 bytes beyond
        // either edge. With 4 bytes per character, a 16-byte line at 16 reads from 13 over 16 + 3
        // + 3 = 22 bytes; a line at 2 has just 2 lead bytes.
        const uint64_t k = uint64_t(s.maxBytesPerChar - 1);
        const uint64_t lead = std::min(line->Pos, k);
        line->cLeadBytes = int32_t(lead);
        line->Range.Pos = line->Pos - lead;
        line->Range.Length += lead + k;
    }
    // The test comes before the subtraction because both values are unsigned and the difference
    // would wrap. For data of 20 bytes, the range from 13 is cut from 22 to 7.
    if (line->Range.Pos >= dataLength)
        line->Range.Length = 0;
    else
        line->Range.Length = std::min(line->Range.Length, dataLength - line->Range.Pos);
}

RC produce(LINE_PRODUCER *p, uint64_t index, LINE *line)
{
    // Copied for each line, as the text start moves with the offset width and the bytes per line.
    line->iTextStart = p->settings.textStart;
    if (RC rc = p->functions->queryLineRange(p->data, index, &line->Range, &line->cBytes))
        return TRACE_RC(rc);
    // Keeps the line's own start; addContext then moves Range.Pos back over the lead bytes.
    line->Pos = line->Range.Pos;
    uint64_t length = 0;
    if (RC rc = p->functions->queryLength(p->data, &length))
        return TRACE_RC(rc);
    addContext(p->settings, length, line);
    // Stays null for an empty range, so fillLine must not read through it in that case.
    const BYTE *bytes = nullptr;
    if (line->Range.Length > 0)
        if (RC rc = ByteViewAccess(p->view, &line->Range, &bytes))
            return TRACE_RC(rc);
    // Ranges are appended during conversion, so those of the previously produced line must go
    // first.
    line->CharRanges.cUsedEntries = 0;
    if (RC rc = p->functions->fillLine(p->data, index, bytes, line))
        return TRACE_RC(rc);
    return 0;
}

// Lends out the text part of the line without copying. The result must not be freed or grown, and
// it becomes stale when the line is produced again or its buffer is reallocated.
void textView(LINE *line, DYNAMIC_ARRAY *text)
{
    *text = {};
    // A line that holds just its offset text has fewer characters than the text start; the
    // difference is then negative and counts as no text.
    text->cUsedEntries = std::max(0, line->Characters.cUsedEntries - line->iTextStart);
    text->ctEntrySize = sizeof(UCCHAR);
    text->ctIncrement = DYNAMIC_ARRAY_INCREMENT;
    text->pEntries = entries<UCCHAR>(line->Characters) + line->iTextStart;
}

// Appends a copy that the target owns, so it survives the next use of the line record.
RC copyText(LINE *line, DYNAMIC_ARRAY *target)
{
    DYNAMIC_ARRAY view;
    textView(line, &view);
    void *added = nullptr;
    if (view.cUsedEntries > 0) {
        if (RC rc = DynamicArrayAdd(target, view.cUsedEntries, &added))
            return TRACE_RC(rc);
        memcpy(added, view.pEntries, size_t(view.cUsedEntries) * sizeof(UCCHAR));
    }
    return 0;
}

RC convertSingleByte(const LINE_PRODUCER_SETTINGS &s, LINE_PRODUCER *p, const BYTE *bytes,
                     LINE *line)
{
    DYNAMIC_ARRAY &scratch = p->scratchText;
    scratch.cUsedEntries = 0;
    if (line->cBytes > 0) {
        BYTEBUFFER source = {};
        source.cUsedEntries = uint64_t(line->cBytes);
        source.pEntries = const_cast<BYTE *>(bytes + line->cLeadBytes);
        if (StringConverterConvertCharBufferToUnicodeBuffer(p->converter, &source,
                                                            s.defaultCharacter, true, &scratch))
            return TRACE_RC(RC_CONVERT_STRING);
    }
    const int32_t width = s.bytesPerLine;
    if (RC rc = reserve(&line->CharStates, width))
        return TRACE_RC(rc);
    UCCHAR *cells = entries<UCCHAR>(line->Characters) + line->iTextStart;
    const int32_t *byteStates = entries<int32_t>(line->ByteStates);
    int32_t taken = 0;
    for (int32_t j = 0; j < width; ++j) {
        // A slot without a byte takes a space and leaves the converted text where it is. Converted
        // text "AB" in slots present, absent, present becomes "A B". The second test covers a
        // conversion that gave fewer characters than there are slots.
        const bool blank =
            byteStates[j] == LINE_BYTE_STATE_NOT_PRESENT || taken >= scratch.cUsedEntries;
        cells[j] = blank ? kSpace : entries<UCCHAR>(scratch)[taken++];
        if (RC rc = appendRange(line, line->Range.Pos + uint64_t(j), 1))
            return TRACE_RC(rc);
    }
    // The cells were written beyond the used count, within the room that resizeLineBuffers
    // reserved; this makes them part of the line.
    line->Characters.cUsedEntries = s.textStart + width;
    memcpy(line->CharStates.pEntries, byteStates, size_t(width) * sizeof(int32_t));
    line->CharStates.cUsedEntries = width;
    return 0;
}

/* Bytes at the line's start that finish a character begun before it. */
int32_t continuedBytes(const LINE_PRODUCER_SETTINGS &s, LINE_PRODUCER *p, const BYTE *bytes,
                       const BYTE *end, const LINE *line)
{
    const int32_t lead = line->cLeadBytes;
    int32_t consumed = 0;
    if (s.encodingType == ENCODING_TYPE_UTF8) {
        if (lead == 0 || line->cBytes == 0 || !ByteIsUTF8Trail(bytes[lead]))
            return 0;
        for (int32_t back = 1; back <= std::min(lead, s.maxBytesPerChar - 1); ++back) {
            const BYTE b = bytes[lead - back];
            // An ASCII byte ends any earlier character, so the trail bytes at the line's start
            // belong to none and are decoded on their own.
            if (b < 0x80)
                return 0;
            if (ByteIsUTF8Lead(b)) {
                const char *at = reinterpret_cast<const char *>(bytes + lead - back);
                StringConverterConvertToUnicodeChar(p->converter, &at,
                                                    reinterpret_cast<const char *>(end),
                                                    s.defaultCharacter, true, nullptr, &consumed);
                // For E2 82 AC with E2 as the last byte before the line, back is 1 and 3 bytes are
                // consumed, so 2 are skipped. A broken sequence may consume fewer bytes than back;
                // the maximum then makes the result 0.
                return std::max(consumed, back) - back;
            }
        }
        return 0;
    }
    if (s.minBytesPerChar > 1) {
        // Units are aligned to the start of the data, not of the line. With 2-byte units a line at
        // 17 begins one byte into a unit: decoding from 16 consumes 2 bytes and skips 1, or
        // consumes 4 for a surrogate pair and skips 3.
        const int32_t r = int32_t(line->Pos % uint64_t(s.minBytesPerChar));
        if (r > 0 && r <= lead) {
            const char *at = reinterpret_cast<const char *>(bytes + lead - r);
            const char *limit = std::min(at + s.maxBytesPerChar, reinterpret_cast<const char *>(end));
            StringConverterConvertToUnicodeChar(p->converter, &at, limit, s.defaultCharacter, true,
                                                nullptr, &consumed);
            return std::max(0, consumed - r);
        }
    }
    return 0;
}

// Walks the slots with three counters: j for slots, i for bytes present, c for cells written. A
// character takes one cell however many bytes it has, so c never passes j and the cells fit the
// line. The bytes 41 E2 82 AC 42 give three cells, and two spaces then fill up to five.
RC walkMultiByte(const LINE_PRODUCER_SETTINGS &s, LINE_PRODUCER *p, const BYTE *bytes,
                 LINE *line)
{
    const BYTE *end = bytes + line->Range.Length;
    int32_t skip = continuedBytes(s, p, bytes, end, line);
    int32_t *byteStates = entries<int32_t>(line->ByteStates);
    int32_t *cellStates = entries<int32_t>(line->CharStates);
    UCCHAR *cells = entries<UCCHAR>(line->Characters) + line->iTextStart;
    bool previousFailed = false;
    int32_t i = 0, c = 0;
    for (int32_t j = 0; j < s.bytesPerLine && i < line->cBytes; ++j) {
        int32_t &state = byteStates[j];
        if (state == LINE_BYTE_STATE_NOT_PRESENT) {
            cells[c] = kSpace;
            cellStates[c++] = LINE_BYTE_STATE_NOT_PRESENT;
            continue;
        }
        if (skip >= 1) {
            // The remaining bytes of a character that failed are marked like its first one. Other
            // states than valid are kept, so that the marking does not hide them.
            if (previousFailed && s.highlightInvalidBytes && state == LINE_BYTE_STATE_VALID)
                state = LINE_BYTE_STATE_INVALID;
        } else {
            const BYTE *at = bytes + line->cLeadBytes + i;
            const char *source = reinterpret_cast<const char *>(at);
            UCCHAR character = s.defaultCharacter;
            int32_t n = 0;
            const bool ok = StringConverterConvertToUnicodeChar(
                                p->converter, &source, reinterpret_cast<const char *>(end),
                                s.defaultCharacter, true, &character, &n) == 0;
            // A failed conversion may report too few bytes, even none. It is raised to a whole
            // unit to keep later characters aligned, provided that a whole unit is left in the
            // range.
            if (n < s.minBytesPerChar && at + s.minBytesPerChar <= end)
                n = s.minBytesPerChar;
            else if (n > s.maxBytesPerChar)
                n = s.maxBytesPerChar;
            // Limited by the end of the range, not of the line, so a character may run on. C3 A9
            // with C3 at position 15 of a 16-byte line gets the range 15, length 2, and the next
            // line skips one byte.
            const int32_t length = int32_t(std::min<ptrdiff_t>(n, end - at));
            cells[c] = ok ? character : s.defaultCharacter;
            cellStates[c] = state;
            if (!ok && s.highlightInvalidBytes) {
                cellStates[c] = LINE_BYTE_STATE_INVALID;
                if (state == LINE_BYTE_STATE_VALID)
                    state = LINE_BYTE_STATE_INVALID;
            }
            if (RC rc = appendRange(line, line->Pos + uint64_t(i), uint64_t(length)))
                return TRACE_RC(rc);
            ++c;
            skip = length;
            previousFailed = !ok;
        }
        ++i;
        // Can reach -1 when a cut-off character yielded length 0. The test for skip >= 1 then
        // decodes at the next byte, and as i has advanced the loop still ends.
        --skip;
    }
    for (; c < line->cBytes; ++c) {
        cells[c] = kSpace;
        cellStates[c] = LINE_BYTE_STATE_NOT_PRESENT;
    }
    line->CharStates.cUsedEntries = c;
    line->Characters.cUsedEntries = s.textStart + c;
    return 0;
}

RC convertMultiByte(const LINE_PRODUCER_SETTINGS &s, LINE_PRODUCER *p, const BYTE *bytes,
                    LINE *line)
{
    if (line->Range.Length == 0)
        return 0;
    if (RC rc = reserve(&line->CharStates, s.bytesPerLine))
        return TRACE_RC(rc);
    if (RC rc = StringConverterStartCharConversion(p->converter))
        return TRACE_RC(rc);
    RC rc = walkMultiByte(s, p, bytes, line);
    // Ends the conversion also after a failed walk, so that the converter is not left in character
    // mode. The walk's error takes precedence over one from ending.
    if (RC ended = StringConverterEndCharConversion(p->converter); ended && !rc)
        rc = ended;
    return rc ? TRACE_RC(rc) : 0;
}

} // namespace

RC LineProducerCreate(LINE_PRODUCER **producer, const LINE_PRODUCER_FUNCTIONS *functions,
                      void *parameter, BYTEARRAY *array, STRINGFACTORY *factory)
{
    if (!producer || !functions || !array || !factory)
        return TRACE_RC(RC_INVALID_PARAMETER);
    LINE_PRODUCER *made = new (std::nothrow) LINE_PRODUCER;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    made->functions = functions;
    // The arrays are initialised before build, because a failing build leads to release, which
    // frees them.
    initLine(made->current);
    initLine(made->scratch);
    DynamicArrayInit(&made->scratchText, sizeof(UCCHAR));
    if (RC rc = build(made, parameter, array, factory)) {
        if (release(made))
            TRACE_DESTROY_FAILED(made, "LineProducerDestroy");
        return TRACE_RC(rc);
    }
    *producer = made;
    return 0;
}

// Hands out the same object with its count raised; each reference needs its own
// LineProducerDestroy.
RC LineProducerCreateReference(LINE_PRODUCER **reference, LINE_PRODUCER *producer)
{
    if (!reference || !producer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    ++producer->references;
    *reference = producer;
    return 0;
}

RC LineProducerDestroy(LINE_PRODUCER *producer)
{
    if (!producer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (--producer->references > 0)
        return 0;
    // When close fails the producer stays allocated. Another call takes the count below zero,
    // which passes the test above and tries the release again.
    if (RC rc = release(producer))
        return TRACE_RC(rc);
    return 0;
}

RC LineProducerAddChangeCallback(LINE_PRODUCER *producer, LineProducerChangeCallback callback,
                                 void *context)
{
    if (!producer || !callback)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (RC rc = producer->callbacks.add(callback, context))
        return TRACE_RC(rc);
    return 0;
}

RC LineProducerRemoveChangeCallback(LINE_PRODUCER *producer, LineProducerChangeCallback callback,
                                    void *context)
{
    if (!producer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    producer->callbacks.remove(callback, context);
    return 0;
}

RC LineProducerSetBytesPerLine(LINE_PRODUCER *producer, int32_t bytesPerLine)
{
    if (!producer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    LINE_PRODUCER_SETTINGS &s = producer->settings;
    if (s.bytesPerLine == bytesPerLine)
        return 0;
    s.bytesPerLine = bytesPerLine;
    // Reserving is based on capacity, so going from 16 to 8 bytes per line keeps the larger arrays
    // and a return to 16 needs no allocation.
    const int32_t width = std::max(bytesPerLine, 0);
    for (LINE *line : {&producer->current, &producer->scratch}) {
        if (RC rc = reserve(&line->ByteStates, width))
            return TRACE_RC(rc);
        if (RC rc = reserve(&line->CharStates, width))
            return TRACE_RC(rc);
    }
    if (RC rc = updateOffsetWidth(producer))
        return TRACE_RC(rc);
    // Needed even after updateOffsetWidth, which returns early when the digits stay the same; the
    // text start depends on bytes per line as well.
    if (RC rc = resizeLineBuffers(producer))
        return TRACE_RC(rc);
    if (producer->functions->bytesPerLineChanged)
        if (RC rc = producer->functions->bytesPerLineChanged(producer->data))
            return TRACE_RC(rc);
    if (RC rc = LineProducerNotifyChange(producer, LINE_PRODUCER_CHANGE_BYTES_PER_LINE))
        return TRACE_RC(rc);
    return 0;
}

RC LineProducerSetEncoding(LINE_PRODUCER *producer, const char *encoding)
{
    if (!producer || !encoding)
        return TRACE_RC(RC_INVALID_PARAMETER);
    bool changed = false;
    if (RC rc = StringConverterSetEncoding(producer->converter, encoding, &changed))
        return TRACE_RC(rc);
    if (!changed)
        return 0;
    LINE_PRODUCER_SETTINGS &s = producer->settings;
    ENCODING_TYPE type = 0;
    // These sizes steer both the context bytes and the choice of conversion path, so they must
    // match the encoding the converter now has.
    if (RC rc = StringFactoryQueryMinBytesPerChar(producer->factory, encoding, &s.minBytesPerChar))
        return TRACE_RC(rc);
    if (RC rc = StringFactoryQueryMaxBytesPerChar(producer->factory, encoding, &s.maxBytesPerChar))
        return TRACE_RC(rc);
    if (RC rc = StringFactoryQueryEncodingType(producer->factory, encoding, &type))
        return TRACE_RC(rc);
    s.encodingType = type;
    // A redraw is enough: a character takes at most one cell per byte, so no column width depends
    // on the encoding.
    if (RC rc = LineProducerNotifyChange(producer, LINE_PRODUCER_CHANGE_REDRAW))
        return TRACE_RC(rc);
    return 0;
}

RC LineProducerSetLineOffsetFormat(LINE_PRODUCER *producer, int32_t format)
{
    if (!producer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (producer->settings.lineOffsetFormat == format)
        return 0;
    producer->settings.lineOffsetFormat = format;
    if (RC rc = updateOffsetWidth(producer))
        return TRACE_RC(rc);
    return 0;
}

RC LineProducerSetLineOffsetPrefix(LINE_PRODUCER *producer, bool prefix)
{
    if (!producer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (producer->settings.offsetPrefix == prefix)
        return 0;
    producer->settings.offsetPrefix = prefix;
    if (RC rc = updateOffsetWidth(producer))
        return TRACE_RC(rc);
    return 0;
}

RC LineProducerSetTextDisplayed(LINE_PRODUCER *producer, bool displayed)
{
    if (!producer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (producer->settings.textDisplayed == displayed)
        return 0;
    producer->settings.textDisplayed = displayed;
    // Reported as a change of bytes per line; the text start and the buffers stay as they are.
    if (RC rc = LineProducerNotifyChange(producer, LINE_PRODUCER_CHANGE_BYTES_PER_LINE))
        return TRACE_RC(rc);
    return 0;
}

// Gives the live settings, not a copy. They follow later changes, but writing through the pointer
// neither resizes the buffers nor notifies observers.
RC LineProducerQuerySettings(LINE_PRODUCER *producer, LINE_PRODUCER_SETTINGS **settings)
{
    if (!producer || !settings)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *settings = &producer->settings;
    return 0;
}

RC LineProducerQueryLineCount(LINE_PRODUCER *producer, uint64_t *count)
{
    if (!producer || !count)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (RC rc = producer->functions->queryLineCount(producer->data, count))
        return TRACE_RC(rc);
    return 0;
}

RC LineProducerQueryLine(LINE_PRODUCER *producer, uint64_t index, LINE **line,
                         DYNAMIC_ARRAY *text)
{
    if (!producer || !line)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *line = nullptr;
    if (RC rc = produce(producer, index, &producer->current))
        return TRACE_RC(rc);
    if (text)
        textView(&producer->current, text);
    *line = &producer->current;
    return 0;
}

RC LineProducerQueryLineTexts(LINE_PRODUCER *producer, LINE_TEXT_SEGMENT *segment)
{
    if (!producer || !segment)
        return TRACE_RC(RC_INVALID_PARAMETER);
    for (DYNAMIC_ARRAY *text : {&segment->firstText, &segment->lastText}) {
        // Frees what the arrays held from an earlier call, so they must be initialised or zeroed
        // before the first one.
        DynamicArrayFree(text);
        DynamicArrayInit(text, sizeof(UCCHAR));
    }
    LINE *line = &producer->scratch;
    if (RC rc = produce(producer, segment->firstLine, line))
        return TRACE_RC(rc);
    if (RC rc = copyText(line, &segment->firstText))
        return TRACE_RC(rc);
    // For a segment within one line the record still holds that line, and its text is copied a
    // second time without producing it again.
    if (segment->lastLine != segment->firstLine)
        if (RC rc = produce(producer, segment->lastLine, line))
            return TRACE_RC(rc);
    if (RC rc = copyText(line, &segment->lastText))
        return TRACE_RC(rc);
    return 0;
}

RC LineProducerFormatLineOffset(uint64_t index, const LINE_PRODUCER_SETTINGS *settings,
                                LINE *line)
{
    if (!settings || !line)
        return TRACE_RC(RC_INVALID_PARAMETER);
    char text[100];
    const int width = settings->digitWidth;
    const unsigned long long pos = line->Pos;
    int written = 0;
    switch (settings->lineOffsetFormat) {
    case LINE_OFFSET_HEXADECIMAL:
        // The prefix, digits and space must add up to the width from updateOffsetWidth. Position
        // 16 with 3 digits gives "0x010 ", the 6 cells of that column.
        written = snprintf(text, sizeof text, settings->offsetPrefix ? "0x%0*llX " : "%0*llX ",
                           width, pos);
        break;
    case LINE_OFFSET_DECIMAL:
        written = snprintf(text, sizeof text, "%0*lld ", width, (long long)pos);
        break;
    case LINE_OFFSET_OCTAL:
        written = snprintf(text, sizeof text, settings->offsetPrefix ? "\\%0*llo " : "%0*llo ",
                           width, pos);
        break;
    case LINE_OFFSET_LINE_NUMBER:
        written = snprintf(text, sizeof text, "%0*lld ", width, (long long)index);
        break;
    }
    // snprintf returns a negative value on failure and an unknown format leaves 0; both give an
    // empty offset. The upper limit keeps the copy inside the line's buffer.
    const int32_t count = std::clamp<int32_t>(written, 0, line->Characters.cAllocatedEntries);
    UCCHAR *characters = entries<UCCHAR>(line->Characters);
    for (int32_t k = 0; k < count; ++k)
        characters[k] = UCCHAR(uint8_t(text[k]));
    // Sets the used count back to the offset text, so this must run before LineProducerConvertLine
    // on the same line; run afterwards it would hide the text cells.
    line->Characters.cUsedEntries = count;
    return 0;
}

RC LineProducerConvertLine(const LINE_PRODUCER_SETTINGS *settings, LINE_PRODUCER *producer,
                           const BYTE *bytes, LINE *line)
{
    if (!settings || !producer || !line)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Uses the same limit as addContext, so the multi-byte path runs on lines that were read with
    // context bytes.
    RC rc = settings->maxBytesPerChar < 2 ? convertSingleByte(*settings, producer, bytes, line)
                                          : convertMultiByte(*settings, producer, bytes, line);
    return rc ? TRACE_RC(rc) : 0;
}

RC LineProducerNotifyChange(LINE_PRODUCER *producer, LINE_PRODUCER_CHANGE change)
{
    if (!producer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (RC rc = producer->callbacks.notify(producer, change))
        return TRACE_RC(rc);
    return 0;
}

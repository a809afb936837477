/*
** lineproducerdiff: rows of a diff line map as hex-view lines of one side.
**
** Each cell takes the next byte of its run on this side while the run has bytes there, then
** an empty cell until the run's display length is used up; entries of display length 0 are
** passed over before each cell, so they take no cell.
*/
#include "lineproducerdiff.h"

#include <algorithm>
#include <new>

#include "trace.h"

// Fills hex lines for one side of a diff by plugging a function table into the generic line
// producer. paneOpen builds the Pane that later operations receive as data and makes it an
// observer of the map; paneClose undoes both. For a line, paneQueryLineRange names the bytes to
// read and paneFillLine turns them into cells, walking the map's entries with cellsOf. A width
// travels both ways: paneBytesPerLineChanged passes the producer's width to the map, and
// mapChanged passes the map's width to the producer.
static const char kSource[] = "c/lineproducerdiff";

namespace {

struct Parameter {
    DIFF_LINE_MAP *map;
    int32_t side;
};

// Borrows the producer without taking a reference: the pane is closed when the producer's last
// reference goes, so one held here would keep both alive. For the map it owns a reference.
struct Pane {
    LINE_PRODUCER *producer;
    DIFF_LINE_MAP *map;
    int32_t side;
    LINE_PRODUCER_SETTINGS *settings;
    BYTEVIEW **view;
};

const char kHexDigits[] = "0123456789ABCDEF";

/* One run as this side sees it: bytes still to show, then empty cells. */
struct Cells {
    LINE_BYTE_STATE state = LINE_BYTE_STATE_NOT_PRESENT;
    uint64_t present = 0;
    uint64_t blank = 0;
};

// Splits what is left of an entry from offset on into bytes and empty cells. With r = 3 and c = 5
// on side 0, offset 0 gives 3 present and 2 blank, and offset 4 gives 0 present and 5 - 4 - 0 = 1
// blank.
RC cellsOf(const Pane *pane, int64_t entry, uint64_t offset, Cells *cells)
{
    int32_t type = 0;
    uint64_t r = 0, c = 0;
    if (RC rc = DiffLineMapQueryEntry(pane->map, entry, &type, &r, &c))
        return TRACE_RC(rc);
    const uint64_t length = pane->side == 1 ? c : r;
    const uint64_t display = type == DIFF_ENTRY_EQUAL ? r : std::max(r, c);
    cells->state = type == DIFF_ENTRY_EQUAL ? LINE_BYTE_STATE_EQUAL
                   : r != 0 && c == 0      ? LINE_BYTE_STATE_DELETED
                   : r == 0 && c != 0      ? LINE_BYTE_STATE_INSERTED
                                           : LINE_BYTE_STATE_DIFFERENT;
    cells->present = length > offset ? length - offset : 0;
    // The min keeps an offset past the display length from wrapping below zero. An equal entry
    // takes its display length from r, so on side 1 the result relies on c being no larger than r.
    cells->blank = display - std::min(display, offset) - cells->present;
    return 0;
}

RC mapChanged(DIFF_LINE_MAP *map, void *context, int notification)
{
    auto *pane = static_cast<Pane *>(context);
    // Stays 0 for a notice not handled here and for a width that could not be taken over; the
    // announcement goes out in either case.
    LINE_PRODUCER_CHANGE change = 0;
    if (notification == DIFF_LINE_MAP_NOTIFY_ROW_COUNT) {
        change = LINE_PRODUCER_CHANGE_ROWS;
    } else if (notification == DIFF_LINE_MAP_NOTIFY_CONTENT) {
        change = LINE_PRODUCER_CHANGE_REDRAW;
    } else if (notification == DIFF_LINE_MAP_NOTIFY_BYTES_PER_LINE) {
        int32_t width = 0;
        RC rc = DiffLineMapQueryBytesPerLine(map, &width);
        if (rc == 0)
            rc = LineProducerSetBytesPerLine(pane->producer, width);
        if (rc)
            TRACE_RC(rc); /* the hex view ignores change 0 */
        else
            change = LINE_PRODUCER_CHANGE_REDRAW;
    }
    if (RC rc = LineProducerNotifyChange(pane->producer, change))
        return TRACE_RC(rc);
    return 0;
}

RC paneOpen(void **data, void *parameter, LINE_PRODUCER *producer,
            LINE_PRODUCER_SETTINGS *settings, BYTEVIEW **view)
{
    const auto *p = static_cast<const Parameter *>(parameter);
    if (!p || !p->map)
        return TRACE_RC(RC_INVALID_PARAMETER);
    auto *pane = new (std::nothrow) Pane{producer, nullptr, p->side, settings, view};
    if (!pane)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // Observing comes before the reference, so a failure here has just the pane to free. The
    // pane's address is the observer's context and has to stay the same until paneClose.
    if (RC rc = DiffLineMapAddObserver(p->map, mapChanged, pane)) {
        delete pane;
        return TRACE_RC(rc);
    }
    DiffLineMapCreateReference(&pane->map, p->map);
    *data = pane;
    return 0;
}

RC paneClose(void *data)
{
    auto *pane = static_cast<Pane *>(data);
    // The observer goes first, while the pane and its map reference are still there. Failures are
    // traced and 0 is returned, so the producer's destruction goes on.
    if (DiffLineMapRemoveObserver(pane->map, mapChanged, pane))
        TRACE_DESTROY_FAILED(pane->map, "DiffLineMapRemoveObserver");
    if (DiffLineMapDestroy(pane->map))
        TRACE_DESTROY_FAILED(pane->map, "DiffLineMapDestroy");
    delete pane;
    return 0;
}

RC paneBytesPerLineChanged(void *data)
{
    auto *pane = static_cast<Pane *>(data);
    if (RC rc = DiffLineMapSetBytesPerLine(pane->map, pane->settings->bytesPerLine))
        return TRACE_RC(rc);
    return 0;
}

RC paneQueryLength(void *data, uint64_t *length)
{
    if (RC rc = ByteViewQueryLength(*static_cast<Pane *>(data)->view, length))
        return TRACE_RC(rc);
    return 0;
}

RC paneQueryLineCount(void *data, uint64_t *count)
{
    int64_t rows = 0;
    if (RC rc = DiffLineMapQueryRowCount(static_cast<Pane *>(data)->map, &rows))
        return TRACE_RC(rc);
    *count = uint64_t(rows);
    return 0;
}

RC paneQueryLineRange(void *data, uint64_t index, BYTEARRAYRANGE *range, int32_t *count)
{
    auto *pane = static_cast<Pane *>(data);
    uint64_t start = 0, length = 0;
    if (RC rc = DiffLineMapQueryRow(pane->map, int64_t(index), pane->side, &start, nullptr,
                                    nullptr))
        return TRACE_RC(rc);
    if (RC rc = paneQueryLength(data, &length))
        return TRACE_RC(rc);
    const uint64_t width = uint64_t(std::max(pane->settings->bytesPerLine, 0));
    // An upper bound: a row with empty cells uses fewer of these bytes. With width 16, start 90
    // and length 100 it is 10; a start at or past the end gives 0, which also keeps the
    // subtraction from wrapping.
    const uint64_t shown = start < length ? std::min(width, length - start) : 0;
    *range = {start, shown};
    *count = int32_t(shown);
    return 0;
}

/* Hex cells and byte states of the row; *showsBytes tells whether any cell has a byte. */
RC fillCells(Pane *pane, uint64_t index, const BYTE *bytes, LINE *line, bool *showsBytes)
{
    const LINE_PRODUCER_SETTINGS &s = *pane->settings;
    int64_t entry = 0, entries = 0;
    uint64_t offset = 0;
    if (RC rc = DiffLineMapQueryEntryCount(pane->map, &entries))
        return TRACE_RC(rc);
    if (RC rc = DiffLineMapQueryRow(pane->map, int64_t(index), pane->side, nullptr, &entry,
                                    &offset))
        return TRACE_RC(rc);
    Cells cells;
    if (RC rc = cellsOf(pane, entry, offset, &cells))
        return TRACE_RC(rc);
    auto *states = static_cast<int32_t *>(line->ByteStates.pEntries);
    auto *characters = static_cast<UCCHAR *>(line->Characters.pEntries) + s.offsetColumnWidth;
    int32_t shown = 0;
    // With 8 slots, side 0 and a first entry of r = 2 and c = 4 before a long equal one, slots 0
    // and 1 show bytes, 2 and 3 are empty, and 4 to 7 show equal bytes.
    for (int32_t c = 0; c < s.bytesPerLine; ++c, characters += 3) {
        // After the last entry both counts stay 0, and the remaining slots get
        // LINE_BYTE_STATE_NONE.
        while (cells.present == 0 && cells.blank == 0 && entry + 1 < entries)
            if (RC rc = cellsOf(pane, ++entry, 0, &cells))
                return TRACE_RC(rc);
        // Checks the bytes delivered as well as the map's count, so the row is not read past
        // line->cBytes; cLeadBytes skips the context in front of it.
        if (cells.present > 0 && bytes && shown < line->cBytes) {
            const BYTE b = bytes[line->cLeadBytes + shown++];
            states[c] = cells.state;
            characters[0] = UCCHAR(kHexDigits[b >> 4]);
            characters[1] = UCCHAR(kHexDigits[b & 15]);
            --cells.present;
        } else {
            const bool pastBothEnds = cells.present == 0 && cells.blank == 0;
            states[c] = pastBothEnds ? LINE_BYTE_STATE_NONE : LINE_BYTE_STATE_NOT_PRESENT;
            characters[0] = characters[1] = u' ';
            // Uses up the empty cells first; a run left with bytes the line does not have is then
            // ended, so the search above can move on.
            if (cells.blank > 0)
                --cells.blank;
            else
                cells.present = 0;
        }
        characters[2] = u' ';
    }
    *characters = u' ';
    line->ByteStates.cUsedEntries = s.bytesPerLine;
    *showsBytes = shown > 0;
    return 0;
}

/* A row without bytes: spaces in the offset and text columns, cells in their hex states. */
RC fillEmptyRow(const LINE_PRODUCER_SETTINGS &s, LINE *line)
{
    auto *characters = static_cast<UCCHAR *>(line->Characters.pEntries);
    std::fill(characters, characters + s.offsetColumnWidth, u' ');
    std::fill(characters + s.textStart, characters + s.textStart + s.bytesPerLine, u' ');
    if (line->CharStates.cAllocatedEntries < s.bytesPerLine)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    std::copy_n(static_cast<const int32_t *>(line->ByteStates.pEntries), s.bytesPerLine,
                static_cast<int32_t *>(line->CharStates.pEntries));
    line->CharStates.cUsedEntries = s.bytesPerLine;
    line->Characters.cUsedEntries = s.textStart + s.bytesPerLine;
    return 0;
}

RC paneFillLine(void *data, uint64_t index, const BYTE *bytes, LINE *line)
{
    auto *pane = static_cast<Pane *>(data);
    const LINE_PRODUCER_SETTINGS &s = *pane->settings;
    if (s.bytesPerLine < 1)
        return TRACE_RC(RC_INVALID_CONTEXT);
    int64_t entries = 0;
    if (RC rc = DiffLineMapQueryEntryCount(pane->map, &entries))
        return TRACE_RC(rc);
    if (entries == 0)
        return 0;
    bool showsBytes = false;
    if (RC rc = fillCells(pane, index, bytes, line, &showsBytes))
        return TRACE_RC(rc);
    line->HexLine = showsBytes;
    if (!showsBytes) {
        if (RC rc = fillEmptyRow(s, line))
            return TRACE_RC(rc);
        return 0;
    }
    if (RC rc = LineProducerFormatLineOffset(index, &s, line))
        return TRACE_RC(rc);
    // Comes last because the text cells are built from the byte states that fillCells wrote.
    if (RC rc = LineProducerConvertLine(&s, pane->producer, bytes, line))
        return TRACE_RC(rc);
    return 0;
}

// The order has to match LINE_PRODUCER_FUNCTIONS. paneQueryLength and paneQueryLineCount have the
// same signature, so swapping them would still compile.
const LINE_PRODUCER_FUNCTIONS kPaneFunctions = {
    paneOpen,           paneClose,    paneBytesPerLineChanged, paneQueryLength,
    paneQueryLineCount, paneFillLine, paneQueryLineRange,
};

} // namespace

RC LineProducerDiffCreate(LINE_PRODUCER **producer, BYTEARRAY *array, STRINGFACTORY *factory,
                          DIFF_LINE_MAP *map, int32_t side)
{
    if (!producer || !map)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Lives on this stack frame: paneOpen copies what it needs and takes its own map reference, so
    // the pane does not point here afterwards.
    Parameter parameter = {map, side};
    if (RC rc = LineProducerCreate(producer, &kPaneFunctions, &parameter, array, factory))
        return TRACE_RC(rc);
    return 0;
}

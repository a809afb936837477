/*
** lineproducer: display lines of a byte array for the hex views.
**
** A LINE_PRODUCER owns what a line needs: the offset column, hex cells and text column as
** UTF-16 characters, one state per byte slot and per text cell, and the bytes behind each
** text cell. What the lines hold and how many there are is decided by a derived producer that
** plugs in through a LINE_PRODUCER_FUNCTIONS table. Lines are produced on demand into two
** reused records and never cached. Holds one reference to its byte array (observing its
** changes), a view on it, a converter and a reference to the string factory. No lock of its
** own: the converter's lock is held for each line's text; other calls come from one thread.
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "bytearray.h"
#include "dynarray.h"
#include "error.h"
#include "strutil.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _LINE_PRODUCER LINE_PRODUCER; /* opaque; defined in lineproducer.cpp */

typedef int32_t LINE_BYTE_STATE;
enum {
    LINE_BYTE_STATE_NONE = 0,
    LINE_BYTE_STATE_VALID = 1,
    LINE_BYTE_STATE_INVALID = 2,
    LINE_BYTE_STATE_EQUAL = 3,
    LINE_BYTE_STATE_DIFFERENT = 4,
    LINE_BYTE_STATE_INSERTED = 5,
    LINE_BYTE_STATE_DELETED = 6,
    LINE_BYTE_STATE_NOT_PRESENT = 7
};

typedef int32_t LINE_PRODUCER_CHANGE;
enum {
    LINE_PRODUCER_CHANGE_LINE_COUNT = 1,
    LINE_PRODUCER_CHANGE_BYTES_PER_LINE = 2,
    LINE_PRODUCER_CHANGE_ROWS = 3,
    LINE_PRODUCER_CHANGE_OFFSET_WIDTH = 4,
    LINE_PRODUCER_CHANGE_REDRAW = 5
};

enum {
    LINE_OFFSET_HEXADECIMAL = 0,
    LINE_OFFSET_DECIMAL = 1,
    LINE_OFFSET_OCTAL = 2,
    LINE_OFFSET_LINE_NUMBER = 3
};

/* Read directly by derived producers; highlightInvalidBytes is written by the owner. */
typedef struct {
    int32_t bytesPerLine;
    bool offsetPrefix;
    int32_t lineOffsetFormat;
    int32_t prefixWidth;
    int32_t digitWidth;
    bool textDisplayed;
    bool highlightInvalidBytes;
    int32_t encodingType;
    int32_t minBytesPerChar;
    int32_t maxBytesPerChar;
    UCCHAR defaultCharacter;
    int32_t offsetColumnWidth; /* prefixWidth + digitWidth + 1 */
    int32_t textStart;         /* offsetColumnWidth + 3 * bytesPerLine + 1 */
} LINE_PRODUCER_SETTINGS;

/* One display line. Characters: the offset column, three characters per byte slot, a space,
** then the text cells from iTextStart on. */
typedef struct _LINE {
    bool HexLine;
    int32_t cBytes;
    uint64_t Pos;
    BYTEARRAYRANGE Range; /* the bytes read, context bytes included */
    int32_t cLeadBytes;   /* context bytes before Pos */
    DYNAMIC_ARRAY ByteStates; /* LINE_BYTE_STATE per byte slot */
    DYNAMIC_ARRAY CharStates; /* LINE_BYTE_STATE per text cell */
    DYNAMIC_ARRAY Characters; /* UCCHAR */
    DYNAMIC_ARRAY CharRanges; /* BYTEARRAYRANGE per text cell */
    int32_t iTextStart;
} LINE;

/* The operations of a derived producer, each returning RC. open also receives the producer,
** through which it announces changes. */
typedef struct {
    RC (*open)(void **data, void *parameter, LINE_PRODUCER *producer,
               LINE_PRODUCER_SETTINGS *settings, BYTEVIEW **view);
    RC (*close)(void *data);
    RC (*bytesPerLineChanged)(void *data); /* may be null */
    RC (*queryLength)(void *data, uint64_t *length);
    RC (*queryLineCount)(void *data, uint64_t *count);
    /* bytes begin at the start of line->Range (null when it is empty) */
    RC (*fillLine)(void *data, uint64_t index, const BYTE *bytes, LINE *line);
    RC (*queryLineRange)(void *data, uint64_t index, BYTEARRAYRANGE *range, int32_t *count);
} LINE_PRODUCER_FUNCTIONS;

typedef struct {
    bool flag;
    uint64_t firstLine;
    int32_t firstCell;
    uint64_t lastLine;
    int32_t lastCell;
    DYNAMIC_ARRAY firstText; /* UCCHAR */
    DYNAMIC_ARRAY lastText;  /* UCCHAR */
} LINE_TEXT_SEGMENT;

typedef RC (*LineProducerChangeCallback)(LINE_PRODUCER *producer, void *context,
                                         LINE_PRODUCER_CHANGE change);

/* *producer = a new producer over array with the derived operations; then bytes per line 1,
** "ISO_8859-1:1987", hexadecimal offsets with prefix, text shown. A failure destroys what
** was built and is returned; *producer is untouched then. */
RC LineProducerCreate(LINE_PRODUCER **producer, const LINE_PRODUCER_FUNCTIONS *functions,
                      void *parameter, BYTEARRAY *array, STRINGFACTORY *factory);

/* Adds one reference; *reference = producer. */
RC LineProducerCreateReference(LINE_PRODUCER **reference, LINE_PRODUCER *producer);

/* Drops one reference; the last stops observing the array, closes the derived producer (a
** failure is returned and the rest kept) and frees everything. */
RC LineProducerDestroy(LINE_PRODUCER *producer);

RC LineProducerAddChangeCallback(LINE_PRODUCER *producer, LineProducerChangeCallback callback,
                                 void *context);
RC LineProducerRemoveChangeCallback(LINE_PRODUCER *producer, LineProducerChangeCallback callback,
                                    void *context);

/* Setters return at once when the value is the current one. */
RC LineProducerSetBytesPerLine(LINE_PRODUCER *producer, int32_t bytesPerLine);
RC LineProducerSetEncoding(LINE_PRODUCER *producer, const char *encoding);
RC LineProducerSetLineOffsetFormat(LINE_PRODUCER *producer, int32_t format);
RC LineProducerSetLineOffsetPrefix(LINE_PRODUCER *producer, bool prefix);
RC LineProducerSetTextDisplayed(LINE_PRODUCER *producer, bool displayed);

/* *settings = the producer's settings block, borrowed. */
RC LineProducerQuerySettings(LINE_PRODUCER *producer, LINE_PRODUCER_SETTINGS **settings);

RC LineProducerQueryLineCount(LINE_PRODUCER *producer, uint64_t *count);

/* *line = the line at index, borrowed until the next line is produced; text (may be null)
** receives a borrowed view of its text cells. */
RC LineProducerQueryLine(LINE_PRODUCER *producer, uint64_t index, LINE **line,
                         DYNAMIC_ARRAY *text);

/* Fills the segment's two texts with the text cells of its first and last lines. */
RC LineProducerQueryLineTexts(LINE_PRODUCER *producer, LINE_TEXT_SEGMENT *segment);

/* For derived producers: the offset column of line index; the text cells from bytes (at the
** start of line->Range) and the byte states fillLine wrote; a change announcement. */
RC LineProducerFormatLineOffset(uint64_t index, const LINE_PRODUCER_SETTINGS *settings,
                                LINE *line);
RC LineProducerConvertLine(const LINE_PRODUCER_SETTINGS *settings, LINE_PRODUCER *producer,
                           const BYTE *bytes, LINE *line);
RC LineProducerNotifyChange(LINE_PRODUCER *producer, LINE_PRODUCER_CHANGE change);

#ifdef __cplusplus
}
#endif

/*
** lineproducerdiff: the line producer of one compare pane.
**
** A derived line producer over one side's byte array (side 0 reference, 1 candidate) that
** fills each row of a shared DIFF_LINE_MAP: the side's bytes where it has them, empty cells
** where the other side is longer, and per-cell diff states. Holds a reference to the map and
** observes it, forwarding its notices as line-producer changes; the two panes of a document
** share one map, so a width set on one pane reaches the other.
*/
#pragma once
#include "dvdiffline.h"
#include "lineproducer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* *producer = a new pane producer over array for side of map. 11 without a map; failures of
** the line producer's creation are returned. */
RC LineProducerDiffCreate(LINE_PRODUCER **producer, BYTEARRAY *array, STRINGFACTORY *factory,
                          DIFF_LINE_MAP *map, int32_t side);

#ifdef __cplusplus
}
#endif

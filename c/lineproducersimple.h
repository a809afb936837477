/*
** lineproducersimple: a byte array as consecutive lines of bytesPerLine bytes.
**
** The derived line producer of every hex view that is given a byte array without a producer
** of its own: line n shows bytes n × bytesPerLine on, its hex cells and its text cells.
*/
#pragma once
#include "lineproducer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* *producer = a new producer over array; failures of the line producer's creation are
** returned and *producer is untouched then. */
RC LineProducerSimpleCreate(LINE_PRODUCER **producer, BYTEARRAY *array, STRINGFACTORY *factory);

#ifdef __cplusplus
}
#endif

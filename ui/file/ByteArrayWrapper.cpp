/*
 * Takes the wrapper's own reference; a failure is traced, not thrown.
 */
#include "file/ByteArrayWrapper.h"

static const char kSource[] = "ui/file/ByteArrayWrapper";

ByteArrayWrapper::ByteArrayWrapper(BYTEARRAY *array)
{
    if (RC rc = ByteArrayCreateReference(m_array.out(), array))
        TRACE_RC(rc);
}

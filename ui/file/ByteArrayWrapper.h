// ByteArrayWrapper: one reference to a byte array, taken when made and dropped when it goes.
// Failures of either are traced; a wrapper whose reference failed holds nothing.
#pragma once
#include "bytearray.h"
#include "shell/EngineHandle.h"

class ByteArrayWrapper {
public:
    explicit ByteArrayWrapper(BYTEARRAY *array);
    ByteArrayWrapper(const ByteArrayWrapper &) = delete;
    ByteArrayWrapper &operator=(const ByteArrayWrapper &) = delete;

    BYTEARRAY *byteArray() const { return m_array.get(); }

private:
    EngineHandle<BYTEARRAY *, ByteArrayDestroy> m_array;
};

// Bytes for the element readers: a byte array over memory made by the test, a view on it, and
// a log source whose messages a RecordingLog keeps.
#pragma once
#include <vector>

#include <gtest/gtest.h>

#include "bytearray.h"
#include "elementint.h"
#include "recordinglog.h"

class ElementBytes {
public:
    explicit ElementBytes(std::vector<BYTE> data) : bytes(std::move(data))
    {
        BYTESTORAGE *storage = nullptr;
        EXPECT_EQ(ByteStorageCreateFromMemory(&storage, bytes.data(), bytes.size(), false), 0);
        EXPECT_EQ(ByteArrayCreate(&m_array), 0);
        EXPECT_EQ(ByteArrayAppend(m_array, storage), 0);
        EXPECT_EQ(ByteStorageDestroy(storage), 0);
        EXPECT_EQ(ByteViewCreate(&context.view, m_array), 0);
        EXPECT_EQ(LogSrcCreate(&context.logSource), 0);
        EXPECT_EQ(LogAttachSrc(log.log, context.logSource), 0);
    }
    ~ElementBytes()
    {
        LogSrcDestroy(context.logSource);
        ByteViewDestroy(context.view);
        ByteArrayDestroy(m_array);
    }
    ElementBytes(const ElementBytes &) = delete;
    ElementBytes &operator=(const ElementBytes &) = delete;

    int64_t bits() const { return static_cast<int64_t>(bytes.size()) * 8; }

    std::vector<BYTE> bytes;
    RecordingLog log;
    ELEMENT_READ_CONTEXT context = {};

private:
    BYTEARRAY *m_array = nullptr;
};

// What one reading gave; the value is released with the object.
struct Reading {
    RC rc = 0;
    VALUE *value = nullptr;
    int64_t length = 0;
    bool failed = false, enabled = false;
    ~Reading()
    {
        if (value)
            ValueDestroy(value);
    }
};

template <class R>
void readWith(R read, ElementBytes &bytes, STRUCTURE_ELEMENT *element, int64_t position, int64_t remaining,
              Reading &out)
{
    out.rc = read(&bytes.context, element, position, remaining, &out.value, &out.length, &out.failed, &out.enabled);
}

// ChecksumZlibEntry: a 32-bit zlib checksum (started from the function's own initial value) fed
// through its 64-bit-length call, shown as its eight upper-case hex digits.
#pragma once
#include "file/ChecksumEntry.h"

class ChecksumZlibEntry : public ChecksumEntry {
public:
    using Function = unsigned long (*)(unsigned long, const unsigned char *, size_t);

    QString name() const override { return m_name; }
    QString value() const override { return QString::asprintf("%08lX", m_value); }
    void reset() override { m_value = m_function(0, nullptr, 0); }
    void updateWithBytes(const uint8_t *bytes, uint64_t length) override
    {
        m_value = m_function(m_value, bytes, size_t(length));
    }

protected:
    ChecksumZlibEntry(const QString &name, Function function) : m_name(name), m_function(function)
    {
        reset();
    }

private:
    const QString m_name;
    const Function m_function;
    unsigned long m_value = 0;
};

/*
 * Converts text between Qt strings and engine strings, and prints bytes as hexadecimal. Both
 * directions reinterpret UTF-16 units by pointer cast and pass an explicit length. Engine failures
 * are traced here, so a caller sees them only as a null or textless result.
 */
#include "shell/EngineString.h"

static const char kSource[] = "ui/shell/EngineString";

EngineString EngineString::fromQString(const QString &text)
{
    EngineString made;
    RC rc = StringCreate(made.m_string.out(), nullptr);
    if (rc != 0) {
        TRACE_RC(rc);
        return made;
    }
    rc = StringSetUnicodeStringWithLength(made.handle(),
                                          reinterpret_cast<const UCCHAR *>(text.utf16()),
                                          int32_t(text.size()));
    if (rc != 0)
        TRACE_RC(rc);
    return made;
}

EngineString EngineString::adopt(HSTRING handle)
{
    EngineString adopted;
    adopted.m_string.reset(handle);
    return adopted;
}

QString EngineString::toQString(HSTRING handle)
{
    if (!handle)
        return QString();
    const UCCHAR *text = nullptr;
    int32_t length = 0;
    RC rc = StringQueryUnicodeString(handle, &text, &length);
    if (rc != 0) {
        TRACE_RC(rc);
        return QString();
    }
    // Built from a null pointer, a QString would be null, which here stands for a missing handle
    // or failed query; the literal keeps empty text distinct.
    if (length == 0)
        return QStringLiteral("");
    return QString(reinterpret_cast<const QChar *>(text), length);
}

QString hexStringWithBuffer(const uint8_t *bytes, size_t length)
{
    static const char kDigits[] = "0123456789ABCDEF";
    // Two writes per byte fill the uninitialized characters exactly: 0xAB gives digit 10, 'A',
    // then digit 11, 'B'.
    QString hex(qsizetype(length * 2), Qt::Uninitialized);
    QChar *out = hex.data();
    for (size_t i = 0; i < length; ++i) {
        *out++ = QLatin1Char(kDigits[bytes[i] >> 4]);
        *out++ = QLatin1Char(kDigits[bytes[i] & 0x0f]);
    }
    return hex;
}

/*
 * Converts between numbers and digit texts by way of an unsigned 64-bit pattern, so negative
 * numbers survive the round trip as two's complement.
 */
#include "shell/ValueTransformerRadix.h"

#include "file/StringFactory.h"
#include "shell/NumberValueTransformer.h"
#include "trace.h"

namespace ValueTransformerRadix {

QVariant forward(const QVariant &value, int radix, const QString &prefix, int minimumDigits,
                 const char *source)
{
    if (value.isNull())
        return {};
    if (value.typeId() == QMetaType::QString)
        return value;
    if (!NumberValueTransformer::isNumber(value)) {
        TraceFatal(nullptr, source, __LINE__, "Value (%s) does not respond to -integerValue.",
                   value.metaType().name());
        return {};
    }
    // -1 becomes the pattern with all 64 bits set, which radix 16 writes as FFFFFFFFFFFFFFFF.
    const uint64_t pattern = value.typeId() == QMetaType::ULongLong
                                 ? value.toULongLong()
                                 : uint64_t(value.toLongLong());
    QString digits = QString::number(pattern, radix).toUpper();
    // The prefix does not count towards the minimum: 10 in radix 16 with prefix "0x" and four
    // digits gives "0x000A".
    if (digits.size() < minimumDigits)
        digits.prepend(QString(minimumDigits - digits.size(), u'0'));
    return prefix + digits;
}

QVariant reverse(const QVariant &value, int radix, const QString &prefix, const char *source)
{
    if (value.isNull())
        return {};
    if (value.typeId() != QMetaType::QString) {
        TraceFatal(nullptr, source, __LINE__, "Value (%s) does not respond to -string.",
                   value.metaType().name());
        return {};
    }
    const QString text = value.toString();
    QStringView digits(text);
    if (digits.startsWith(prefix))
        digits = digits.sliced(prefix.size());
    uint64_t pattern = 0;
    // In radix 8, "17" gives 1 * 8 + 7 = 15 and "19" stops at the 9, giving 1. Without any digit
    // the result is 0; overflow wraps modulo 2^64.
    for (QChar c : digits) {
        const int digit = StringFactory::hexDigitValue(c.unicode());
        if (digit < 0 || digit >= radix)
            break;
        pattern = pattern * uint64_t(radix) + uint64_t(digit);
    }
    return qlonglong(int64_t(pattern));
}

} // namespace ValueTransformerRadix

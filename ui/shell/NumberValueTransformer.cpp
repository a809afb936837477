#include "shell/NumberValueTransformer.h"

#include <cstdlib>

QVariant NumberValueTransformer::transformedValue(const QVariant &value)
{
    if (value.isNull())
        return {};
    if (isNumber(value)) {
        if (value.typeId() == QMetaType::ULongLong)
            return QString::number(value.toULongLong());
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
            return QString::number(value.toDouble(), 'g', 17);
        return QString::number(value.toLongLong());
    }
    if (value.typeId() != QMetaType::QString)
        return {};
    const QByteArray text = value.toString().toLatin1();
    if (text.trimmed().startsWith('-'))
        return qlonglong(std::strtoll(text.constData(), nullptr, 0));
    return qulonglong(std::strtoull(text.constData(), nullptr, 0));
}

bool NumberValueTransformer::isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Base64 text of data and data of Base64 text (the standard alphabet, groups completed with
// "=", no line breaks).
#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace Base64 {

// The Base64 text of data; an empty text for empty data.
QString encode(QByteArrayView data);

// The data that text encodes. White space and "=" are skipped; any other character outside the
// alphabet, or a last group of a single character, gives nothing. A null text gives nothing and
// is traced; an empty one gives empty data.
std::optional<QByteArray> decode(const QString &text);

} // namespace Base64

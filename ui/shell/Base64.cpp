/*
 * Converts bytes to Base64 text and back with tables built at compile time. Encoding turns three
 * bytes into two look-ups of letter pairs. Decoding takes whole groups of four letters in a fast
 * loop and, from the first group holding anything else, goes on letter by letter.
 */
#include "shell/Base64.h"

#include <array>
#include <cstring>

#include "trace.h"

static const char kSource[] = "ui/shell/Base64";

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both markers are negative, so a sign test tells them from the values 0 to 63.
enum : int8_t { kSkipped = -1, kRefused = -2 };

// The six-bit value of each byte, or kSkipped / kRefused.
constexpr std::array<int8_t, 256> makeValues()
{
    std::array<int8_t, 256> values{};
    // Everything starts as refused; the alphabet and then the skipped characters overwrite their
    // own places. "=" is merely skipped, so decoding does not check where padding stands or how
    // much there is.
    for (auto &v : values)
        v = kRefused;
    for (int i = 0; i < 64; ++i)
        values[uint8_t(kAlphabet[i])] = int8_t(i);
    for (char c : {' ', '\t', '\n', '\r', '\f', '\v', '='})
        values[uint8_t(c)] = kSkipped;
    return values;
}
constexpr std::array<int8_t, 256> kValues = makeValues();

// The two letters of each 12-bit value, so that three bytes take two look-ups.
struct LetterPairs {
    char16_t pair[4096][2];
    constexpr LetterPairs() : pair()
    {
        // The upper six bits choose the first letter and the lower six the second: 1238 is 19 * 64
        // + 22, giving "TW".
        for (int v = 0; v < 4096; ++v) {
            pair[v][0] = char16_t(kAlphabet[v >> 6]);
            pair[v][1] = char16_t(kAlphabet[v & 63]);
        }
    }
};
constexpr LetterPairs kLetterPairs;

// The six-bit value of a unit, or kSkipped / kRefused.
int8_t valueOf(char16_t unit)
{
    // The range test keeps units beyond the 256-entry table from indexing past its end.
    return unit < 256 ? kValues[unit] : int8_t(kRefused);
}

} // namespace

namespace Base64 {

QString encode(QByteArrayView data)
{
    const auto *in = reinterpret_cast<const uint8_t *>(data.data());
    const qsizetype n = data.size();
    // Rounds up to whole groups of four letters: 4 bytes give 8 letters.
    QString text((n + 2) / 3 * 4, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t group = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        memcpy(out, kLetterPairs.pair[group >> 12], sizeof kLetterPairs.pair[0]);
        memcpy(out + 2, kLetterPairs.pair[group & 4095], sizeof kLetterPairs.pair[0]);
        out += 4;
    }
    // One or two bytes remain and are padded with zero bits: the single byte 0x4D becomes "TQ==".
    if (i < n) {
        const bool two = i + 1 < n;
        const uint32_t group = uint32_t(in[i]) << 16 | (two ? uint32_t(in[i + 1]) << 8 : 0);
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = two ? kAlphabet[(group >> 6) & 63] : u'=';
        *out++ = u'=';
    }
    return text;
}

std::optional<QByteArray> decode(const QString &text)
{
    // Only a null string is an error here; an empty one decodes to an empty array.
    if (text.isNull()) {
        TraceFatal(nullptr, kSource, __LINE__, "No string specified for Base64 encoding");
        return std::nullopt;
    }
    // Three bytes for each whole group plus three spare cover the tail, which adds two at most.
    QByteArray data(text.size() / 4 * 3 + 3, Qt::Uninitialized);
    char *out = data.data();
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) { /* whole groups of four letters */
        const int8_t a = valueOf(units[i]), b = valueOf(units[i + 1]), c = valueOf(units[i + 2]),
                     d = valueOf(units[i + 3]);
        // The OR is negative when any of the four is. i has not moved yet, so the slower loop
        // reads this group again from its start.
        if ((a | b | c | d) < 0)
            break;
        const uint32_t group = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
        *out++ = char(group >> 16);
        *out++ = char(group >> 8);
        *out++ = char(group);
    }
    uint32_t group = 0;
    int filled = 0;
    for (; i < n; ++i) {
        const int8_t value = valueOf(units[i]);
        if (value == kSkipped)
            continue;
        if (value == kRefused)
            return std::nullopt;
        group = group << 6 | uint32_t(value);
        if (++filled == 4) {
            *out++ = char(group >> 16);
            *out++ = char(group >> 8);
            *out++ = char(group);
            group = 0;
            filled = 0;
        }
    }
    // A lone letter carries six bits, too few for a byte.
    if (filled == 1)
        return std::nullopt;
    // Two letters hold 12 bits, of which the low 4 are dropped: "TQ" is 1232, and 1232 >> 4 is
    // 0x4D. Three letters hold 18 bits and lose 2.
    if (filled == 2)
        *out++ = char(group >> 4);
    else if (filled == 3) {
        *out++ = char(group >> 10);
        *out++ = char(group >> 2);
    }
    data.truncate(out - data.data());
    return data;
}

} // namespace Base64

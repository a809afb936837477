// The interface's object around one engine string factory: text to bytes and back in any code
// page the engine knows, the list of code pages, printable characters, and conversions between
// bytes, hexadecimal text and binary-digit text.
//
// Code-page names go to the engine as ASCII; a name that is not ASCII is refused (traced, 11).
// Engine failures are traced and give no value (or false, or 0). Any thread may use an object:
// the engine factory's own mutex serialises the conversions.
#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

#include "strutil.h"

class StringFactory {
public:
    // A factory listing the installed code pages of the current string-factory module; when the
    // engine cannot make one, the failure is traced and the object has none.
    StringFactory();
    ~StringFactory();
    StringFactory(const StringFactory &) = delete;
    StringFactory &operator=(const StringFactory &) = delete;

    // The process's shared object, made on first use.
    static StringFactory &shared();

    STRINGFACTORY *handle() const { return m_factory; }

    int countOfCodepages() const;
    QString objectInCodepagesAtIndex(int index) const;

    // One flag per byte value: does the code page decode it alone into a printable character?
    // The engine's code on failure (40 for code pages without one character per byte value),
    // the flags unchanged then.
    RC setPrintableChars(bool printable[256], const QString &encoding) const;

    // The text encoded in the code page, as hexadecimal text; nothing for an empty text.
    std::optional<QString> hexFromString(const QString &text, const QString &encoding) const;
    // The bytes the hex digits give, decoded with unprintable characters replaced;
    // "<conversion error>" for a text that is not ASCII; nothing for an empty text.
    std::optional<QString> stringFromHex(const QString &hex, const QString &encoding) const;
    // The decoded bytes; nothing for no bytes.
    std::optional<QString> stringFromBytes(const uint8_t *bytes, size_t length,
                                           const QString &encoding,
                                           bool replaceNonPrintableChars) const;
    std::optional<QByteArray> dataFromString(const QString &text, const QString &encoding) const;
    bool canBeRepresented(const QString &text, const QString &encoding) const;
    // The least bytes a character takes in the code page (2 for UTF-16); 1 when unknown.
    int bytesPerCharForEncoding(const QString &encoding) const;

    // The value of a hex digit ("0"-"9", "A"-"F", "a"-"f"), -1 for any other unit.
    static int hexDigitValue(char16_t unit);
    static QString hexFromData(QByteArrayView data);
    // Writes two upper-case digits a byte at out (2 * length units), or spaced with one space
    // between bytes (3 * length - 1 units).
    static void writeHexDigits(const uint8_t *bytes, size_t length, char16_t *out,
                               bool spaced = false);
    // The same digits as Latin-1 (and ASCII) characters.
    static void writeHexDigits(const uint8_t *bytes, size_t length, char *out, bool spaced);
    static QString binaryFromBytes(const uint8_t *bytes, size_t length);
    static QString binaryFromData(QByteArrayView data);
    static QString hexFromBinary(const QString &binary);
    static QString binaryFromHex(const QString &hex);
    static std::optional<QByteArray> dataFromBinary(const QString &binary);
    static QByteArray dataFromHex(const QString &hex);
    // Nothing for a character that is not a hex digit (after "-" and "0x").
    static std::optional<int64_t> longLongFromHex(const QString &hex);
    static std::optional<uint64_t> unsignedLongLongFromHex(const QString &hex);
    static std::optional<int64_t> longLongFromBinary(const QString &binary);
    static std::optional<uint64_t> unsignedLongLongFromBinary(const QString &binary);
    static bool isHexString(const QString &text);
    // The class of a code page on the shared factory (ENCODING_TYPE_*); 0, traced, when the
    // engine does not know the name.
    static ENCODING_TYPE encodingTypeFromEncoding(const QString &encoding);

private:
    STRINGFACTORY *m_factory = nullptr;
};

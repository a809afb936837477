// The search value of the find panel in five linked forms: text in a code page, hex digits,
// binary digits, an integer and a floating-point number (each number with its size, the
// integer also with signedness and byte order). Editing one form derives the others through
// the hex form; numbers are read and written independently of the locale.
//
// The hex form is read from its end: a short string stands for the low-order bytes.
#pragma once
#include <QObject>
#include <QString>

#include <cstdint>

#include "byteorder.h"

class StringFactory;

class FindValueModel : public QObject {
    Q_OBJECT
public:
    // Which form is being propagated, or was changed last.
    enum Form { None = 0, Binary = 1, Hex = 2, Integer = 3, Float = 4, Text = 5 };

    explicit FindValueModel(QObject *parent = nullptr);

    QString hexValue() const { return m_hex; }
    QString stringValue() const { return m_string; }
    QString binaryValue() const { return m_binary; }
    // Decimal texts; empty for no value.
    QString integerValue() const { return m_integer; }
    QString floatValue() const { return m_float; }
    // 0 one byte, 1 two, 2 four, 3 eight.
    int integerLength() const { return m_integerLength; }
    // 0 and 1 two bytes (half precision), 2 four, 3 eight.
    int floatLength() const { return m_floatLength; }
    bool numberSigned() const { return m_signed; }
    // 0 big endian, 1 little endian.
    int numberEndian() const { return m_endian; }
    bool endianEnabled() const { return m_integerLength > 0; }
    QString currentEncoding() const { return m_encoding; }
    Form lastChange() const { return m_lastChange; }

    void setHexValue(const QString &hex);
    void setStringValue(const QString &text);
    void setBinaryValue(const QString &binary);
    void setIntegerValue(const QString &decimal);
    void setFloatValue(const QString &decimal);
    void setIntegerLength(int length);
    void setFloatLength(int length);
    void setNumberSigned(bool isSigned);
    void setNumberEndian(int endian);
    // Re-encodes the text into hex when the text was typed last, else decodes the hex again;
    // without relink only the code page changes.
    void setCurrentEncoding(const QString &encoding, bool relink = true);

    ENDIAN_TYPE endianType() const;
    static int integerBytes(int integerLength);
    static int floatBytes(int floatLength);

    // Conversions in the model's current sizes, signedness and byte order.
    QString integerFromHex(const QString &hex) const;
    QString floatFromHex(const QString &hex) const;
    // Empty for a text that is no number.
    QString hexFromInteger(const QString &decimal) const;
    QString hexFromDouble(const QString &decimal) const;

    // The value of the hex digit index places from the end; 0 before the start, 0xFF for a
    // character that is no hex digit.
    static int hexValueAtIndexFromEnd(int index, const QString &hex);
    // An odd number of digits makes the first digit a byte by itself.
    static QByteArray convertHexString(const QString &hex);

signals:
    // Some form changed (the panel shows them again).
    void valuesChanged();
    // The bytes to search for changed.
    void searchChanged();

private:
    // The bytes of the last digits (2 a byte) in file order.
    static QByteArray lowOrderBytes(const QString &hex, int bytes);
    void growIntegerLength(int length);
    void deriveFromHex();
    QString decodedHex() const;
    void sizeOrOrderChanged();
    void finish();

    QString m_hex, m_string, m_binary, m_integer, m_float;
    int m_integerLength = 0;
    int m_floatLength = 1;
    bool m_signed = false;
    int m_endian = 0;
    QString m_encoding = QStringLiteral("ISO_8859-1:1987");
    Form m_changing = None;
    Form m_lastChange = None;
};

/*
 * Derives one form of the pattern from the other, the side edited last being the source. The
 * string setters store their input, convert it and record their side; setEncoding reads that
 * record to choose the direction, and before the first edit it just stores the code page.
 */
#include "file/FillPatternLink.h"

#include "file/StringFactory.h"

void FillPatternLink::setHexString(const QString &hex)
{
    m_hex = hex;
    textFromHex();
    m_lastChange = HexChanged;
}

void FillPatternLink::setTextString(const QString &text)
{
    m_text = text;
    hexFromText();
    m_lastChange = TextChanged;
}

void FillPatternLink::setEncoding(const QString &encoding)
{
    m_encoding = encoding;
    if (m_lastChange == HexChanged)
        textFromHex();
    else if (m_lastChange == TextChanged)
        hexFromText();
}

void FillPatternLink::textFromHex()
{
    // Only whole digit pairs make bytes; a lone first digit shows no text yet.
    m_text = m_hex.size() < 2 ? QString()
                              : m_factory.stringFromHex(m_hex, m_encoding).value_or(QString());
}

// A failed conversion empties the hex, so canFill turns false although text was typed.
void FillPatternLink::hexFromText()
{
    m_hex = m_text.isEmpty() ? QString()
                             : m_factory.hexFromString(m_text, m_encoding).value_or(QString());
}

QByteArray FillPatternLink::pattern() const
{
    return StringFactory::isHexString(m_hex) ? StringFactory::dataFromHex(m_hex) : QByteArray();
}

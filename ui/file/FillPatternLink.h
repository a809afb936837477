// The fill pattern typed as hexadecimal digits or as text in a code page, the two kept in
// step: an edit of one sets the other; a new code page recomputes the field the user did not
// edit last.
#pragma once
#include <QByteArray>
#include <QString>

class StringFactory;

class FillPatternLink {
public:
    enum Change { NoChange = 0, HexChanged = 1, TextChanged = 2 };

    explicit FillPatternLink(const StringFactory &factory) : m_factory(factory) {}

    void setHexString(const QString &hex);
    void setTextString(const QString &text);
    void setEncoding(const QString &encoding);

    const QString &hexString() const { return m_hex; }
    const QString &textString() const { return m_text; }
    const QString &encoding() const { return m_encoding; }
    Change lastChange() const { return m_lastChange; }
    // The fill button is enabled exactly for a non-empty hex pattern.
    bool canFill() const { return !m_hex.isEmpty(); }
    // The pattern's bytes; empty when the digits are no valid pattern.
    QByteArray pattern() const;

private:
    void textFromHex();
    void hexFromText();

    const StringFactory &m_factory;
    QString m_hex, m_text, m_encoding;
    Change m_lastChange = NoChange;
};

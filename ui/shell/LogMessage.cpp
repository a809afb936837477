/*
 * Packs a message's module and text into one UTF-8 byte array split by a zero byte, unpacks them
 * on request, and formats position and severity for display; tabbedLine() joins all of it into one
 * line.
 */
#include "shell/LogMessage.h"

namespace {

// Module and text as UTF-8 with a zero byte between, in a buffer of exactly that size.
QByteArray joinedTexts(const QString &module, const QString &text)
{
    const QByteArray tag = module.toUtf8(), body = text.toUtf8();
    QByteArray joined;
    joined.reserve(tag.size() + 1 + body.size());
    joined.append(tag).append('\0').append(body);
    return joined;
}

} // namespace

LogMessage::LogMessage(const QString &module, int severity, int number, const QString &text,
                       int64_t filePos, bool isBitPos)
    : m_texts(joinedTexts(module, text)), m_filePos(filePos), m_severity(severity),
      m_messageID(number), m_isBitPos(isBitPos)
{
}

LogMessage::LogMessage(const QString &module, int severity, int number, const QString &text,
                       int64_t line, int64_t column)
    : m_texts(joinedTexts(module, text)), m_line(line), m_column(column), m_severity(severity),
      m_messageID(number)
{
}

QString LogMessage::module() const
{
    return QString::fromUtf8(m_texts.constData());
}

QString LogMessage::message() const
{
    // A default-constructed message holds no zero byte and yields an empty text.
    const qsizetype end = m_texts.indexOf('\0');
    return end < 0 ? QString() : QString::fromUtf8(m_texts.mid(end + 1));
}

QString LogMessage::position(bool hex) const
{
    // Any nonzero line or column wins over the file position, which that constructor leaves at 0.
    if (m_line != 0 || m_column != 0)
        return QStringLiteral("%1:%2").arg(m_line).arg(m_column);
    const auto byteText = [hex](int64_t byte) {
        return hex ? QStringLiteral("0x") +
                         QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'))
                   : QString::number(byte);
    };
    // Bit 21 gives 21 / 8 = 2 and 21 % 8 = 5, so "0x02:5" in hex; bit 16 lies on a byte boundary
    // and prints as plain "0x02".
    if (!m_isBitPos || m_filePos % 8 == 0)
        return byteText(bytePosition());
    return QStringLiteral("%1:%2").arg(byteText(m_filePos / 8)).arg(m_filePos % 8);
}

QString LogMessage::severityString(int severity)
{
    static const char *const kNames[] = {"FATAL", "ERROR", "WARNING", "INFO", "VERBOSE", "DEBUG"};
    if (severity < 1 || severity > 6)
        return QStringLiteral("UNKNOWN");
    return QString::fromLatin1(kNames[severity - 1]);
}

QString LogMessage::severityString() const
{
    return severityString(m_severity);
}

QString LogMessage::tabbedLine(bool hex) const
{
    // One arg() call with all five texts fills the markers in a single pass, so a "%1" inside a
    // message stays as it is.
    return QStringLiteral("%1\t%2\t%3\t%4\t%5")
        .arg(position(hex), module(), QString::number(m_messageID), severityString(), message());
}

// LogMessage: one message of a message log, referring either to a position in the parsed
// data (line and column both 0) or to a line and column of a grammar or script file.
// Module and text are kept together as UTF-8, so a log of many messages stays small.
#pragma once
#include <QByteArray>
#include <QString>

#include <cstdint>

class LogMessage {
public:
    LogMessage() = default;
    LogMessage(const QString &module, int severity, int number, const QString &text,
               int64_t filePos, bool isBitPos);
    LogMessage(const QString &module, int severity, int number, const QString &text,
               int64_t line, int64_t column);

    // "12:4" for a line and column; a byte "0xFF" or "255"; a bit "0x02:5" or "2:5".
    QString position(bool hex) const;
    // "FATAL" ... "DEBUG", else "UNKNOWN".
    QString severityString() const;
    static QString severityString(int severity);
    // position, module, number, severity and text, separated by tabs.
    QString tabbedLine(bool hex) const;
    // The byte the message refers to: a bit position divided by 8.
    int64_t bytePosition() const { return m_isBitPos ? m_filePos / 8 : m_filePos; }

    QString module() const;
    int severity() const { return m_severity; }
    int messageID() const { return m_messageID; }
    QString message() const;
    int64_t filePos() const { return m_filePos; }
    bool isBitPos() const { return m_isBitPos; }
    int64_t line() const { return m_line; }
    int64_t column() const { return m_column; }

private:
    QByteArray m_texts; // module, a zero byte, then the message
    int64_t m_filePos = 0, m_line = 0, m_column = 0;
    int m_severity = 0, m_messageID = 0;
    bool m_isBitPos = false;
};

// LogSrc: documentation of the scripting class for the class browser.
#pragma once

/** @brief A source of log messages.
 *
 * Messages appear in the message window of the document the script runs for.
 */
class LogSrc {
public:
    /** @brief Logs a message.
     *
     * @param tag the message tag
     * @param number the message number
     * @param severity the severity
     * @param message the message text
     */
    void logMessage(const char *tag, int number, LOG_SEVERITY severity, const char *message);
    /** @brief Logs a message whatever the severity filter says.
     *
     * @param tag the message tag
     * @param number the message number
     * @param severity the severity
     * @param message the message text
     */
    void logMessageForced(const char *tag, int number, LOG_SEVERITY severity, const char *message);
    /** @brief Logs a message that the message window highlights.
     *
     * @param tag the message tag
     * @param number the message number
     * @param severity the severity
     * @param message the message text
     */
    void logMessageHighlight(const char *tag, int number, LOG_SEVERITY severity, const char *message);
};

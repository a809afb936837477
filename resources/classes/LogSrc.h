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
     * Sends the message to the log with its three-letter tag (such as SCR), its number and its
     * severity (1 fatal, 2 error, 3 warning, 4 info, 5 verbose, 6 debug); the log's severity
     * filter decides whether the message window shows it. The text is taken as it is, never as
     * a format, and cut after 1023 characters.
     *
     * @param tag the message tag
     * @param number the message number
     * @param severity the severity
     * @param message the message text
     */
    void logMessage(const char *tag, int number, LOG_SEVERITY severity, const char *message);
    /** @brief Logs a message whatever the severity filter says.
     *
     * Sends the message as logMessage does, but it passes the log's severity filter whatever
     * it is set to.
     *
     * @param tag the message tag
     * @param number the message number
     * @param severity the severity
     * @param message the message text
     */
    void logMessageForced(const char *tag, int number, LOG_SEVERITY severity, const char *message);
    /** @brief Logs a message that the message window highlights.
     *
     * Sends the message past the severity filter, as logMessageForced does, and the message
     * window selects it, unless it selected an earlier message already.
     *
     * @param tag the message tag
     * @param number the message number
     * @param severity the severity
     * @param message the message text
     */
    void logMessageHighlight(const char *tag, int number, LOG_SEVERITY severity, const char *message);
};

// Log: documentation of the scripting class for the class browser.
#pragma once

/** @brief A message log.
 *
 * Messages of its sources go to its destination, such as a message window.
 */
class Log {
public:
    /** @brief Attaches a message source.
     *
     * Messages of the source go to this log from now on, and through it to its destination.
     *
     * @param source the log source
     */
    void attachSource(LogSrc *source);
    /** @brief Attaches a destination for messages.
     *
     * Makes it the log's destination, in place of the one it had: the messages of its sources
     * that pass its severity filter go there, for example into a file.
     *
     * @param destination the log destination
     */
    void attachDestination(LogDest *destination);
};

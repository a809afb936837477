// Log: documentation of the scripting class for the class browser.
#pragma once

/** @brief A message log.
 *
 * Messages of its sources go to its destinations, such as a message window.
 */
class Log {
public:
    /** @brief Attaches a message source.
     *
     * @param source the log source
     */
    void attachSource(LogSrc *source);
    /** @brief Attaches a destination for messages.
     *
     * @param destination the log destination
     */
    void attachDestination(LogDest *destination);
};

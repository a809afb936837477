// LogDest: documentation of the scripting class for the class browser.
#pragma once

/** @brief Where the messages of a log go.
 *
 * A message window or a file.
 */
class LogDest {
public:
};

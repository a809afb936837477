// DorString: documentation of the scripting class for the class browser.
#pragma once

/** @brief A text of the scripting module.
 *
 * Texts keep the encoding they were made in.
 */
class DorString {
public:
    /** @brief The encoding of the dor string.
     *
     * The name of the code page the text was made in, for example UTF-8.
     *
     * @return the encoding
     */
    const char *getEncoding();
};

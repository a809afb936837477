// StringFactory: documentation of the scripting class for the class browser.
#pragma once

/** @brief Makes texts in the code pages that the program knows.
 *
 * Texts made by one factory convert between each other.
 */
class StringFactory {
public:
};

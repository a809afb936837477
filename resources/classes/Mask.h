// Mask: documentation of the scripting class for the class browser.
#pragma once

/** @brief A bit mask of a number element.
 *
 * Masks name groups of bits of a number.
 */
class Mask {
public:
    /** @brief The name of the mask.
     *
     * @return the name
     */
    const char *getName();
    /** @brief The description of the mask.
     *
     * @return the description
     */
    const char *getDescription();
    /** @brief The value of the mask.
     *
     * @return the value
     */
    unsigned long long getValue();
};

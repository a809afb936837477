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
     * The mask's name, under which the results list the bits it selects from its number.
     *
     * @return the name
     */
    const char *getName();
    /** @brief The description of the mask.
     *
     * The mask's description from the grammar; an empty text when it has none.
     *
     * @return the description
     */
    const char *getDescription();
    /** @brief The value of the mask.
     *
     * The bits of the number that the mask selects, as a number: each bit set in it belongs to
     * the mask.
     *
     * @return the value
     */
    unsigned long long getValue();
};

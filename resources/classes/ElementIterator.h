// ElementIterator: documentation of the scripting class for the class browser.
#pragma once

/** @brief Walks the elements of a structure in order.
 *
 * Scripts may also index it and ask for its length.
 */
class ElementIterator {
public:
    /** @brief The position of the walk, from 0.
     *
     * @return the index
     */
    int currentIndex();
    /** @brief The next item of the walk, or nothing at the end.
     *
     * @return the element
     */
    Element *nextElement();
};

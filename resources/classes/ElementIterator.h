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
     * The index of the element of the structure that nextElement hands out next: 0 before the
     * first call, one more after each. Python only, as the whole class.
     *
     * @return the index
     */
    int currentIndex();
    /** @brief The next item of the walk, or nothing at the end.
     *
     * Hands out the next element of the structure and moves the walk on; the walk also answers
     * len() and indexing with [].
     *
     * @return the element
     */
    Element *nextElement();
};

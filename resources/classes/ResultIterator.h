// ResultIterator: documentation of the scripting class for the class browser.
#pragma once

/** @brief Walks the children of a result in order.
 *
 * Scripts may also index it and ask for its length.
 */
class ResultIterator {
public:
    /** @brief The position of the walk, from 0.
     *
     * The index of the child of the result that nextElement hands out next: 0 before the first
     * call, one more after each. Python only, as the whole class.
     *
     * @return the index
     */
    int currentIndex();
    /** @brief The next item of the walk, or nothing at the end.
     *
     * Hands out the next child of the result and moves the walk on; the walk also answers
     * len() and indexing with [].
     *
     * @return the element
     */
    Result *nextElement();
};

// ResultsIterator: documentation of the scripting class for the class browser.
#pragma once

/** @brief Walks all results of a parse in order.
 *
 * Scripts may also index it and ask for its length.
 */
class ResultsIterator {
public:
    /** @brief The position of the walk, from 0.
     *
     * The index of the result of the parse that nextElement hands out next: 0 before the first
     * call, one more after each. Python only, as the whole class.
     *
     * @return the index
     */
    int currentIndex();
    /** @brief The next item of the walk, or nothing at the end.
     *
     * Hands out the next result of the parse and moves the walk on; the walk also answers
     * len() and indexing with [].
     *
     * @return the element
     */
    Result *nextElement();
};

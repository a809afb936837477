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
     * @return the index
     */
    int currentIndex();
    /** @brief The next item of the walk, or nothing at the end.
     *
     * @return the element
     */
    Result *nextElement();
};

// StructureIterator: documentation of the scripting class for the class browser.
#pragma once

/** @brief Walks the structures of a grammar in order.
 *
 * Scripts may also index it and ask for its length.
 */
class StructureIterator {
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
    Structure *nextElement();
};

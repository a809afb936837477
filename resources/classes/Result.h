// Result: documentation of the scripting class for the class browser.
#pragma once

/** @brief One result of a parse: a structure or an element found in the bytes.
 *
 * Results know their position, length, value and the grammar node they come from.
 */
class Result {
public:
    /** @brief The value of the result.
     *
     * @return the value
     */
    Value *getValue();
    /** @brief The mask of the result.
     *
     * @return the mask
     */
    Mask *getMask();
    /** @brief The byte view of the result.
     *
     * @return the byte view
     */
    ByteView *getByteView();
    /** @brief The level of the result.
     *
     * @return the level
     */
    int getLevel();
    /** @brief The iteration of the result.
     *
     * @return the iteration
     */
    int getIteration();
    /** @brief The start byte pos of the result.
     *
     * @return the start byte pos
     */
    long long getStartBytePos();
    /** @brief The start bit pos of the result.
     *
     * @return the start bit pos
     */
    long long getStartBitPos();
    /** @brief The byte length of the result.
     *
     * @return the byte length
     */
    long long getByteLength();
    /** @brief The bit length of the result.
     *
     * @return the bit length
     */
    long long getBitLength();
    /** @brief The name of the result.
     *
     * @return the name
     */
    const char *getName();
    /** @brief The structure of the result.
     *
     * @return the structure
     */
    Structure *getStructure();
    /** @brief The element of the result.
     *
     * @return the element
     */
    Element *getElement();
    /** @brief Replaces the value of the result.
     *
     * @param value the value
     */
    void update(Value *value);
    /** @brief The type of the result.
     *
     * @return the type
     */
    RESULT_TYPE getType();
    /** @brief The result as the results outline shows it.
     *
     * @return the string representation
     */
    const char *getStringRepresentation();
};

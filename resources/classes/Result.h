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
     * The value the parse read for an element or mask result; for the start of a structure,
     * the value of the element that the structure names as its value; nil or None when there
     * is none.
     *
     * @return the value
     */
    Value *getValue();
    /** @brief The mask of the result.
     *
     * For a result of a bit mask of a number element: that mask; nil or None for other
     * results.
     *
     * @return the mask
     */
    Mask *getMask();
    /** @brief The byte view of the result.
     *
     * A view of the bytes the parse read, through which the result's bytes can be read again.
     *
     * @return the byte view
     */
    ByteView *getByteView();
    /** @brief The level of the result.
     *
     * How deep the result lies in the results tree: 0 for the root, else one more than the
     * result it belongs to.
     *
     * @return the level
     */
    int getLevel();
    /** @brief The iteration of the result.
     *
     * Which repetition of its structure or element the result belongs to, counted from 0.
     *
     * @return the iteration
     */
    int getIteration();
    /** @brief The start byte pos of the result.
     *
     * Where the result starts, in bytes from the start of the file, rounded down for results
     * that start inside a byte.
     *
     * @return the start byte pos
     */
    long long getStartBytePos();
    /** @brief The start bit pos of the result.
     *
     * Where the result starts, in bits from the start of the file.
     *
     * @return the start bit pos
     */
    long long getStartBitPos();
    /** @brief The byte length of the result.
     *
     * How many bytes the result covers.
     *
     * @return the byte length
     */
    long long getByteLength();
    /** @brief The bit length of the result.
     *
     * How many bits the result covers, for results of bit fields and masks.
     *
     * @return the bit length
     */
    long long getBitLength();
    /** @brief The name of the result.
     *
     * The name the results outline shows for the result: its element's or structure's name.
     *
     * @return the name
     */
    const char *getName();
    /** @brief The structure of the result.
     *
     * For a structure result: the structure of the grammar it was read with; nil or None for
     * element results.
     *
     * @return the structure
     */
    Structure *getStructure();
    /** @brief The element of the result.
     *
     * For an element result: the element of the grammar it was read with; nil or None for
     * structure results.
     *
     * @return the element
     */
    Element *getElement();
    /** @brief Replaces the value of the result.
     *
     * Writes the value into the bytes where the element result was read and makes it the
     * result's value: numbers in the element's byte order, texts in its code page within the
     * field, so the file keeps its length. A value that does not fit the field, or a result
     * that is no element result, is refused and nothing changes.
     *
     * @param value the value
     */
    void update(Value *value);
    /** @brief The type of the result.
     *
     * Whether the result is the start or the end of a structure, an element or a mask.
     *
     * @return the type
     */
    RESULT_TYPE getType();
    /** @brief The result as the results outline shows it.
     *
     * The result's value as the results outline shows it. Python only; in Lua tostring gives
     * the class name.
     *
     * @return the string representation
     */
    const char *getStringRepresentation();
};

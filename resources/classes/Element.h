// Element: documentation of the scripting class for the class browser.
#pragma once

/** @brief One element of a grammar structure: a number, string, offset, binary, custom, script or structure element.
 *
 * Changing an element changes its grammar; the grammar window shows the change at once.
 */
class Element {
public:
    /** @brief The name of the element.
     *
     * @return the name
     */
    const char *getName();
    /** @brief Sets the name of the element.
     *
     * @param name the name
     */
    void setName(const char *name);
    /** @brief The comment of the element.
     *
     * @return the comment
     */
    const char *getComment();
    /** @brief The description of the element.
     *
     * @return the description
     */
    const char *getDescription();
    /** @brief Sets the description of the element.
     *
     * @param description the description text
     */
    void setDescription(const char *description);
    /** @brief Sets the disabled of the element.
     *
     * @param disabled true to leave it out of parses
     */
    void setDisabled(bool disabled);
    /** @brief Adds a fixed value to the element.
     *
     * @param value the value
     */
    void addFixedValue(Value *value);
    /** @brief The enclosing structure of the element.
     *
     * @return the enclosing structure
     */
    Structure *getEnclosingStructure();
    /** @brief The length of the element.
     *
     * @return the length
     */
    const char *getLength();
    /** @brief The length unit of the element.
     *
     * @return the length unit
     */
    LENGTH_UNIT getLengthUnit();
    /** @brief Sets the colour the element is shown in.
     *
     * @param red the red part, 0 to 1
     * @param green the green part, 0 to 1
     * @param blue the blue part, 0 to 1
     */
    void setColorRgb(float red, float green, float blue);
    /** @brief Sets the length (a number or an expression) and its unit.
     *
     * @param length the number of bytes (of bits for the Bits methods)
     * @param lengthUnit the unit of the length: bytes or bits
     */
    void setLength(const char *length, LENGTH_UNIT lengthUnit);
    /** @brief The type of the element.
     *
     * @return the type
     */
    STRUCTURE_ELEMENT_TYPE getType();
    /** @brief The must match of the element.
     *
     * @return the match
     */
    bool mustMatch();
    /** @brief Sets the must match of the element.
     *
     * @param mustMatch true when the parse must match the element
     */
    void setMustMatch(bool mustMatch);
    /** @brief The min value of the element.
     *
     * @return the min value
     */
    Value *getMinValue();
    /** @brief The max value of the element.
     *
     * @return the max value
     */
    Value *getMaxValue();
    /** @brief The parent of the element.
     *
     * @return the parent
     */
    Element *getParent();
    /** @brief The number display type of the element.
     *
     * @return the number display type
     */
    NUMBER_DISPLAY_TYPE getNumberDisplayType();
    /** @brief Sets the number display type of the element.
     *
     * @param numberDisplayType how the number is shown (decimal, hexadecimal, binary, ...)
     */
    void setNumberDisplayType(NUMBER_DISPLAY_TYPE numberDisplayType);
    /** @brief Sets the number type of the element.
     *
     * @param numberType the kind of number (integer or floating point)
     */
    void setNumberType(NUMBER_TYPE numberType);
    /** @brief The number type of the element.
     *
     * @return the number type
     */
    NUMBER_TYPE getNumberType();
    /** @brief Sets the endianness of the element.
     *
     * @param endian the byte order
     */
    void setEndianness(ENDIAN_TYPE endian);
    /** @brief The endianness of the element.
     *
     * @return the endianness
     */
    ENDIAN_TYPE getEndianness();
    /** @brief Sets the signed of the element.
     *
     * @param signedElement true for a signed number
     */
    void setSigned(bool signedElement);
    /** @brief Whether the element is signed.
     *
     * @return the signed
     */
    bool isSigned();
    /** @brief Sets the additional offset of the element.
     *
     * @param additionalOffset the expression of the additional offset
     */
    void setAdditionalOffset(const char *additionalOffset);
    /** @brief The encoding of the element.
     *
     * @return the encoding
     */
    const char *getEncoding();
    /** @brief Sets the encoding of the element.
     *
     * @param encoding the name of the code page
     */
    void setEncoding(const char *encoding);
    /** @brief The bytes per char of the element.
     *
     * @return the bytes per char
     */
    size_t getBytesPerChar();
    /** @brief The length type of the element.
     *
     * @return the length type
     */
    STRING_LENGTH_TYPE getLengthType();
    /** @brief The structure of the element.
     *
     * @return the structure
     */
    Structure *getStructure();
};

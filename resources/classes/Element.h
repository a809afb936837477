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
     * The element's name, by which expressions and the results refer to its values.
     *
     * @return the name
     */
    const char *getName();
    /** @brief Sets the name of the element.
     *
     * Renames the element; expressions that named it by its old name no longer find it.
     *
     * @param name the name
     */
    void setName(const char *name);
    /** @brief The comment of the element.
     *
     * The element's comment, a note for the grammar's authors that parses do not use; an empty
     * text when none is set.
     *
     * @return the comment
     */
    const char *getComment();
    /** @brief The description of the element.
     *
     * The element's description, as its page in the grammar window shows it; an empty text
     * when none is set.
     *
     * @return the description
     */
    const char *getDescription();
    /** @brief Sets the description of the element.
     *
     * Replaces the element's description, the text its page in the grammar window shows.
     *
     * @param description the description text
     */
    void setDescription(const char *description);
    /** @brief Sets the disabled of the element.
     *
     * Switches the element off for parses, or on again; a disabled element stays in its
     * structure but is not read.
     *
     * @param disabled true to leave it out of parses
     */
    void setDisabled(bool disabled);
    /** @brief Adds a fixed value to the element.
     *
     * Adds the value to the element's fixed values: named values that the results show beside
     * the value read, and that a must-match element has to equal.
     *
     * @param value the value
     */
    void addFixedValue(Value *value);
    /** @brief The enclosing structure of the element.
     *
     * The structure the element is part of; each call hands out an object of its own.
     *
     * @return the enclosing structure
     */
    Structure *getEnclosingStructure();
    /** @brief The length of the element.
     *
     * The element's length as text: its expression when it has one, else the number in
     * decimal; the unit comes from getLengthUnit.
     *
     * @return the length
     */
    const char *getLength();
    /** @brief The length unit of the element.
     *
     * Whether the element's length counts bytes or bits.
     *
     * @return the length unit
     */
    LENGTH_UNIT getLengthUnit();
    /** @brief Sets the colour the element is shown in.
     *
     * Sets the fill colour in which the hex view shows the element's bytes, each part from 0
     * to 1.
     *
     * @param red the red part, 0 to 1
     * @param green the green part, 0 to 1
     * @param blue the blue part, 0 to 1
     */
    void setColorRgb(float red, float green, float blue);
    /** @brief Sets the length (a number or an expression) and its unit.
     *
     * Sets the element's length, a number or an expression over the values read before it,
     * counted in the unit given.
     *
     * @param length the number of bytes (of bits for the Bits methods)
     * @param lengthUnit the unit of the length: bytes or bits
     */
    void setLength(const char *length, LENGTH_UNIT lengthUnit);
    /** @brief The type of the element.
     *
     * The element's kind: binary, custom, grammar reference, number, offset, script, string,
     * structure or structure reference.
     *
     * @return the type
     */
    STRUCTURE_ELEMENT_TYPE getType();
    /** @brief The must match of the element.
     *
     * True when a value that equals none of the element's fixed values, or lies below its
     * minimum or above its maximum, makes the element fail at that place; otherwise such a
     * value is only noted in the messages.
     *
     * @return the match
     */
    bool mustMatch();
    /** @brief Sets the must match of the element.
     *
     * Makes a value outside the element's fixed values, minimum or maximum fail the element,
     * as a file signature does; or lets such values pass with a message.
     *
     * @param mustMatch true when the parse must match the element
     */
    void setMustMatch(bool mustMatch);
    /** @brief The min value of the element.
     *
     * The least value the element may have; nil or None when it has no minimum.
     *
     * @return the min value
     */
    Value *getMinValue();
    /** @brief The max value of the element.
     *
     * The largest value the element may have; nil or None when it has no maximum.
     *
     * @return the max value
     */
    Value *getMaxValue();
    /** @brief The parent of the element.
     *
     * The element this one is derived from, in the structure that its structure inherits from;
     * nil or None when it is not derived.
     *
     * @return the parent
     */
    Element *getParent();
    /** @brief The number display type of the element.
     *
     * For a number element: how the results show its value (decimal, hexadecimal, octal,
     * binary, ...).
     *
     * @return the number display type
     */
    NUMBER_DISPLAY_TYPE getNumberDisplayType();
    /** @brief Sets the number display type of the element.
     *
     * For a number element: sets how the results show its value; the bytes read stay the same.
     *
     * @param numberDisplayType how the number is shown (decimal, hexadecimal, binary, ...)
     */
    void setNumberDisplayType(NUMBER_DISPLAY_TYPE numberDisplayType);
    /** @brief Sets the number type of the element.
     *
     * For a number element: reads the bytes as an integer (NUMBER_INTEGER) or as a
     * floating-point number (NUMBER_FLOAT) of 2, 4 or 8 bytes.
     *
     * @param numberType the kind of number (integer or floating point)
     */
    void setNumberType(NUMBER_TYPE numberType);
    /** @brief The number type of the element.
     *
     * For a number element: NUMBER_INTEGER or NUMBER_FLOAT.
     *
     * @return the number type
     */
    NUMBER_TYPE getNumberType();
    /** @brief Sets the endianness of the element.
     *
     * For a number element: sets the byte order it is read in, ENDIAN_BIG or ENDIAN_LITTLE, in
     * place of its structure's default.
     *
     * @param endian the byte order
     */
    void setEndianness(ENDIAN_TYPE endian);
    /** @brief The endianness of the element.
     *
     * For a number element: the byte order it is read in.
     *
     * @return the endianness
     */
    ENDIAN_TYPE getEndianness();
    /** @brief Sets the signed of the element.
     *
     * For a number element: reads it as a signed (two's complement) or an unsigned number.
     *
     * @param signedElement true for a signed number
     */
    void setSigned(bool signedElement);
    /** @brief Whether the element is signed.
     *
     * For a number element: true when it is read as a signed number.
     *
     * @return the signed
     */
    bool isSigned();
    /** @brief Sets the additional offset of the element.
     *
     * For an offset element: a number or an expression added to the value read, to give the
     * position the offset points to.
     *
     * @param additionalOffset the expression of the additional offset
     */
    void setAdditionalOffset(const char *additionalOffset);
    /** @brief The encoding of the element.
     *
     * For a string element: the code page its bytes are read in.
     *
     * @return the encoding
     */
    const char *getEncoding();
    /** @brief Sets the encoding of the element.
     *
     * For a string element: sets the code page its bytes are read in (for example UTF-8 or
     * UTF-16LE), in place of its structure's default.
     *
     * @param encoding the name of the code page
     */
    void setEncoding(const char *encoding);
    /** @brief The bytes per char of the element.
     *
     * For a string element: the number of bytes of one character of its code page, 1 for
     * single-byte code pages.
     *
     * @return the bytes per char
     */
    size_t getBytesPerChar();
    /** @brief The length type of the element.
     *
     * For a string element: how its end is found: STRING_LENGTH_FIXED,
     * STRING_LENGTH_ZERO_TERMINATED, STRING_LENGTH_PASCAL or
     * STRING_LENGTH_DELIMITER_TERMINATED.
     *
     * @return the length type
     */
    STRING_LENGTH_TYPE getLengthType();
    /** @brief The structure of the element.
     *
     * For a structure element: the structure nested in it; each call hands out an object of
     * its own.
     *
     * @return the structure
     */
    Structure *getStructure();
};

// Structure: documentation of the scripting class for the class browser.
#pragma once

/** @brief A structure of a grammar: a list of elements that is repeated, ordered and sized as it says.
 *
 * Changing a structure changes its grammar.
 */
class Structure {
public:
    /** @brief Adds a structure that may appear anywhere inside this one.
     *
     * @param structure the structure
     */
    void addFloatingStructure(Structure *structure);
    /** @brief The grammar of the structure.
     *
     * @return the grammar
     */
    Grammar *getGrammar();
    /** @brief Sets the alignment of the structure.
     *
     * @param alignment the alignment in bytes
     */
    void setAlignment(int alignment);
    /** @brief The alignment of the structure.
     *
     * @return the alignment
     */
    int getAlignment();
    /** @brief The description of the structure.
     *
     * @return the description
     */
    const char *getDescription();
    /** @brief The name of the structure.
     *
     * @return the name
     */
    const char *getName();
    /** @brief Sets the name of the structure.
     *
     * @param name the name
     */
    void setName(const char *name);
    /** @brief The disabled of the structure.
     *
     * @return the disabled
     */
    bool getDisabled();
    /** @brief Sets the disabled of the structure.
     *
     * @param disabled true to leave it out of parses
     */
    void setDisabled(bool disabled);
    /** @brief Sets the length (a number or an expression) and its unit.
     *
     * @param length the number of bytes (of bits for the Bits methods)
     * @param lengthUnit the unit of the length: bytes or bits
     */
    void setLength(const char *length, LENGTH_UNIT lengthUnit);
    /** @brief Sets the repeat min of the structure.
     *
     * @param repeatMin the least number of repetitions (a number or an expression)
     */
    void setRepeatMin(const char *repeatMin);
    /** @brief Sets the repeat max of the structure.
     *
     * @param repeatMax the largest number of repetitions (a number, an expression or -1 for unlimited)
     */
    void setRepeatMax(const char *repeatMax);
    /** @brief The element count of the structure.
     *
     * @return the element count
     */
    int getElementCount();
    /** @brief The element by index of the structure.
     *
     * @param index the position in the list, from 0
     * @return the element by index
     */
    Element *getElementByIndex(int index);
    /** @brief The element by name of the structure.
     *
     * @param name the name
     * @return the element by name
     */
    Element *getElementByName(const char *name);
    /** @brief Marks a structure as a building block of this one.
     *
     * @param structure the structure
     */
    void setBuildingBlock(Structure *structure);
    /** @brief Sets the default encoding of the structure.
     *
     * @param defaultEncoding the code page of its string elements
     */
    void setDefaultEncoding(const char *defaultEncoding);
    /** @brief The default encoding of the structure.
     *
     * @return the default encoding
     */
    const char *getDefaultEncoding();
    /** @brief Sets the default endianness of the structure.
     *
     * @param endian the byte order
     */
    void setDefaultEndianness(ENDIAN_TYPE endian);
    /** @brief Sets the default signed of the structure.
     *
     * @param signedness whether its numbers are signed
     */
    void setDefaultSigned(SIGNED_TYPE signedness);
    /** @brief Sets the description of the structure.
     *
     * @param description the description text
     */
    void setDescription(const char *description);
    /** @brief Sets the structure this one lies in.
     *
     * @param structure the structure
     */
    void setEnclosingStructure(Structure *structure);
    /** @brief Sets the floating of the structure.
     *
     * @param floating true when it may appear anywhere
     */
    void setFloating(bool floating);
    /** @brief Sets the length offset of the structure.
     *
     * @param lengthOffset the offset added to the length
     */
    void setLengthOffset(int lengthOffset);
    /** @brief Sets the element that holds the repeat count.
     *
     * @param element the element
     */
    void setRepeatCountElement(Element *element);
    /** @brief Sets the element order of the structure.
     *
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     */
    void setElementOrder(ORDER_TYPE order);
    /** @brief Makes the structure inherit from another.
     *
     * @param parent the structure it inherits from
     * @param fillDerivedElements true to copy the inherited elements
     */
    void setParent(Structure *parent, bool fillDerivedElements);
    /** @brief Appends an element.
     *
     * @param element the element
     * @return the element
     */
    int appendElement(Element *element);
    /** @brief Inserts an element at a position.
     *
     * @param element the element
     * @param index the position in the list, from 0
     */
    void insertElementAtIndex(Element *element, int index);
    /** @brief Deletes the element at a position.
     *
     * @param index the position in the list, from 0
     */
    void deleteElementAtIndex(int index);
};

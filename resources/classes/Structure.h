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
     * Adds a structure to this one's floating structures, in order. When a structure that has
     * this one as its building block is parsed, these are tried before each of its structure
     * references, again and again while one matches.
     *
     * @param structure the structure
     */
    void addFloatingStructure(Structure *structure);
    /** @brief The grammar of the structure.
     *
     * The grammar the structure belongs to; each call hands out an object of its own.
     *
     * @return the grammar
     */
    Grammar *getGrammar();
    /** @brief Sets the alignment of the structure.
     *
     * Makes each repetition of the structure start at a multiple of the alignment, in bytes,
     * counted from the start of the file; 0 or 1 means no alignment.
     *
     * @param alignment the alignment in bytes
     */
    void setAlignment(int alignment);
    /** @brief The alignment of the structure.
     *
     * The structure's own alignment in bytes, else that of the nearest structure it inherits
     * from that sets one, else 0.
     *
     * @return the alignment
     */
    int getAlignment();
    /** @brief The description of the structure.
     *
     * The structure's description, as its page in the grammar window shows it; an empty text
     * when none is set.
     *
     * @return the description
     */
    const char *getDescription();
    /** @brief The name of the structure.
     *
     * The structure's name: its own, or the one of the structure it inherits from while it has
     * none of its own.
     *
     * @return the name
     */
    const char *getName();
    /** @brief Sets the name of the structure.
     *
     * Renames the structure; elements and expressions refer to structures by name, and the
     * grammar window shows the new name at once.
     *
     * @param name the name
     */
    void setName(const char *name);
    /** @brief The disabled of the structure.
     *
     * True when the structure is switched off: a parse leaves disabled structures out.
     *
     * @return the disabled
     */
    bool getDisabled();
    /** @brief Sets the disabled of the structure.
     *
     * Switches the structure off for parses, or on again; it stays in the grammar either way.
     *
     * @param disabled true to leave it out of parses
     */
    void setDisabled(bool disabled);
    /** @brief Sets the length (a number or an expression) and its unit.
     *
     * Sets how long each repetition of the structure is: a number, or an expression over the
     * values read before it, counted in the unit given. Without a length, a repetition is as
     * long as its elements.
     *
     * @param length the length: a number or an expression
     * @param lengthUnit the unit of the length: bytes or bits
     */
    void setLength(const char *length, LENGTH_UNIT lengthUnit);
    /** @brief Sets the repeat min of the structure.
     *
     * Sets how many times the structure must be found at least, as a number or an expression;
     * fewer repetitions make it not match.
     *
     * @param repeatMin the least number of repetitions (a number or an expression)
     */
    void setRepeatMin(const char *repeatMin);
    /** @brief Sets the repeat max of the structure.
     *
     * Sets how many times the structure is read at most, as a number or an expression; -1
     * reads it as often as it matches.
     *
     * @param repeatMax the largest number of repetitions (a number, an expression or -1 for unlimited)
     */
    void setRepeatMax(const char *repeatMax);
    /** @brief The element count of the structure.
     *
     * The number of elements directly in the structure; elements of nested structures do not
     * count.
     *
     * @return the element count
     */
    int getElementCount();
    /** @brief The element by index of the structure.
     *
     * The element at the index, from 0, in the order the grammar window lists them; an index
     * outside the list fails.
     *
     * @param index the position in the list, from 0
     * @return the element by index
     */
    Element *getElementByIndex(int index);
    /** @brief The element by name of the structure.
     *
     * The first element of the structure whose name is exactly the one given, case included;
     * nil or None when none has it.
     *
     * @param name the name
     * @return the element by name
     */
    Element *getElementByName(const char *name);
    /** @brief Marks a structure as a building block of this one.
     *
     * Sets the structure whose floating structures, and those of the structures it inherits
     * from, a parse tries before each structure reference inside this structure.
     *
     * @param structure the structure
     */
    void setBuildingBlock(Structure *structure);
    /** @brief Sets the default encoding of the structure.
     *
     * Sets the code page of the string elements in the structure that name none of their own
     * (for example UTF-8); nested structures take it over unless they set one.
     *
     * @param defaultEncoding the code page of its string elements
     */
    void setDefaultEncoding(const char *defaultEncoding);
    /** @brief The default encoding of the structure.
     *
     * The code page strings in the structure are read in: its own, else that of the structure
     * it inherits from, else that of the structure it is nested in, else ISO-8859-1.
     *
     * @return the default encoding
     */
    const char *getDefaultEncoding();
    /** @brief Sets the default endianness of the structure.
     *
     * Sets the byte order of the number elements in the structure that name none of their own.
     *
     * @param endian the byte order
     */
    void setDefaultEndianness(ENDIAN_TYPE endian);
    /** @brief Sets the default signed of the structure.
     *
     * Sets whether the number elements in the structure that do not say so themselves are read
     * as signed numbers.
     *
     * @param signedness whether its numbers are signed
     */
    void setDefaultSigned(SIGNED_TYPE signedness);
    /** @brief Sets the description of the structure.
     *
     * Replaces the structure's description, the text its page in the grammar window shows.
     *
     * @param description the description text
     */
    void setDescription(const char *description);
    /** @brief Sets the structure this one lies in.
     *
     * Sets the structure this one is nested in; settings that the structure and the structures
     * it inherits from leave open, such as the default encoding, are then taken from it.
     *
     * @param structure the structure
     */
    void setEnclosingStructure(Structure *structure);
    /** @brief Sets the floating of the structure.
     *
     * Marks the structure as floating: the mark is written to the grammar file, and when the
     * file is read again, a floating top-level structure joins the floating structures of the
     * structure it inherits from.
     *
     * @param floating true when it may appear anywhere
     */
    void setFloating(bool floating);
    /** @brief Sets the length offset of the structure.
     *
     * Adds a number of bytes to the structure's length to give the size of each repetition.
     *
     * @param lengthOffset the offset added to the length
     */
    void setLengthOffset(int lengthOffset);
    /** @brief Sets the element that holds the repeat count.
     *
     * Names the element whose latest value gives the number of repetitions of the structure;
     * when that element has no value yet, the structure does not match. Only the structure's
     * own setting counts.
     *
     * @param element the element
     */
    void setRepeatCountElement(Element *element);
    /** @brief Sets the element order of the structure.
     *
     * ORDER_FIXED reads the elements in their order; ORDER_VARIABLE lets them appear in any
     * order, each tried where the data goes on.
     *
     * @param order ORDER_FIXED or ORDER_VARIABLE
     */
    void setElementOrder(ORDER_TYPE order);
    /** @brief Makes the structure inherit from another.
     *
     * Makes this structure inherit from another: settings it does not make itself are taken
     * from the parent. With fillDerivedElements the parent's elements are added to this
     * structure as inherited elements.
     *
     * @param parent the structure it inherits from
     * @param fillDerivedElements true to copy the inherited elements
     */
    void setParent(Structure *parent, bool fillDerivedElements);
    /** @brief Appends an element.
     *
     * Adds the element after the last element of the structure and answers its index.
     *
     * @param element the element
     * @return the element
     */
    int appendElement(Element *element);
    /** @brief Inserts an element at a position.
     *
     * Puts the element at the index; the elements from there on move down by one place.
     *
     * @param element the element
     * @param index the position in the list, from 0
     */
    void insertElementAtIndex(Element *element, int index);
    /** @brief Deletes the element at a position.
     *
     * Removes the element at the index from the structure; the elements after it move up by
     * one place.
     *
     * @param index the position in the list, from 0
     */
    void deleteElementAtIndex(int index);
};

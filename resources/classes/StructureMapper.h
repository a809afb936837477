// StructureMapper: documentation of the scripting class for the class browser.
#pragma once

/** @brief Applies a grammar to the bytes of a file.
 *
 * Maps structures and elements at positions of the current byte view and collects the results.
 */
class StructureMapper {
public:
    /** @brief Parses a structure at the current offset.
     *
     * Parses the structure at the mapper's current offset, adds its results and answers the
     * number of bytes it took. A canceled parse raises Canceled in Python.
     *
     * @param structure the structure
     * @return the number of bits parsed
     */
    unsigned long long mapStructure(Structure *structure);
    /** @brief Parses a structure at a position, within a size.
     *
     * Parses the structure at a byte position within at most size bytes, adds its results and
     * answers the number of bytes it took. A canceled parse raises Canceled in Python.
     *
     * @param structure the structure
     * @param pos the position, in bytes
     * @param size the number of bytes to read
     * @return the number of bits parsed
     */
    unsigned long long mapStructureAtPosition(Structure *structure, unsigned long long pos, unsigned long long size);
    /** @brief Parses one element within a size in bytes.
     *
     * Reads one element at the current offset, within at most maxSize bytes, adds its result
     * and answers the number of bytes it took.
     *
     * @param element the element
     * @param maxSize the largest number of bytes the element may take
     * @return the number of bits parsed
     */
    unsigned long long mapElementWithSize(Element *element, long long maxSize);
    /** @brief Parses one element within a size in bits.
     *
     * Reads one element at the current offset, within at most maxSizeBits bits, adds its
     * result and answers the number of bits it took.
     *
     * @param element the element
     * @param maxSizeBits the largest number of bits the element may take
     * @return the number of bits parsed
     */
    unsigned long long mapElementWithSizeBits(Element *element, long long maxSizeBits);
    /** @brief Sets the dynamic endianness of the structure mapper.
     *
     * Sets the byte order in which elements of dynamic byte order are read from now on, for
     * formats that name their byte order in a header.
     *
     * @param endian the byte order
     */
    void setDynamicEndianness(ENDIAN_TYPE endian);
    /** @brief The dynamic endianness of the structure mapper.
     *
     * The byte order in which elements of dynamic byte order are read now.
     *
     * @return the dynamic endianness
     */
    ENDIAN_TYPE getDynamicEndianness();
    /** @brief The current byte array of the structure mapper.
     *
     * The bytes the mapper parses: in a running parse, those of the file window's file.
     *
     * @return the current byte array
     */
    ByteArray *getCurrentByteArray();
    /** @brief The current byte view of the structure mapper.
     *
     * A view of the bytes the mapper parses, for reading ahead without moving the current
     * offset.
     *
     * @return the current byte view
     */
    ByteView *getCurrentByteView();
    /** @brief The current grammar of the structure mapper.
     *
     * The grammar the mapper parses with.
     *
     * @return the current grammar
     */
    Grammar *getCurrentGrammar();
    /** @brief The current log src of the structure mapper.
     *
     * The log source of the parse: its messages appear in the file window's message pane.
     *
     * @return the current log src
     */
    LogSrc *getCurrentLogSrc();
    /** @brief The current results of the structure mapper.
     *
     * The results of the parse so far, to which the map methods add.
     *
     * @return the current results
     */
    Results *getCurrentResults();
    /** @brief The current structure of the structure mapper.
     *
     * The structure being parsed at the moment the script runs.
     *
     * @return the current structure
     */
    Structure *getCurrentStructure();
    /** @brief The current structure element of the structure mapper.
     *
     * The element being read at the moment the script runs, such as the script element that
     * called it.
     *
     * @return the current structure element
     */
    Element *getCurrentStructureElement();
    /** @brief The current element of the structure mapper.
     *
     * The same as getCurrentStructureElement: the element being read at the moment the script
     * runs.
     *
     * @return the current element
     */
    Element *getCurrentElement();
    /** @brief The current offset of the structure mapper.
     *
     * The byte position the parse has reached, where the next element is read.
     *
     * @return the current offset
     */
    unsigned long long getCurrentOffset();
    /** @brief Sets the current offset of the structure mapper.
     *
     * Moves the position where the parse reads next, for example to skip bytes the script has
     * handled itself.
     *
     * @param offset the position, in bytes
     */
    void setCurrentOffset(unsigned long long offset);
    /** @brief The current remaining size of the structure mapper.
     *
     * The number of bytes the structure being parsed may still take.
     *
     * @return the current remaining size
     */
    unsigned long long getCurrentRemainingSize();
    /** @brief Parses the byte view with the grammar's start structure.
     *
     * Parses the whole byte array from its start with the grammar's start structure and hands
     * out the results.
     *
     * @return the value
     */
    Results *process();
    /** @brief Writes the results to a file.
     *
     * Writes the mapper's results as indented text into the file, which is created or emptied
     * first.
     *
     * @param outputFile the path of the file to write
     */
    void dump(const char *outputFile);
};

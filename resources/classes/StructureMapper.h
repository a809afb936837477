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
     * @param structure the structure
     * @return the number of bits parsed
     */
    unsigned long long mapStructure(Structure *structure);
    /** @brief Parses a structure at a position, within a size.
     *
     * @param structure the structure
     * @param pos the position, in bytes
     * @param size the number of bytes to read
     * @return the number of bits parsed
     */
    unsigned long long mapStructureAtPosition(Structure *structure, unsigned long long pos, unsigned long long size);
    /** @brief Parses one element within a size in bytes.
     *
     * @param element the element
     * @param maxSize the largest number of bytes the element may take
     * @return the number of bits parsed
     */
    unsigned long long mapElementWithSize(Element *element, long long maxSize);
    /** @brief Parses one element within a size in bits.
     *
     * @param element the element
     * @param maxSizeBits the largest number of bits the element may take
     * @return the number of bits parsed
     */
    unsigned long long mapElementWithSizeBits(Element *element, long long maxSizeBits);
    /** @brief Sets the dynamic endianness of the structure mapper.
     *
     * @param endian the byte order
     */
    void setDynamicEndianness(ENDIAN_TYPE endian);
    /** @brief The dynamic endianness of the structure mapper.
     *
     * @return the dynamic endianness
     */
    ENDIAN_TYPE getDynamicEndianness();
    /** @brief The current byte array of the structure mapper.
     *
     * @return the current byte array
     */
    ByteArray *getCurrentByteArray();
    /** @brief The current byte view of the structure mapper.
     *
     * @return the current byte view
     */
    ByteView *getCurrentByteView();
    /** @brief The current grammar of the structure mapper.
     *
     * @return the current grammar
     */
    Grammar *getCurrentGrammar();
    /** @brief The current log src of the structure mapper.
     *
     * @return the current log src
     */
    LogSrc *getCurrentLogSrc();
    /** @brief The current results of the structure mapper.
     *
     * @return the current results
     */
    Results *getCurrentResults();
    /** @brief The current structure of the structure mapper.
     *
     * @return the current structure
     */
    Structure *getCurrentStructure();
    /** @brief The current structure element of the structure mapper.
     *
     * @return the current structure element
     */
    Element *getCurrentStructureElement();
    /** @brief The current element of the structure mapper.
     *
     * @return the current element
     */
    Element *getCurrentElement();
    /** @brief The current offset of the structure mapper.
     *
     * @return the current offset
     */
    unsigned long long getCurrentOffset();
    /** @brief Sets the current offset of the structure mapper.
     *
     * @param offset the position, in bytes
     */
    void setCurrentOffset(unsigned long long offset);
    /** @brief The current remaining size of the structure mapper.
     *
     * @return the current remaining size
     */
    unsigned long long getCurrentRemainingSize();
    /** @brief Parses the byte view with the grammar's start structure.
     *
     * @return the value
     */
    Results *process();
    /** @brief Writes the results to a file.
     *
     * @param outputFile the path of the file to write
     */
    void dump(const char *outputFile);
};

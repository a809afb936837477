// Results: documentation of the scripting class for the class browser.
#pragma once

/** @brief The results of one parse.
 *
 * Data type scripts add their element results here.
 */
class Results {
public:
    /** @brief Adds the start of a structure result.
     *
     * @param structure the structure
     * @param startPos the start position, in bits
     * @param iteration the repetition count of the result
     * @param name the name
     * @param addSizeToEnclosing true to add its length to the enclosing structure
     * @return the new result
     */
    Result *addStructureStart(Structure *structure, long long startPos, int iteration, char *name, bool addSizeToEnclosing);
    /** @brief Adds the start of a structure result at a position.
     *
     * @param structure the structure
     * @param startPos the start position, in bits
     * @param iteration the repetition count of the result
     * @param name the name
     * @return the new result
     */
    Result *addStructureStartAtPosition(Structure *structure, long long startPos, int iteration, char *name);
    /** @brief Adds the end of the innermost open structure.
     *
     * @param endPos the end position, in bits
     * @return the new result
     */
    Result *addStructureEnd(long long endPos);
    /** @brief Adds the result of an element, its length in bytes.
     *
     * @param element the element
     * @param length the number of bytes (of bits for the Bits methods)
     * @param iteration the repetition count of the result
     * @param value the value
     * @return the new result
     */
    Result *addElement(Element *element, long long length, int iteration, Value *value);
    /** @brief Adds the result of an element, its length in bits.
     *
     * @param element the element
     * @param length the number of bytes (of bits for the Bits methods)
     * @param iteration the repetition count of the result
     * @param value the value
     * @return the new result
     */
    Result *addElementBits(Element *element, long long length, int iteration, Value *value);
    /** @brief Removes a result and everything after it.
     *
     * @param result the result
     */
    void cut(Result *result);
    /** @brief The newest result.
     *
     * @return the last result
     */
    Result *getLastResult();
    /** @brief The result before another one.
     *
     * @param result the result
     * @return the prev result
     */
    Result *getPrevResult(Result *result);
    /** @brief The newest result of that name.
     *
     * @param name the name
     * @return the result by name
     */
    Result *getResultByName(const char *name);
    /** @brief The result of the whole file.
     *
     * @return the root result
     */
    Result *getRootResult();
    /** @brief Exports the results to a file.
     *
     * @param fileName the path of the file to write
     * @param exportFormat the format of the file (text, XML, ...)
     */
    void exportToFile(const char *fileName, RESULTS_EXPORT_FORMAT exportFormat);
};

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
     * Opens a structure result at a byte position, named as given (nil or None: the
     * structure's name), inside the innermost structure result still open; the results that
     * follow belong to it until addStructureEnd. With addSizeToEnclosing its length counts
     * towards the enclosing structure's.
     *
     * @param structure the structure
     * @param startPos the start position, in bytes
     * @param iteration the repetition count of the result
     * @param name the name
     * @param addSizeToEnclosing true to add its length to the enclosing structure
     * @return the new result
     */
    Result *addStructureStart(Structure *structure, long long startPos, int iteration, char *name, bool addSizeToEnclosing);
    /** @brief Adds the start of a structure result at a position.
     *
     * Opens a structure result at a byte position, as addStructureStart does, without adding
     * its length to the enclosing structure's.
     *
     * @param structure the structure
     * @param startPos the start position, in bytes
     * @param iteration the repetition count of the result
     * @param name the name
     * @return the new result
     */
    Result *addStructureStartAtPosition(Structure *structure, long long startPos, int iteration, char *name);
    /** @brief Adds the end of the innermost open structure.
     *
     * Closes the innermost open structure result at a byte position, which gives its length.
     *
     * @param endPos the end position, in bytes
     * @return the new result
     */
    Result *addStructureEnd(long long endPos);
    /** @brief Adds the result of an element, its length in bytes.
     *
     * Adds the result of an element with its value, length bytes long, inside the innermost
     * open structure result, after the results before it.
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
     * Adds the result of an element with its value, length bits long, inside the innermost
     * open structure result, for bit fields.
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
     * Removes the result and every result added after it, as a parse does when a structure did
     * not match.
     *
     * @param result the result
     */
    void cut(Result *result);
    /** @brief The newest result.
     *
     * The result added last; nil or None while there are none.
     *
     * @return the last result
     */
    Result *getLastResult();
    /** @brief The result before another one.
     *
     * The result added just before the one given; nil or None for the first.
     *
     * @param result the result
     * @return the prev result
     */
    Result *getPrevResult(Result *result);
    /** @brief The newest result of that name.
     *
     * Searches the results from the newest back for one whose name is exactly the one given,
     * as expressions find values by name; nil or None when there is none.
     *
     * @param name the name
     * @return the result by name
     */
    Result *getResultByName(const char *name);
    /** @brief The result of the whole file.
     *
     * The root of the results tree, whose children are the results of the top-level
     * structures.
     *
     * @return the root result
     */
    Result *getRootResult();
    /** @brief Exports the results to a file.
     *
     * Writes all results into the file, which is created or emptied first, as indented text or
     * as XML. An unknown format is refused before the file is touched.
     *
     * @param fileName the path of the file to write
     * @param exportFormat the format of the file (text, XML, ...)
     */
    void exportToFile(const char *fileName, RESULTS_EXPORT_FORMAT exportFormat);
};

// Grammar: documentation of the scripting class for the class browser.
#pragma once

/** @brief A grammar: the description of a file format made of structures.
 *
 * The grammar of the front grammar window is handed to Grammar scripts.
 */
class Grammar {
public:
    /** @brief The description of the grammar.
     *
     * @return the description
     */
    const char *getDescription();
    /** @brief Sets the description of the grammar.
     *
     * @param description the description text
     */
    void setDescription(const char *description);
    /** @brief Adds a structure at the end.
     *
     * @param structure the structure
     */
    void addStructure(Structure *structure);
    /** @brief Inserts a structure at a position of the list.
     *
     * @param structure the structure
     * @param index the position in the list, from 0
     */
    void insertStructureAtIndex(Structure *structure, int index);
    /** @brief Deletes the structure at a position of the list.
     *
     * @param index the position in the list, from 0
     */
    void deleteStructureAtIndex(int index);
    /** @brief The start structure of the grammar.
     *
     * @return the root node
     */
    Structure *getRootNode();
    /** @brief Sets the start structure of the grammar.
     *
     * @param startStructure the structure parses start with
     */
    void setStartStructure(Structure *startStructure);
    /** @brief The structure by name of the grammar.
     *
     * @param name the name
     * @return the structure by name
     */
    Structure *getStructureByName(const char *name);
    /** @brief The structure by index of the grammar.
     *
     * @param index the position in the list, from 0
     * @return the structure by index
     */
    Structure *getStructureByIndex(int index);
    /** @brief The structure count of the grammar.
     *
     * @return the structure count
     */
    int getStructureCount();
    /** @brief Sets the name of the grammar.
     *
     * @param name the name
     */
    void setName(const char *name);
    /** @brief The name of the grammar.
     *
     * @return the name
     */
    const char *getName();
    /** @brief Sets the uti of the grammar.
     *
     * @param uTI the type identifier
     */
    void setUTI(const char *uTI);
    /** @brief The uti of the grammar.
     *
     * @return the uti
     */
    const char *getUTI();
    /** @brief Sets the file extension of the grammar.
     *
     * @param fileExtension the file extensions, separated by commas
     */
    void setFileExtension(const char *fileExtension);
    /** @brief The file extension of the grammar.
     *
     * @return the file extension
     */
    const char *getFileExtension();
    /** @brief Reads the grammar from a grammar file.
     *
     * @param file the path of the file
     */
    void readFromFile(const char *file);
    /** @brief Writes everything to a file.
     *
     * @param file the path of the file
     */
    void writeToFile(const char *file);
};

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
     * The text of the grammar's properties sheet under Description; an empty text when none is
     * set.
     *
     * @return the description
     */
    const char *getDescription();
    /** @brief Sets the description of the grammar.
     *
     * Replaces the text of the grammar's properties sheet under Description; in a grammar
     * window the grammar then counts as changed.
     *
     * @param description the description text
     */
    void setDescription(const char *description);
    /** @brief Adds a structure at the end.
     *
     * Adds the structure after the last top-level structure of the grammar; the grammar window
     * lists it last.
     *
     * @param structure the structure
     */
    void addStructure(Structure *structure);
    /** @brief Inserts a structure at a position of the list.
     *
     * Puts the structure at the index of the grammar's list of top-level structures; those
     * from the index on move down by one place.
     *
     * @param structure the structure
     * @param index the position in the list, from 0
     */
    void insertStructureAtIndex(Structure *structure, int index);
    /** @brief Deletes the structure at a position of the list.
     *
     * Removes the top-level structure at the index; the structures after it move up by one
     * place.
     *
     * @param index the position in the list, from 0
     */
    void deleteStructureAtIndex(int index);
    /** @brief The root of the grammar's structures.
     *
     * The hidden structure whose elements are the grammar's top-level structures, as
     * getStructureCount and getStructureByIndex count them; it is not the start structure of
     * a parse, which setStartStructure sets. Each call hands out an object of its own.
     *
     * @return the root structure
     */
    Structure *getRootNode();
    /** @brief Sets the start structure of the grammar.
     *
     * Makes a structure of this grammar the one where the next parse starts.
     *
     * @param startStructure the structure parses start with
     */
    void setStartStructure(Structure *startStructure);
    /** @brief The structure by name of the grammar.
     *
     * The first top-level structure whose name is exactly the one given, case included; nil or
     * None when no structure has it.
     *
     * @param name the name
     * @return the structure by name
     */
    Structure *getStructureByName(const char *name);
    /** @brief The structure by index of the grammar.
     *
     * The top-level structure at the index; index 0 is the first one in the order the grammar
     * window's outline lists them.
     *
     * @param index the position in the list, from 0
     * @return the structure by index
     */
    Structure *getStructureByIndex(int index);
    /** @brief The structure count of the grammar.
     *
     * The number of top-level structures; structures nested inside elements do not count.
     *
     * @return the structure count
     */
    int getStructureCount();
    /** @brief Sets the name of the grammar.
     *
     * Replaces the name that the grammar menus and the grammar window's title show.
     *
     * @param name the name
     */
    void setName(const char *name);
    /** @brief The name of the grammar.
     *
     * The name that the grammar menus show; an empty text when the grammar has none.
     *
     * @return the name
     */
    const char *getName();
    /** @brief Sets the uti of the grammar.
     *
     * Sets the type identifier (for example public.png) by which opened files are matched to
     * the grammar; it is tried before the file extensions.
     *
     * @param uTI the type identifier
     */
    void setUTI(const char *uTI);
    /** @brief The uti of the grammar.
     *
     * The type identifier by which opened files are matched to the grammar; an empty text when
     * it has none.
     *
     * @return the uti
     */
    const char *getUTI();
    /** @brief Sets the file extension of the grammar.
     *
     * Sets the file extensions matched to the grammar: one or more, without dots, separated by
     * blanks or commas (for example jpg, jpeg); case matters.
     *
     * @param fileExtension the file extensions, separated by commas
     */
    void setFileExtension(const char *fileExtension);
    /** @brief The file extension of the grammar.
     *
     * The file extensions matched to the grammar, separated by blanks or commas as they were
     * set.
     *
     * @return the file extension
     */
    const char *getFileExtension();
    /** @brief Reads the grammar from a grammar file.
     *
     * Reads a grammar file into this grammar. The file is checked against the grammar schema
     * while it is read; a file that is not a valid grammar fails with the reader's error.
     *
     * @param file the path of the file
     */
    void readFromFile(const char *file);
    /** @brief Writes everything to a file.
     *
     * Writes the grammar as a grammar file of the current version. The file is replaced only
     * once the whole grammar is written, so a failed write leaves the old file as it was.
     *
     * @param file the path of the file
     */
    void writeToFile(const char *file);
};

// ByteArray: documentation of the scripting class for the class browser.
#pragma once

/** @brief The editable bytes of a file.
 *
 * Every change is one edit of the file window that shows it and can be undone there. Positions and lengths are in bytes unless the method name ends in Bits.
 */
class ByteArray {
public:
    /** @brief The length of the byte array.
     *
     * Counts every byte the array holds now, edits included, whether or not they have been
     * saved.
     *
     * @return the length
     */
    unsigned long long getLength();
    /** @brief Deletes a range of bytes.
     *
     * Removes length bytes from the position on; the bytes after them move up, so the array
     * gets shorter. A range that reaches past the end is refused and nothing is deleted.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     */
    void deleteRange(long long position, long long length);
    /** @brief Fills a range with a repeated pattern.
     *
     * Writes the pattern again and again from the position until length bytes are written; a
     * last copy that does not fit is cut. The range is replaced, so the array keeps its
     * length; a fill at the very end appends. A fourth argument in Lua gives the pattern's
     * length, which may not exceed the string given.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param bytes the bytes of the pattern
     */
    void fillRange(long long position, long long length, const char *bytes);
    /** @brief Writes a signed integer.
     *
     * Writes the value in two's complement into the length bytes at the position, replacing
     * them; ENDIAN_BIG writes the most significant byte first.
     *
     * @param value the value
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     */
    void writeSignedInt(long long value, long long position, long long length, ENDIAN_TYPE order);
    /** @brief Writes a signed integer at a bit position.
     *
     * Writes the value in two's complement into a bit field: position and length count bits,
     * bit 0 being the top bit of byte 0, so a field may start and end inside a byte.
     *
     * @param value the value
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     */
    void writeSignedIntBits(long long value, long long position, long long length, ENDIAN_TYPE order);
    /** @brief Writes an unsigned integer.
     *
     * Writes the value into the length bytes at the position, replacing them; ENDIAN_BIG
     * writes the most significant byte first.
     *
     * @param value the value
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     */
    void writeUnsignedInt(unsigned long long value, long long position, long long length, ENDIAN_TYPE order);
    /** @brief Writes an unsigned integer at a bit position.
     *
     * Writes the value into a bit field: position and length count bits, bit 0 being the top
     * bit of byte 0, so a field may start and end inside a byte.
     *
     * @param value the value
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     */
    void writeUnsignedIntBits(unsigned long long value, long long position, long long length, ENDIAN_TYPE order);
    /** @brief Inserts one byte.
     *
     * Inserts the byte before the one at the position; the bytes from there on move down, so
     * the array grows by one byte. A position equal to the length appends the byte.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param byte the byte value, 0 to 255
     */
    void insertByte(long long position, unsigned char byte);
    /** @brief Replaces one byte.
     *
     * Puts the byte in place of the one at the position; the array keeps its length. A
     * position at or past the end changes nothing.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param byte the byte value, 0 to 255
     */
    void replaceByte(long long position, unsigned char byte);
    /** @brief Appends the bytes of a file.
     *
     * Adds the bytes of the file at the end of the array. They are read when needed, not
     * copied now, so the file must stay in place while the array uses it. A file that cannot
     * be opened leaves the array as it was.
     *
     * @param path the path of the file
     */
    void appendFile(const char *path);
    /** @brief Writes everything to a file.
     *
     * Writes all bytes of the array, edits included, into the file, which is created when it
     * does not exist. The array itself and its window do not count this as saving.
     *
     * @param path the path of the file
     */
    void writeToFile(const char *path);
};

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
     * @return the length
     */
    unsigned long long getLength();
    /** @brief Deletes a range of bytes.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     */
    void deleteRange(long long position, long long length);
    /** @brief Fills a range with a repeated pattern.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param bytes the bytes of the pattern
     */
    void fillRange(long long position, long long length, const char *bytes);
    /** @brief Writes a signed integer.
     *
     * @param value the value
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     */
    void writeSignedInt(long long value, long long position, long long length, ENDIAN_TYPE order);
    /** @brief Writes a signed integer at a bit position.
     *
     * @param value the value
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     */
    void writeSignedIntBits(long long value, long long position, long long length, ENDIAN_TYPE order);
    /** @brief Writes an unsigned integer.
     *
     * @param value the value
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     */
    void writeUnsignedInt(unsigned long long value, long long position, long long length, ENDIAN_TYPE order);
    /** @brief Writes an unsigned integer at a bit position.
     *
     * @param value the value
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     */
    void writeUnsignedIntBits(unsigned long long value, long long position, long long length, ENDIAN_TYPE order);
    /** @brief Inserts one byte.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param byte the byte value, 0 to 255
     */
    void insertByte(long long position, unsigned char byte);
    /** @brief Replaces one byte.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param byte the byte value, 0 to 255
     */
    void replaceByte(long long position, unsigned char byte);
    /** @brief Appends the bytes of a file.
     *
     * @param path the path of the file
     */
    void appendFile(const char *path);
    /** @brief Writes everything to a file.
     *
     * @param path the path of the file
     */
    void writeToFile(const char *path);
};

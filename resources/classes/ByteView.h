// ByteView: documentation of the scripting class for the class browser.
#pragma once

/** @brief A read-only view of the bytes of a byte array.
 *
 * Reads bytes, integers and text at any position; the view follows the edits of its array.
 */
class ByteView {
public:
    /** @brief The byte array of the byte view.
     *
     * @return the byte array
     */
    ByteArray *getByteArray();
    /** @brief The length of the byte view.
     *
     * @return the length
     */
    unsigned long long getLength();
    /** @brief Finds a byte sequence.
     *
     * @param start where the search starts, in bytes
     * @param length the number of bytes (of bits for the Bits methods)
     * @param bytes the bytes of the pattern
     * @return the position found, or -1
     */
    long long findByteSequence(long long start, long long length, const char *bytes);
    /** @brief Reads one byte.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @return the value read
     */
    int readByte(long long position);
    /** @brief Reads a signed integer.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     * @return the value read
     */
    long long readSignedInt(long long position, long long length, ENDIAN_TYPE order);
    /** @brief Reads a signed integer at a bit position.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     * @return the value read
     */
    long long readSignedIntBits(long long position, long long length, ENDIAN_TYPE order);
    /** @brief Reads an unsigned integer.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     * @return the value read
     */
    unsigned long long readUnsignedInt(long long position, long long length, ENDIAN_TYPE order);
    /** @brief Reads an unsigned integer at a bit position.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     * @return the value read
     */
    unsigned long long readUnsignedIntBits(long long position, long long length, ENDIAN_TYPE order);
    /** @brief Reads a text in a code page.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param encoding the name of the code page
     * @return the value read
     */
    const char *readString(long long position, long long length, const char *encoding);
};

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
     * The array the view was made over; edits made through it show in the view at once.
     *
     * @return the byte array
     */
    ByteArray *getByteArray();
    /** @brief The length of the byte view.
     *
     * The length of the array the view reads, edits included.
     *
     * @return the length
     */
    unsigned long long getLength();
    /** @brief Finds a byte sequence.
     *
     * Searches forward from start through the next length bytes for the first place where all
     * bytes of the pattern match, and answers its position, or -1 when there is none. A fourth
     * argument gives the pattern's length, which may not exceed the bytes given.
     *
     * @param start where the search starts, in bytes
     * @param length the number of bytes (of bits for the Bits methods)
     * @param bytes the bytes of the pattern
     * @return the position found, or -1
     */
    long long findByteSequence(long long start, long long length, const char *bytes);
    /** @brief Reads one byte.
     *
     * Reads the byte at the position, 0 to 255. A negative position is refused before anything
     * is read; a position at or past the end fails with the engine's error.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @return the value read
     */
    int readByte(long long position);
    /** @brief Reads a signed integer.
     *
     * Reads the length bytes at the position as one two's complement number; ENDIAN_BIG takes
     * the first byte as the most significant one. A negative position is refused before
     * anything is read.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     * @return the value read
     */
    long long readSignedInt(long long position, long long length, ENDIAN_TYPE order);
    /** @brief Reads a signed integer at a bit position.
     *
     * Reads a bit field as one two's complement number: position and length count bits, bit 0
     * being the top bit of byte 0, as the parser reads bit fields. The length is 1 to 64 bits.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     * @return the value read
     */
    long long readSignedIntBits(long long position, long long length, ENDIAN_TYPE order);
    /** @brief Reads an unsigned integer.
     *
     * Reads the length bytes at the position, 1 to 8 of them, as one number; ENDIAN_BIG takes
     * the first byte as the most significant one, and the order must be ENDIAN_BIG or
     * ENDIAN_LITTLE.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     * @return the value read
     */
    unsigned long long readUnsignedInt(long long position, long long length, ENDIAN_TYPE order);
    /** @brief Reads an unsigned integer at a bit position.
     *
     * Reads a bit field as one number: position and length count bits, bit 0 being the top bit
     * of byte 0, as the parser reads bit fields. The length is 1 to 64 bits.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param order the byte order, ENDIAN_BIG or ENDIAN_LITTLE
     * @return the value read
     */
    unsigned long long readUnsignedIntBits(long long position, long long length, ENDIAN_TYPE order);
    /** @brief Reads a text in a code page.
     *
     * Converts the length bytes at the position from the named code page (for example UTF-8,
     * ISO-8859-1 or UTF-16LE) and answers the text in UTF-8. In Lua the call takes one more
     * argument first, nil, before the position.
     *
     * @param position the position from the start, in bytes (in bits for the Bits methods)
     * @param length the number of bytes (of bits for the Bits methods)
     * @param encoding the name of the code page
     * @return the value read
     */
    const char *readString(long long position, long long length, const char *encoding);
};

/*
 * Computes the Tiger hash over input that arrives in pieces of any size. updateWithBytes collects
 * 64-byte blocks and sends each through compressBlock, which turns it into eight words for
 * compress; final adds the padding and the length, then writes out the state. The lookup tables
 * are generated on first use by makeTables, which runs compress itself on tables that are still
 * being shuffled. After final, a reset must come before new input, because the state has taken in
 * the padding.
 */
#include "file/ChecksumTiger.h"

#include <QByteArray>

#include <cstring>

#include "file/StringFactory.h"

namespace {

using Table = uint64_t[4][256];

constexpr uint64_t kInitialState[3] = {0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL,
                                       0xF096A5B4C3B2E187ULL};

// Goes from the last byte to the first, so bytes[0] ends up lowest whatever the byte order of the
// host.
uint64_t loadLittleEndian(const uint8_t *bytes)
{
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i)
        word = word << 8 | bytes[i];
    return word;
}

// c takes in the message word, then its bytes pick table entries: bytes 0, 2, 4 and 6 for the
// change to a, bytes 1, 3, 5 and 7 for the change to b.
void round(const Table &t, uint64_t &a, uint64_t &b, uint64_t &c, uint64_t x, uint64_t mul)
{
    c ^= x;
    a -= t[0][c & 0xFF] ^ t[1][(c >> 16) & 0xFF] ^ t[2][(c >> 32) & 0xFF] ^ t[3][(c >> 48) & 0xFF];
    b += t[3][(c >> 8) & 0xFF] ^ t[2][(c >> 24) & 0xFF] ^ t[1][(c >> 40) & 0xFF] ^ t[0][c >> 56];
    b *= mul;
}

// The three state words change roles from round to round, so each message word enters a different
// one than the word before it.
void pass(const Table &t, uint64_t &a, uint64_t &b, uint64_t &c, const uint64_t *x, uint64_t mul)
{
    round(t, a, b, c, x[0], mul);
    round(t, b, c, a, x[1], mul);
    round(t, c, a, b, x[2], mul);
    round(t, a, b, c, x[3], mul);
    round(t, b, c, a, x[4], mul);
    round(t, c, a, b, x[5], mul);
    round(t, a, b, c, x[6], mul);
    round(t, b, c, a, x[7], mul);
}

// Rewrites the eight words in place so that the next pass sees different ones. Each line builds on
// results of the lines above, so their order is part of the algorithm.
void keySchedule(uint64_t *x)
{
    x[0] -= x[7] ^ 0xA5A5A5A5A5A5A5A5ULL;
    x[1] ^= x[0];
    x[2] += x[1];
    x[3] -= x[2] ^ (~x[1] << 19);
    x[4] ^= x[3];
    x[5] += x[4];
    x[6] -= x[5] ^ (~x[4] >> 23);
    x[7] ^= x[6];
    x[0] += x[7];
    x[1] -= x[0] ^ (~x[7] << 19);
    x[2] ^= x[1];
    x[3] += x[2];
    x[4] -= x[3] ^ (~x[2] >> 23);
    x[5] ^= x[4];
    x[6] += x[5];
    x[7] -= x[6] ^ 0x0123456789ABCDEFULL;
}

void compress(const Table &t, const uint64_t *words, uint64_t *state)
{
    uint64_t x[8];
    // Works on a copy because keySchedule overwrites its input, and makeTables passes the same
    // text again and again.
    std::memcpy(x, words, sizeof x);
    uint64_t a = state[0], b = state[1], c = state[2];
    pass(t, a, b, c, x, 5);
    keySchedule(x);
    pass(t, c, a, b, x, 7);
    keySchedule(x);
    pass(t, b, c, a, x, 9);
    // Mixes the old state back in, with a different operation for each word, so that a block
    // cannot simply be run backwards.
    state[0] = a ^ state[0];
    state[1] = b - state[1];
    state[2] = c + state[2];
}

// The S-boxes as their authors made them: identity columns shuffled in five passes, each swap
// steered by a byte of the state that hashing a fixed text with the boxes so far gives.
Table &makeTables(Table &t)
{
    // The text is exactly 64 characters long, one block without padding.
    static const char kText[] = "Tiger - A Fast New Hash Function, by Ross Anderson and Eli Biham";
    uint64_t text[8];
    for (int i = 0; i < 8; ++i)
        text[i] = loadLittleEndian(reinterpret_cast<const uint8_t *>(kText) + 8 * i);
    auto byteOf = [&t](int box, int entry, int column) -> uint8_t {
        return uint8_t(t[box][entry] >> (8 * column));
    };
    auto setByte = [&t](int box, int entry, int column, uint8_t value) {
        t[box][entry] = (t[box][entry] & ~(0xFFULL << (8 * column))) | uint64_t(value) << (8 * column);
    };
    // Repeats the entry number in all eight bytes: entry 0x2A starts as 0x2A2A2A2A2A2A2A2A.
    for (int box = 0; box < 4; ++box)
        for (int entry = 0; entry < 256; ++entry)
            t[box][entry] = uint64_t(entry) * 0x0101010101010101ULL;
    uint64_t state[3] = {kInitialState[0], kInitialState[1], kInitialState[2]};
    // Starting at 2 makes the first increment reach 3, so compress runs before a state word is
    // used. After that, each run serves three steps, one per state word.
    int abc = 2;
    for (int round = 0; round < 5; ++round)
        for (int entry = 0; entry < 256; ++entry)
            for (int box = 0; box < 4; ++box) {
                if (++abc == 3) {
                    abc = 0;
                    compress(t, text, state);
                }
                // Swaps a single byte column between two entries, so each column stays a
                // permutation of 0 to 255. When other equals entry, the byte is written back
                // unchanged.
                for (int column = 0; column < 8; ++column) {
                    const int other = uint8_t(state[abc] >> (8 * column));
                    const uint8_t kept = byteOf(box, entry, column);
                    setByte(box, entry, column, byteOf(box, other, column));
                    setByte(box, other, column, kept);
                }
            }
    return t;
}

const Table &tables()
{
    static Table t;
    // The reference exists to run makeTables once, at the first call; other threads wait here
    // until the tables are complete.
    static const Table &made = makeTables(t);
    return made;
}

} // namespace

QString ChecksumTiger::value() const
{
    if (!m_finished)
        return QString();
    return StringFactory::hexFromData(
        QByteArrayView(reinterpret_cast<const char *>(m_result), sizeof m_result));
}

void ChecksumTiger::reset()
{
    std::memcpy(m_state, kInitialState, sizeof m_state);
    m_fill = 0;
    m_blocks = 0;
    m_finished = false;
}

static void compressBlock(const uint8_t *block, uint64_t *state)
{
    uint64_t words[8];
    for (int i = 0; i < 8; ++i)
        words[i] = loadLittleEndian(block + 8 * i);
    compress(tables(), words, state);
}

void ChecksumTiger::updateWithBytes(const uint8_t *bytes, uint64_t length)
{
    // Tops up a block begun earlier. With 10 bytes held and 100 arriving, 54 complete the block
    // and the other 46 are kept for later.
    if (m_fill) {
        const uint64_t take = std::min<uint64_t>(length, 64 - m_fill);
        std::memcpy(m_block + m_fill, bytes, take);
        m_fill += unsigned(take);
        bytes += take;
        length -= take;
        if (m_fill < 64)
            return;
        compressBlock(m_block, m_state);
        ++m_blocks;
        m_fill = 0;
    }
    for (; length >= 64; bytes += 64, length -= 64, ++m_blocks)
        compressBlock(bytes, m_state);
    std::memcpy(m_block, bytes, length);
    m_fill = unsigned(length);
}

void ChecksumTiger::final()
{
    // Has to be taken before the padding below changes m_fill.
    const uint64_t bits = (m_blocks * 64 + m_fill) * 8;
    m_block[m_fill++] = 0x01;
    // The last 8 bytes of the final block hold the bit count. A message tail of 55 bytes plus the
    // marker still fits before them; a tail of 56 needs a second block.
    if (m_fill > 56) {
        std::memset(m_block + m_fill, 0, 64 - m_fill);
        compressBlock(m_block, m_state);
        m_fill = 0;
    }
    std::memset(m_block + m_fill, 0, 56 - m_fill);
    for (int i = 0; i < 8; ++i)
        m_block[56 + i] = uint8_t(bits >> (8 * i));
    compressBlock(m_block, m_state);
    for (int word = 0; word < 3; ++word)
        for (int i = 0; i < 8; ++i)
            m_result[8 * word + i] = uint8_t(m_state[word] >> (8 * i));
    m_finished = true;
}

// The checksum panel's fifteen entries: known values, the machine's own tools over a copy of
// a program file (whole and in three pieces), and pieces split around the block sizes.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <map>

#include "file/ChecksumEntry.h"
#include "file/ChecksumAdler32.h"
#include "file/ChecksumCrc32.h"

namespace {

using Entries = std::vector<std::unique_ptr<ChecksumEntry>>;

// The pointer borrows from data without copying, so it holds only while that array lives
// unchanged. Callers pass the length separately, since nothing here carries it.
const uint8_t *bytesOf(const QByteArray &data)
{
    return reinterpret_cast<const uint8_t *>(data.constData());
}

// name -> value after feeding the pieces in order.
std::map<QString, QString> checksums(const QList<QByteArray> &pieces)
{
    Entries entries = ChecksumEntry::panelEntries();
    std::map<QString, QString> values;
    for (auto &entry : entries) {
        // A digest is read in a fixed order: reset, the pieces, final, then value. An empty piece
        // still makes its call, with length 0.
        entry->reset();
        for (const QByteArray &piece : pieces)
            entry->updateWithBytes(bytesOf(piece), uint64_t(piece.size()));
        entry->final();
        values[entry->name()] = entry->value();
    }
    // Keyed by name, so two results compare entry by entry with one ==, whatever the panel's
    // order. Entries sharing a name would collapse into one here.
    return values;
}

// Returns standard output without its trailing newline, so it can be compared exactly. A program
// that fails or outlasts 60 seconds marks the test failed but still returns, so callers may get an
// empty or partial string.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString();
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}

TEST(ChecksumEntry, ListsTheFifteenInDisplayOrder)
{
    QStringList names;
    for (const auto &entry : ChecksumEntry::panelEntries())
        names << entry->name();
    EXPECT_EQ(names, QStringList({"Adler32", "CRC32", "MD4", "MD5", "RIPEMD-160", "SHA", "SHA1",
                                  "SHA224", "SHA256", "SHA384", "SHA512", "Sum[16 Bit]",
                                  "Tiger", "Whirlpool", "XOR"}));
}

TEST(ChecksumEntry, GivesTheKnownValuesOfShortInputs)
{
    // Worked for "abc": 97 + 98 + 99 = 294 = 0126, and 61 ^ 62 ^ 63 = 60 in hex. Adler32's low
    // half is 1 + 294 = 0127, its high half the running totals 98 + 196 + 295 = 589 = 024D. The
    // 300 bytes of FF add up to 76500, which wraps at 65536 to 10964 = 2AD4.
    const struct {
        QByteArray input;
        const char *name;
        const char *value;
    } cases[] = {
        {"abc", "CRC32", "352441C2"},
        {"abc", "Adler32", "024D0127"},
        {"abc", "Sum[16 Bit]", "0126"},
        {"abc", "XOR", "60"},
        {"abc", "MD5", "900150983CD24FB0D6963F7D28E17F72"},
        {QByteArray("\x07\x00", 2), "CRC32", "0E988438"}, // a leading zero
        {"", "XOR", "00"},
        {"", "Sum[16 Bit]", "0000"},
        {"", "MD5", "D41D8CD98F00B204E9800998ECF8427E"},
        {QByteArray(300, '\xff'), "Sum[16 Bit]", "2AD4"},
    };
    // Looking up a missing name with [] gives an empty string, which fails the comparison instead
    // of throwing as at() does.
    for (const auto &c : cases)
        EXPECT_EQ(checksums({c.input})[QString::fromLatin1(c.name)], QString::fromLatin1(c.value))
            << c.name << " of " << c.input.toHex().toStdString();
}

// A 32-bit sum shows all eight of its digits, leading zeros too, as Python's zlib gives them.
TEST(ChecksumEntry, ThirtyTwoBitSumsShowEightDigitsAsZlibGivesThem)
{
    // The low half is 1 + 376 = 0179 and the high half 2872 = 0B38, so the printed value needs its
    // leading zero.
    QByteArray sixteen; // bytes 10..1F: Adler32 0B380179
    for (char b = 0x10; b <= 0x1f; ++b)
        sixteen.append(b);
    const QList<QByteArray> inputs = {sixteen, QByteArray("\x07\x00", 2), "abc", ""};
    for (const QByteArray &input : inputs) {
        // The bytes travel as hex because a command-line argument cannot hold the zero byte of the
        // second input. The empty input becomes an empty argument, which fromhex turns into no
        // bytes.
        const QString python =
            run(QStringLiteral("python3.11"),
                {"-c",
                 "import sys, zlib\n"
                 "d = bytes.fromhex(sys.argv[1])\n"
                 "print('%08X %08X' % (zlib.crc32(d), zlib.adler32(d)))",
                 QString::fromLatin1(input.toHex())});
        const auto values = checksums({input});
        EXPECT_EQ(values.at("CRC32") + QLatin1Char(' ') + values.at("Adler32"), python)
            << input.toHex().toStdString();
    }
    EXPECT_EQ(checksums({sixteen}).at("Adler32"), QStringLiteral("0B380179"));
}

TEST(ChecksumEntry, TigerMatchesTheReferenceVectors)
{
    // The million bytes are exactly 15625 blocks of 64, so the padding falls in a block of its
    // own; the shorter inputs fit in one block together with theirs.
    const struct {
        QByteArray input;
        const char *value;
    } cases[] = {
        {"", "3293AC630C13F0245F92BBB1766E16167A4E58492DDE73F3"},
        {"abc", "2AAB1484E8C158F2BFB8C5FF41B57A525129131C957B5F93"},
        {"message digest", "D981F8CB78201A950DCF3048751E441C517FCA1AA55A29F6"},
        {QByteArray(1000000, 'a'), "6DB0E2729CBEAD93D715C6A7D36302E9B3CEE0D2BC314B41"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(checksums({c.input})[QStringLiteral("Tiger")], QString::fromLatin1(c.value))
            << c.input.left(20).toStdString();
}

TEST(ChecksumEntry, PiecesGiveTheValuesOfTheJoinedBytes)
{
    QByteArray data(3 * 1024 * 1024 + 777, '\0');
    // Unsigned arithmetic lets the product wrap past 32 bits with a defined result; byte 1, for
    // example, is 7919 >> 3 = 989, cut to DD.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((uint32_t(i) * 7919u) >> 3);
    const auto whole = checksums({data});
    EXPECT_EQ(whole.at("SHA"), whole.at("SHA1"));
    const int chunk = 1024 * 1024;
    // The first piece ends around 56, where a 64-byte block's length field begins, around the
    // block sizes 64 and 128, and around 1 MiB. Bytes left over from it must be carried into the
    // second piece.
    for (int split : {1, 55, 56, 57, 63, 64, 65, 127, 128, 129, chunk - 1, chunk, chunk + 1})
        EXPECT_EQ(checksums({data.left(split), data.mid(split)}), whole) << "split at " << split;
    EXPECT_EQ(checksums({data.left(chunk), data.mid(chunk, chunk), data.mid(2 * chunk)}), whole);
    // An empty piece arrives with 63 bytes pending and must leave them alone; the next two bytes
    // fill the block and start another.
    EXPECT_EQ(checksums({data.left(63), QByteArray(), data.mid(63, 2), data.mid(65)}), whole);
}

TEST(ChecksumEntry, EqualsTheMachinesToolsOnAProgramFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ls.copy"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/ls"), path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // Large enough that each third used below spans many blocks.
    ASSERT_GT(data.size(), 10000);

    std::map<QString, QString> expected;
    const struct {
        const char *name;
        const char *program;
    } sums[] = {{"MD5", "md5sum"},       {"SHA1", "sha1sum"},     {"SHA224", "sha224sum"},
                {"SHA256", "sha256sum"}, {"SHA384", "sha384sum"}, {"SHA512", "sha512sum"}};
    // These tools print the digest first and in lower case, hence the first field and toUpper.
    for (const auto &s : sums)
        expected[QString::fromLatin1(s.name)] =
            run(QString::fromLatin1(s.program), {path}).section(QLatin1Char(' '), 0, 0).toUpper();
    // MD4 and Whirlpool live in OpenSSL's legacy provider. Naming a provider stops the default one
    // from loading by itself, so both are named.
    const struct {
        const char *name;
        QStringList options;
    } digests[] = {
        {"RIPEMD-160", {"-ripemd160"}},
        {"MD4", {"-provider", "legacy", "-provider", "default", "-md4"}},
        {"Whirlpool", {"-provider", "legacy", "-provider", "default", "-whirlpool"}},
    };
    // The digest is the last field here, so spaces in the path would do no harm.
    for (const auto &d : digests)
        expected[QString::fromLatin1(d.name)] =
            run(QStringLiteral("openssl"), QStringList{"dgst"} + d.options + QStringList{path})
                .section(QLatin1Char(' '), -1)
                .toUpper();
    const QStringList python = run(QStringLiteral("python3.11"),
                                   {"-c",
                                    "import sys, zlib, functools\n"
                                    "d = open(sys.argv[1], 'rb').read()\n"
                                    "print('%08X' % zlib.crc32(d), '%08X' % zlib.adler32(d),\n"
                                    "      '%04X' % (sum(d) % 65536),\n"
                                    "      '%02X' % functools.reduce(lambda a, b: a ^ b, d, 0))",
                                    path})
                                   .split(QLatin1Char(' '));
    // A failed run splits into a single empty string, so the count must hold before the indexing
    // below.
    ASSERT_EQ(python.size(), 4);
    expected["CRC32"] = python[0];
    expected["Adler32"] = python[1];
    expected["Sum[16 Bit]"] = python[2];
    expected["XOR"] = python[3];

    // The division rounds down and the last piece takes the remainder: 10001 bytes would give
    // 3333, 3333 and 3335.
    const qsizetype third = data.size() / 3;
    for (const auto &pieces :
         {QList<QByteArray>{data}, {data.left(third), data.mid(third, third), data.mid(2 * third)}}) {
        // The tools supply thirteen of the fifteen values. SHA is held to SHA1 instead, and Tiger
        // has its own vectors above.
        const auto values = checksums(pieces);
        for (const auto &[name, value] : expected)
            EXPECT_EQ(values.at(name), value) << name.toStdString() << " in " << pieces.size();
        EXPECT_EQ(values.at("SHA"), values.at("SHA1"));
    }
}

TEST(ChecksumEntry, CrcAndAdlerRunOnPastFourGibibytes)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("sparse.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Widened before the shift, since 4 << 30 overflows an int. The size, 4294967299, no longer
    // fits in 32 bits.
    const qint64 size = (qint64(4) << 30) + 3;
    // Writing only the tail and the head leaves a gap that reads as zeros, and file systems with
    // sparse files need not store it. The last seek returns to the start for reading.
    ASSERT_TRUE(file.seek(size - 3));
    ASSERT_EQ(file.write("xyz", 3), 3);
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write("head", 4), 4);
    ASSERT_TRUE(file.seek(0));

    // Used directly so that only these two sums run over the 4 GiB, and without reset, so they
    // rely on their freshly constructed state.
    ChecksumCrc32 crc;
    ChecksumAdler32 adler;
    const qint64 chunk = qint64(4) << 20;
    QByteArray buffer(chunk, Qt::Uninitialized);
    for (qint64 done = 0; done < size;) {
        const qint64 got = file.read(buffer.data(), std::min(chunk, size - done));
        // A read of 0 or -1 would keep done from ever reaching size.
        ASSERT_GT(got, 0);
        // Only the first got bytes are valid: the buffer starts uninitialized, and the final read
        // brings just 3 bytes.
        crc.updateWithBytes(bytesOf(buffer), uint64_t(got));
        adler.updateWithBytes(bytesOf(buffer), uint64_t(got));
        done += got;
    }
    crc.final();
    adler.final();
    // Python also goes piece by piece, handing each running value back in, from zlib's starting
    // values of 0 for the CRC and 1 for Adler32.
    const QString python = run(QStringLiteral("python3.11"),
                               {"-c",
                                "import sys, zlib\n"
                                "c, a = 0, 1\n"
                                "with open(sys.argv[1], 'rb') as f:\n"
                                "    while b := f.read(1 << 22):\n"
                                "        c, a = zlib.crc32(b, c), zlib.adler32(b, a)\n"
                                "print('%08X %08X' % (c, a))",
                                path});
    EXPECT_EQ(crc.value() + QLatin1Char(' ') + adler.value(), python);
}

} // namespace

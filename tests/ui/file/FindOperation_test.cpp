// One search of the find panel, run on the test's thread: the find types on small arrays, and
// hits over files made here checked against Python (zipfile, bytes.find, re), with needles
// and printable runs across every window border.
#include "file/FindOperation.h"

#include <QProcess>

#include <gtest/gtest.h>

#include "difftest.h"
#include "file/StringFactory.h"
#include "tempfolder.h"

namespace {

using Hits = std::vector<std::pair<uint64_t, uint64_t>>;

// Copies the hits out of the C query interface into pairs of position and length, which gtest can
// compare and print. The order of the query is kept, so comparing with an expected list also
// checks that the hits come in ascending position.
Hits hitsOf(const FindOperation &operation)
{
    Hits hits;
    int count = 0;
    SortColQueryElementCount(operation.hits(), &count);
    for (int k = 0; k < count; ++k) {
        void *value = nullptr;
        EXPECT_EQ(SortColQueryElementByIndex(operation.hits(), k, &value), 0);
        const auto *hit = static_cast<const BYTEARRAYRANGE *>(value);
        hits.emplace_back(hit->Pos, hit->Length);
    }
    return hits;
}

// Runs one search to its end on the calling thread: the cancel callback answers false at each call
// and progress is dropped. A small window lets a few bytes of data span several windows.
Hits search(BYTEARRAY *array, const FindRequest &request, uint64_t window = FindOperation::kWindow)
{
    FindOperation operation(array, request, window);
    EXPECT_EQ(operation.run([] { return false; }, [](int64_t, double) {}), 0);
    const Hits hits = hitsOf(operation);
    EXPECT_EQ(operation.resultCount(), int64_t(hits.size()));
    return hits;
}

// A string literal passed as the pattern ends at its first zero byte, because QByteArray reads it
// as a C string. A pattern that holds zeros must be built with an explicit length.
FindRequest bytes(const QByteArray &pattern, FIND_TYPE type = FIND_TYPE_HEX)
{
    FindRequest request;
    request.type = type;
    request.pattern = pattern;
    return request;
}

// Builds a request for runs of characters that are printable in Latin-1. With longer false a run
// counts when its whole length equals minimum; with longer true, minimum is the lower bound.
FindRequest runs(uint64_t minimum, bool longer)
{
    FindRequest request;
    request.type = FIND_TYPE_PRINTABLE;
    bool printable[256] = {};
    EXPECT_EQ(StringFactory::shared().setPrintableChars(printable, QStringLiteral("ISO_8859-1:1987")), 0);
    for (int k = 0; k < 256; ++k)
        request.printable[k] = printable[k];
    request.minimumLength = minimum;
    request.findLonger = longer;
    return request;
}

struct SearchCase {
    const char *name;
    Bytes data;
    FindRequest request;
    uint64_t window;
    Hits hits;
};

// The length is passed because the texts hold zero bytes, at which a C string would end. It leaves
// out the literal's own terminator: "\0abcde\0" is 7 bytes.
Bytes ascii(const char *text, size_t length)
{
    return Bytes(text, text + length);
}

// Each expected hit is a position and a length. In PatternAcrossSmallWindows the hits at 6 and 14
// cover bytes 6 to 8 and 14 to 16, so they cross the borders at 8 and 16. In
// ExactRunSplitBySmallWindows the run at 7 crosses 8 and still counts as five, while the ten
// letters from 16 on, cut at 24 into 8 and 2, must not yield a hit.
std::vector<SearchCase> searchCases()
{
    return {
        {"OverlappingPatterns", {0xAA, 0xAA, 0xAA}, bytes("\xAA\xAA"), FindOperation::kWindow,
         {{0, 2}, {1, 2}}},
        {"EmptyPatternFindsNothing", {1, 2, 3}, bytes(""), FindOperation::kWindow, {}},
        {"PatternLongerThanTheData", {1, 2}, bytes("\x01\x02\x03"), FindOperation::kWindow, {}},
        {"SevenRunWithoutLongerIsNoHit", ascii("\0abcdefg\0", 9), runs(5, false),
         FindOperation::kWindow, {}},
        {"FiveRunWithoutLonger", ascii("\0abcde\0", 7), runs(5, false), FindOperation::kWindow,
         {{1, 5}}},
        {"SevenRunWithLonger", ascii("\0abcdefg\0", 9), runs(5, true), FindOperation::kWindow,
         {{1, 7}}},
        {"FiveRunWithLonger", ascii("\0abcde\0", 7), runs(5, true), FindOperation::kWindow,
         {{1, 5}}},
        {"RunAtTheVeryEnd", ascii("\0\0abcde", 7), runs(5, false), FindOperation::kWindow,
         {{2, 5}}},
        // Windows of 8 bytes: hits and runs across their borders are found once, whole.
        {"PatternAcrossSmallWindows", ascii("......ABC.....ABCABC", 20), bytes("ABC"), 8,
         {{6, 3}, {14, 3}, {17, 3}}},
        {"RunsAcrossSmallWindows", ascii("\0\0\0\0\0\0abcdefghijklmnopqrst\0\0xyzab\0", 34),
         runs(5, true), 8, {{6, 20}, {28, 5}}},
        {"ExactRunSplitBySmallWindows", ascii("\0\0\0\0\0\0\0abcde\0\0\0\0abcdefghij", 26),
         runs(5, false), 8, {{7, 5}}},
    };
}

class Searches : public testing::TestWithParam<SearchCase> {};

// Runs python3 with the script and arguments; its standard output.
QByteArray python(const QString &script, const QStringList &arguments = {})
{
    QProcess process;
    // With -c, Python puts the extra arguments into sys.argv from index 1 on, which is where the
    // scripts read them.
    process.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    // A script that fails may print nothing, which would otherwise pass for a list without hits.
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Reads lines of the form "position length". A line without exactly two fields is skipped, which
// also drops the empty piece after the last newline.
Hits parseHits(const QByteArray &text)
{
    Hits hits;
    for (const QByteArray &line : text.split('\n'))
        if (const QList<QByteArray> fields = line.split(' '); fields.size() == 2)
            hits.emplace_back(fields[0].toULongLong(), fields[1].toULongLong());
    return hits;
}

} // namespace

TEST_P(Searches, Hits)
{
    TestArray array(GetParam().data);
    EXPECT_EQ(search(array.get(), GetParam().request, GetParam().window), GetParam().hits);
}

INSTANTIATE_TEST_SUITE_P(FindOperation, Searches, testing::ValuesIn(searchCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A byte matches when all bits of the mask are set in it. 0x81 fixes bits 7 and 0 and leaves six
// bits free, so 2^6 = 64 of the 256 values match, the first being 129.
TEST(FindOperation, MaskOverAllByteValuesEqualsPython)
{
    Bytes data(256);
    for (size_t k = 0; k < data.size(); ++k)
        data[k] = uint8_t(k);
    TestArray array(data);
    const Hits expected = parseHits(python(QStringLiteral(
        "for b in range(256):\n    if b & 0x81 == 0x81: print(b, 1)")));
    EXPECT_EQ(expected.size(), 64u);
    EXPECT_EQ(search(array.get(), bytes("\x81", FIND_TYPE_MASK)), expected);
}

// Positions and lengths count bytes, not characters: "hi" stands at characters 4 and 8, which is
// bytes 8 and 16 in UTF-16, and is 4 bytes long.
TEST(FindOperation, TextInUtf16)
{
    const auto data = StringFactory::shared().dataFromString(QStringLiteral("say hi, hi"),
                                                             QStringLiteral("UTF-16LE"));
    const auto pattern =
        StringFactory::shared().dataFromString(QStringLiteral("hi"), QStringLiteral("UTF-16LE"));
    ASSERT_TRUE(data && pattern);
    TestArray array(Bytes(data->begin(), data->end()));
    EXPECT_EQ(search(array.get(), bytes(*pattern, FIND_TYPE_TEXT)), (Hits{{8, 4}, {16, 4}}));
}

TEST(FindOperation, ZipSignaturesEqualPythonsOverlappingPositions)
{
    TempFolder folder;
    const QString zip = QString::fromStdString(folder.file("stored.zip"));
    const QByteArray reference = python(QStringLiteral(R"(
import random, string, sys, zipfile
random.seed(7)
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for n in range(40):
        text = ''.join(random.choice(string.printable) for _ in range(random.randint(0, 3000)))
        z.writestr('entry%d.txt' % n, text + ('PK\x03\x04' if n % 5 == 0 else ''))
data = open(sys.argv[1], 'rb').read()
p = data.find(b'PK\x03\x04')
while p >= 0:
    print(p, 4)
    p = data.find(b'PK\x03\x04', p + 1)
)"), {zip});
    const Hits expected = parseHits(reference);
    // Each of the 40 entries has a local header with the signature, and every fifth entry, 8 in
    // all, carries it in its text too, stored uncompressed. That makes 48; chance matches in other
    // header fields could add to it.
    ASSERT_GE(expected.size(), 48u);
    TestArray array(zip.toStdString());
    EXPECT_EQ(search(array.get(), bytes(QByteArray::fromHex("504B0304"))), expected);
}

// 64 MiB of zeros with printable runs and needles planted across every 16 MiB window border
// and at random places; the hits equal Python's, none lost and none doubled.
TEST(FindOperation, WindowBordersLoseAndDoubleNothing)
{
    TempFolder folder;
    const QString path = QString::fromStdString(folder.file("planted.bin"));
    const QString mode[] = {QStringLiteral("needle"), QStringLiteral("runs5"),
                            QStringLiteral("runsexact5")};
    // One script makes the file and, in its other modes, lists the expected hits from the finished
    // file, so plants that overwrite each other do no harm. The fixed seed gives the same data on
    // each run. The 16 MiB in the script has to match FindOperation::kWindow, the window of the
    // searches below, or the plants miss the borders.
    const QString script = QStringLiteral(R"(
import random, re, sys
path, mode = sys.argv[1], sys.argv[2]
if mode == 'make':
    random.seed(11)
    size, window = 64 << 20, 16 << 20
    data = bytearray(size)
    def plant(at, chunk):
        data[at:at + len(chunk)] = chunk
    for border in range(window, size, window):
        for shift in range(-9, 3):
            plant(border + shift * 37, b'NEEDLE!')
        plant(border - 3, b'abcdef')        # a run of 6 cut at 3
        plant(border - 2000, b'x' * 5)
        plant(border - 5, b'abcde')         # an exact run ending at the border
        plant(border + 100, b'NEENEEDLE!')
    for _ in range(3000):
        at = random.randrange(size - 64)
        plant(at, bytes(random.choice(b'ABCDEFGHIJKLMNOPQRSTUVWXYZ!') for _ in range(random.randint(3, 40))))
    plant(size - 7, b'NEEDLE!')
    open(path, 'wb').write(data)
else:
    data = open(path, 'rb').read()
    if mode == 'needle':
        p = data.find(b'NEEDLE!')
        while p >= 0:
            print(p, 7)
            p = data.find(b'NEEDLE!', p + 1)
    else:
        for m in re.finditer(rb'[\x20-\x7e]+', data):
            n = m.end() - m.start()
            if n == 5 or (mode == 'runs5' and n >= 5):
                print(m.start(), n)
)");
    python(script, {path, QStringLiteral("make")});
    TestArray array(path.toStdString());
    const Hits needles = parseHits(python(script, {path, mode[0]}));
    // The lower bounds here and below keep two empty lists from passing as equal.
    EXPECT_GT(needles.size(), 30u);
    EXPECT_EQ(search(array.get(), bytes("NEEDLE!")), needles);
    const Hits longer = parseHits(python(script, {path, mode[1]}));
    EXPECT_GT(longer.size(), 2000u);
    // The file holds zeros and ASCII characters from 0x20 to 0x7e, so it makes no difference that
    // the Latin-1 table may also count bytes above 0x7f as printable.
    EXPECT_EQ(search(array.get(), runs(5, true)), longer);
    const Hits exact = parseHits(python(script, {path, mode[2]}));
    EXPECT_EQ(search(array.get(), runs(5, false)), exact);
}

TEST(FindOperation, DenseHitsStopAtTheLimit)
{
    TestArray array(Bytes(2000000, 0));
    // The explicit length of one makes a pattern of a single zero byte. Each of the 2,000,000
    // positions matches it, and reaching the limit still ends the run with status 0.
    FindOperation operation(array.get(), bytes(QByteArray(1, '\0')));
    EXPECT_EQ(operation.run([] { return false; }, [](int64_t, double) {}), 0);
    EXPECT_EQ(operation.resultCount(), FindOperation::kHitLimit);
    EXPECT_TRUE(operation.limitReached());
}

TEST(FindOperation, CancelEndsTheSearch)
{
    // The pattern byte 1 does not occur in the zeros, so no hit can end the search early. The 4
    // MiB make 64 windows of 64 KiB.
    TestArray array(Bytes(4 << 20, 0));
    FindOperation operation(array.get(), bytes(QByteArray(1, '\1')), 1 << 16);
    int checks = 0;
    // The fourth check asks to cancel. Fewer than ten checks in all show that the search stopped
    // soon after it, and a cancelled run returns 0 like a complete one.
    EXPECT_EQ(operation.run([&checks] { return ++checks > 3; }, [](int64_t, double) {}), 0);
    EXPECT_LT(checks, 10);
    EXPECT_EQ(operation.resultCount(), 0);
}

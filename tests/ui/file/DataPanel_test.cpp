// The data inspector over a stand-in document: decoding against Python's struct, the edge
// cases of reading and writing, undo steps, swatches and its window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTest>

#include "file/DataPanel.h"
#include "file/StringFactory.h"
#include "grammar/grammartest.h"
#include "TestSelectionSource.h"
#include "uitest.h"

namespace {

// The 22 bytes place recognisable values at known offsets: 8 holds 1.0 as a big-endian double
// (3ff0 and zeros), 16 holds 1.0 as a half float (3c00) and 18 holds -10.0 as a 32-bit float
// (c1200000). The last full eight-byte value starts at offset 14.
const QByteArray kFixture = QByteArray::fromHex("123456789abcdef03ff00000000000003c00c1200000");

// Python's struct decodes the fixture at the offset, each row in both byte orders.
QJsonObject pythonDecoding(int offset)
{
    QProcess python;
    // Each value is keyed by row and byte order, such as "u16BE", and travels as a string, so
    // 64-bit integers keep all their digits and floats get the six decimals of %f. The offset must
    // leave at least eight bytes, because unpack rejects a shorter slice; 14 is the highest that
    // works.
    python.start(QStringLiteral("python3.11"),
                 {QStringLiteral("-c"),
                  QStringLiteral(
                      "import struct, json, sys\n"
                      "data = bytes.fromhex(sys.argv[1])[int(sys.argv[2]):]\n"
                      "rows = {}\n"
                      "for name, code, size in [('u8','B',1),('i8','b',1),('u16','H',2),"
                      "('i16','h',2),('u32','I',4),('i32','i',4),('u64','Q',8),('i64','q',8),"
                      "('f16','e',2),('f32','f',4),('f64','d',8)]:\n"
                      "    for order, mark in (('BE','>'),('LE','<')):\n"
                      "        v = struct.unpack(mark + code, data[:size])[0]\n"
                      "        rows[name + order] = ('%f' % v) if code in 'efd' else str(v)\n"
                      "print(json.dumps(rows))"),
                  QString::fromLatin1(kFixture.toHex()), QString::number(offset)});
    // If Python cannot start or needs more than thirty seconds, this fails and the object comes
    // back empty, so the caller compares against empty strings.
    EXPECT_TRUE(python.waitForFinished(30000));
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

QString shown(const DataPanelController &panel, int row, int column)
{
    // An invalid variant converts to an empty string, which lets callers test a row that has too
    // few bytes against QString().
    return panel.data(panel.index(row, column), Qt::DisplayRole).toString();
}

QByteArray arrayBytes(BYTEARRAY *array)
{
    BYTEARRAYLENGTH length = 0;
    EXPECT_EQ(ByteArrayQueryLength(array, &length), 0);
    BYTEVIEW *view = nullptr;
    EXPECT_EQ(ByteViewCreate(&view, array), 0);
    const BYTEARRAYRANGE all = {0, length};
    const BYTE *data = nullptr;
    QByteArray bytes;
    // An empty array skips the access and gives an empty result. The bytes are copied while the
    // view still exists, since it is destroyed on the next step.
    if (length && ByteViewAccess(view, &all, &data) == 0)
        bytes = QByteArray(reinterpret_cast<const char *>(data), qsizetype(length));
    ByteViewDestroy(view);
    return bytes;
}

// Makes settings of its own the shared ones for as long as it lives, with the decoding switch
// preset. Declare it before the document and the panel, so that they are destroyed first. The
// destructor body runs before the members are destroyed, so the previous settings are back in
// place before these disappear.
struct InspectorSettings {
    InspectorSettings(bool decodeOnlySelected) : previous(Settings::shared())
    {
        Settings::setShared(settings.settings.get());
        settings.settings->setValue(QStringLiteral("DecodeOnlySelectedData"), decodeOnlySelected);
    }
    ~InspectorSettings() { Settings::setShared(previous); }
    TestSettings settings;
    Settings *previous;
};

TEST(DataPanel, RowsDecodeAsPythonsStruct)
{
    InspectorSettings settings(false);
    TestSelectionSource document(kFixture);
    DataPanelController panel(&document);
    // The position in this table is the row number in the panel. Rows 11 to 13 (RGB, CMYK and
    // binary) have no struct code and are checked elsewhere.
    const char *const names[] = {"u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64",
                                 "f16", "f32", "f64"};
    // Offset 3 gives unaligned reads, 8 the double 1.0, and 14 the last place where the eight-byte
    // rows still have all their data.
    for (int offset : {0, 3, 8, 14}) {
        SCOPED_TRACE(offset);
        // The selection is empty, yet the rows have values: with the switch off, decoding runs
        // from the selection start to the end of the array.
        document.select({{uint64_t(offset), 0}});
        const QJsonObject expected = pythonDecoding(offset);
        for (int row = 0; row < 11; ++row) {
            const QString name = QString::fromLatin1(names[row]);
            EXPECT_EQ(shown(panel, row, DataPanelController::ValueBE), expected[name + "BE"].toString())
                << names[row];
            EXPECT_EQ(shown(panel, row, DataPanelController::ValueLE), expected[name + "LE"].toString())
                << names[row];
        }
    }
    EXPECT_EQ(shown(panel, 0, DataPanelController::Name), QLatin1String("8 bit Unsigned Integer "));
    EXPECT_EQ(shown(panel, 12, DataPanelController::Name), QLatin1String("32 bit CMYK "));
    EXPECT_EQ(shown(panel, 13, DataPanelController::Name), QLatin1String("Binary"));
}

TEST(DataPanel, ReadingEdgeCases)
{
    // only the selection: two bytes give the 8- and 16-bit rows and two bytes of bits
    {
        InspectorSettings settings(true);
        TestSelectionSource document(kFixture);
        DataPanelController panel(&document);
        document.select({{1, 2}});
        for (int row = 0; row < 14; ++row) {
            // Two bytes fill rows 0 to 3, the half float in row 8 and the binary row 13; rows that
            // need three or more stay empty. The selected bytes are 34 and 56, hence the bits
            // 00110100 and 01010110 below.
            const bool shows = row < 4 || row == 9 - 1 || row == 13;
            EXPECT_EQ(!shown(panel, row, DataPanelController::ValueBE).isEmpty(), shows) << row;
        }
        EXPECT_EQ(shown(panel, 13, DataPanelController::ValueBE),
                  QLatin1String("0011010001010110"));
        EXPECT_EQ(shown(panel, 11, DataPanelController::ValueBE), QString());
    }
    // everything from the selection start to the end of the array
    InspectorSettings settings(false);
    TestSelectionSource document(kFixture);
    DataPanelController panel(&document);
    // Only one byte is selected at position 18, but the four bytes left, c1 20 00 00, are decoded.
    // As a signed big-endian integer that is 0xC1200000 - 2^32 = -1054867456. The little-endian
    // colour texts list the same bytes backwards, so C12000 becomes 0020C1.
    document.select({{uint64_t(kFixture.size()) - 4, 1}});
    EXPECT_EQ(panel.rangeToDecode().Length, 4u);
    EXPECT_EQ(shown(panel, 5, DataPanelController::ValueBE), QLatin1String("-1054867456"));
    EXPECT_EQ(shown(panel, 6, DataPanelController::ValueBE), QString()) << "8 bytes past the end";
    EXPECT_EQ(shown(panel, 11, DataPanelController::ValueBE), QLatin1String("C12000"));
    EXPECT_EQ(shown(panel, 11, DataPanelController::ValueLE), QLatin1String("0020C1"));
    EXPECT_EQ(shown(panel, 12, DataPanelController::ValueLE), QLatin1String("000020C1"));
    document.select({{uint64_t(kFixture.size()), 0}});
    EXPECT_EQ(shown(panel, 0, DataPanelController::ValueBE), QString()) << "at the end";
}

// Types one text into one cell at position 0 per case, then checks the bytes, the beep and the
// undo step together, so that a refused entry is shown to leave nothing behind.
TEST(DataPanel, WritingEdgeCases)
{
    InspectorSettings settings(false);
    // The expected bytes follow from the width and order of the cell: 16 + 1 is 0x0011, stored
    // little-endian as 1100, and the bytes behind it stay. 9007199254740993 is 2^53 + 1, which a
    // double cannot hold, so that case fails if integers pass through floating point. The range
    // applies to the result of an expression: 255 and 1 both fit into 8 bits, their sum does not.
    const struct {
        const char *name;
        int row, column;
        const char *text;
        const char *bytesAfter; // hex of the first 10 bytes; null: unchanged, a beep
    } cases[] = {
        {"16 + 1 little-endian", 2, DataPanelController::ValueLE, "16 + 1", "110056789abcdef03ff0"},
        {"-1 into 8-bit signed", 1, DataPanelController::ValueBE, "-1", "ff3456789abcdef03ff0"},
        {"max of 64-bit unsigned", 6, DataPanelController::ValueBE, "18446744073709551615",
         "ffffffffffffffff3ff0"},
        {"lowest of 64-bit signed", 7, DataPanelController::ValueLE, "-0x8000000000000000",
         "00000000000000803ff0"},
        {"above 2^53 exactly", 6, DataPanelController::ValueBE, "9007199254740993",
         "00200000000000013ff0"},
        {"hex literal into 32 bit", 4, DataPanelController::ValueLE, "0x1234", "341200009abcdef03ff0"},
        {"300 into 8 bit", 0, DataPanelController::ValueBE, "300", nullptr},
        {"-129 into 8 bit signed", 1, DataPanelController::ValueBE, "-129", nullptr},
        {"expression too large", 0, DataPanelController::ValueBE, "255 + 1", nullptr},
        {"2^64 into 64 bit", 6, DataPanelController::ValueBE, "18446744073709551616", nullptr},
        {"two hex bytes into RGB", 11, DataPanelController::ValueBE, "ABCD", nullptr},
        {"RGB little-endian", 11, DataPanelController::ValueLE, "AABBCC", "ccbbaa789abcdef03ff0"},
        {"CMYK big-endian", 12, DataPanelController::ValueBE, "01020304", "010203049abcdef03ff0"},
        {"16 binary digits", 13, DataPanelController::ValueBE, "1111000000001111",
         "f00f56789abcdef03ff0"},
        {"float", 10, DataPanelController::ValueLE, "1.5", "000000000000f83f3ff0"},
        {"half float", 8, DataPanelController::ValueBE, "-2", "c00056789abcdef03ff0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AlertRecorder alerts;
        // A new document for each case keeps edits apart, since every expected value assumes the
        // untouched fixture.
        TestSelectionSource document(kFixture);
        DataPanelController panel(&document);
        document.select({{0, 0}});
        const bool written = panel.setData(panel.index(c.row, c.column), QString::fromLatin1(c.text),
                                           Qt::EditRole);
        const QByteArray after = arrayBytes(document.byteArray());
        // An edit overwrites bytes in place; even with an empty selection it must not insert any.
        EXPECT_EQ(after.size(), kFixture.size());
        if (!c.bytesAfter) {
            EXPECT_FALSE(written);
            EXPECT_EQ(alerts.beeps, 1);
            EXPECT_EQ(after, kFixture);
            EXPECT_TRUE(document.undoSteps.isEmpty());
            continue;
        }
        EXPECT_TRUE(written);
        EXPECT_EQ(alerts.beeps, 0);
        EXPECT_EQ(after.left(10).toHex(), QByteArray(c.bytesAfter));
        // One accepted entry makes exactly one undo step, named after the position written to, and
        // that step is closed so that a later edit cannot join it.
        EXPECT_EQ(document.undoSteps, QStringList{QStringLiteral("number change at position 0")});
        EXPECT_EQ(document.closedSteps, 1);
        // The first 16 binary digits stand for the first two bytes, so the row must already
        // reflect the bytes just written.
        EXPECT_EQ(shown(panel, 13, DataPanelController::ValueBE).left(16),
                  StringFactory::binaryFromData(after.left(2))) << "shown anew after the edit";
    }
}

TEST(DataPanel, WritesAtTheSelectionPosition)
{
    InspectorSettings settings(false);
    TestSelectionSource document(kFixture);
    DataPanelController panel(&document);
    document.select({{5, 3}});
    // This goes past the table model and names the byte order directly. Row 2 is 16 bits wide, so
    // 0x4142 replaces two bytes, 41 and 42 or "AB", although three are selected.
    ASSERT_TRUE(panel.setValueForRow(2, QStringLiteral("0x4142"), ENDIAN_TYPE_BIG));
    EXPECT_EQ(arrayBytes(document.byteArray()).mid(5, 2), QByteArray("AB"));
    EXPECT_EQ(document.undoSteps, QStringList{QStringLiteral("number change at position 5")});
}

TEST(DataPanel, SwatchesAndTheirTextColours)
{
    InspectorSettings settings(false);
    TestSelectionSource document(QByteArray::fromHex("f0f0e0101020"));
    DataPanel window(&document);
    DataPanelController &panel = window.controller();
    document.select({{0, 0}});
    const QColor light = panel.data(panel.index(11, DataPanelController::ValueBE),
                                    Qt::BackgroundRole).value<QColor>();
    EXPECT_EQ(light, QColor(0xf0, 0xf0, 0xe0));
    EXPECT_EQ(panel.data(panel.index(11, DataPanelController::ValueBE), Qt::ForegroundRole)
                  .value<QColor>(), QColor(Qt::black));
    // From offset 3 the bytes are 10 10 20; little-endian order reverses them to red 20, green 10,
    // blue 10. That is dark enough for white text.
    document.select({{3, 0}});
    EXPECT_EQ(panel.data(panel.index(11, DataPanelController::ValueLE), Qt::BackgroundRole)
                  .value<QColor>(), QColor(0x20, 0x10, 0x10));
    EXPECT_EQ(panel.data(panel.index(11, DataPanelController::ValueLE), Qt::ForegroundRole)
                  .value<QColor>(), QColor(Qt::white));
    EXPECT_FALSE(panel.data(panel.index(12, DataPanelController::ValueBE), Qt::BackgroundRole)
                     .isValid()) << "three bytes are too few for CMYK";
    EXPECT_FALSE(panel.data(panel.index(0, DataPanelController::ValueBE), Qt::BackgroundRole)
                     .isValid());
    // The neighbouring greys pin the change from white to black text between 127 and 128. Yellow
    // and blue are equally saturated but need opposite text colours, and the CMYK pair checks
    // colours that are not stored as RGB.
    const struct { QColor colour, text; } greys[] = {
        {QColor(128, 128, 128), Qt::black}, {QColor(127, 127, 127), Qt::white},
        {Qt::yellow, Qt::black}, {Qt::blue, Qt::white},
        {QColor::fromCmykF(0, 0, 0, 1), Qt::white}, {QColor::fromCmykF(0, 0, 0, 0), Qt::black},
    };
    for (const auto &g : greys)
        EXPECT_EQ(textColorForBackground(g.colour), g.text) << g.colour.name().toStdString();
    EXPECT_EQ(DataPanelController::columnIdentifier(DataPanelController::ValueBE),
              QLatin1String("valueBE"));
    EXPECT_EQ(DataPanelController::columnIdentifier(DataPanelController::ValueLE),
              QLatin1String("valueLE"));
}

TEST(DataPanel, WindowEditsAndFollowsTheSetting)
{
    InspectorSettings settings(false);
    TestSelectionSource document(QByteArray::fromHex("3366cc80ff204080c0e0"));
    DataPanel window(&document);
    window.show();
    window.activateWindow();
    // The keyboard steps further down need an active window, because key focus depends on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    document.select({{0, 2}});
    EXPECT_FALSE(window.decodeOnlySelectedDataBox()->isChecked());
    window.decodeOnlySelectedDataBox()->click();
    EXPECT_TRUE(settings.settings.settings->value(QStringLiteral("DecodeOnlySelectedData")).toBool());
    // With the switch on, the two selected bytes are too few for the 32-bit row. Switching it off
    // brings back 0x3366cc80, which is 862375040.
    EXPECT_EQ(shown(window.controller(), 4, DataPanelController::ValueBE), QString());
    window.decodeOnlySelectedDataBox()->click();
    EXPECT_EQ(shown(window.controller(), 4, DataPanelController::ValueBE), QLatin1String("862375040"));

    // typed into the table: F2 opens the editor, Return writes
    QTableView *table = window.table();
    table->setFocus();
    const QModelIndex cell = window.controller().index(0, DataPanelController::ValueBE);
    table->setCurrentIndex(cell);
    QTest::keyClick(table, Qt::Key_F2);
    auto *editor = qobject_cast<QLineEdit *>(table->indexWidget(cell));
    ASSERT_NE(editor, nullptr);
    // The cell holds 51 (0x33) at first; selecting it all makes the typed digits replace that
    // value. 17 is then stored as the byte 11 in hex.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("17"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the delegate commits on a later turn
    EXPECT_EQ(arrayBytes(document.byteArray()).left(1), QByteArray::fromHex("11"));
    EXPECT_EQ(shown(window.controller(), 0, DataPanelController::ValueBE), QLatin1String("17"));
    saveScreenshot(&window, QStringLiteral("data-inspector"));
}

} // namespace

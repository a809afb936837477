// The diff line map and the compare panes: rows, cell states, notices and width changes.
#include "dvdiffline.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "difftest.h"
#include "lineproducerdiff.h"

namespace {

// Where a row starts: the byte offsets of both sides, the entry of its first cell and the cells of
// that entry shown in earlier rows. After E(5), C(0, 6) at width 4 the third row starts at cell 8,
// three cells into entry 1, which gives {5, 8, 1, 3}; the reference stays at 5 because the
// insertion has no bytes there.
struct Row {
    uint64_t ref, cand;
    int64_t entry;
    uint64_t offsetInEntry;
    bool operator==(const Row &o) const
    {
        return ref == o.ref && cand == o.cand && entry == o.entry &&
               offsetInEntry == o.offsetInEntry;
    }
};
std::ostream &operator<<(std::ostream &out, const Row &r)
{
    return out << "{" << r.ref << "," << r.cand << ",e" << r.entry << ",o" << r.offsetInEntry
               << "}";
}

// Appends the runs without a reset or a finish notice; a caller that plays a whole compare sends
// those itself.
void fill(DIFF *diff, const std::vector<Stretch> &runs)
{
    for (const Stretch &run : runs)
        ASSERT_EQ(run.type == 'E' ? DiffAppendEqual(diff, run.ref * 8)
                                  : DiffAppendChanged(diff, run.ref * 8, run.cand * 8),
                  0);
}

std::vector<Row> rowsOf(DIFF_LINE_MAP *map)
{
    int64_t count = 0;
    EXPECT_EQ(DiffLineMapQueryRowCount(map, &count), 0);
    std::vector<Row> rows;
    for (int64_t r = 0; r < count; ++r) {
        Row row = {};
        // Entry and offset are the same for both sides, so they are read once and the second query
        // passes null for them.
        EXPECT_EQ(DiffLineMapQueryRow(map, r, 0, &row.ref, &row.entry, &row.offsetInEntry), 0);
        EXPECT_EQ(DiffLineMapQueryRow(map, r, 1, &row.cand, nullptr, nullptr), 0);
        rows.push_back(row);
    }
    return rows;
}

// The rebuild step by step, appending rows as it goes.
std::vector<Row> literalRows(const std::vector<Stretch> &runs, uint64_t width)
{
    std::vector<Row> rows;
    if (width < 1 || runs.empty())
        return rows;
    // The first row exists as soon as there is an entry, even one that takes no cell.
    rows.push_back({0, 0, 0, 0});
    // col counts the cells used in the current row, posR and posC the bytes passed on each side.
    uint64_t col = 0, posR = 0, posC = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        // An entry takes as many cells as its longer side; the shorter one runs out earlier and
        // its position then stands still.
        uint64_t remR = runs[k].ref, remC = runs[k].cand, d = std::max(remR, remC);
        if (d == 0)
            continue;
        // The offset in the entry at which the next row will start. With col 3 and width 4 an
        // entry of two cells breaks after one, so its row gets offset 1.
        uint64_t o = width - col;
        // An entry that just fills the row opens no new one, so no empty row follows the last
        // entry. The next entry that takes a cell finds no space and opens the row at its own
        // offset 0.
        while (col + d > width) {
            const uint64_t space = width - col;
            const uint64_t stepR = std::min(remR, space), stepC = std::min(remC, space);
            posR += stepR, remR -= stepR, posC += stepC, remC -= stepC, d -= space;
            rows.push_back({posR, posC, int64_t(k), o});
            col = 0;
            o += width;
        }
        posR += remR, posC += remC, col += d;
    }
    return rows;
}

// A diff, its map and both panes over arrays of the given lengths.
struct Panes {
    // Declared first and so destroyed last, after the destructor has released the panes that use
    // the map of this diff.
    TestDiff diff;
    // Not owned after the constructor: the pointer stays valid as long as the panes live.
    DIFF_LINE_MAP *map = nullptr;
    STRINGFACTORY *factory = nullptr;
    Bytes refBytes, candBytes;
    std::unique_ptr<TestArray> ref, cand;
    LINE_PRODUCER *pane[2] = {};

    Panes(const std::vector<Stretch> &runs, int32_t width)
    {
        // The arrays get just as many bytes as the runs cover on each side. Upper case marks the
        // reference and lower case the candidate, so the shown text tells the panes apart.
        uint64_t r = 0, c = 0;
        for (const Stretch &run : runs)
            r += run.ref, c += run.cand;
        for (uint64_t i = 0; i < r; ++i)
            refBytes.push_back(uint8_t('A' + i % 26));
        for (uint64_t i = 0; i < c; ++i)
            candBytes.push_back(uint8_t('a' + i % 26));
        ref = std::make_unique<TestArray>(refBytes);
        cand = std::make_unique<TestArray>(candBytes);
        EXPECT_EQ(StringFactoryCreate(&factory, nullptr, 0), 0);
        EXPECT_EQ(DiffLineMapCreate(&map, diff.get()), 0);
        EXPECT_EQ(LineProducerDiffCreate(&pane[0], ref->get(), factory, map, 0), 0);
        EXPECT_EQ(LineProducerDiffCreate(&pane[1], cand->get(), factory, map, 1), 0);
        DiffLineMapDestroy(map); // the panes hold it
        // Plays a compare in its real order: reset, entries, finish notice. The width is set while
        // the entries are still open, so the rows are built at the notice. Setting it on one pane
        // is enough, as the map passes it to the other.
        EXPECT_EQ(DiffReset(diff.get()), 0);
        fill(diff.get(), runs);
        EXPECT_EQ(LineProducerSetBytesPerLine(pane[0], width), 0);
        EXPECT_EQ(DiffNotifyObservers(diff.get(), DIFF_NOTIFY_FINISHED), 0);
    }
    ~Panes()
    {
        // The panes go before the factory they were created with.
        LineProducerDestroy(pane[0]);
        LineProducerDestroy(pane[1]);
        StringFactoryDestroy(factory);
    }
    // The cell states of every row of one pane, a string of digits per row.
    std::vector<std::string> states(int side)
    {
        // Reads the states through the finished lines, so the path from the map to the cells of a
        // pane is tested as a whole.
        uint64_t count = 0;
        EXPECT_EQ(LineProducerQueryLineCount(pane[side], &count), 0);
        std::vector<std::string> rows;
        for (uint64_t r = 0; r < count; ++r) {
            LINE *line = nullptr;
            EXPECT_EQ(LineProducerQueryLine(pane[side], r, &line, nullptr), 0);
            // One digit per cell works because the states used here are below 10.
            std::string row;
            for (int32_t c = 0; c < line->ByteStates.cUsedEntries; ++c)
                row += char('0' + static_cast<int32_t *>(line->ByteStates.pEntries)[c]);
            rows.push_back(row);
        }
        return rows;
    }
    // Uses the view, which covers the text column of the line without offset and hex cells.
    std::string text(int side, uint64_t row)
    {
        LINE *line = nullptr;
        DYNAMIC_ARRAY view;
        EXPECT_EQ(LineProducerQueryLine(pane[side], row, &line, &view), 0);
        std::string out;
        for (int32_t k = 0; k < view.cUsedEntries; ++k)
            out += char(static_cast<UCCHAR *>(view.pEntries)[k]);
        return out;
    }
};

struct MapCase {
    const char *name;
    std::vector<Stretch> runs;
    int32_t width;
    std::vector<Row> rows;
    std::vector<std::string> refStates, candStates;
};
// In the state strings 3 is an equal byte, 4 a changed one, 5 an inserted one and 6 a deleted one;
// 7 is a cell where this side has no byte but the other has, and 0 a cell after the last entry.
// C(2, 10) at width 4 gives the reference 4477, 7777, 7700: two bytes, eight cells without one,
// then two unused.
const MapCase kMapCases[] = {
    {"equal_40_by_16",
     {E(40)},
     16,
     {{0, 0, 0, 0}, {16, 16, 0, 16}, {32, 32, 0, 32}},
     {"3333333333333333", "3333333333333333", "3333333300000000"},
     {"3333333333333333", "3333333333333333", "3333333300000000"}},
    {"changed_2_10_by_4",
     {C(2, 10)},
     4,
     {{0, 0, 0, 0}, {2, 4, 0, 4}, {2, 8, 0, 8}},
     {"4477", "7777", "7700"},
     {"4444", "4444", "4400"}},
    {"insertion_of_3",
     {E(2), C(0, 3), E(3)},
     8,
     {{0, 0, 0, 0}},
     {"33777333"},
     {"33555333"}},
    {"deletion_then_equal",
     {C(3, 0), E(2)},
     4,
     {{0, 0, 0, 0}, {4, 1, 1, 1}},
     {"6663", "3000"},
     {"7773", "3000"}},
    {"shorter_side_ends_in_empty_cells",
     {E(5), C(0, 6)},
     4,
     {{0, 0, 0, 0}, {4, 4, 0, 4}, {5, 8, 1, 3}},
     {"3333", "3777", "7770"},
     {"3333", "3555", "5550"}},
    {"empty_entries_take_no_cell",
     {E(2), C(0, 0), E(2)},
     4,
     {{0, 0, 0, 0}},
     {"3333"},
     {"3333"}},
    {"no_entries", {}, 16, {}, {}, {}},
};

class MapRows : public testing::TestWithParam<MapCase> {};

TEST_P(MapRows, GiveRowsAndBothPanesCellStates)
{
    const MapCase &c = GetParam();
    Panes panes(c.runs, c.width);
    EXPECT_EQ(rowsOf(panes.map), c.rows);
    // The rebuild above must pass the same table, since the random test relies on it.
    EXPECT_EQ(literalRows(c.runs, uint64_t(c.width)), c.rows);
    EXPECT_EQ(panes.states(0), c.refStates);
    EXPECT_EQ(panes.states(1), c.candStates);
}

INSTANTIATE_TEST_SUITE_P(DiffLineMap, MapRows, testing::ValuesIn(kMapCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(DiffLineMap, PanesShowBytesWhereTheSideHasThem)
{
    Panes panes({E(2), C(0, 3), E(3)}, 8);
    // Reference ABCDE: two equal, three empty cells, three equal.
    EXPECT_EQ(panes.text(0, 0), "AB   CDE");
    EXPECT_EQ(panes.text(1, 0), "abcdefgh");
    LINE *line = nullptr;
    ASSERT_EQ(LineProducerQueryLine(panes.pane[0], 0, &line, nullptr), 0);
    std::string shown;
    // The characters before iTextStart are the offset and the hex cells. An empty cell is written
    // as blanks of the same width, so 43 stays below its column.
    for (int32_t k = 0; k < line->iTextStart; ++k)
        shown += char(static_cast<UCCHAR *>(line->Characters.pEntries)[k]);
    EXPECT_EQ(shown, "0x0 41 42          43 44 45  ");
}

TEST(DiffLineMap, RowsEqualTheLiteralRebuildForRandomDiffs)
{
    const uint64_t seed = seedFromEnvironment(8105);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 400; ++round) {
        std::vector<Stretch> runs;
        // Zero to eleven runs; zero covers the diff without entries, which has no rows.
        for (int k = int(rng() % 12); k-- > 0;) {
            // Zeros are made frequent so that insertions, deletions and empty entries turn up
            // often.
            const uint64_t a = rng() % 4 == 0 ? 0 : rng() % 70, b = rng() % 3 == 0 ? 0 : rng() % 70;
            runs.push_back(rng() % 3 == 0 ? E(a) : C(a, b));
        }
        const int32_t width = 1 + int32_t(rng() % 64);
        TestDiff diff;
        DIFF_LINE_MAP *map = nullptr;
        ASSERT_EQ(DiffLineMapCreate(&map, diff.get()), 0);
        fill(diff.get(), runs);
        // No reset was announced to this map, so setting the width builds the rows at once from
        // the entries already there.
        ASSERT_EQ(DiffLineMapSetBytesPerLine(map, width), 0);
        ASSERT_EQ(rowsOf(map), literalRows(runs, uint64_t(width))) << "round " << round;
        ASSERT_EQ(DiffLineMapDestroy(map), 0);
    }
}

// One log for both kinds of callback; the change of a pane is stored as its number.
struct Notices {
    std::vector<int> seen;
    static RC record(DIFF_LINE_MAP *, void *context, int notification)
    {
        static_cast<Notices *>(context)->seen.push_back(notification);
        return 0;
    }
    static RC recordPane(LINE_PRODUCER *, void *context, LINE_PRODUCER_CHANGE change)
    {
        static_cast<Notices *>(context)->seen.push_back(change);
        return 0;
    }
};

TEST(DiffLineMap, WidthChangeDuringACompareRebuildsOnceAtTheFinish)
{
    TestDiff diff;
    DIFF_LINE_MAP *map = nullptr;
    ASSERT_EQ(DiffLineMapCreate(&map, diff.get()), 0);
    Notices notices;
    ASSERT_EQ(DiffLineMapAddObserver(map, Notices::record, &notices), 0);
    ASSERT_EQ(DiffLineMapSetBytesPerLine(map, 16), 0);
    // Drops what the first width caused, so the log starts with the compare.
    notices.seen.clear();
    ASSERT_EQ(DiffReset(diff.get()), 0); // the compare thread starts writing
    fill(diff.get(), {E(100)});
    // After the reset the map must not read entries, as another thread could be writing them. It
    // takes the new width, announces it with 2 and puts off the rows.
    ASSERT_EQ(DiffLineMapSetBytesPerLine(map, 8), 0);
    EXPECT_EQ(notices.seen, std::vector<int>{2}) << "no rebuild while entries are written";
    // Starting at -1 shows that the 0 below was written by the query.
    int64_t rows = -1;
    ASSERT_EQ(DiffLineMapQueryRowCount(map, &rows), 0);
    EXPECT_EQ(rows, 0);
    ASSERT_EQ(DiffNotifyObservers(diff.get(), DIFF_NOTIFY_FINISHED), 0);
    // The finish notice brings the single rebuild, seen as 0 followed by 1, already at the new
    // width.
    EXPECT_EQ(notices.seen, (std::vector<int>{2, 0, 1}));
    ASSERT_EQ(DiffLineMapQueryRowCount(map, &rows), 0);
    // 100 bytes at width 8 fill 12 rows and half of a thirteenth.
    EXPECT_EQ(rows, 13);
    ASSERT_EQ(DiffLineMapSetBytesPerLine(map, 8), 0);
    EXPECT_EQ(notices.seen.size(), 3u) << "an unchanged width announces nothing";
    ASSERT_EQ(DiffLineMapDestroy(map), 0);
}

TEST(DiffLineMap, WidthSetOnOnePaneRebuildsOnceAndReachesTheOther)
{
    Panes panes({E(100)}, 16);
    Notices map, other;
    // Added after the panes are set up, so the log holds this width change alone.
    ASSERT_EQ(DiffLineMapAddObserver(panes.map, Notices::record, &map), 0);
    ASSERT_EQ(LineProducerAddChangeCallback(panes.pane[1], Notices::recordPane, &other), 0);
    ASSERT_EQ(LineProducerSetBytesPerLine(panes.pane[0], 10), 0);
    // One triple means one rebuild; if the second pane set the width on the map again, more
    // notices would follow.
    EXPECT_EQ(map.seen, (std::vector<int>{2, 0, 1}));
    LINE_PRODUCER_SETTINGS *settings = nullptr;
    ASSERT_EQ(LineProducerQuerySettings(panes.pane[1], &settings), 0);
    EXPECT_EQ(settings->bytesPerLine, 10);
    // The other pane learns the width first and the rows after it, with a redraw after each of the
    // two.
    EXPECT_EQ(other.seen, (std::vector<int>{LINE_PRODUCER_CHANGE_BYTES_PER_LINE,
                                            LINE_PRODUCER_CHANGE_REDRAW, LINE_PRODUCER_CHANGE_ROWS,
                                            LINE_PRODUCER_CHANGE_REDRAW}));
    // 100 bytes at width 10, so the other pane has really been laid out anew.
    EXPECT_EQ(panes.states(1).size(), 10u);
}

TEST(DiffLineMap, RefusesWhatIsOutside)
{
    Panes panes({E(4)}, 4);
    uint64_t offset = 0;
    // Four bytes at width 4 make one row, so row 1 is the first outside.
    EXPECT_EQ(DiffLineMapQueryRow(panes.map, 1, 0, &offset, nullptr, nullptr), RC_OUT_OF_RANGE);
    EXPECT_EQ(DiffLineMapQueryRow(panes.map, -1, 0, &offset, nullptr, nullptr), RC_OUT_OF_RANGE);
    LINE_PRODUCER *producer = nullptr;
    EXPECT_EQ(LineProducerDiffCreate(&producer, panes.ref->get(), panes.factory, nullptr, 0),
              RC_INVALID_PARAMETER);
    // A refused creation must leave the out pointer null.
    EXPECT_EQ(producer, nullptr);
    // Width 0 is accepted, but it leaves no rows, so even row 0 is then out of range.
    EXPECT_EQ(LineProducerSetBytesPerLine(panes.pane[0], 0), 0);
    LINE *line = nullptr;
    EXPECT_EQ(LineProducerQueryLine(panes.pane[0], 0, &line, nullptr), RC_OUT_OF_RANGE)
        << "no rows at width 0";
}

} // namespace

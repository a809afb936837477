// The results tree model over real parses: its structure under the model tester, laziness,
// the texts of each result type, and values written back into the bytes.
#include "file/ResultsModel.h"

#include <QAbstractItemModelTester>

#include "grammar/grammartest.h"
#include "parsetest.h"

namespace {

// Counts the rows a view asks for.
class CountingModel : public ResultsModel {
public:
    // Counts calls made through the virtual index() and then defers to the real model, so the view
    // under test behaves as usual while its requests are tallied.
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override
    {
        ++asked;
        return ResultsModel::index(row, column, parent);
    }
    // Mutable because index() is const in the base class and must still count.
    mutable int asked = 0;
};

// Item is 5 bytes long but its fields fill only 2 + 1 + 1 = 4, which leaves one padding byte at
// the end of each item. The mask inside Count gives a third level of rows below a number.
const char kPaddedGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24">
  <grammar name="Padded" start="id:1">
    <structure name="File" id="1" endian="big" signed="no">
      <structref name="Item" id="2" structure="id:10" repeatmax="unlimited"/>
    </structure>
    <structure name="Item" id="10" length="5" endian="big" signed="no">
      <description>One item and its rest</description>
      <number name="Count" id="11" length="2" display="decimal">
        <description>How many</description>
        <mask name="High" value="0xff00"><fixedvalue name="none" value="0"/></mask>
      </number>
      <string name="Code" id="12" type="fixed-length" length="1"/>
      <binary name="Blob" id="13" length="1"/>
    </structure>
  </grammar>
</gfmt>
)";

class ResultsModelTest : public testing::Test {
protected:
    TempFolder folder;
    AlertRecorder alerts;
};

// Runs Qt's model tester over a fully fetched tree, then checks that an index leads to its result
// and back to an equal index.
TEST_F(ResultsModelTest, TesterFindsNoFaultOverTenThousandResults)
{
    GrammarFile grammar(folder, kRecordsGrammar);
    TestArray array(folder.write("records.bin", recordBytes(3400)));
    RESULTS *results = parseArray(grammar.get(), array.get());
    ResultsModel model;
    model.setResults(results);
    const QModelIndex file = model.index(0, 0);
    // Children arrive in portions and rowCount() tells only those fetched so far, so the loop must
    // run dry before 3400 can be expected.
    while (model.canFetchMore(file))
        model.fetchMore(file);
    // Fatal mode aborts at the first broken model rule. The tester stays attached to the end of
    // the test, so it is also listening when the results are taken away.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model.rowCount(file), 3400);
    const QModelIndex record = model.index(3399, 0, file);
    EXPECT_EQ(model.parent(record), file);
    EXPECT_EQ(model.indexForResult(ResultsModel::resultForIndex(record)), record);
    // The bracketed number in the name is not the row: row 3399 reads "Record [0]", while its
    // Index column reads 3399.
    EXPECT_EQ(model.index(3399, 4, file).data().toString(), QStringLiteral("Record [0]"));
    EXPECT_EQ(model.index(3399, 3, file).data().toString(), QStringLiteral("3399"));
    // One result is always one index.
    EXPECT_EQ(model.index(7, 0, file).internalPointer(), model.index(7, 5, file).internalPointer());
    // The test destroys the results itself, so it first takes them off the model. In the other
    // order the model would be left holding results that no longer exist.
    model.setResults(nullptr);
    EXPECT_EQ(ResultsDestroy(results), 0);
}

TEST_F(ResultsModelTest, OutlineOfAMillionChildrenAsksOnlyForVisibleRows)
{
    GrammarFile grammar(folder, R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24"><grammar name="Bytes" start="id:1">
  <structure name="File" id="1"><number name="B" id="2" length="1" repeatmax="unlimited"/></structure>
</grammar></gfmt>
)");
    // One-byte numbers over a million bytes give File a million children.
    TestArray array(folder.write("million.bin", std::string(1000000, '\x07')));
    RESULTS *results = parseArray(grammar.get(), array.get());
    CountingModel model;
    model.setResults(results);
    ResultsOutlineView outline(Settings::shared());
    outline.resize(600, 400);
    outline.setResultsModel(&model);
    outline.show();
    const QModelIndex file = model.index(0, 0);
    outline.expand(file);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&outline));
    // The rows are asked for while the window is laid out and painted, so the count is read only
    // after it is exposed and pending events have run.
    QApplication::processEvents();
    EXPECT_LT(model.asked, 10000) << "index calls for a million rows";
    // A child beyond the rows fetched is reached through its result.
    RESULT *root = nullptr, *fileResult = nullptr, *last = nullptr;
    // Walks the results directly, without the model, to get a child the view had no reason to
    // fetch. The root's first child is the File result.
    ASSERT_EQ(ResultsQueryRootResult(results, &root), 0);
    ASSERT_EQ(ResultQueryChildByIndex(root, 0, &fileResult), 0);
    ASSERT_EQ(ResultQueryChildByIndex(fileResult, 4999, &last), 0);
    const QModelIndex lastIndex = model.indexForResult(last);
    EXPECT_EQ(lastIndex.row(), 4999);
    // indexForResult() fetched as far as the child needed and no further: row 4999 leaves 5000
    // rows of the million.
    EXPECT_EQ(model.rowCount(file), 5000);
    EXPECT_EQ(model.index(4999, 4, file).data().toString(), QStringLiteral("B [4999]"));
    // Taken apart from the outside in: the view lets go of the model, the model of the results,
    // and only then are the results destroyed.
    outline.setResultsModel(nullptr);
    model.setResults(nullptr);
    EXPECT_EQ(ResultsDestroy(results), 0);
}

TEST_F(ResultsModelTest, TextsOfEachResultType)
{
    GrammarFile grammar(folder, kPaddedGrammar);
    // The literals are split because a hex escape swallows every hex digit after it: "\x05A" would
    // be read as one escape. The length 10 is given because the first byte is zero and would
    // otherwise end the string.
    TestArray array(folder.write("padded.bin", std::string("\x00\x05" "A\xee" "Z" "\x01\x02" "B\x0f" "Y", 10)));
    RESULTS *results = parseArray(grammar.get(), array.get());
    ResultsModel model;
    model.setResults(results);
    const QModelIndex file = model.index(0, 0);
    ASSERT_EQ(model.rowCount(file), 2);
    const QModelIndex second = model.index(1, 0, file);
    // Joins one row's texts in column order: position, offset, length, index, name, value.
    auto row = [&](int r, const QModelIndex &parent) {
        QStringList texts;
        for (int c = 0; c < ResultsModel::ColumnCount; ++c)
            texts << model.index(r, c, parent).data().toString();
        return texts.join(QLatin1Char('|'));
    };
    // The second item starts at byte 5. Positions are hexadecimal by default and offsets decimal,
    // and an offset counts from the parent's start, so Count at byte 5 has offset " 0".
    EXPECT_EQ(row(1, file), QStringLiteral("0x05|+5|5|1|Item [0]|"));
    // Big endian bytes 01 02 give 1 * 256 + 2 = 258.
    EXPECT_EQ(row(0, second), QStringLiteral("0x05| 0|2|0|Count|258"));
    EXPECT_EQ(row(1, second), QStringLiteral("0x07|+2|1|1|Code|B"));
    EXPECT_EQ(row(2, second), QStringLiteral("0x08|+3|1|2|Blob|0F "));
    // The item's unused last byte gets a row of its own, at byte 5 + 4 = 9, with no value.
    EXPECT_EQ(row(3, second), QStringLiteral("0x09|+4|1|3|1 padding byte|"));
    // The first item's Count is 0x0005. Masked with 0xff00 it gives 0, which the grammar names
    // "none".
    const QModelIndex count = model.index(0, 0, model.index(0, 0, file));
    EXPECT_EQ(model.index(0, 4, count).data().toString(), QStringLiteral("High"));
    EXPECT_EQ(model.index(0, 5, count).data().toString(), QStringLiteral("0x0: none"));
    EXPECT_EQ(model.index(0, 0, file).data(Qt::ToolTipRole).toString(),
              QStringLiteral("One item and its rest"));
    EXPECT_EQ(count.data(Qt::ToolTipRole).toString(), QStringLiteral("How many"));
    // Format 1 is decimal and 2 is octal. Each column keeps its own, and +4 reads the same in
    // both.
    model.setColumnFormat(ResultsModel::PositionColumn, 1);
    model.setColumnFormat(ResultsModel::OffsetColumn, 2);
    EXPECT_EQ(model.index(3, 0, second).data().toString(), QStringLiteral("9"));
    EXPECT_EQ(model.index(3, 1, second).data().toString(), QStringLiteral("+4"));
    // Only the value column can be edited, and not for padding, which has no field behind it.
    EXPECT_TRUE(model.flags(model.index(0, 5, second)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, 4, second)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(3, 5, second)) & Qt::ItemIsEditable);
    model.setResults(nullptr);
    EXPECT_EQ(ResultsDestroy(results), 0);
}

// Edit brackets of the document's array, as "kind@position".
struct BracketRecorder {
    // The callback is registered with this object as its context, and removal passes the same
    // pair. The recorder must therefore neither move nor outlive the array.
    explicit BracketRecorder(BYTEARRAY *array) : array(array)
    {
        EXPECT_EQ(ByteArrayAddChangeCallback(array, record, this), 0);
    }
    ~BracketRecorder() { ByteArrayRemoveChangeCallback(array, record, this); }
    static RC record(BYTEARRAY *, void *context, bool will, BYTEARRAY_CHANGE change,
                     BYTEARRAY_OPERATION operation, const BYTEARRAYRANGE *range)
    {
        // Takes the announcement made before a change and skips the one after it, so one edit is
        // recorded once. A null range is recorded as position 0.
        if (will && operation == BYTEARRAY_OPERATION_EDIT)
            static_cast<BracketRecorder *>(context)->brackets.push_back(
                std::to_string(change) + "@" + std::to_string(range ? range->Pos : 0));
        return 0;
    }
    BYTEARRAY *array;
    std::vector<std::string> brackets;
};

// Edits the second item, bytes 5 to 9, through the model and compares the whole array after each
// try, so a stray write anywhere would show.
TEST_F(ResultsModelTest, ValuesWrittenBackAsOneBracketOrRefused)
{
    const std::string original("\x00\x05" "A\xee" "Z" "\x01\x02" "B\x0f" "Y", 10);
    ParseHost host(folder.write("padded.bin", original));
    GrammarFile grammar(folder, kPaddedGrammar);
    host.controller->switchToGrammar(grammar.get(), true);
    ASSERT_TRUE(host.waitForRun());
    ResultsModel *model = host.controller->resultsModel();
    const QModelIndex second = model->index(1, 0, model->index(0, 0));
    auto value = [&](int row) { return model->index(row, ResultsModel::ValueColumn, second); };
    // Declared after the host, so it is destroyed first and removes its callback while the array
    // still exists.
    BracketRecorder recorder(host.array.get());
    struct Case {
        const char *text;
        int row;
        bool accepted;
        std::string bytes;
    };
    // The cases build on each other. A refused text lists the bytes left by the case before it:
    // "12ab" must leave 00 10 from "0x10". Blanks around a number are accepted, so " 300 " becomes
    // 0x012c, and the binary field reads its text as hex.
    const Case cases[] = {
        {"0x10", 0, true, std::string("\x00\x10", 2)},
        {"12ab", 0, false, std::string("\x00\x10", 2)},
        {"abc", 0, false, std::string("\x00\x10", 2)},
        {" 300 ", 0, true, std::string("\x01\x2c", 2)},
        {"Q", 1, true, "Q"},
        {"7f", 2, true, "\x7f"},
    };
    std::string expected = original;
    int beeps = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(model->setData(value(c.row), QString::fromLatin1(c.text)), c.accepted);
        // Each refusal must beep exactly once and an accepted edit not at all, so the running
        // total is compared after every case.
        beeps += c.accepted ? 0 : 1;
        EXPECT_EQ(alerts.beeps, beeps);
        // Byte positions of the second item's fields: Count at 5, Code at 7, Blob at 8.
        const size_t at = c.row == 0 ? 5 : c.row == 1 ? 7 : 8;
        expected.replace(at, c.bytes.size(), c.bytes);
        EXPECT_EQ(arrayBytes(host.array.get()), expected);
    }
    EXPECT_EQ(model->data(value(0)).toString(), QStringLiteral("300"));
    // Four accepted edits make four brackets, each starting at its own field. The two refused
    // texts opened none.
    EXPECT_EQ(recorder.brackets, (std::vector<std::string>{"1@5", "1@5", "2@7", "1@8"}));

    // A neighbour edited before the write-back keeps its byte.
    const BYTE neighbour = 0x44;
    BYTEBUFFER buffer = {1, 1, 1, 0, const_cast<BYTE *>(&neighbour)};
    const BYTEARRAYRANGE at9 = {9, 1};
    // Changes the padding byte at 9 in the array itself, not through the model. Had setData()
    // written back the item's bytes as parsed, the old 'Y' would return. The check expects 'D',
    // which is 0x44.
    ASSERT_EQ(ByteArrayWriteBuffer(host.array.get(), &at9, &buffer), 0);
    EXPECT_TRUE(model->setData(value(1), QStringLiteral("W")));
    expected[7] = 'W';
    expected[9] = 'D';
    EXPECT_EQ(arrayBytes(host.array.get()), expected);
}

} // namespace

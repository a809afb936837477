// The selection model: caret clamping in both modes, merging of visible selections, shift
// clicks, drags, keyboard extension and file shrinking, with a recording caret observer.
#include "file/SelectionController.h"

#include <QSignalSpy>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/CaretObserver.h"

namespace {

// Calls are kept in the order they arrive, so a test can read the latest one with back(). The
// overrides with empty bodies leave no trace.
class RecordingObserver : public CaretObserver {
public:
    void updateForPosition(int64_t p) override { updates.push_back(p); }
    void caretPosChanged(int64_t p) override { caretMoves.push_back(p); }
    void showCaret() override {}
    void hideCaret() override {}
    void updateContentOfSelection(ByteSelection &) override {}
    // Byte positions run from 0 to length - 1. A caret standing at length, which insert mode
    // allows, is therefore no valid byte. The length is set by Model and does not follow a later
    // setFileLength().
    bool selectionByteValid(int64_t p) override { return p >= 0 && p < length; }
    void ensurePosVisible(int64_t p) override { visible.push_back(p); }
    int64_t length = 0;
    std::vector<int64_t> updates, caretMoves, visible;
};

struct Model {
    Model(int64_t length, bool insert, int32_t bytesPerLine = 16)
    {
        observer.length = length;
        controller.setCaretObserver(&observer);
        controller.setBytesPerLine(bytesPerLine);
        // The length goes in before the mode because an empty file refuses overwrite mode: with no
        // bytes in place, setInsertMode(false) would leave the controller inserting and the
        // overwrite rows would test the wrong mode.
        controller.setFileLength(length);
        controller.setInsertMode(insert);
    }
    // "a..b" for each selection, in order.
    std::string selections() const
    {
        std::string out;
        for (int k = 0; k < controller.count(); ++k) {
            const ByteSelection *s = controller.selectionAtIndex(k);
            out += (out.empty() ? "" : " ") + std::to_string(s->start()) + ".." +
                   std::to_string(s->end());
        }
        return out;
    }
    // Built from firstByte() and lastByte(), so each pair reads low to high. selections() prints
    // start() and end() instead, which keep their direction: a selection dragged backwards appears
    // there as "20..12".
    std::string visibleSelections() const
    {
        std::string out;
        for (const ByteSelection &s : controller.visibleSelections())
            out += (out.empty() ? "" : " ") + std::to_string(s.firstByte()) + ".." +
                   std::to_string(s.lastByte());
        return out;
    }
    // Declared before the controller, which holds a pointer to it. Members are destroyed in
    // reverse order, so the observer outlives the controller.
    RecordingObserver observer;
    SelectionController controller;
};

struct ModelCase {
    // Becomes part of the test's name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char *name;
    int64_t length;
    bool insert;
    std::function<bool(SelectionController &)> steps; // the last step's result
    bool result;
    int64_t cursor;
    const char *selections;
    // In these rows 1 goes with an end that was moved below its anchor ("20..12"), 2 with one
    // moved above it ("10..30"), and 0 with everything else, including shift clicks in insert
    // mode.
    int32_t movingEnd;
    bool insertAfter;
};

// Overwrite mode keeps the caret on a byte and selects that byte, so going to 25 in 10 bytes gives
// caret 9 and "9..9". Insert mode lets the caret stand after the last byte, at 10, with nothing
// selected. Movement by rows uses the default 16 bytes per line: down from 3 gives 19, and up from
// 3 is refused. A short last row ends at its last byte, so end of line from 17 in 20 bytes is 19,
// not 31.
const ModelCase kModelCases[] = {
    {"empty_insert_goto_clamps_to_0", 0, true,
     [](SelectionController &c) { return c.gotoPosition(5); }, false, 0, "", 0, true},
    {"empty_refuses_overwrite", 0, true,
     [](SelectionController &c) { c.setInsertMode(false); return c.insertMode(); }, true, 0, "",
     0, true},
    {"overwrite_goto_past_end", 10, false,
     [](SelectionController &c) { return c.gotoPosition(25); }, true, 9, "9..9", 0, false},
    {"overwrite_forward_at_last_byte", 10, false,
     [](SelectionController &c) { c.gotoPosition(25); return c.moveForward(); }, false, 9,
     "9..9", 0, false},
    {"insert_goto_past_end", 10, true,
     [](SelectionController &c) { return c.gotoPosition(25); }, true, 10, "", 0, true},
    {"insert_end_of_document", 10, true,
     [](SelectionController &c) { c.gotoPosition(3); return c.moveToEndOfDocument(); }, true, 10,
     "", 0, true},
    {"shift_click_near_start_anchors_at_last", 40, false,
     [](SelectionController &c) {
         c.addSelection(10, 20);
         // Byte 12 is two away from 10 but eight away from 20, so the nearer end moves and 20
         // becomes the anchor. The caret stays at 0.
         c.mouseDownAtRange(12, 1, true);
         return true;
     },
     true, 0, "20..12", 1, false},
    {"shift_click_after_extends_end", 40, false,
     [](SelectionController &c) {
         c.addSelection(10, 20);
         // A click beyond the last byte keeps 10 as the anchor and moves the end from 20 to 30.
         c.mouseDownAtRange(30, 1, true);
         return true;
     },
     true, 0, "10..30", 2, false},
    {"insert_shift_click_after_caret", 40, true,
     [](SelectionController &c) {
         c.gotoPosition(10);
         // The caret stands in front of byte 10 and the click counts as the position in front of
         // byte 14, so the bytes between them are 10 to 13 and byte 14 stays out.
         c.mouseDownAtRange(14, 1, true);
         return true;
     },
     true, 10, "10..13", 0, true},
    {"insert_shift_click_before_caret", 40, true,
     [](SelectionController &c) {
         c.gotoPosition(10);
         // Clicking before the caret takes the clicked byte in: positions 6 and 10 enclose bytes 6
         // to 9.
         c.mouseDownAtRange(6, 1, true);
         return true;
     },
     true, 10, "6..9", 0, true},
    {"up_with_moving_last_collapses", 100, false,
     [](SelectionController &c) {
         c.gotoPosition(20);
         c.selectionInProgress()->setStartAndEnd(20, 20, false, false);
         // Sixteen steps are one full row, taking the moving end from 20 to 36. Moving up then
         // subtracts 16 and lands on the anchor again, which leaves one byte selected and no
         // moving end.
         for (int k = 0; k < 16; ++k)
             c.moveForwardAndModifySelection();
         return c.moveUpAndModifySelection();
     },
     true, 20, "20..20", 0, false},
    {"click_with_selection_off_only_moves_caret", 40, true,
     [](SelectionController &c) {
         c.setSelectionEnabled(false);
         c.mouseDownAtRange(7, 3, false);
         return c.count() == 0;
     },
     true, 7, "", 0, true},
    {"drag_from_caret_backwards", 40, true,
     [](SelectionController &c) {
         c.gotoPosition(10);
         // Dragging backwards anchors on byte 9, the one just before the caret, because byte 10
         // lies on its other side. The dragged byte 4 is included.
         c.mouseDraggedToRange(4, 1);
         return true;
     },
     true, 10, "9..4", 1, true},
    {"drag_back_onto_caret_collapses", 40, true,
     [](SelectionController &c) {
         c.gotoPosition(10);
         c.mouseDraggedToRange(14, 1);
         // Returning to the caret's own position encloses no bytes, so the selection is removed
         // rather than left one byte long.
         c.mouseDraggedToRange(10, 1);
         return c.count() == 0;
     },
     true, 10, "", 0, true},
    {"page_down_extends_by_page", 1000, false,
     [](SelectionController &c) {
         c.gotoPosition(5);
         // The page is given in bytes: 5 + 160 = 165. The caret itself stays at 5, here and in the
         // next row.
         return c.pageDownAndModifySelection(160);
     },
     true, 5, "5..165", 2, false},
    {"shift_end_of_document", 100, false,
     [](SelectionController &c) {
         c.gotoPosition(5);
         return c.moveToEndOfDocumentAndModifySelection();
     },
     true, 5, "5..99", 2, false},
    {"select_all_twice_changes_once", 50, false,
     [](SelectionController &c) { c.selectAll(); return c.selectAll(); }, false, 0, "0..49", 0,
     false},
    {"down_keeps_the_column", 100, true,
     [](SelectionController &c) { c.gotoPosition(3); return c.moveDown(); }, true, 19, "", 0,
     true},
    {"up_on_first_row_in_insert_mode", 100, true,
     [](SelectionController &c) { c.gotoPosition(3); return c.moveUp(); }, false, 3, "", 0, true},
    {"end_of_line_of_short_last_row", 20, false,
     [](SelectionController &c) { c.gotoPosition(17); return c.moveToEndOfLine(); }, true, 19,
     "19..19", 0, false},
};

class Moves : public testing::TestWithParam<ModelCase> {};

TEST_P(Moves, CaretAndSelections)
{
    const ModelCase &c = GetParam();
    Model m(c.length, c.insert);
    // Must run first, since it changes the controller that the checks below read.
    EXPECT_EQ(c.steps(m.controller), c.result);
    EXPECT_EQ(m.controller.cursorPos(), c.cursor);
    EXPECT_EQ(m.selections(), c.selections);
    EXPECT_EQ(m.controller.movingEnd(), c.movingEnd);
    EXPECT_EQ(m.controller.insertMode(), c.insertAfter);
}

INSTANTIATE_TEST_SUITE_P(SelectionController, Moves, testing::ValuesIn(kModelCases),
                         [](const auto &i) { return std::string(i.param.name); });

struct MergeCase {
    const char *name;
    // Both ends are inclusive, and a pair may be given high to low.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    const char *visible;
};
const MergeCase kMergeCases[] = {
    {"nested_merge_into_one", {{0, 100}, {10, 20}, {50, 60}}, "0..100"},
    {"adjacent_merge", {{0, 3}, {4, 7}}, "0..7"},
    {"gap_of_one_stays_two", {{0, 3}, {5, 7}}, "0..3 5..7"},
    {"unsorted_and_reversed", {{30, 25}, {0, 2}, {26, 40}}, "0..2 25..40"},
    {"single", {{5, 9}}, "5..9"},
};

class Merges : public testing::TestWithParam<MergeCase> {};

TEST_P(Merges, VisibleSelections)
{
    // 1000 bytes is well above the highest end in the table, 100, so clamping cannot alter a
    // range.
    Model m(1000, true);
    for (const auto &[start, end] : GetParam().ranges)
        m.controller.addSelection(start, end);
    EXPECT_EQ(m.visibleSelections(), GetParam().visible);
}

INSTANTIATE_TEST_SUITE_P(SelectionController, Merges, testing::ValuesIn(kMergeCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(SelectionController, ShrinkingTheFilePullsSelectionsBack)
{
    Model m(20, true);
    m.controller.addSelection(5, 12);
    m.controller.addSelection(9, 12);
    // Created after the selections are added, so only signals from the shrinking are counted.
    QSignalSpy spy(&m.controller, &SelectionController::visibleSelectionsChanged);
    m.controller.setFileLength(8);
    // The last byte is now 7. The range 5..12 loses its tail, and 9..12, which lies wholly past
    // the end, is pulled onto byte 7 instead of being dropped.
    EXPECT_EQ(m.selections(), "5..7 7..7");
    EXPECT_EQ(m.visibleSelections(), "5..7");
    EXPECT_GE(spy.count(), 1);
    m.controller.setFileLength(0);
    // With no byte left to hold them, the selections are removed.
    EXPECT_EQ(m.selections(), "");
}

TEST(SelectionController, VisibleSelectionsAreKeptUntilAChange)
{
    Model m(1000, true);
    m.controller.addSelection(0, 3);
    m.controller.addSelection(4, 7);
    const ByteSelection *first = &m.controller.visibleSelections().front();
    // An unchanged address is the sign that the second call returned the kept list.
    EXPECT_EQ(&m.controller.visibleSelections().front(), first);
    // The pointer must not be used from here on, because a rebuilt list may have moved its
    // elements.
    m.controller.addSelection(100, 200);
    EXPECT_EQ(m.visibleSelections(), "0..7 100..200");
}

TEST(SelectionController, OverwriteMovesTellTheObserver)
{
    Model m(100, false);
    // Setting up the model may already have notified the observer, so earlier records are
    // discarded.
    m.observer.visible.clear();
    m.observer.updates.clear();
    EXPECT_TRUE(m.controller.gotoPosition(40));
    // The result says whether the caret moved, so going to the same place again gives false.
    EXPECT_FALSE(m.controller.gotoPosition(40));
    EXPECT_EQ(m.observer.updates.back(), 40);
    EXPECT_EQ(m.observer.visible.back(), 40);
}

} // namespace

// The selection model of one hex view: the caret, the selected byte ranges, insert or
// overwrite mode, and the rules by which clicks, drags and cursor keys move them. No drawing:
// the view reads it and is told through its CaretObserver.
//
// Insert mode: the caret is an insertion index 0..fileLength and the caret alone is no
// selection. Overwrite mode: the caret names a byte and is shown as a one-byte selection.
// Each move returns whether anything changed, so the view redraws only then.
#pragma once
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ByteSelection.h"

class CaretObserver;

// The caret and the selections as an edit found or left them: a caret position alone, or every
// selection (start, end) with the index of the one in progress (-1: none); and whether typing
// inserted.
struct SelectionState {
    bool positionOnly = true;
    int64_t position = 0;
    std::vector<std::pair<int64_t, int64_t>> selections;
    int inProgress = -1;
    bool insertMode = false;
    bool operator==(const SelectionState &) const = default;
};

class SelectionController : public QObject {
    Q_OBJECT
public:
    explicit SelectionController(QObject *parent = nullptr);
    ~SelectionController() override;

    void setCaretObserver(CaretObserver *observer);
    CaretObserver *caretObserver() const { return m_observer; }

    int64_t fileLength() const { return m_fileLength; }
    // Pulls selections past the new end back to it; a length below 1 removes them all.
    void setFileLength(int64_t length);
    int32_t bytesPerLine() const { return m_bytesPerLine; }
    void setBytesPerLine(int32_t bytesPerLine) { m_bytesPerLine = std::max(bytesPerLine, 1); }
    int64_t cursorPos() const { return m_cursorPos; }
    bool insertMode() const { return m_insertMode; }
    void setInsertMode(bool insert);
    bool editEnabled() const { return m_editEnabled; }
    void setEditEnabled(bool enabled) { m_editEnabled = enabled; }
    bool selectionEnabled() const { return m_selectionEnabled; }
    void setSelectionEnabled(bool enabled) { m_selectionEnabled = enabled; }

    int count() const { return int(m_selections.size()); }
    ByteSelection *selectionAtIndex(int index) const { return m_selections.at(size_t(index)).get(); }
    ByteSelection *selectionInProgress() const { return m_inProgress; }
    int64_t totalLength() const;
    // The selections merged where they overlap or touch, sorted; kept until the next change.
    const std::vector<ByteSelection> &visibleSelections() const;
    bool byteWithinSelection(int64_t position) const;
    bool byteRangeWithinSelection(uint64_t position, uint64_t length) const;
    ByteSelection *selectionForPosition(int64_t position) const;
    int64_t firstByteInLineForByte(int64_t position) const;
    int64_t lastByteInLineForByte(int64_t position) const;
    int64_t validatedPosition(int64_t position) const;

    ByteSelection *addSelection(int64_t start, int64_t end);
    void ensureAtLeastOneSelection();
    void ensureOnlyOneSelection();
    void removeAllSelections(bool notify = true);
    void selectPosition(int64_t position);
    bool gotoPosition(int64_t position);
    bool selectAll();
    void extendSelectionToByte(int64_t position);
    void extendSelectionToPosition(int64_t position);
    void extendSelectionToRange(uint64_t position, uint64_t length);
    void updateSelections();

    void mouseDownAtRange(int64_t position, int64_t length, bool shift);
    void mouseDraggedToRange(int64_t position, int64_t length);

    bool moveBackward();
    bool moveForward(int64_t step = 1);
    bool moveUp();
    bool moveDown();
    bool moveToBeginningOfLine();
    bool moveToEndOfLine();
    bool moveToBeginningOfDocument();
    bool moveToEndOfDocument();
    bool moveBackwardAndModifySelection();
    bool moveForwardAndModifySelection();
    bool moveUpAndModifySelection() { return stepUpAndModify(m_bytesPerLine); }
    bool moveDownAndModifySelection() { return stepDownAndModify(m_bytesPerLine); }
    bool pageUpAndModifySelection(int64_t bytes) { return stepUpAndModify(bytes); }
    bool pageDownAndModifySelection(int64_t bytes) { return stepDownAndModify(bytes); }
    bool moveToBeginningOfDocumentAndModifySelection();
    bool moveToEndOfDocumentAndModifySelection();
    bool moveToBeginningOfLineAndModifySelection();
    bool moveToEndOfLineAndModifySelection();

    // Which side keyboard extension moves: 0 undecided, 1 the first byte, 2 the last.
    int32_t movingEnd() const { return m_movingEnd; }

    // Undo recording around an edit: the state before it (or a caret position in its place),
    // then after it; the recorder hears both when the edit ends.
    using StateRecorder = std::function<void(const SelectionState &before, const SelectionState &after)>;
    void setStateRecorder(StateRecorder recorder) { m_recorder = std::move(recorder); }
    SelectionState currentState() const;
    void restoreState(const SelectionState &state);
    void registerStateForUndo();
    void registerPositionChangeForUndo(int64_t position);
    void registerStateForRedo();

    void startSelectionChange() { ++m_changesInProgress; }
    void endSelectionChange() { --m_changesInProgress; }
    bool selectionChangeInProgress() const { return m_changesInProgress > 0; }

signals:
    void selectionChange();
    void selections();
    void visibleSelectionsChanged();

private:
    void notifyCaretObserver(ByteSelection *selection);
    void selectionsChanged();
    int64_t moveDownNewPosition() const;
    bool stepUpAndModify(int64_t step);
    bool stepDownAndModify(int64_t step);
    bool setRange(int64_t start, int64_t end);
    bool setLastByteOrBeep(int64_t position);

    std::vector<std::unique_ptr<ByteSelection>> m_selections;
    ByteSelection *m_inProgress = nullptr;
    int64_t m_fileLength = 0;
    int32_t m_bytesPerLine = 1;
    int64_t m_cursorPos = 0;
    bool m_insertMode = false;
    bool m_editEnabled = true;
    bool m_selectionEnabled = true;
    int32_t m_changesInProgress = 0;
    int32_t m_movingEnd = 0;
    CaretObserver *m_observer = nullptr;
    StateRecorder m_recorder;
    std::optional<SelectionState> m_beforeState;
    mutable std::vector<ByteSelection> m_visible;
    mutable bool m_visibleValid = false;
};

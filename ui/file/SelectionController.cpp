/*
 * Keeps the selected byte ranges of a file and moves, extends, saves and restores them. One of
 * them, m_inProgress, is the one that moves and drags change; without it m_cursorPos is the caret.
 * Plain moves work out a target for gotoPosition, while the AndModify methods change m_inProgress
 * and use m_movingEnd to know its free side: 0 undecided, 1 the first byte, 2 the last. Both
 * selectionsChanged and notifyCaretObserver drop the cached merged ranges, so a change must end in
 * one of them. For undo, registerStateForUndo comes before a change and registerStateForRedo after
 * it.
 */
#include "SelectionController.h"

#include <QApplication>

#include <algorithm>

#include "CaretObserver.h"

SelectionController::SelectionController(QObject *parent) : QObject(parent) {}

SelectionController::~SelectionController() = default;

void SelectionController::setCaretObserver(CaretObserver *observer)
{
    m_observer = observer;
    for (auto &s : m_selections)
        s->setCaretObserver(observer);
}

void SelectionController::selectionsChanged()
{
    m_visibleValid = false;
    emit selectionChange();
    emit visibleSelectionsChanged();
    emit selections();
}

// For a selection edited in place. The cache is dropped and selectionChange sent even when
// selection is null, so callers need not check m_inProgress first.
void SelectionController::notifyCaretObserver(ByteSelection *selection)
{
    if (m_observer && selection) {
        m_observer->updateForPosition(selection->end());
        m_observer->updateContentOfSelection(*selection);
    }
    m_visibleValid = false;
    emit selectionChange();
}

// With a new length of 100, a selection from 90 to 120 ends at 99 and one from 110 to 120 becomes
// the single byte 99. While a selection change is in progress only the length is stored.
void SelectionController::setFileLength(int64_t length)
{
    m_fileLength = length;
    if (selectionChangeInProgress())
        return;
    if (length < 1) {
        removeAllSelections();
        return;
    }
    for (auto &s : m_selections) {
        if (s->end() < length)
            continue;
        if (s->start() < length)
            s->setEnd(length - 1);
        else
            s->setStartAndEnd(length - 1);
    }
    selectionsChanged();
}

int64_t SelectionController::totalLength() const
{
    int64_t total = 0;
    for (const auto &s : m_selections)
        total += s->length();
    return total;
}

// Builds the ranges only when m_visibleValid is false. They are sorted, merged copies: 5 to 9, 20
// to 25 and 0 to 4 give 0 to 9 and 20 to 25. m_selections stays as it is, and the returned
// reference shows other contents after the next rebuild.
const std::vector<ByteSelection> &SelectionController::visibleSelections() const
{
    if (m_visibleValid)
        return m_visible;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    ranges.reserve(m_selections.size());
    for (const auto &s : m_selections)
        ranges.emplace_back(s->firstByte(), s->lastByte());
    std::sort(ranges.begin(), ranges.end());
    m_visible.clear();
    for (const auto &[first, last] : ranges) {
        // After the sort only the last merged range can touch the next one; the + 1 joins
        // neighbours without a gap.
        if (!m_visible.empty() && first <= m_visible.back().lastByte() + 1) {
            ByteSelection &merged = m_visible.back();
            merged.setStartAndEnd(merged.firstByte(), std::max(merged.lastByte(), last), false,
                                  false);
            continue;
        }
        ByteSelection merged;
        merged.setStartAndEnd(first, last, false, false);
        m_visible.push_back(merged);
    }
    m_visibleValid = true;
    return m_visible;
}

bool SelectionController::byteWithinSelection(int64_t position) const
{
    return selectionForPosition(position) != nullptr;
}

// True as soon as one byte is shared, not only when the whole range is selected: 8 to 11 meets a
// selection of 10 to 20.
bool SelectionController::byteRangeWithinSelection(uint64_t position, uint64_t length) const
{
    for (const auto &s : m_selections)
        if (position + length - 1 >= uint64_t(s->firstByte()) &&
            position <= uint64_t(s->lastByte()))
            return true;
    return false;
}

ByteSelection *SelectionController::selectionForPosition(int64_t position) const
{
    for (const auto &s : m_selections)
        if (s->firstByte() <= position && position <= s->lastByte())
            return s.get();
    return nullptr;
}

int64_t SelectionController::firstByteInLineForByte(int64_t position) const
{
    return position - position % m_bytesPerLine;
}

// With 16 bytes per line, 37 gives 37 + 16 - 5 - 1 = 47, or 39 when the file has 40 bytes and the
// line ends early.
int64_t SelectionController::lastByteInLineForByte(int64_t position) const
{
    return std::min(position + m_bytesPerLine - position % m_bytesPerLine - 1, m_fileLength - 1);
}

int64_t SelectionController::validatedPosition(int64_t position) const
{
    return position < 0 ? 0 : std::min(position, m_fileLength - 1);
}

// Makes the new selection the one in progress and takes its bounds as given. m_inProgress points
// to the heap object, so it stays valid when the vector grows.
ByteSelection *SelectionController::addSelection(int64_t start, int64_t end)
{
    auto selection = std::make_unique<ByteSelection>(m_observer);
    selection->setStartAndEnd(start, end, false, false);
    m_inProgress = selection.get();
    m_selections.push_back(std::move(selection));
    if (!selectionChangeInProgress())
        selectionsChanged();
    return m_inProgress;
}

// Creates a one-byte selection at the caret. It creates none when selecting is disabled, the file
// is empty or a selection exists, so callers test m_inProgress afterwards.
void SelectionController::ensureAtLeastOneSelection()
{
    if (!m_selectionEnabled || !m_selections.empty() || m_fileLength <= 0)
        return;
    if (m_cursorPos > 0 && !m_insertMode && m_cursorPos >= m_fileLength)
        --m_cursorPos;
    ByteSelection *s = addSelection(m_cursorPos, m_cursorPos);
    if (m_observer) {
        m_observer->ensurePosVisible(m_cursorPos);
        m_observer->hideCaret();
    }
    notifyCaretObserver(s);
}

void SelectionController::ensureOnlyOneSelection()
{
    if (m_selections.size() == 1)
        return;
    if (m_selections.empty()) {
        ensureAtLeastOneSelection();
        return;
    }
    // The first selection of the list is kept, whichever was in progress; m_inProgress must be set
    // again because its selection may just have been deleted.
    if (m_selectionEnabled) {
        m_selections.resize(1);
        m_inProgress = m_selections.front().get();
    } else {
        m_selections.clear();
        m_inProgress = nullptr;
    }
    selectionsChanged();
}

void SelectionController::removeAllSelections(bool notify)
{
    // Read before the selections are freed: the caret stays where the selection began.
    if (m_inProgress)
        m_cursorPos = m_inProgress->firstByte();
    m_inProgress = nullptr;
    if (m_selections.empty())
        return;
    m_selections.clear();
    m_visibleValid = false;
    if (notify)
        selectionsChanged();
}

void SelectionController::selectPosition(int64_t position)
{
    ensureAtLeastOneSelection();
    if (!m_inProgress)
        return;
    m_inProgress->setStartAndEnd(position);
    selectionsChanged();
    notifyCaretObserver(m_inProgress);
}

// The common end of plain moves. In insert mode all selections go and a caret remains; otherwise
// one selection of one byte is left. Returns whether the caret or the selections changed.
bool SelectionController::gotoPosition(int64_t position)
{
    m_movingEnd = 0;
    bool changed = false;
    if (m_insertMode || m_selections.size() > 1) {
        changed = !m_selections.empty();
        m_selections.clear();
        m_inProgress = nullptr;
        if (changed)
            selectionsChanged();
    } else {
        // Shrinking a longer selection counts as a change even if the position stays the same.
        changed = totalLength() > 1;
    }
    position = std::max<int64_t>(position, 0);
    // The caret may stand behind the last byte in insert mode only: in a file of 10 bytes, 12
    // becomes 10 there and 9 otherwise.
    if (m_insertMode)
        position = std::min(position, m_fileLength);
    else if (position >= m_fileLength && m_fileLength >= 1)
        position = m_fileLength - 1;
    if (position != m_cursorPos) {
        m_cursorPos = position;
        changed = true;
    }
    if (!m_insertMode)
        selectPosition(position);
    if (changed && m_observer) {
        if (m_insertMode) {
            m_observer->caretPosChanged(position);
            emit selectionChange();
        }
        m_observer->ensurePosVisible(position);
    }
    if (m_observer)
        m_observer->updateForPosition(position);
    return changed;
}

bool SelectionController::selectAll()
{
    if (!m_selectionEnabled)
        return false;
    m_movingEnd = 0;
    ensureOnlyOneSelection();
    if (!m_inProgress)
        return false;
    if (m_inProgress->firstByte() == 0 && m_inProgress->lastByte() == m_fileLength - 1)
        return false;
    m_inProgress->setStartAndEnd(0, m_fileLength - 1, true, true);
    notifyCaretObserver(m_inProgress);
    return true;
}

void SelectionController::extendSelectionToByte(int64_t position)
{
    if (!m_inProgress) {
        gotoPosition(position);
        return;
    }
    m_inProgress->setEnd(position);
    notifyCaretObserver(m_inProgress);
}

// The side nearer to position moves and the other becomes the start. From 10 to 20, position 5
// gives start 20, end 5 and m_movingEnd 1; position 25 gives start 10, end 25 and m_movingEnd 2.
// Telling the observer is left to the caller.
void SelectionController::extendSelectionToPosition(int64_t position)
{
    if (!m_inProgress)
        return;
    int64_t anchor = 0;
    if (position < m_inProgress->middleByte()) {
        anchor = m_inProgress->lastByte();
        m_movingEnd = 1;
    } else {
        anchor = m_inProgress->firstByte();
        m_movingEnd = 2;
    }
    m_inProgress->setStart(anchor);
    m_inProgress->setEnd(position);
}

// Includes the whole range by aiming at its far edge: for 4 bytes at 30 that is 33 when 30 is not
// before the middle of the selection, else 30.
void SelectionController::extendSelectionToRange(uint64_t position, uint64_t length)
{
    if (!m_inProgress)
        return;
    const bool before = position < uint64_t(m_inProgress->middleByte());
    const uint64_t target = before || length == 0 ? position : position + length - 1;
    extendSelectionToPosition(int64_t(target));
}

void SelectionController::updateSelections()
{
    selectionsChanged();
}

void SelectionController::mouseDownAtRange(int64_t position, int64_t length, bool shift)
{
    m_movingEnd = 0;
    if (!shift || !m_selectionEnabled) {
        if (length > 1 && m_selectionEnabled) {
            ensureAtLeastOneSelection();
            // Needed when selections exist but none is in progress, which restoreState can leave
            // behind; ensureAtLeastOneSelection then adds nothing.
            if (!m_inProgress)
                addSelection(position, position);
            m_inProgress->setStartAndEnd(position, position + length - 1, true, true);
            notifyCaretObserver(m_inProgress);
        } else {
            gotoPosition(position);
        }
        return;
    }
    if (m_inProgress || !m_insertMode) {
        ensureAtLeastOneSelection();
        extendSelectionToRange(uint64_t(position), uint64_t(length));
        notifyCaretObserver(m_inProgress);
    } else if (position != m_cursorPos) {
        const int64_t caret = m_cursorPos;
        // The caret stands in front of its byte, so that byte belongs to the right side: from
        // caret 10, a click on byte 14 selects 10 to 13 and a click on byte 4 selects 4 to 9.
        const bool before = position + length - 1 < caret;
        const int64_t first = before ? position : caret, last = before ? caret - 1 : position - 1;
        ensureAtLeastOneSelection();
        if (m_inProgress) {
            m_inProgress->setStartAndEnd(first, last, true, true);
            notifyCaretObserver(m_inProgress);
        }
    }
    if (m_observer)
        m_observer->updateForPosition(position);
}

void SelectionController::mouseDraggedToRange(int64_t position, int64_t length)
{
    if (!m_selectionEnabled)
        return;
    if (!m_inProgress) {
        const int64_t caret = m_cursorPos;
        if (position == caret)
            return;
        ensureAtLeastOneSelection();
        if (!m_inProgress)
            return;
        // The byte next to the caret is the start. From caret 10, a drag to 6 gives start 9, end
        // 6; a drag to 14 gives start 10, end 13.
        if (position < caret) {
            m_movingEnd = 1;
            m_inProgress->setStartAndEnd(caret - 1, position, true, true);
        } else {
            m_movingEnd = 2;
            m_inProgress->setStartAndEnd(caret, position - 1, true, true);
        }
    } else if (!m_insertMode) {
        if (length < 2)
            m_inProgress->setEnd(position);
        else
            extendSelectionToRange(uint64_t(position), uint64_t(length));
    } else {
        // In insert mode the anchor is the gap at the caret, so the start shifts by one byte when
        // the drag crosses it: start 9 after a drag back from caret 10 becomes 10 once the drag
        // reaches 14, and bytes 10 to 13 are selected.
        if (position > m_inProgress->start()) {
            m_inProgress->setEnd(position - 1);
            if (m_movingEnd == 1) {
                m_movingEnd = 2;
                m_inProgress->setStart(m_inProgress->start() + 1);
            }
        } else {
            m_inProgress->setEnd(position);
            if (m_movingEnd == 2) {
                m_movingEnd = 1;
                m_inProgress->setStart(m_inProgress->start() - 1);
            }
        }
        if (position == m_cursorPos) {
            gotoPosition(position);
            return;
        }
    }
    notifyCaretObserver(m_inProgress);
    if (m_observer)
        m_observer->updateForPosition(position);
}

// A longer selection collapses to its first byte: 5 to 8 goes to 5. A single byte 5 goes to 4, but
// in insert mode to a caret at 5.
bool SelectionController::moveBackward()
{
    if (!m_selectionEnabled)
        return false;
    m_movingEnd = 0;
    if (!m_inProgress)
        return gotoPosition(m_cursorPos - 1);
    if (m_inProgress->isSingleByte(0))
        return false;
    const bool keep = m_inProgress->length() > 1 || m_insertMode;
    return gotoPosition(keep ? m_inProgress->firstByte() : m_inProgress->firstByte() - 1);
}

// step counts only for a caret. A selection from 5 to 8 goes to 8, or in insert mode to the caret
// behind it at 9; a single byte 5 goes to 6.
bool SelectionController::moveForward(int64_t step)
{
    if (!m_selectionEnabled)
        return false;
    m_movingEnd = 0;
    if (!m_inProgress)
        return gotoPosition(m_cursorPos + step);
    if (m_inProgress->isSingleByte(m_fileLength - 1))
        return false;
    const bool past = m_inProgress->length() < 2 || m_insertMode;
    return gotoPosition(past ? m_inProgress->lastByte() + 1 : m_inProgress->lastByte());
}

bool SelectionController::moveUp()
{
    if (!m_selectionEnabled)
        return false;
    m_movingEnd = 0;
    if (!m_inProgress) {
        if (m_cursorPos < m_bytesPerLine)
            return false;
        return gotoPosition(m_cursorPos - m_bytesPerLine);
    }
    if (m_inProgress->isSingleByte(0))
        return false;
    // May be negative from the first line; gotoPosition raises it to 0.
    return gotoPosition(m_inProgress->firstByte() - m_bytesPerLine);
}

// Keeps the column of the first byte and takes the line after the last byte: with 16 bytes per
// line, 5 to 40 gives 5 + 16 * (2 + 1) = 53. In insert mode the caret is used, and may land behind
// the last byte.
int64_t SelectionController::moveDownNewPosition() const
{
    const int64_t b = m_bytesPerLine;
    if (m_insertMode || !m_inProgress)
        return std::min(m_cursorPos % b + b * (m_cursorPos / b + 1), m_fileLength);
    return std::min(m_inProgress->firstByte() % b + b * (m_inProgress->lastByte() / b + 1),
                    m_fileLength - 1);
}

bool SelectionController::moveDown()
{
    if (!m_selectionEnabled)
        return false;
    m_movingEnd = 0;
    const int64_t target = moveDownNewPosition();
    if (m_inProgress && m_inProgress->isSingleByte(target))
        return false;
    return gotoPosition(target);
}

bool SelectionController::moveToBeginningOfLine()
{
    if (!m_selectionEnabled)
        return false;
    m_movingEnd = 0;
    if (!m_inProgress)
        return gotoPosition(firstByteInLineForByte(m_cursorPos));
    const int64_t first = m_inProgress->firstByte();
    if (m_inProgress->length() == 1 && first % m_bytesPerLine == 0)
        return false;
    return gotoPosition(firstByteInLineForByte(first));
}

bool SelectionController::moveToEndOfLine()
{
    if (!m_selectionEnabled)
        return false;
    m_movingEnd = 0;
    if (!m_inProgress)
        return gotoPosition(lastByteInLineForByte(m_cursorPos));
    const int64_t first = m_inProgress->firstByte();
    if (m_inProgress->length() == 1 && first % m_bytesPerLine == m_bytesPerLine - 1)
        return false;
    return gotoPosition(lastByteInLineForByte(first));
}

bool SelectionController::moveToBeginningOfDocument()
{
    m_movingEnd = 0;
    if (m_inProgress && m_inProgress->isSingleByte(0))
        return false;
    return gotoPosition(0);
}

bool SelectionController::moveToEndOfDocument()
{
    m_movingEnd = 0;
    if (m_inProgress && m_inProgress->isSingleByte(m_fileLength - 1))
        return false;
    return gotoPosition(m_insertMode ? m_fileLength : m_fileLength - 1);
}

// m_inProgress must be set. A position past the end of the file leaves the selection as it is and
// beeps.
bool SelectionController::setRange(int64_t start, int64_t end)
{
    if (end >= m_fileLength || start >= m_fileLength) {
        QApplication::beep();
        return false;
    }
    return m_inProgress->setStartAndEnd(start, end, true, true);
}

// Also beeps when the selection itself refuses the new last byte; m_inProgress must be set.
bool SelectionController::setLastByteOrBeep(int64_t position)
{
    if (position < m_fileLength && m_inProgress->setLastByte(position))
        return true;
    QApplication::beep();
    return false;
}

bool SelectionController::moveBackwardAndModifySelection()
{
    if (!m_selectionEnabled)
        return false;
    if (!m_inProgress && m_insertMode) {
        if (m_cursorPos > 0)
            --m_cursorPos;
        ensureAtLeastOneSelection();
        return true;
    }
    ensureAtLeastOneSelection();
    if (!m_inProgress)
        return false;
    // An undecided side counts as the first byte here: 5 becomes 4 to 5, and the first byte stays
    // the moving one. With m_movingEnd 2, 5 to 8 shrinks to 5 to 7.
    if (m_movingEnd < 2)
        m_inProgress->setFirstByte(m_inProgress->firstByte() - 1);
    else
        setLastByteOrBeep(m_inProgress->lastByte() - 1);
    // One byte has no sides, so the next key chooses again in which direction to grow.
    if (m_inProgress->length() == 1)
        m_movingEnd = 0;
    else if (m_movingEnd == 0)
        m_movingEnd = 1;
    notifyCaretObserver(m_inProgress);
    return true;
}

bool SelectionController::moveForwardAndModifySelection()
{
    if (!m_selectionEnabled)
        return false;
    if (!m_inProgress && m_insertMode) {
        ensureAtLeastOneSelection();
        return true;
    }
    ensureAtLeastOneSelection();
    if (!m_inProgress)
        return false;
    if (m_movingEnd == 1)
        m_inProgress->setFirstByte(m_inProgress->firstByte() + 1);
    else
        setLastByteOrBeep(m_inProgress->lastByte() + 1);
    if (m_inProgress->length() == 1) {
        m_movingEnd = 0;
        if (m_insertMode) {
            removeAllSelections();
            return true;
        }
    } else if (m_movingEnd == 0) {
        m_movingEnd = 2;
    }
    notifyCaretObserver(m_inProgress);
    return true;
}

// If the first byte moves, it goes step bytes up, at most to 0. If the last byte moves, with a
// step of 16: 100 to 116 shrinks to byte 100; 100 to 109 crosses the anchor and becomes 93 to 100,
// the first byte moving from then on; 100 to 130 becomes 100 to 114.
bool SelectionController::stepUpAndModify(int64_t step)
{
    if (!m_selectionEnabled)
        return moveUp();
    ensureAtLeastOneSelection();
    if (!m_inProgress)
        return false;
    if (m_movingEnd == 0)
        m_movingEnd = 1;
    const int64_t first = m_inProgress->firstByte(), last = m_inProgress->lastByte();
    if (m_movingEnd == 1) {
        setRange(validatedPosition(first - step), last);
    } else if (m_inProgress->length() == step + 1) {
        m_inProgress->setStartAndEnd(first);
        m_movingEnd = 0;
    } else if (m_inProgress->length() < step) {
        setRange(validatedPosition(last - step), first);
        m_movingEnd = 1;
    } else {
        setRange(first, last - step);
    }
    notifyCaretObserver(m_inProgress);
    return true;
}

// Mirrors stepUpAndModify: with a step of 16 and the first byte moving, 100 to 109 becomes 109 to
// 116 and 100 to 130 becomes 116 to 130. validatedPosition stops the last byte at the end of the
// file.
bool SelectionController::stepDownAndModify(int64_t step)
{
    if (!m_selectionEnabled)
        return moveDown();
    ensureAtLeastOneSelection();
    if (!m_inProgress)
        return false;
    if (m_movingEnd == 0)
        m_movingEnd = 2;
    const int64_t first = m_inProgress->firstByte(), last = m_inProgress->lastByte();
    if (m_movingEnd == 2) {
        setRange(first, validatedPosition(last + step));
    } else if (m_inProgress->length() == step + 1) {
        m_inProgress->setStartAndEnd(last);
        m_movingEnd = 0;
    } else if (m_inProgress->length() < step) {
        setRange(last, validatedPosition(first + step));
        m_movingEnd = 2;
    } else {
        setRange(first + step, last);
    }
    notifyCaretObserver(m_inProgress);
    return true;
}

bool SelectionController::moveToBeginningOfDocumentAndModifySelection()
{
    if (!m_selectionEnabled)
        return moveToBeginningOfDocument();
    ensureAtLeastOneSelection();
    if (!m_inProgress)
        return false;
    // Set even when nothing changes, so that the next extending key moves the first byte.
    m_movingEnd = 1;
    if (m_inProgress->firstByte() <= 0)
        return false;
    m_inProgress->setFirstByte(0);
    notifyCaretObserver(m_inProgress);
    return true;
}

bool SelectionController::moveToEndOfDocumentAndModifySelection()
{
    if (!m_selectionEnabled)
        return moveToEndOfDocument();
    ensureAtLeastOneSelection();
    if (!m_inProgress)
        return false;
    m_movingEnd = 2;
    if (m_inProgress->lastByte() >= m_fileLength - 1)
        return false;
    setLastByteOrBeep(m_fileLength - 1);
    notifyCaretObserver(m_inProgress);
    return true;
}

bool SelectionController::moveToBeginningOfLineAndModifySelection()
{
    if (!m_selectionEnabled)
        return false;
    ensureAtLeastOneSelection();
    if (!m_inProgress)
        return false;
    const int64_t first = m_inProgress->firstByte(), target = firstByteInLineForByte(first);
    if (target == first)
        return false;
    m_inProgress->setFirstByte(target);
    notifyCaretObserver(m_inProgress);
    return true;
}

bool SelectionController::moveToEndOfLineAndModifySelection()
{
    if (!m_selectionEnabled)
        return false;
    ensureAtLeastOneSelection();
    if (!m_inProgress)
        return false;
    const int64_t last = m_inProgress->lastByte(), target = lastByteInLineForByte(last);
    if (target == last)
        return false;
    setLastByteOrBeep(target);
    notifyCaretObserver(m_inProgress);
    return true;
}

void SelectionController::setInsertMode(bool insert)
{
    if (insert == m_insertMode)
        return;
    if (insert) {
        if (totalLength() == 1) {
            m_cursorPos = m_selections.front()->firstByte();
            m_selections.clear();
            m_inProgress = nullptr;
            selectionsChanged();
        }
    } else {
        // Without a byte there is nothing to select, so an empty file keeps insert mode.
        if (m_fileLength < 1)
            return;
        m_cursorPos = std::min(m_cursorPos, m_fileLength - 1);
        // Set before selectPosition, whose call of ensureAtLeastOneSelection reads the mode.
        m_insertMode = false;
        if (m_selections.empty())
            selectPosition(m_cursorPos);
    }
    m_insertMode = insert;
}

// A caret or a single byte is saved as a position only. Otherwise start and end are kept, not
// first and last byte, so the direction survives, and the one in progress by its index, since a
// restore makes new objects.
SelectionState SelectionController::currentState() const
{
    SelectionState state;
    state.insertMode = m_insertMode;
    if (!m_inProgress) {
        state.position = m_cursorPos;
        return state;
    }
    if (totalLength() == 1) {
        state.position = m_inProgress->firstByte();
        return state;
    }
    state.positionOnly = false;
    for (size_t k = 0; k < m_selections.size(); ++k) {
        state.selections.emplace_back(m_selections[k]->start(), m_selections[k]->end());
        if (m_selections[k].get() == m_inProgress)
            state.inProgress = int(k);
    }
    return state;
}

void SelectionController::restoreState(const SelectionState &state)
{
    if (state.positionOnly) {
        gotoPosition(state.position);
        return;
    }
    // Also clears m_inProgress; the signals wait until the list is filled again.
    removeAllSelections(false);
    for (const auto &[start, end] : state.selections) {
        auto selection = std::make_unique<ByteSelection>(m_observer);
        selection->setStartAndEnd(start, end, false, false);
        m_selections.push_back(std::move(selection));
    }
    if (state.inProgress >= 0 && size_t(state.inProgress) < m_selections.size())
        m_inProgress = m_selections[size_t(state.inProgress)].get();
    if (m_insertMode && m_observer) {
        if (m_inProgress)
            m_observer->hideCaret();
        else
            m_observer->showCaret();
    }
    selectionsChanged();
    if (m_inProgress)
        notifyCaretObserver(m_inProgress);
}

void SelectionController::registerStateForUndo()
{
    m_beforeState = currentState();
}

void SelectionController::registerPositionChangeForUndo(int64_t position)
{
    m_beforeState = SelectionState{true, position, {}, -1, m_insertMode};
}

// Does nothing without a saved state. std::exchange takes the state out, so a second call before
// the next registration records nothing.
void SelectionController::registerStateForRedo()
{
    if (!m_beforeState)
        return;
    const SelectionState before = *std::exchange(m_beforeState, std::nullopt);
    if (m_recorder)
        m_recorder(before, currentState());
}

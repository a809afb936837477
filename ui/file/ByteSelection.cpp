/*
 * Moves the two ends of a selection and tells the observer, if there is one, what to scroll to and
 * when to refresh the preview. Until m_positionSet is true, even a move to the initial 0 to 0
 * counts as a change.
 */
#include "ByteSelection.h"

#include "CaretObserver.h"

void ByteSelection::makeVisible(int64_t position) const
{
    if (m_observer)
        m_observer->ensurePosVisible(position);
}

void ByteSelection::refreshContent()
{
    if (m_observer)
        m_observer->updateContentOfSelection(*this);
}

void ByteSelection::setEnd(int64_t position, bool ensureVisible)
{
    if (position == m_end && m_positionSet)
        return;
    // Worked out before m_end changes, to compare with the old range. With start 10, moving the
    // end from 15 to 5 turns 10 to 15 into 5 to 10, so both edges have moved.
    const int64_t first = firstByteForEnd(position), last = lastByteForEnd(position);
    const bool firstMoved = first != firstByte(), lastMoved = last != lastByte();
    m_end = position;
    if (ensureVisible) {
        if (lastMoved)
            makeVisible(last);
        if (firstMoved)
            makeVisible(first);
    }
    m_positionSet = true;
}

bool ByteSelection::setStartAndEnd(int64_t position)
{
    if (isSingleByte(position) && m_positionSet)
        return false;
    m_start = m_end = position;
    makeVisible(position);
    m_positionSet = true;
    return true;
}

bool ByteSelection::setStartAndEnd(int64_t start, int64_t end, bool ensureVisible,
                                   bool updateContent)
{
    if (start == m_start && end == m_end && m_positionSet)
        return false;
    const int64_t first = std::min(start, end), last = std::max(start, end);
    const bool firstMoved = first != firstByte(), lastMoved = last != lastByte();
    m_start = start;
    m_end = end;
    // Shows the one edge that moved; if both or neither did, the moving end.
    if (ensureVisible)
        makeVisible(firstMoved && !lastMoved ? first : !firstMoved && lastMoved ? last : end);
    if (updateContent)
        refreshContent();
    m_positionSet = true;
    return true;
}

void ByteSelection::setFirstByte(int64_t position)
{
    if (position < 0)
        return;
    // In a backward selection the end is the lower edge: with start 20 and end 10, a first byte of
    // 5 moves the end.
    if (m_end < m_start)
        setEnd(position);
    else
        setStart(position);
    refreshContent();
    makeVisible(position);
}

bool ByteSelection::setLastByte(int64_t position, bool ensureVisible, bool updateContent)
{
    if (m_observer && !m_observer->selectionByteValid(position))
        return false;
    if (m_end < m_start)
        setStart(position);
    else
        setEnd(position, ensureVisible);
    if (updateContent)
        refreshContent();
    if (ensureVisible)
        makeVisible(position);
    return true;
}

void ByteSelection::setLength(int64_t length)
{
    // First byte 10 and length 4 give last byte 13.
    if (length > 0)
        setLastByte(firstByte() + length - 1);
}

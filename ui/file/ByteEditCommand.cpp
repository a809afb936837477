/*
 * Replays a recorded edit on the document in either direction, stopping at the first step that
 * fails.
 */
#include "file/ByteEditCommand.h"

#include "file/ReferenceDocument.h"

ByteEditCommand::ByteEditCommand(ReferenceDocument &document, const QString &text)
    : QUndoCommand(text), m_document(document)
{
}

void ByteEditCommand::setStates(const SelectionState &before, const SelectionState &after)
{
    m_before = before;
    m_after = after;
}

void ByteEditCommand::undo()
{
    m_document.replay([this] {
        // Each position is valid only with the earlier steps in place. After inserting 4 bytes at
        // 10 and deleting 2 at 12, undo must put the 2 back at 12 before it deletes 4 at 10.
        for (auto step = m_steps.rbegin(); step != m_steps.rend(); ++step)
            if (!(step->inserted ? m_document.deleteRange({step->position, step->length})
                                 : m_document.insertArray(step->position, step->bytes.get())))
                return;
    });
    if (m_before)
        m_document.restoreSelectionState(*m_before);
}

void ByteEditCommand::redo()
{
    if (!m_pushed) {
        m_pushed = true;
        return;
    }
    m_document.replay([this] {
        for (const Step &step : m_steps)
            if (!(step.inserted ? m_document.insertArray(step.position, step.bytes.get())
                                : m_document.deleteRange({step.position, step.length})))
                return;
    });
    if (m_after)
        m_document.restoreSelectionState(*m_after);
}

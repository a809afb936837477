/*
 * Presents a document as a SelectionSource. It keeps no copy of the selections: the methods read
 * the document's selection controller when called, and the undo brackets go straight to the
 * document.
 */
#include "file/DocumentSelectionSource.h"

#include "file/ReferenceDocument.h"

DocumentSelectionSource::DocumentSelectionSource(ReferenceDocument &document)
    : SelectionSource(&document), m_document(document)
{
    // The model's notice covers both the selections and, in insert mode, the caret alone.
    SelectionController *selection = document.selectionController();
    // One notice raises both signals, selection first, even when only one of the two changed.
    connect(selection, &SelectionController::selectionChange, this, [this] {
        emit selectionChanged();
        emit caretChanged();
    });
}

BYTEARRAY *DocumentSelectionSource::byteArray() const
{
    return m_document.byteArray();
}

QList<BYTEARRAYRANGE> DocumentSelectionSource::selectionRanges() const
{
    const SelectionController *selection = m_document.selectionController();
    QList<BYTEARRAYRANGE> ranges;
    ranges.reserve(selection->count());
    for (int k = 0; k < selection->count(); ++k) {
        const ByteSelection *s = selection->selectionAtIndex(k);
        // Ranges are start and length, in the controller's index order.
        ranges.append({uint64_t(s->firstByte()), uint64_t(s->length())});
    }
    return ranges;
}

void DocumentSelectionSource::beginUndoStep(const QString &actionName)
{
    m_document.beginUndoStep(actionName);
}

void DocumentSelectionSource::endUndoStep()
{
    m_document.endUndoStep();
}

BYTEARRAYRANGE DocumentSelectionSource::inspectedRange() const
{
    const SelectionController *selection = m_document.selectionController();
    if (const ByteSelection *s = selection->selectionInProgress())
        return {uint64_t(s->firstByte()), uint64_t(s->length())};
    // Without a selection in progress the range is empty but still carries the caret: a caret at
    // 32 gives {32, 0}, while a selection of 4 bytes from 16 gives {16, 4}.
    return {uint64_t(selection->cursorPos()), 0};
}

LOGSRC *DocumentSelectionSource::logSource() const
{
    return m_document.logSource();
}

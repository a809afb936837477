// ByteEditCommand: everything one edit bracket of a file document's byte array did, as one
// undo step: the inserted and deleted byte ranges in order (each held as a small byte array
// over the same storage pieces, no bytes copied) and the caret and selections before and
// after the edit.
#pragma once
#include <QUndoCommand>

#include <optional>
#include <vector>

#include "bytearray.h"
#include "file/SelectionController.h"
#include "shell/EngineHandle.h"

class ReferenceDocument;

class ByteEditCommand : public QUndoCommand {
public:
    using ArrayHandle = EngineHandle<BYTEARRAY *, ByteArrayDestroy>;
    struct Step {
        bool inserted; // the edit inserted bytes (else it deleted them)
        uint64_t position;
        uint64_t length;
        ArrayHandle bytes;
    };

    ByteEditCommand(ReferenceDocument &document, const QString &text);

    void addStep(Step step) { m_steps.push_back(std::move(step)); }
    void setStates(const SelectionState &before, const SelectionState &after);
    bool isEmpty() const { return m_steps.empty(); }
    const std::vector<Step> &steps() const { return m_steps; }

    // Undo replays the steps backwards, reversed, then restores the state before; redo
    // replays them forwards and restores the state after. The first redo is the push, which
    // finds the edit already made.
    void undo() override;
    void redo() override;

private:
    ReferenceDocument &m_document;
    std::vector<Step> m_steps;
    std::optional<SelectionState> m_before, m_after;
    bool m_pushed = false;
};

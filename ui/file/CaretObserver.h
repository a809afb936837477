// What the selection model tells the view that shows its caret and selections.
#pragma once
#include <cstdint>

class ByteSelection;

class CaretObserver {
public:
    virtual ~CaretObserver() = default;
    virtual void updateForPosition(int64_t position) = 0;
    virtual void caretPosChanged(int64_t position) = 0;
    virtual void showCaret() = 0;
    virtual void hideCaret() = 0;
    virtual void updateContentOfSelection(ByteSelection &selection) = 0;
    virtual bool selectionByteValid(int64_t position) = 0;
    virtual void ensurePosVisible(int64_t position) = 0;
};

// What the go-to field's text asks for: a position typed as a plain number (decimal or "0x"
// hex, with a sign) is taken as it is; anything else is a formula of the document's go-to
// evaluator. A text starting with "+" or "-" moves relative to the caret; no target lies
// below 0.
#pragma once
#include <QString>

#include <cstdint>
#include <optional>

#include "dvexpeval.h"

struct GoToTarget {
    enum Outcome {
        None,       // empty text
        Position,   // go to (or extend to) position
        ParseError, // beep; errorStart..errorEnd (characters, both >= 0) mark the fault
        Failed,     // evaluation failed (traced)
    };
    Outcome outcome = None;
    int64_t position = 0;
    int32_t errorStart = -1, errorEnd = -1;
};

// The whole trimmed text as one signed 64-bit number; nothing for a formula or an overflow.
std::optional<int64_t> plainPosition(const QString &text);

// The target of text with the caret at caret, formulas evaluated with evaluator (messages to
// source).
GoToTarget goToTarget(EXPEVAL *evaluator, LOGSRC *source, const QString &text, int64_t caret);

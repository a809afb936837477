// BinaryTemplateHeader: the header fields of a binary template ("Author", "Email", "Purpose",
// "File" lines of its opening comment) and their place in a grammar.
#pragma once
#include <QString>

#include "dvgrammar.h"

struct BinaryTemplateHeader {
    QString author, email, purpose, file; // null: not found

    // Scans text line by line; a line's key is the text before its first colon, its value the
    // trimmed text up to the second colon. The last "Author", "Email" and "Purpose" count, the
    // first "File"; scanning ends once an author and a purpose are known.
    static BinaryTemplateHeader parse(const QString &text);
    // Sets author, e-mail address, description and name (a missing value clears it); the
    // first failure is traced and returned.
    RC applyTo(GRAMMAR *grammar) const;
};

// GrammarSuggestionDocument: what the grammar suggester needs of a file document.
#pragma once
#include <QString>

class QObject;
class QWidget;
typedef struct _GRAMMAR GRAMMAR;

class GrammarSuggestionDocument {
public:
    virtual ~GrammarSuggestionDocument() = default;
    // The object whose destruction ends the document (guards answers that come later).
    virtual QObject *documentObject() = 0;
    // The document's file; empty while it has none.
    virtual QString filePath() const = 0;
    // The window questions are asked on, brought to the front after a grammar is applied.
    virtual QWidget *windowForSheet() = 0;
    virtual void setResultsVisible(bool visible) = 0;
    // Applies grammar (borrowed) and, with mapStructures, parses the file with it.
    virtual void switchToGrammar(GRAMMAR *grammar, bool mapStructures) = 0;
    // The grammar applied to the file; none without one.
    virtual GRAMMAR *appliedGrammar() const = 0;
};

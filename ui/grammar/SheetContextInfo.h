// SheetContextInfo: one grammar question, carried to the answer. Holds the document asked
// about (guarded: it may close meanwhile), its own reference on an opened grammar, or the
// address of an installed or online grammar.
#pragma once
#include <QPointer>
#include <QUrl>

#include "dvgrammar.h"
#include "grammar/GrammarSuggestionDocument.h"
#include "shell/EngineHandle.h"

struct SheetContextInfo {
    GrammarSuggestionDocument *referenceDocument = nullptr;
    QPointer<QObject> documentAlive; // null once the document went
    EngineHandle<GRAMMAR *, GrammarDestroy> hGrammar;
    QUrl installedGrammar;
    QUrl remoteGrammar;
};

// ScriptDocument: what the scripts menu asks of a document that runs scripts itself (the
// file and grammar documents): whether it has a selection, and running a chosen script.
#pragma once
#include "scripts.h"

class Script;

class ScriptDocument {
public:
    virtual ~ScriptDocument() = default;

    // A file document with at least one selection.
    virtual bool hasSelection() const { return false; }
    // Runs script when the document handles its type; false leaves it to the application.
    virtual bool runScript(Script *script) = 0;
};

// ScriptEditor: what the scripts outline and the file document ask of the script editor.
#pragma once
#include "scripts.h"

class Script;
class ScriptGroup;

class ScriptEditor {
public:
    virtual ~ScriptEditor() = default;

    // The properties sheet for a new script added to group (the global group when null).
    virtual void addScriptInGroup(ScriptGroup *group) = 0;
    // The same with the type fixed.
    virtual void createScriptOfType(SCRIPT_TYPE type, ScriptGroup *group) = 0;
    // The properties sheet for an existing script.
    virtual void editScriptProperties(Script *script) = 0;
    virtual void selectedScriptChanged() = 0;
};

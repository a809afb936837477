/*
 * Holds the values of a script's properties apart from any widget and writes them to a script when
 * the form ends with OK. The edited script, the group and the forced type are set first,
 * fillFields() then loads the values, the setters change them, and didEndSheet() applies them and
 * clears those three for the next use.
 */
#include "shell/ScriptPropertiesSheetController.h"

#include "shell/Script.h"
#include "shell/ScriptGroup.h"
#include "shell/ScriptManager.h"

ScriptPropertiesSheetController::~ScriptPropertiesSheetController() = default;

void ScriptPropertiesSheetController::setScriptName(const QString &name)
{
    m_scriptName = name;
    fieldChanged();
}

void ScriptPropertiesSheetController::setLanguage(SCRIPT_LANGUAGE language)
{
    m_language = language;
    fieldChanged();
}

void ScriptPropertiesSheetController::setScriptType(SCRIPT_TYPE type)
{
    m_scriptType = type;
    fieldChanged();
}

void ScriptPropertiesSheetController::setDescription(const QString &description)
{
    m_description = description;
    fieldChanged();
}

void ScriptPropertiesSheetController::setScriptGroupForAdding(ScriptGroup *group)
{
    m_group = NodeRef<ScriptGroup>(group);
}

// fieldsChanged() is emitted on each call, okEnabledChanged() only when the state flips: typing
// "ab" into an empty name enables OK at "a" and stays quiet at "b". The state is stored before its
// signal, so okEnabled() agrees with it.
void ScriptPropertiesSheetController::fieldChanged()
{
    const bool enabled = !m_scriptName.isEmpty() && m_language != SCRIPT_LANGUAGE_NONE &&
                         m_scriptType != SCRIPT_TYPE_NONE;
    emit fieldsChanged();
    if (enabled != m_okEnabled) {
        m_okEnabled = enabled;
        emit okEnabledChanged(enabled);
    }
}

void ScriptPropertiesSheetController::fillFields()
{
    if (Script *script = m_editedScript.get()) {
        m_scriptName = script->name();
        m_scriptType = script->type();
        m_language = script->language();
        m_description = script->description();
    } else {
        m_scriptName.clear();
        m_language = SCRIPT_LANGUAGE_PYTHON;
        m_description.clear();
        // A forced type sets the type of a new script only; an edited one keeps its own.
        m_scriptType = m_forcedScriptType != SCRIPT_TYPE_NONE ? m_forcedScriptType
                                                              : SCRIPT_TYPE_GENERIC;
    }
    // The fields above are assigned directly, not through the setters, so that listeners hear of
    // one change instead of four.
    fieldChanged();
}

NodeRef<Script> ScriptPropertiesSheetController::didEndSheet(int returnCode)
{
    // Local references keep script and group alive while the members are cleared, which happens on
    // cancel too.
    NodeRef<Script> script = m_editedScript;
    NodeRef<ScriptGroup> group = m_group;
    m_editedScript = {};
    m_group = {};
    m_forcedScriptType = SCRIPT_TYPE_NONE;
    if (returnCode != kReturnOK)
        return {};
    if (script) {
        script->setType(m_scriptType);
        script->setLanguage(m_language);
    } else {
        script = ScriptManager::defaultScriptForLanguage(m_language, m_scriptType);
        script->setFileName(QString());
    }
    script->setName(m_scriptName);
    script->setDescription(m_description);
    // The script gets its name and description before it joins the group. An edited script is
    // added as well if a group was set.
    if (group)
        group->addScript(script.get());
    return script;
}

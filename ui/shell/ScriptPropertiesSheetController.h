// ScriptPropertiesSheetController: the properties sheet of a new or an existing script:
// name, language, type and description. OK is enabled exactly when the name is not empty
// and language and type are set. A new script starts from the sample of its language and
// type and is added to the group given; a forced type cannot be changed.
#pragma once
#include <QObject>
#include <QString>

#include "grammar/NodeRef.h"
#include "scripts.h"
#include "shell/Script.h"
#include "shell/ScriptGroup.h"

class ScriptPropertiesSheetController : public QObject {
    Q_OBJECT
public:
    static constexpr int kReturnOK = 0;
    static constexpr int kReturnCancel = 1;

    using QObject::QObject;
    ~ScriptPropertiesSheetController() override;

    QString scriptName() const { return m_scriptName; }
    void setScriptName(const QString &name);
    SCRIPT_LANGUAGE language() const { return m_language; }
    void setLanguage(SCRIPT_LANGUAGE language);
    SCRIPT_TYPE scriptType() const { return m_scriptType; }
    void setScriptType(SCRIPT_TYPE type);
    QString description() const { return m_description; }
    void setDescription(const QString &description);

    SCRIPT_TYPE forcedScriptType() const { return m_forcedScriptType; }
    void setForcedScriptType(SCRIPT_TYPE type) { m_forcedScriptType = type; }
    Script *editedScript() const { return m_editedScript.get(); }
    void setEditedScript(Script *script) { m_editedScript = NodeRef<Script>(script); }
    ScriptGroup *scriptGroupForAdding() const { return m_group.get(); }
    void setScriptGroupForAdding(ScriptGroup *group);
    bool isTypeChangeable() const { return m_forcedScriptType == SCRIPT_TYPE_NONE; }
    bool okEnabled() const { return m_okEnabled; }

    // Fills the fields from the edited script, or for a new one: no name, Python, no
    // description, the forced type or Generic.
    void fillFields();
    // Applies the sheet when returnCode is kReturnOK; then forgets the script, the group and
    // the forced type. The script applied (null when cancelled).
    NodeRef<Script> didEndSheet(int returnCode);

Q_SIGNALS:
    void fieldsChanged();
    void okEnabledChanged(bool enabled);

private:
    void fieldChanged();

    QString m_scriptName;
    SCRIPT_LANGUAGE m_language = SCRIPT_LANGUAGE_PYTHON;
    SCRIPT_TYPE m_scriptType = SCRIPT_TYPE_GENERIC;
    QString m_description;
    SCRIPT_TYPE m_forcedScriptType = SCRIPT_TYPE_NONE;
    NodeRef<Script> m_editedScript;
    NodeRef<ScriptGroup> m_group;
    bool m_okEnabled = false;
};

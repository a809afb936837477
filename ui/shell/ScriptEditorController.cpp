/*
 * Mediates between the outline's selection, the source text and the properties sheet without
 * touching a widget itself. The window supplies the selection through setSelectionSource and a
 * presenter in showSheet. selectedScriptChanged then pulls the selection, makes it current and
 * signals the window to show its source. Edited text flows back through textDidChange into the
 * script, and windowDidResignKey has it saved. Without a selection source the commands act as if
 * nothing were selected.
 */
#include "shell/ScriptEditorController.h"

#include "shell/ClassBrowserController.h"
#include "shell/GlobalScriptGroup.h"
#include "shell/Script.h"
#include "shell/ScriptManager.h"
#include "shell/ScriptPropertiesSheetController.h"
#include "shell/ScriptTreeModel.h"
#include "trace.h"

static const char kSource[] = "ui/shell/ScriptEditorController";

ScriptEditorController::ScriptEditorController(ScriptManager *manager, const QString &classesFolder,
                                               QObject *parent)
    : QObject(parent), m_manager(manager), m_model(std::make_unique<ScriptTreeModel>(manager)),
      m_classBrowser(std::make_unique<ClassBrowserController>(classesFolder))
{
    if (RC rc = LogSrcCreate(m_logSource.out()))
        TRACE_RC(rc);
}

// A script that is still current is let go here with a last currentScriptChanged(nullptr); without
// one nothing is emitted.
ScriptEditorController::~ScriptEditorController()
{
    setCurrentScript(nullptr);
}

ScriptPropertiesSheetController *ScriptEditorController::scriptPropertiesSheetController()
{
    if (!m_sheet)
        m_sheet = std::make_unique<ScriptPropertiesSheetController>();
    return m_sheet.get();
}

void ScriptEditorController::setCurrentScript(Script *script)
{
    if (m_currentScript == script)
        return;
    // The new state is stored before the signal, because the window's slot reads currentScript()
    // back instead of taking the argument.
    m_currentScript = script;
    m_scriptHasChanged = false;
    emit currentScriptChanged(script);
}

void ScriptEditorController::textDidChange(const QString &text)
{
    // The flag is raised on every call, but text equal to the script's source is not set again.
    m_scriptHasChanged = true;
    if (m_currentScript && m_currentScript->source() != text)
        m_currentScript->setSource(text);
}

void ScriptEditorController::windowDidResignKey()
{
    if (m_currentScript)
        m_currentScript->saveToDisk();
}

void ScriptEditorController::setSelectionSource(std::function<Script *()> script,
                                                std::function<ScriptGroup *()> group)
{
    m_selectedScript = std::move(script);
    m_selectedGroup = std::move(group);
}

void ScriptEditorController::addScript()
{
    ScriptGroup *group = m_selectedGroup ? m_selectedGroup() : nullptr;
    addScriptInGroup(group ? group : m_manager->globalScriptGroup());
}

void ScriptEditorController::showScriptInfo()
{
    if (Script *script = m_selectedScript ? m_selectedScript() : nullptr)
        editScriptProperties(script);
}

bool ScriptEditorController::canShowScriptInfo() const
{
    return m_selectedScript && m_selectedScript();
}

void ScriptEditorController::showSheetFor(Script *script, ScriptGroup *group,
                                          SCRIPT_TYPE forcedType)
{
    // The sheet controller is reused, so all three values are set each time; otherwise a script,
    // group or type from the last use would carry over. They must be in place before the presenter
    // runs.
    ScriptPropertiesSheetController *sheet = scriptPropertiesSheetController();
    sheet->setEditedScript(script);
    sheet->setScriptGroupForAdding(group);
    sheet->setForcedScriptType(forcedType);
    if (showSheet)
        showSheet();
}

void ScriptEditorController::addScriptInGroup(ScriptGroup *group)
{
    showSheetFor(nullptr, group, SCRIPT_TYPE_NONE);
}

void ScriptEditorController::createScriptOfType(SCRIPT_TYPE type, ScriptGroup *group)
{
    showSheetFor(nullptr, group ? group : m_manager->globalScriptGroup(), type);
}

void ScriptEditorController::editScriptProperties(Script *script)
{
    showSheetFor(script, nullptr, SCRIPT_TYPE_NONE);
}

void ScriptEditorController::selectedScriptChanged()
{
    setCurrentScript(m_selectedScript ? m_selectedScript() : nullptr);
    emit validateToolbarItems();
}

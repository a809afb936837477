// ScriptEditorController: the logic of the script editor window: the outline of all script
// groups, the script whose source is shown, the properties sheet and the class browser.
//
// Edits of the source go to the current script; it is saved when the window loses focus.
// The window shows the sheets through its presenter.
#pragma once
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "log.h"
#include "shell/EngineHandle.h"
#include "shell/ScriptEditor.h"

class ClassBrowserController;
class Script;
class ScriptManager;
class ScriptPropertiesSheetController;
class ScriptTreeModel;

class ScriptEditorController : public QObject, public ScriptEditor {
    Q_OBJECT
public:
    // classesFolder: the class browser's files (null: the share folder's "classes").
    explicit ScriptEditorController(ScriptManager *manager, const QString &classesFolder = QString(),
                                    QObject *parent = nullptr);
    ~ScriptEditorController() override;

    ScriptManager *scriptManager() const { return m_manager; }
    ScriptTreeModel *scriptsTreeModel() const { return m_model.get(); }
    ClassBrowserController *classBrowserController() const { return m_classBrowser.get(); }
    ScriptPropertiesSheetController *scriptPropertiesSheetController();
    LOGSRC *logSource() const { return m_logSource.get(); }

    Script *currentScript() const { return m_currentScript; }
    // From the outline's selection: the script shown, or none.
    void setCurrentScript(Script *script);
    bool scriptHasChanged() const { return m_scriptHasChanged; }
    // The source view's text changed: it becomes the current script's source.
    void textDidChange(const QString &text);
    // The window lost focus: the current script is saved when it has changes.
    void windowDidResignKey();

    // The outline's selection, for the commands.
    void setSelectionSource(std::function<Script *()> script, std::function<class ScriptGroup *()> group);
    void addScript();
    void showScriptInfo();
    bool canShowScriptInfo() const;

    void addScriptInGroup(ScriptGroup *group) override;
    void createScriptOfType(SCRIPT_TYPE type, ScriptGroup *group) override;
    void editScriptProperties(Script *script) override;
    void selectedScriptChanged() override;

    // Shows the sheet for the controller's state; the window sets it.
    std::function<void()> showSheet;

Q_SIGNALS:
    void currentScriptChanged(Script *script);
    void validateToolbarItems();

private:
    void showSheetFor(Script *script, ScriptGroup *group, SCRIPT_TYPE forcedType);

    ScriptManager *m_manager;
    std::unique_ptr<ScriptTreeModel> m_model;
    std::unique_ptr<ClassBrowserController> m_classBrowser;
    std::unique_ptr<ScriptPropertiesSheetController> m_sheet;
    EngineHandle<LOGSRC *, LogSrcDestroy> m_logSource;
    QPointer<Script> m_currentScript;
    bool m_scriptHasChanged = false;
    std::function<Script *()> m_selectedScript;
    std::function<ScriptGroup *()> m_selectedGroup;
};

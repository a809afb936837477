// ScriptsOutlineView: the outline of the script groups in the script editor.
//
// Keeps the selected script and group (a script row: the script and its category's group;
// a category row: its group; a group row: the group; before any selection: the global
// group), the context menus of the rows, double click for the properties sheet, and removal
// of the selected rows (Delete, Ctrl+Backspace, "Remove Script").
#pragma once
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTreeView>

#include "scripts.h"
#include "shell/Script.h"
#include "shell/ScriptGroup.h"

class ScriptEditor;
class ScriptTreeModel;
class ScriptTreeNode;

class ScriptsOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit ScriptsOutlineView(QWidget *parent = nullptr);

    void setScriptEditor(ScriptEditor *editor) { m_scriptEditor = editor; }
    void setScriptModel(ScriptTreeModel *model);
    // The global group until a selection names another one.
    void setDefaultGroup(ScriptGroup *group) { m_defaultGroup = group; }

    Script *selectedScript() const { return m_selectedScript; }
    ScriptGroup *selectedScriptGroup() const;
    Script *clickedScript() const { return m_clickedScript; }
    ScriptGroup *clickedScriptGroup() const { return m_clickedScriptGroup; }

    // The context menu of the row at index (null for no row); the caller owns it.
    QMenu *defaultMenuForRow(const QModelIndex &index);
    void editScriptPropertiesForRow(const QModelIndex &index);
    void addScript();
    void editScriptInfo();
    void removeSelected();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void outlineViewSelectionDidChange();
    int visualRow(const QModelIndex &index) const;
    QModelIndex indexAtVisualRow(int row) const;
    static int level(const QModelIndex &index);

    ScriptEditor *m_scriptEditor = nullptr;
    ScriptTreeModel *m_model = nullptr;
    QPointer<Script> m_selectedScript;
    QPointer<ScriptGroup> m_selectedScriptGroup;
    QPointer<ScriptGroup> m_defaultGroup;
    QPointer<Script> m_clickedScript;
    QPointer<ScriptGroup> m_clickedScriptGroup;
    QPersistentModelIndex m_selectedRow;
    SCRIPT_TYPE m_scriptTypeToAdd = SCRIPT_TYPE_NONE;
};

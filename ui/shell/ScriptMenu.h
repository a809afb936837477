// ScriptMenu: the "Scripts" menu of a window's menu bar. Each time it opens it lists the
// scripts that fit the current document (Generic always; File, and Selection with a
// selection, for a file document; Grammar for a grammar document) from the open grammars
// and the global library, then "Script Editor" and "Open Script Page..." (disabled while
// "ScriptPageURL" is empty; its tool tip says so).
//
// An item's data is its index in the listed scripts. A chosen script goes to the current
// document when it runs scripts of that type, else to the application delegate.
#pragma once
#include <QList>
#include <QMenu>

#include "dvgrammar.h"
#include "grammar/NodeRef.h"
#include "scripts.h"
#include "shell/Script.h"

class QuilvarApplicationDelegate;
class ScriptManager;

class ScriptMenu : public QMenu {
    Q_OBJECT
public:
    explicit ScriptMenu(QuilvarApplicationDelegate *delegate, QWidget *parent = nullptr);

    // Adds the "Scripts" menu to every new menu bar (before "Help"); once per process.
    static void install();

    void updateScriptsMenu();
    Script *scriptAtIndex(int tag) const;
    // The command of an item: runs the script behind tag.
    void runScript(int tag);

private:
    void addScript(Script *script, QList<NodeRef<Script>> &list);
    void addCollection(GRAMMAR *grammar, SCRIPT_TYPE type, QList<NodeRef<Script>> &list,
                       bool *failed);

    QuilvarApplicationDelegate *m_delegate;
    QList<NodeRef<Script>> m_scripts;
    QAction *m_scriptEditorMenuItem;
    QAction *m_scriptPageMenuItem;
};

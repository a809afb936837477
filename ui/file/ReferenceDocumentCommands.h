// ReferenceDocumentCommands: the commands of a file document's window, declared once in one
// table (selector, menu, text with its mnemonic, key, command, enabling rule) from which the
// window's menu items, the hex view's context-menu commands and the enabled states are made;
// and the toolbar with the go-to field, the encoding, grammar and results-script choosers,
// "Parse File" and "Process Results". The enabled states follow the document's signals.
#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <vector>

#include "grammar/NodeRef.h"
#include "shell/Script.h"

class QAction;
class QComboBox;
class QMainWindow;
class QMenu;
class QToolBar;
class ReferenceDocument;

class ReferenceDocumentCommands : public QObject {
    Q_OBJECT
public:
    // What the enabled states depend on.
    struct State {
        bool hasSelection = false;
        bool selectionInProgress = false;
        bool markedText = false;
        bool pasteboardUsable = false;
        bool canUndo = false;
        bool canRedo = false;
        bool insertMode = false;
        bool savingSelection = false;
        int64_t length = 0;
        bool resultsVisible = false;
        bool modified = false;
        bool parseEnabled = false;
        bool scriptChosen = false;
        bool resultsExist = false;
    };
    // Whether the command of action (a selector name such as "parse:") is enabled.
    static bool validateUserInterfaceItem(const QString &action, const State &state);
    // The selectors of the window's commands in the order of their menus.
    static QStringList commandNames();
    // The toolbar's items in order; an empty identifier is a space.
    static QStringList toolbarDefaultItemIdentifiers();

    ReferenceDocumentCommands(ReferenceDocument &document, QMainWindow *window);

    State currentState() const;
    // The command of a selector name; null when the window has none.
    QAction *action(const QString &name) const;
    QToolBar *toolbar() const { return m_toolbar; }
    QComboBox *grammarPopUpButton() const { return m_grammars; }
    QComboBox *processScriptPopUpButton() const { return m_scripts; }
    QComboBox *encodingPopUpButton() const { return m_encodings; }

    // Rebuilds the grammar chooser: "<none>", the open grammars, "Create grammar...", then the
    // installed grammars of the grammar library that no grammar document has open.
    void updateOpenedGrammarsMenu();
    // Rebuilds the results-script chooser: "<none>", the grammar's results scripts, the global
    // ones, "Create script...".
    void updateProcessResultsMenu();
    void validate();
    // The chosen results script (held), or none.
    Script *processResultsScript() const { return m_processResultsScript.get(); }

private:
    struct Command;
    static const std::vector<Command> &commandTable();
    void makeCommands(QMainWindow *window);
    void connectContextMenu();
    // The message window titles its item; the mnemonic stays.
    void titleMessagesItem();
    void makeToolbar(QMainWindow *window);
    QAction *toolbarItem(const QString &identifier);
    void openedGrammarsChanged();
    void grammarChosen(int index);
    // False, the user told, while the running parse does not stop.
    bool grammarMaySwitch() const;
    void createGrammar();
    void openGrammar(int tag);
    void scriptChosen(int index);
    void setProcessResultsScript(NodeRef<Script> script);
    void noResultScript();
    void createProcessScript();

    ReferenceDocument &m_document;
    QToolBar *m_toolbar = nullptr;
    QComboBox *m_grammars = nullptr;
    QComboBox *m_scripts = nullptr;
    QComboBox *m_encodings = nullptr;
    std::vector<QAction *> m_actions;
    // The grammar documents and the results scripts the choosers list, by item tag.
    std::vector<QPointer<QObject>> m_grammarDocuments;
    std::vector<NodeRef<Script>> m_processScripts;
    NodeRef<Script> m_processResultsScript;
    bool m_updatingProcessResultsMenu = false;
};

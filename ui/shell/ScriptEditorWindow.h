// ScriptEditorWindow: the script editor's window: the outline of the script groups, the
// source of the selected script, and the class browser with its page. Its commands "Add
// Script", "Script Info" and "Python Console" fill the tool bar and the "Script" menu of its
// menu bar.
#pragma once
#include <QMainWindow>
#include <QPointer>

#include <memory>

#include "shell/InteractiveScriptWindow.h"

class ActionTable;
class ClassBrowserController;
class QAction;
class QPlainTextEdit;
class QTextBrowser;
class ScriptClassesOutlineView;
class ScriptEditorController;
class ScriptManager;
class ScriptPropertiesSheet;
class ScriptsOutlineView;
struct ShellHooks;

class ScriptEditorWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ScriptEditorWindow(std::unique_ptr<ScriptEditorController> controller,
                                QWidget *parent = nullptr);
    ~ScriptEditorWindow() override;

    // "Script Editor" opens the one window over the global manager; quitting saves scripts.
    static void install(ShellHooks &hooks);

    ScriptEditorController *controller() const { return m_controller.get(); }
    ScriptsOutlineView *scriptsOutlineView() const { return m_outline; }
    QPlainTextEdit *scriptTextView() const { return m_source; }
    ScriptClassesOutlineView *classesOutlineView() const { return m_classes; }
    QTextBrowser *descriptionTextView() const { return m_page; }
    ScriptPropertiesSheet *propertiesSheet();
    QAction *addScriptAction() const { return m_addScript; }
    QAction *showScriptInfoAction() const { return m_showInfo; }
    QAction *pythonConsoleAction() const { return m_console; }
    InteractiveScriptWindow *consoleWindow() const { return m_consoleWindow; }

protected:
    bool event(QEvent *event) override;

private:
    // Its opening size, no larger than the screen, and its frame centred there.
    void placeOnScreen();
    void windowDidLoad();
    void showCurrentScript();
    void openConsole();

    std::unique_ptr<ScriptEditorController> m_controller;
    ScriptsOutlineView *m_outline;
    QPlainTextEdit *m_source;
    ScriptClassesOutlineView *m_classes;
    QTextBrowser *m_page;
    ActionTable *m_actions;
    QAction *m_addScript;
    QAction *m_showInfo;
    QAction *m_console;
    ScriptPropertiesSheet *m_sheet = nullptr;
    QPointer<InteractiveScriptWindow> m_consoleWindow;
    bool m_showing = false;
};

/*
 * Builds the editor window and wires its widgets to the controller. A selection in the outline
 * reaches the controller, whose currentScriptChanged signal fills the source view; typing there
 * goes back through textDidChange, and deactivating the window triggers the save. The properties
 * sheet and the console are created on first use. install connects all this to the application
 * through hooks, which share one guarded pointer to the single editor window.
 */
#include "shell/ScriptEditorWindow.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QTextBrowser>
#include <QToolBar>

#include "shell/ActionTable.h"
#include "shell/ClassBrowserController.h"
#include "shell/GlobalScriptGroup.h"
#include "shell/InteractiveScriptWindow.h"
#include "shell/InteractiveScriptWindowController.h"
#include "shell/MainMenu.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/Script.h"
#include "shell/ScriptClassesOutlineView.h"
#include "shell/ScriptEditorController.h"
#include "shell/ScriptManager.h"
#include "shell/ScriptPropertiesSheet.h"
#include "shell/ScriptPropertiesSheetController.h"
#include "shell/ScriptTreeModel.h"
#include "shell/ScriptsOutlineView.h"
#include "shell/ShellHooks.h"

ScriptEditorWindow::ScriptEditorWindow(std::unique_ptr<ScriptEditorController> controller,
                                       QWidget *parent)
    : QMainWindow(parent), m_controller(std::move(controller)), m_outline(new ScriptsOutlineView),
      m_source(new QPlainTextEdit), m_classes(new ScriptClassesOutlineView),
      m_page(new QTextBrowser)
{
    setObjectName(QStringLiteral("ScriptEditor"));
    setWindowTitle(tr("Script Editor"));
    ScriptEditorController *editor = m_controller.get();
    m_actions = new ActionTable(this, {
        {"addScript:", tr("&Add Script"), {}, [editor] { editor->addScript(); }},
        {"showScriptInfo:", tr("Script &Info"), {}, [editor] { editor->showScriptInfo(); },
         [editor] { return editor->canShowScriptInfo(); }},
        {"showPythonConsole:", tr("&Python Console"), {}, [this] { openConsole(); }},
    });
    m_addScript = m_actions->action("addScript:");
    m_showInfo = m_actions->action("showScriptInfo:");
    m_console = m_actions->action("showPythonConsole:");
    m_addScript->setIcon(QIcon::fromTheme(QStringLiteral("list-add")));
    m_showInfo->setIcon(QIcon::fromTheme(QStringLiteral("document-properties")));
    m_console->setIcon(QIcon::fromTheme(QStringLiteral("utilities-terminal")));
    QToolBar *toolbar = addToolBar(tr("Script Editor"));
    toolbar->addActions(m_actions->actions());
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Without an application delegate the window has its tool bar but no menu bar of its own.
    if (QuilvarApplicationDelegate *delegate = QuilvarApplicationDelegate::shared()) {
        QMenuBar *bar = MainMenu::create(this, *delegate);
        m_actions->addMenu(bar, tr("Scrip&t"),
                           MainMenu::menuTitled(bar, QStringLiteral("Scripts")));
        setMenuBar(bar);
    }

    auto *browser = new QSplitter(Qt::Vertical);
    browser->addWidget(m_classes);
    browser->addWidget(m_page);
    auto *split = new QSplitter(Qt::Horizontal);
    split->addWidget(m_outline);
    split->addWidget(m_source);
    split->addWidget(browser);
    split->setStretchFactor(1, 1);
    split->setSizes({220, 440, 340});
    setCentralWidget(split);
    placeOnScreen();
    windowDidLoad();
}

void ScriptEditorWindow::placeOnScreen()
{
    // Room for the window manager's title bar and borders around the window.
    const QSize frame(16, 48);
    // The preferred size is cut down to the free screen area less the frame. With 1024 by 600
    // free, the limit is 1008 by 552, so the window becomes 1000 by 552; its frame of 1016 by 600
    // is then centred with its corner at (4, 0).
    resize(1000, 600);
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    resize(size().boundedTo(room.size() - frame));
    QRect framed(QPoint(), size() + frame);
    framed.moveCenter(room.center());
    // move() places the outer frame and not the client area, hence the corner of the enlarged
    // rectangle.
    move(framed.topLeft());
}

ScriptEditorWindow::~ScriptEditorWindow() = default;

void ScriptEditorWindow::windowDidLoad()
{
    ScriptEditorController *controller = m_controller.get();
    m_outline->setScriptEditor(controller);
    m_outline->setDefaultGroup(controller->scriptManager()->globalScriptGroup());
    m_outline->setScriptModel(controller->scriptsTreeModel());
    // The controller asks the outline afresh for each command, so it keeps no selection of its own
    // that could go stale.
    controller->setSelectionSource([this] { return m_outline->selectedScript(); },
                                   [this] { return m_outline->selectedScriptGroup(); });
    m_source->setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
    m_source->setLineWrapMode(QPlainTextEdit::NoWrap);
    // With no current script there is nothing to receive the text, so typing stays disabled until
    // showCurrentScript enables it.
    m_source->setEnabled(false);
    connect(controller, &ScriptEditorController::currentScriptChanged, this,
            &ScriptEditorWindow::showCurrentScript);
    connect(m_source, &QPlainTextEdit::textChanged, controller, [this] {
        // Filling the view from code also emits textChanged. Without this guard, merely selecting
        // a script would pass for an edit and raise the controller's changed flag.
        if (!m_showing)
            m_controller->textDidChange(m_source->toPlainText());
    });
    connect(controller, &ScriptEditorController::validateToolbarItems, m_actions,
            &ActionTable::validate);
    m_actions->validate();
    // The sheet controller already holds the script, group and type when this runs, so the
    // presenter only has to show the sheet.
    controller->showSheet = [this] { propertiesSheet()->showSheetForWindow(); };

    ClassBrowserController *classes = controller->classBrowserController();
    m_classes->setModel(classes->model());
    connect(classes, &ClassBrowserController::loadHtmlString, m_page, &QTextBrowser::setHtml);
    // The view gets its selection model from setModel, so this connection has to come after it; a
    // later setModel would bring a new selection model and leave this connection behind.
    connect(m_classes->selectionModel(), &QItemSelectionModel::currentChanged, classes,
            &ClassBrowserController::selectionChanged);
    // Called last, so that a page the class browser sends while loading already reaches the text
    // view.
    classes->windowDidLoad();
}

ScriptPropertiesSheet *ScriptEditorWindow::propertiesSheet()
{
    // Built once and reused, so sheetEnded is connected a single time and each closing is handled
    // once.
    if (!m_sheet) {
        ScriptPropertiesSheetController *sheetController =
            m_controller->scriptPropertiesSheetController();
        m_sheet = new ScriptPropertiesSheet(sheetController, this);
        connect(m_sheet, &ScriptPropertiesSheet::sheetEnded, this, [this, sheetController](int code) {
            // The reference keeps the resulting script alive while its row is looked up. Without a
            // valid row the outline's selection stays as it was.
            NodeRef<Script> script = sheetController->didEndSheet(code);
            const QModelIndex index = m_controller->scriptsTreeModel()->indexForNode(script.get());
            if (index.isValid())
                m_outline->selectionModel()->select(
                    index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        });
    }
    return m_sheet;
}

void ScriptEditorWindow::showCurrentScript()
{
    Script *script = m_controller->currentScript();
    // setPlainText emits textChanged before it returns, so the flag has to span the call.
    m_showing = true;
    m_source->setPlainText(script ? script->source() : QString());
    m_source->setEnabled(script != nullptr);
    m_showing = false;
}

void ScriptEditorWindow::openConsole()
{
    // The guarded pointer turns null if the console is destroyed, and the next call then builds a
    // new one. As a child of this window, the console is destroyed with it at the latest.
    if (!m_consoleWindow)
        m_consoleWindow = new InteractiveScriptWindow(
            std::make_unique<InteractiveScriptWindowController>(), this);
    m_consoleWindow->show();
    m_consoleWindow->raise();
}

bool ScriptEditorWindow::event(QEvent *event)
{
    // The save comes before the base class handles the event, and the event is passed on in either
    // case.
    if (event->type() == QEvent::WindowDeactivate)
        m_controller->windowDidResignKey();
    return QMainWindow::event(event);
}

namespace {

// The pointer clears itself when the window is deleted on closing, so the hooks see null instead
// of a dangling window and the next opening builds a new one.
QPointer<ScriptEditorWindow> &editorWindow()
{
    static QPointer<ScriptEditorWindow> window;
    return window;
}

} // namespace

void ScriptEditorWindow::install(ShellHooks &hooks)
{
    hooks.openScriptEditor = [] {
        ScriptManager *manager = ScriptManager::globalManager();
        if (!manager)
            return;
        QPointer<ScriptEditorWindow> &window = editorWindow();
        if (!window) {
            window = new ScriptEditorWindow(std::make_unique<ScriptEditorController>(manager));
            window->setAttribute(Qt::WA_DeleteOnClose);
        }
        window->show();
        window->raise();
        window->activateWindow();
    };
    hooks.scriptEditorController = []() -> ScriptEditor * {
        // Looked up at each call, so callers get null while no editor is open and must not keep
        // the result beyond the window's life.
        return editorWindow() ? editorWindow()->controller() : nullptr;
    };
    hooks.quitHooks.push_back([] {
        // The editor saves just its current script, so after closing it the manager also saves the
        // scripts of all groups.
        if (editorWindow())
            editorWindow()->close();
        if (ScriptManager *manager = ScriptManager::globalManager())
            manager->saveUnsavedScripts();
    });
}

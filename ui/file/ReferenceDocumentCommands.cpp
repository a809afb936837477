/*
 * Builds a document window's menus, shortcuts and toolbar from one command table and keeps them in
 * step with the document. The constructor turns the table's rows into actions, routes context menu
 * items and toolbar buttons to them, then fills the grammar and results-script choosers. Signals
 * from the document, selection, clipboard and undo stack lead to validate(), which takes one State
 * snapshot and runs the table's tests against it. Chooser items carry a command name and a tag,
 * the tag being an index into a list read when the chooser was filled, so list and chooser have to
 * be refreshed together.
 */
#include "file/ReferenceDocumentCommands.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QToolBar>
#include <QUndoStack>
#include <QWidgetAction>

#include <utility>

#include "dvgrammar.h"
#include "file/CodepageList.h"
#include "file/DocumentFindCommands.h"
#include "file/DocumentSelectionCommands.h"
#include "file/HexView.h"
#include "file/HexViewContextMenu.h"
#include "file/HexViewPrintCommand.h"
#include "file/PasteboardController.h"
#include "file/SelectionSaver.h"
#include "file/GoToPositionTextField.h"
#include "file/ParseController.h"
#include "file/ReferenceDocument.h"
#include "file/ResultsOutlineView.h"
#include "grammar/GrammarManager.h"
#include "grammar/GrammarSuggester.h"
#include "shell/AppNotifications.h"
#include "shell/DorvaneApplication.h"
#include "shell/EngineString.h"
#include "shell/GlobalScriptGroup.h"
#include "shell/GrammarScriptGroup.h"
#include "shell/MainMenu.h"
#include "shell/MessageDialogController.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/ScriptCategory.h"
#include "shell/ScriptEditor.h"
#include "shell/ScriptManager.h"
#include "trace.h"

static const char kSource[] = "ui/file/ReferenceDocumentCommands";

namespace {

// Looks text up in the "Localizable" translation context, whereas tr() in the members uses the
// class's own context. Moving a string from one to the other makes its existing translation
// unreachable.
QString localized(const char *text)
{
    return QCoreApplication::translate("Localizable", text);
}

// The document's menu of title (with its mnemonic), made before "Help" when the bar has none
// of that title.
QMenu *documentMenu(QMainWindow *window, const QString &title)
{
    // The lookup takes the title without its mnemonic, so "&Grammar" is searched for as "Grammar",
    // while a newly made menu gets the title with the ampersand. Repeated calls for one title
    // therefore return the menu made by the first.
    QMenuBar *bar = window->menuBar();
    if (QMenu *menu = MainMenu::menuTitled(bar, QString(title).remove(QLatin1Char('&'))))
        return menu;
    auto *menu = new QMenu(title, bar);
    QMenu *help = MainMenu::menuTitled(bar, QObject::tr("Help"));
    // With no "Help" menu the position is null, and insertMenu() then appends at the end of the
    // bar.
    bar->insertMenu(help ? help->menuAction() : nullptr, menu);
    return menu;
}

// The name of an engine object, "<unnamed>" without one.
template <typename Object>
QString nameOf(Object *object, RC (*query)(Object *, HSTRING *))
{
    // A failed query is traced but doesn't stop the chooser from being filled: whatever name
    // results goes through the same conversion, and an empty text is replaced by the placeholder.
    HSTRING name = nullptr;
    if (RC rc = query(object, &name))
        TRACE_RC(rc);
    const QString text = EngineString::toQString(name);
    return text.isEmpty() ? localized("<unnamed>") : text;
}

// A chooser's items carry the selector of their command and a tag.
constexpr int kActionRole = Qt::UserRole;
// The tag's meaning depends on the command beside it: for "useGrammar:" it indexes
// m_grammarDocuments, for "openGrammar:" the installed formats, for "useScript:" m_processScripts.
constexpr int kTagRole = Qt::UserRole + 1;

// The item is appended first, so count() - 1 is its own index when the two data roles are set.
// Commands that need no tag keep the default 0.
void addChooserItem(QComboBox *chooser, const QString &text, const char *action, int tag = 0)
{
    chooser->addItem(text);
    chooser->setItemData(chooser->count() - 1, QString::fromLatin1(action), kActionRole);
    chooser->setItemData(chooser->count() - 1, tag, kTagRole);
}

QString chooserAction(const QComboBox *chooser, int index)
{
    return chooser->itemData(index, kActionRole).toString();
}

// Missing data reads as 0, which is also a valid tag, so check the action before using the tag as
// an index.
int chooserTag(const QComboBox *chooser, int index)
{
    return chooser->itemData(index, kTagRole).toInt();
}

} // namespace

// One row of the command table, filled by position, so the order of these fields must match the
// rows. A row with only a menu is a separator. A named row must supply run and enabled, because
// they are called without a null test; checked may stay null, which makes the action uncheckable.
struct ReferenceDocumentCommands::Command {
    const char *menu;
    const char *name = nullptr; // none: a separator
    const char *text = nullptr;
    // Takes precedence over key: makeCommands() looks at key when this is UnknownKey, and a row
    // with neither gets no shortcut.
    QKeySequence::StandardKey standardKey = QKeySequence::UnknownKey;
    QKeyCombination key = {};
    // The key works while the hex view has the focus, not in the window's other fields.
    bool onView = false;
    void (*run)(ReferenceDocument &) = nullptr;
    bool (*enabled)(const State &) = nullptr;
    bool (*checked)(const State &) = nullptr;
};

namespace {

using D = ReferenceDocument;
using S = ReferenceDocumentCommands::State;
using K = QKeySequence;

bool always(const S &)
{
    return true;
}
// Commands that need content use this test, so an empty document disables printing, finding,
// Select All and Go To Position.
bool bytes(const S &s)
{
    return s.length > 0;
}
bool selected(const S &s)
{
    return s.hasSelection;
}
// Cut and Copy need more than a selection: they are off while the hex view still holds marked
// text.
bool selectedUnmarked(const S &s)
{
    return s.hasSelection && !s.markedText;
}
bool resultsVisible(const S &s)
{
    return s.resultsVisible;
}

// Turns a member function into a plain function pointer that fits Command::run. The target is
// fetched from the document at each call, so the table holds no object, and a document without a
// hex view makes the command do nothing. The four templates below do the same for the document's
// other helpers.
template <void (HexView::*command)()>
void onHexView(D &d)
{
    if (HexView *view = d.hexView())
        (view->*command)();
}

template <void (DocumentSelectionCommands::*command)()>
void onSelection(D &d)
{
    if (DocumentSelectionCommands *commands = d.selectionCommands())
        (commands->*command)();
}

template <void (DocumentFindCommands::*command)()>
void onFind(D &d)
{
    if (DocumentFindCommands *find = d.findCommands())
        (find->*command)();
}

template <void (HexViewPrintCommand::*command)()>
void onPrint(D &d)
{
    if (HexViewPrintCommand *print = d.printCommand())
        (print->*command)();
}

template <void (ParseController::*command)()>
void onParse(D &d)
{
    if (ParseController *parse = d.parseController())
        (parse->*command)();
}

// The comparison opens as a new document made by the shared document controller; this document
// contributes just its file path.
void compareWith(D &d)
{
    if (QuilvarDocumentController *documents = QuilvarDocumentController::shared())
        documents->newDiffDocument(d.filePath());
}

// The format is a template parameter because Command::run has no room for an argument. The table
// uses 1 for the text export and 2 for XML.
template <int format>
void exportResults(D &d)
{
    if (ParseController *parse = d.parseController())
        parse->exportResultsInteractively(format);
}

} // namespace

const std::vector<ReferenceDocumentCommands::Command> &ReferenceDocumentCommands::commandTable()
{
    // Built once, on first use, and shared by the windows, so rows must not hold anything
    // belonging to a particular document. Row order is menu order within a menu, and new menus
    // appear on the bar in the order they are first mentioned. QT_TR_NOOP just marks a text for
    // translation; makeCommands() translates it.
    static const std::vector<Command> table = {
        {"&File", "compareWith:", QT_TR_NOOP("Compar&e With…"), K::UnknownKey, {}, false,
         compareWith, always},
        {"&File", "saveSelection:", QT_TR_NOOP("Save Selec&tion…"), K::UnknownKey, {}, false,
         onSelection<&DocumentSelectionCommands::saveSelection>,
         [](const S &s) { return s.selectionInProgress && !s.markedText && !s.savingSelection; }},
        {"&File"},
        {"&File", "runPageLayout:", QT_TR_NOOP("Page Set&up…"), K::UnknownKey, {}, false,
         onPrint<&HexViewPrintCommand::pageSetup>, bytes},
        {"&File", "printPreview:", QT_TR_NOOP("Print Previe&w…"), K::UnknownKey, {}, false,
         onPrint<&HexViewPrintCommand::printPreview>, bytes},
        {"&File", "printDocument:", QT_TR_NOOP("&Print…"), K::Print, {}, false,
         onPrint<&HexViewPrintCommand::print>, bytes},
        {"&File"},
        {"&Edit", "undo:", QT_TR_NOOP("&Undo"), K::Undo, {}, false,
         [](D &d) { d.undoStack()->undo(); }, [](const S &s) { return s.canUndo; }},
        {"&Edit", "redo:", QT_TR_NOOP("&Redo"), K::Redo, {}, false,
         [](D &d) { d.undoStack()->redo(); }, [](const S &s) { return s.canRedo; }},
        {"&Edit"},
        {"&Edit", "cut:", QT_TR_NOOP("Cu&t"), K::Cut, {}, true, onHexView<&HexView::cut>,
         selectedUnmarked},
        {"&Edit", "copy:", QT_TR_NOOP("&Copy"), K::Copy, {}, true, onHexView<&HexView::copy>,
         selectedUnmarked},
        {"&Edit", "paste:", QT_TR_NOOP("&Paste"), K::Paste, {}, true, onHexView<&HexView::paste>,
         [](const S &s) { return s.pasteboardUsable; }},
        {"&Edit", "delete:", QT_TR_NOOP("&Delete"), K::Delete, {}, true,
         onHexView<&HexView::deleteForward>,
         [](const S &s) { return s.hasSelection || (s.insertMode && s.length > 0); }},
        {"&Edit"},
        {"&Edit", "selectAll:", QT_TR_NOOP("Select &All"), K::SelectAll, {}, true,
         onHexView<&HexView::selectAll>, bytes},
        {"&Edit", "showSelection:", QT_TR_NOOP("Show Selectio&n"), K::UnknownKey, {}, false,
         onHexView<&HexView::showSelection>, selected},
        {"&Edit"},
        {"&Edit", "find:", QT_TR_NOOP("&Find…"), K::Find, {}, false,
         onFind<&DocumentFindCommands::find>, bytes},
        {"&Edit", "findUsingSelection:", QT_TR_NOOP("Find Using &Selection"), K::UnknownKey,
         Qt::CTRL | Qt::Key_E, false, onFind<&DocumentFindCommands::findUsingSelection>, selected},
        {"&Edit", "showGotoPositionSheet:", QT_TR_NOOP("&Go To Position…"), K::UnknownKey,
         Qt::CTRL | Qt::Key_L, false, onSelection<&DocumentSelectionCommands::showGotoPositionSheet>,
         bytes},
        {"&Edit"},
        {"&Edit", "toggleInsertMode:", QT_TR_NOOP("&Insert Mode"), K::UnknownKey, Qt::Key_Insert,
         true, onHexView<&HexView::toggleInsertMode>, bytes,
         [](const S &s) { return s.insertMode; }},
        {"&Edit", "fillSelection:", QT_TR_NOOP("Fi&ll Selection…"), K::UnknownKey, {}, false,
         onSelection<&DocumentSelectionCommands::fillSelection>,
         [](const S &s) { return s.selectionInProgress; }},
        {"&Edit"},
        {"&Grammar", "parse:", QT_TR_NOOP("&Parse File"), K::UnknownKey, Qt::CTRL | Qt::Key_R,
         false, onParse<&ParseController::parse>, [](const S &s) { return s.parseEnabled; }},
        {"&Grammar", "processResults:", QT_TR_NOOP("Process &Results"), K::UnknownKey, {}, false,
         onParse<&ParseController::processResults>,
         [](const S &s) { return s.scriptChosen && s.resultsExist; }},
        {"&Grammar"},
        {"&Grammar", "exportResultsToText:", QT_TR_NOOP("Export Results as &Text…"), K::UnknownKey,
         {}, false, exportResults<1>, resultsVisible},
        {"&Grammar", "exportResultsToXML:", QT_TR_NOOP("Export Results as &XML…"), K::UnknownKey,
         {}, false, exportResults<2>, resultsVisible},
        {"&Tools", "showDataPanel:", QT_TR_NOOP("&Data Inspector"), K::UnknownKey, {}, false,
         [](D &d) { d.showDataPanel(); }, always},
        {"&Tools", "showHistogram:", QT_TR_NOOP("&Histogram"), K::UnknownKey, {}, false,
         [](D &d) { d.showHistogram(); }, always},
        {"&Tools", "showChecksumPanel:", QT_TR_NOOP("&Checksums"), K::UnknownKey, {}, false,
         [](D &d) { d.showChecksumPanel(); }, always},
        {"&Tools", "showCodepageCompareDialog:", QT_TR_NOOP("Compare Code &Pages…"), K::UnknownKey,
         {}, false, [](D &d) { d.showCodepageCompareDialog(); }, always},
        {"&Tools"},
        {"&Tools", "showMessages:", QT_TR_NOOP("Show &Messages"), K::UnknownKey,
         Qt::CTRL | Qt::ALT | Qt::Key_M, false, [](D &d) { d.showMessages(); }, always},
    };
    return table;
}

// Separator rows have no name and are left out, so the list is shorter than the table.
QStringList ReferenceDocumentCommands::commandNames()
{
    QStringList names;
    for (const Command &command : commandTable())
        if (command.name)
            names << QString::fromLatin1(command.name);
    return names;
}

// Takes its state as an argument and touches no widget, so the enabling rules can be evaluated
// without a window. Table rows are tried first and answer with their own test.
bool ReferenceDocumentCommands::validateUserInterfaceItem(const QString &action, const State &state)
{
    for (const Command &command : commandTable())
        if (command.name && action == QLatin1String(command.name))
            return command.enabled(state);
    // This name and the two after it have no row in the table, so their rules are written out
    // here.
    if (action == QLatin1String("jumpToPosition:"))
        return state.length > 0;
    if (action == QLatin1String("createProcessScript:"))
        return state.resultsVisible;
    if (action == QLatin1String("revertDocumentToSaved:"))
        return state.modified;
    // An unknown name counts as enabled. A misspelt command name therefore shows up as an item
    // that is not greyed out, not as an error.
    return true;
}

QStringList ReferenceDocumentCommands::toolbarDefaultItemIdentifiers()
{
    // An empty string stands for a separator. The other strings select the branch in toolbarItem()
    // and become the object names by which validate() finds the two buttons.
    return {QStringLiteral("GoToPositionToolbarItem"), QString(),
            QStringLiteral("EncodingToolbarItem"), QString(),
            QStringLiteral("GrammarToolbarItem"), QStringLiteral("ParseToolbarItem"), QString(),
            QStringLiteral("ResultsScriptToolbarItem"), QStringLiteral("ProcessResultsToolbarItem")};
}

ReferenceDocumentCommands::ReferenceDocumentCommands(ReferenceDocument &document,
                                                     QMainWindow *window)
    : QObject(window), m_document(document)
{
    // The order of these calls matters. The context menu and the toolbar look actions up by name,
    // so the actions come first. The two update calls clear and fill combo boxes that
    // makeToolbar() creates, and the second can reach validate(), which walks m_toolbar.
    makeCommands(window);
    connectContextMenu();
    makeToolbar(window);
    updateOpenedGrammarsMenu();
    updateProcessResultsMenu();

    connect(&document, &ReferenceDocument::parseStateChanged, this,
            &ReferenceDocumentCommands::validate);
    // Both choosers depend on the current grammar: one marks it as selected, the other lists its
    // results scripts.
    connect(&document, &ReferenceDocument::grammarSwitched, this, [this] {
        updateOpenedGrammarsMenu();
        updateProcessResultsMenu();
    });
    connect(document.selectionController(), &SelectionController::selectionChange, this,
            &ReferenceDocumentCommands::validate);
    connect(&document, &ReferenceDocument::bytesChanged, this, &ReferenceDocumentCommands::validate);
    connect(&document, &DorvaneDocument::modifiedChanged, this, &ReferenceDocumentCommands::validate);
    if (QuilvarDocumentController *documents = QuilvarDocumentController::shared())
        connect(documents, &QuilvarDocumentController::openedGrammarsChanged, this,
                &ReferenceDocumentCommands::openedGrammarsChanged);
    if (AppNotifications *notifications = AppNotifications::shared()) {
        // The signals in each list have the same type, so one connect in a loop serves them. A
        // renamed grammar or script needs a full rebuild, because the chooser items hold copies of
        // the names.
        for (auto signal : {&AppNotifications::grammarNameChanged,
                            &AppNotifications::installedGrammarsChanged})
            connect(notifications, signal, this, &ReferenceDocumentCommands::updateOpenedGrammarsMenu);
        for (auto signal : {&AppNotifications::scriptAdded, &AppNotifications::scriptRemoved,
                            &AppNotifications::scriptNameChanged})
            connect(notifications, signal, this, &ReferenceDocumentCommands::updateProcessResultsMenu);
    }
    // Needed even though updateProcessResultsMenu() normally validates through
    // setProcessResultsScript(): it returns early when a script collection can't be read, and the
    // actions would then keep their initial enabled state.
    validate();
}

void ReferenceDocumentCommands::makeCommands(QMainWindow *window)
{
    QMenuBar *bar = window->menuBar();
    // The document's items go before the shared ones: before "Quit" in File, before
    // "Preferences…" in Edit.
    QMenu *file = documentMenu(window, tr("&File"));
    // Both anchors are read before the loop adds anything. Inserting each new item before a fixed
    // anchor keeps the rows in table order; reading the first Edit action later would give one of
    // the document's own items.
    QMenu *edit = documentMenu(window, tr("&Edit"));
    // For an empty menu the index is -1, and value() then returns null instead of failing, as it
    // does for the empty Edit menu below. A null anchor means that items are appended.
    QAction *quit = file->actions().value(file->actions().size() - 1);
    QAction *preferences = edit->actions().value(0);
    // Without a hex view the window itself carries the view commands' shortcuts.
    QWidget *view = m_document.hexView() ? static_cast<QWidget *>(m_document.hexView()) : window;
    for (const Command &command : commandTable()) {
        QMenu *menu = documentMenu(window, tr(command.menu));
        // Menus other than File and Edit have no shared items to stay in front of, so their rows
        // are appended.
        QAction *before = menu == file ? quit : menu == edit ? preferences : nullptr;
        if (!command.name) {
            menu->insertSeparator(before);
            continue;
        }
        auto *action = new QAction(tr(command.text), menu);
        // The object name is the key for action(), and through it for the context menu, the
        // toolbar and validate(). It must equal the name in the table.
        action->setObjectName(QString::fromLatin1(command.name));
        // A standard key can stand for several key sequences on a platform, hence setShortcuts().
        // A default-constructed key combination has key 0 and leaves the action without a
        // shortcut.
        if (command.standardKey != QKeySequence::UnknownKey)
            action->setShortcuts(command.standardKey);
        else if (command.key.key() != Qt::Key(0))
            action->setShortcut(QKeySequence(command.key));
        action->setCheckable(command.checked != nullptr);
        // The context works together with the widget the action is added to. Copy, for example, is
        // added to the hex view and answers its key there or in a child widget, so a text field
        // elsewhere in the window keeps its own Ctrl+C. Adding view actions to the window instead
        // would take such keys away from those fields.
        action->setShortcutContext(command.onView ? Qt::WidgetWithChildrenShortcut
                                                  : Qt::WindowShortcut);
        (command.onView ? view : static_cast<QWidget *>(window))->addAction(action);
        menu->insertAction(before, action);
        // The function pointer is copied into the lambda, so the connection doesn't depend on the
        // loop's reference.
        void (*run)(ReferenceDocument &) = command.run;
        connect(action, &QAction::triggered, this, [this, run] { run(m_document); });
        m_actions.push_back(action);
    }
    // "Compare With…" stands beside the shared "New Compare".
    const QList<QAction *> fileItems = file->actions();
    // The table loop has put "compareWith:" just before the last File item; inserting an action
    // that the menu already has moves it. The loop walks a copy of the action list, so the move
    // doesn't disturb it, and the k + 1 bound guarantees a following item to insert before.
    for (qsizetype k = 0; k + 1 < fileItems.size(); ++k)
        if (fileItems[k]->objectName() == QLatin1String("newDiffDocument:"))
            file->insertAction(fileItems[k + 1], action(QStringLiteral("compareWith:")));
    // Runs after the table loop so that menus created there are found too. Validating on
    // aboutToShow catches state changes that no connected signal reports, just before the user
    // sees the items.
    for (QMenu *menu : bar->findChildren<QMenu *>())
        connect(menu, &QMenu::aboutToShow, this, &ReferenceDocumentCommands::validate);
    if (QUndoStack *stack = m_document.undoStack())
        connect(stack, &QUndoStack::indexChanged, this, &ReferenceDocumentCommands::validate);
    // Paste depends on what the clipboard holds, which can change while another application is
    // active.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            &ReferenceDocumentCommands::validate);
    if (HexView *view = m_document.hexView())
        connect(view, &HexView::insertModeChanged, this, &ReferenceDocumentCommands::validate);
    // "saveSelection:" is disabled while a save is running, so the end of the save has to trigger
    // a new validation to enable it again.
    if (DocumentSelectionCommands *selection = m_document.selectionCommands())
        connect(selection->saver(), &SelectionSaver::finished, this,
                &ReferenceDocumentCommands::validate);
}

void ReferenceDocumentCommands::connectContextMenu()
{
    HexView *view = m_document.hexView();
    if (!view)
        return;
    // Context menu entries on the left, the table commands they stand for on the right. A command
    // missing from the table would leave its entry without effect, since the lookup gives null.
    const std::pair<HexViewContextMenu::Command, const char *> commands[] = {
        {HexViewContextMenu::Find, "find:"},
        {HexViewContextMenu::FindUsingSelection, "findUsingSelection:"},
        {HexViewContextMenu::CompareCodePages, "showCodepageCompareDialog:"},
        {HexViewContextMenu::SaveSelection, "saveSelection:"},
        {HexViewContextMenu::FillSelection, "fillSelection:"},
    };
    for (const auto &[command, name] : commands) {
        // The action belongs to its menu, while the callback is kept by the context menu, so the
        // guarded pointer covers the case where the action is deleted first. Triggering the action
        // instead of calling its function keeps its enabled state in force: a disabled action
        // ignores trigger().
        QPointer<QAction> item = action(QString::fromLatin1(name));
        view->contextMenu()->setCommand(command, [item] {
            if (item)
                item->trigger();
        });
    }
}

void ReferenceDocumentCommands::titleMessagesItem()
{
    QAction *messages = action(QStringLiteral("showMessages:"));
    if (!messages)
        return;
    // The title is handed over without its mnemonic, which is put back afterwards. Stripping first
    // also makes repeated calls harmless: "Show &Messages" becomes "Show Messages" and then "Show
    // &Messages" again, with one ampersand however often validate() runs.
    messages->setText(messages->text().remove(QLatin1Char('&')));
    m_document.messageWindow()->setUserInterfaceItemTitle(messages);
    messages->setText(messages->text().replace(tr("Messages"), tr("&Messages")));
}

QAction *ReferenceDocumentCommands::action(const QString &name) const
{
    // Finds table commands by exact name and returns null for others. Toolbar items are not in
    // m_actions, so "ParseToolbarItem" can't be found this way.
    for (QAction *action : m_actions)
        if (action->objectName() == name)
            return action;
    return nullptr;
}

ReferenceDocumentCommands::State ReferenceDocumentCommands::currentState() const
{
    // Hex view, parse controller, selection commands and undo stack may be absent; the values read
    // from them are then false, which disables the commands that need them. The selection
    // controller is used without a test and must exist.
    ParseController *parse = m_document.parseController();
    const HexView *view = m_document.hexView();
    const DocumentSelectionCommands *selection = m_document.selectionCommands();
    const QUndoStack *stack = m_document.undoStack();
    State state;
    state.hasSelection = m_document.hasSelection();
    state.selectionInProgress = m_document.selectionController()->selectionInProgress() != nullptr;
    state.markedText = view && view->hasMarkedText();
    state.pasteboardUsable = view && view->pasteboardController()->pasteboardHasUsableType();
    state.canUndo = stack && stack->canUndo();
    state.canRedo = stack && stack->canRedo();
    state.insertMode = m_document.selectionController()->insertMode();
    state.savingSelection = selection && selection->saver()->isRunning();
    state.length = m_document.length();
    // Stricter than resultsExist below: export needs the controller to be in its ResultsShown
    // state, while processing needs a results object and a chosen script.
    state.resultsVisible = parse && parse->grammarState() == ParseController::ResultsShown;
    state.modified = m_document.isModified();
    state.parseEnabled = m_document.parseEnabled();
    state.scriptChosen = parse && parse->processResultsScript() != nullptr;
    state.resultsExist = parse && parse->results() != nullptr;
    return state;
}

void ReferenceDocumentCommands::validate()
{
    // One snapshot serves the whole pass, so the commands are judged against the same state even
    // if applying a result has side effects.
    const State state = currentState();
    for (const Command &command : commandTable()) {
        QAction *item = command.name ? action(QString::fromLatin1(command.name)) : nullptr;
        if (!item)
            continue;
        item->setEnabled(command.enabled(state));
        if (command.checked)
            item->setChecked(command.checked(state));
    }
    if (const QUndoStack *stack = m_document.undoStack()) {
        // The text is rebuilt from the bare title each time, so step names don't pile up: with an
        // undo text of "Paste" the item reads "&Undo Paste", and with none it goes back to
        // "&Undo". Passing both arguments to one arg() call keeps a percent sign in a step name
        // from being taken for a placeholder.
        const auto title = [](QAction *item, const QString &text, const QString &step) {
            if (item)
                item->setText(step.isEmpty() ? text : tr("%1 %2").arg(text, step));
        };
        title(action(QStringLiteral("undo:")), tr("&Undo"), stack->undoText());
        title(action(QStringLiteral("redo:")), tr("&Redo"), stack->redoText());
    }
    titleMessagesItem();
    // The toolbar button is an action of its own, not the menu's, so its state has to be copied.
    // This comes after the loop above, which has just set the menu action.
    if (QAction *parse = action(QStringLiteral("parse:")))
        for (QAction *item : m_toolbar->actions())
            if (item->objectName() == QLatin1String("ParseToolbarItem"))
                item->setEnabled(parse->isEnabled());
    // Evaluates the same table rule as the menu item, against the same snapshot.
    for (QAction *item : m_toolbar->actions())
        if (item->objectName() == QLatin1String("ProcessResultsToolbarItem"))
            item->setEnabled(validateUserInterfaceItem(QStringLiteral("processResults:"), state));
}

// ---- Toolbar --------------------------------------------------------------------------------

void ReferenceDocumentCommands::makeToolbar(QMainWindow *window)
{
    // m_toolbar is set before the loop because toolbarItem() adds its items straight to it, in the
    // order of the identifiers.
    m_toolbar = new QToolBar(tr("Toolbar"), window);
    m_toolbar->setObjectName(QStringLiteral("ReferenceDocumentToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    for (const QString &identifier : toolbarDefaultItemIdentifiers()) {
        if (identifier.isEmpty())
            m_toolbar->addSeparator();
        else
            toolbarItem(identifier)->setObjectName(identifier);
    }
    window->addToolBar(Qt::TopToolBarArea, m_toolbar);
}

QAction *ReferenceDocumentCommands::toolbarItem(const QString &identifier)
{
    // Shared set-up for the three combo boxes. The box is taken by reference to the member
    // pointer, so a missing one is created and stored there. The returned action is the toolbar's
    // wrapper around the widget, and that is what receives the identifier as its object name.
    const auto chooser = [this](QComboBox *&box, const QString &name, const QString &tip) {
        if (!box)
            box = new QComboBox;
        box->setObjectName(name);
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        box->setToolTip(tip);
        return m_toolbar->addWidget(box);
    };
    if (identifier == QLatin1String("GoToPositionToolbarItem")) {
        auto *item = new QWidgetAction(m_toolbar);
        item->setText(localized("Go To Position"));
        // The field belongs to the selection commands' Go To Position feature; the toolbar just
        // gives it a place to be shown.
        item->setDefaultWidget(m_document.selectionCommands()->goToField());
        m_toolbar->addAction(item);
        return item;
    }
    if (identifier == QLatin1String("EncodingToolbarItem")) {
        // Created here instead of in the helper, which leaves an existing box in place.
        m_encodings = new QComboBox;
        QAction *item = chooser(m_encodings, QStringLiteral("encodingPopUpButton"), QString());
        const QString current = m_document.currentEncoding();
        // Replaces the AdjustToContents policy that the helper has just set, so this has to follow
        // the chooser() call.
        m_encodings->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        m_encodings->setMinimumContentsLength(14); // not as wide as the longest ICU name
        CodepageList::fill(m_encodings, current);
        // When the current encoding is not in the list, its name is added as both text and data.
        // The box then shows the true encoding, and choosing that entry again passes the same name
        // back to the document.
        if (!CodepageList::select(m_encodings, current)) {
            m_encodings->addItem(current, current); // a name the engine no longer lists
            m_encodings->setCurrentIndex(m_encodings->count() - 1);
        }
        // activated is emitted for a choice by the user, not for setCurrentIndex(), so selecting
        // the initial encoding above doesn't set it on the document again.
        connect(m_encodings, &QComboBox::activated, this, [this](int index) {
            m_document.setCurrentEncoding(m_encodings->itemData(index).toString());
        });
        return item;
    }
    if (identifier == QLatin1String("GrammarToolbarItem")) {
        QAction *item = chooser(m_grammars, QStringLiteral("grammarPopUpButton"), QString());
        connect(m_grammars, &QComboBox::activated, this, &ReferenceDocumentCommands::grammarChosen);
        return item;
    }
    if (identifier == QLatin1String("ResultsScriptToolbarItem")) {
        QAction *item = chooser(m_scripts, QStringLiteral("processScriptPopUpButton"),
                                localized("Script that should process the parsing results."));
        connect(m_scripts, &QComboBox::activated, this, &ReferenceDocumentCommands::scriptChosen);
        return item;
    }
    if (identifier == QLatin1String("ParseToolbarItem")) {
        QAction *item = m_toolbar->addAction(QIcon::fromTheme(QStringLiteral("view-refresh")),
                                             localized("Parse File"));
        item->setToolTip(localized("Parse the file using the selected grammar."));
        // The button triggers the menu action, so both run the same code and obey the same enabled
        // state. The action must already exist when this connection is made.
        connect(item, &QAction::triggered, action(QStringLiteral("parse:")), &QAction::trigger);
        return item;
    }
    // "ProcessResultsToolbarItem"
    QAction *item = m_toolbar->addAction(QIcon::fromTheme(QStringLiteral("media-playback-start")),
                                         localized("Process Results"));
    item->setToolTip(localized("Process the parsing results using the selected script."));
    connect(item, &QAction::triggered, action(QStringLiteral("processResults:")), &QAction::trigger);
    return item;
}

// ---- Grammar chooser ------------------------------------------------------------------------

void ReferenceDocumentCommands::updateOpenedGrammarsMenu()
{
    // Clearing and refilling moves the current index several times; the blocker keeps the box from
    // announcing these intermediate positions.
    const QSignalBlocker blocker(m_grammars);
    m_grammars->clear();
    m_grammarDocuments.clear();
    addChooserItem(m_grammars, localized("<none>"), "noGrammar:");
    ParseController *parse = m_document.parseController();
    GRAMMAR *current = parse ? parse->grammar() : nullptr;
    int selected = 0;
    QSet<QString> openedFiles; // an installed grammar open in a document is listed once
    if (QuilvarDocumentController *documents = QuilvarDocumentController::shared()) {
        for (quint64 k = 0; k < documents->countOfOpenedGrammars(); ++k) {
            DorvaneDocument *grammarDocument = documents->objectInOpenedGrammarsAtIndex(k);
            GRAMMAR *grammar = grammarDocument ? grammarDocument->grammar() : nullptr;
            if (!grammar)
                continue;
            if (grammar == current)
                selected = m_grammars->count();
            // The tag is the position in m_grammarDocuments, not k, because documents without a
            // grammar are skipped. If k = 0 has none, the grammar at k = 1 gets tag 0, which is
            // where the next line stores its document.
            addChooserItem(m_grammars, nameOf(grammar, GrammarQueryName), "useGrammar:",
                           int(m_grammarDocuments.size()));
            m_grammarDocuments.push_back(grammarDocument);
            // Canonical paths are compared, so a symbolic link or a relative path to the same file
            // still counts as the same grammar.
            openedFiles.insert(QFileInfo(grammarDocument->filePath()).canonicalFilePath());
        }
    }
    m_grammars->insertSeparator(m_grammars->count());
    addChooserItem(m_grammars, localized("Create grammar..."), "createGrammar:");
    const QList<GrammarManager::InstalledFormat> installed =
        GrammarManager::sharedGrammarManager() ? GrammarManager::sharedGrammarManager()->installedFormats()
                                               : QList<GrammarManager::InstalledFormat>();
    bool separated = false;
    // Here the tag is the position in the full installed list, and skipped entries keep their
    // number. With A, B and C installed and B open, the items get tags 0 and 2, as
    // openInstalledGrammar() is later given that position.
    for (int tag = 0; tag < installed.size(); ++tag) {
        const GrammarManager::InstalledFormat &format = installed[tag];
        if (openedFiles.contains(QFileInfo(format.path).canonicalFilePath()))
            continue;
        // The exchange is false once, so a single separator goes in front of the first entry
        // actually listed, and none at all if every installed grammar is already open.
        if (!std::exchange(separated, true))
            m_grammars->insertSeparator(m_grammars->count());
        addChooserItem(m_grammars, format.name.isEmpty() ? localized("<unnamed>") : format.name,
                       "openGrammar:", tag);
    }
    m_grammars->setCurrentIndex(selected);
}

void ReferenceDocumentCommands::openedGrammarsChanged()
{
    // The rebuild comes first because the test below reads its outcome: index 0 while the parse
    // controller still has a grammar means that no open document holds that grammar.
    updateOpenedGrammarsMenu();
    // A grammar whose document closed is dropped; a quit closes this document too, and its
    // close alone waits for the run, within the quit's bound.
    ParseController *parse = m_document.parseController();
    auto *app = qobject_cast<DorvaneApplication *>(qApp);
    if (m_grammars->currentIndex() == 0 && parse && parse->grammar() &&
        !(app && app->terminating()))
        m_document.switchToGrammar(nullptr, false);
}

void ReferenceDocumentCommands::grammarChosen(int index)
{
    const QString action = chooserAction(m_grammars, index);
    const int tag = chooserTag(m_grammars, index);
    if (action == QLatin1String("createGrammar:")) {
        createGrammar();
    } else if (action == QLatin1String("openGrammar:")) {
        openGrammar(tag);
    } else if (action == QLatin1String("useGrammar:")) {
        // The cast passes a null pointer through, so an entry whose document is gone leads to a
        // switch to no grammar. The tag is valid as long as m_grammarDocuments and the chooser
        // come from the same rebuild.
        auto *grammarDocument = qobject_cast<DorvaneDocument *>(m_grammarDocuments[size_t(tag)].data());
        m_document.switchToGrammar(grammarDocument ? grammarDocument->grammar() : nullptr, true);
    } else {
        m_document.switchToGrammar(nullptr, false);
    }
}

bool ReferenceDocumentCommands::grammarMaySwitch() const
{
    ParseController *parse = m_document.parseController();
    // Without a parse controller there is nothing that could object to a switch.
    return !parse || parse->grammarMaySwitch();
}

void ReferenceDocumentCommands::createGrammar()
{
    if (!grammarMaySwitch())
        return; // a refused switch opens no grammar window
    QuilvarDocumentController *documents = QuilvarDocumentController::shared();
    DorvaneDocument *created = documents ? documents->createGrammarDocument() : nullptr;
    if (created) {
        // For this file's extension and type; this file is not asked whether to apply it.
        const QString path = m_document.filePath();
        // The flag covers both the registration and the switch, and must be lowered again before
        // leaving the block; an early return added in between would leave it set.
        m_document.setSelectingGrammar(true);
        documents->registerGrammarDocument(created, QFileInfo(path).suffix(),
                                           GrammarSuggester::typeIdentifierForFile(path));
        m_document.switchToGrammar(created->grammar(), true);
        m_document.setSelectingGrammar(false);
    }
    // Runs even when no document was created: the box still shows "Create grammar...", and the
    // rebuild puts it back on the grammar really in use.
    updateOpenedGrammarsMenu();
}

void ReferenceDocumentCommands::openGrammar(int tag)
{
    if (!grammarMaySwitch())
        return;
    // Raised before the grammar is opened, not just around the switch, so that it is already set
    // for anything the opening sets off.
    m_document.setSelectingGrammar(true);
    GrammarManager *library = GrammarManager::sharedGrammarManager();
    if (DorvaneDocument *opened = library ? library->openInstalledGrammar(tag) : nullptr)
        m_document.switchToGrammar(opened->grammar(), true);
    m_document.setSelectingGrammar(false);
    // If the grammar could not be opened, this returns the box from the chosen entry to the
    // current grammar.
    updateOpenedGrammarsMenu();
}

// ---- Results-script chooser -----------------------------------------------------------------

void ReferenceDocumentCommands::updateProcessResultsMenu()
{
    // Reading the global library the first time announces each of its scripts.
    if (m_updatingProcessResultsMenu)
        return;
    ParseController *parse = m_document.parseController();
    SCRIPT_COLLECTION *collection = nullptr;
    // Stays 0 without a grammar or without a collection, so the loop below adds nothing and just
    // the global scripts are listed.
    int32_t count = 0;
    if (GRAMMAR *grammar = parse ? parse->grammar() : nullptr) {
        // A grammar without results scripts has no collection of them.
        RC rc = GrammarQueryScriptCollection(grammar, SCRIPT_TYPE_PROCESS_RESULTS, &collection);
        if (rc == 0 && collection)
            rc = ScriptCollectionQueryScriptCount(collection, &count);
        // Leaves the chooser and m_processScripts as they were, so they still match each other.
        // The updating flag is not yet set here, so returning doesn't block later updates.
        if (rc != 0) {
            TRACE_RC(rc);
            return;
        }
    }
    // From here the method has to run to its end, where the flag is cleared. That is why failures
    // in the loop below use break: a return would turn later updates into no-ops.
    m_updatingProcessResultsMenu = true;
    // The new list is gathered in a local so that m_processScripts can be replaced in one step
    // once the chooser is filled.
    std::vector<NodeRef<Script>> scripts;
    for (int32_t k = 0; k < count; ++k) {
        SCRIPT *script = nullptr;
        if (RC rc = ScriptCollectionQueryScriptByIndex(collection, k, &script)) {
            TRACE_RC(rc);
            break;
        }
        NodeRef<Script> wrapper = Script::scriptForHandle(script);
        if (!wrapper)
            break;
        scripts.push_back(std::move(wrapper));
    }
    ScriptManager *manager = ScriptManager::globalManager();
    if (ScriptCategory *global = manager ? manager->globalScriptGroup()->categoryForType(
                                               SCRIPT_TYPE_PROCESS_RESULTS)
                                         : nullptr)
        for (Script *script : global->scripts())
            scripts.emplace_back(script);

    const QSignalBlocker blocker(m_scripts);
    m_scripts->clear();
    addChooserItem(m_scripts, localized("<none>"), "noResultScript:");
    int selected = 0;
    for (size_t tag = 0; tag < scripts.size(); ++tag) {
        if (scripts[tag] == m_processResultsScript)
            selected = m_scripts->count();
        addChooserItem(m_scripts, nameOf(scripts[tag]->handle(), ScriptQueryName), "useScript:",
                       int(tag));
    }
    m_scripts->insertSeparator(m_scripts->count());
    addChooserItem(m_scripts, localized("Create script..."), "createProcessScript:");
    // scriptChosen() looks tags up in this list, so it is replaced in the same pass that assigned
    // them.
    m_processScripts = std::move(scripts);
    m_scripts->setCurrentIndex(selected);
    // A script no longer listed is no longer chosen; a new parse controller gets the choice.
    setProcessResultsScript(selected ? m_processResultsScript : NodeRef<Script>());
    m_updatingProcessResultsMenu = false;
}

void ReferenceDocumentCommands::scriptChosen(int index)
{
    const QString action = chooserAction(m_scripts, index);
    if (action == QLatin1String("createProcessScript:"))
        createProcessScript();
    else if (action == QLatin1String("useScript:"))
        setProcessResultsScript(m_processScripts[size_t(chooserTag(m_scripts, index))]);
    else
        noResultScript();
}

void ReferenceDocumentCommands::setProcessResultsScript(NodeRef<Script> script)
{
    // The script comes in by value, so passing the member itself, as the rebuild does, is fine.
    // The member takes its reference before the bare handle is passed on, so the script stays
    // referenced here while it is the chosen one. Without a parse controller the choice is just
    // remembered until a rebuild passes it on.
    m_processResultsScript = std::move(script);
    if (ParseController *parse = m_document.parseController())
        parse->setProcessResultsScript(m_processResultsScript ? m_processResultsScript->handle()
                                                              : nullptr);
    validate();
}

void ReferenceDocumentCommands::noResultScript()
{
    // Moves the box back when the call comes from "Create script...", which would otherwise remain
    // as its text. Setting the index doesn't emit activated, so scriptChosen() is not entered
    // again.
    m_scripts->setCurrentIndex(0);
    setProcessResultsScript(NodeRef<Script>());
}

void ReferenceDocumentCommands::createProcessScript()
{
    if (QuilvarApplicationDelegate *delegate = QuilvarApplicationDelegate::shared()) {
        // The editor is opened before its controller is asked for, and the controller is still
        // tested for null.
        delegate->openScriptEditor();
        ParseController *parse = m_document.parseController();
        GRAMMAR *grammar = parse ? parse->grammar() : nullptr;
        ScriptManager *manager = ScriptManager::globalManager();
        // The new script goes to the current grammar's script group; without a grammar or a script
        // manager the group passed is null.
        if (ScriptEditor *editor = delegate->scriptEditorController())
            editor->createScriptOfType(SCRIPT_TYPE_PROCESS_RESULTS,
                                       grammar && manager ? manager->scriptGroupOfGrammar(grammar)
                                                          : nullptr);
    }
    noResultScript();
}

/*
 * Rebuilds a window's scripts menu from scratch whenever it is about to show, and sends a chosen
 * script to the current document or the application delegate. updateScriptsMenu() gathers scripts
 * from the open grammars and then from the global library into a local list, which it swaps into
 * m_scripts at the end. A script's position in that list is also its item's data and the tag that
 * runScript() looks up, so list and items have to grow in step.
 */
#include "shell/ScriptMenu.h"

#include <QMenuBar>

#include <utility>

#include "dvgrammar.h"
#include "shell/DiskScriptCategory.h"
#include "shell/GlobalScriptGroup.h"
#include "shell/MainMenu.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/Script.h"
#include "shell/ScriptDocument.h"
#include "shell/ScriptManager.h"
#include "trace.h"

static const char kSource[] = "ui/shell/ScriptMenu";

ScriptMenu::ScriptMenu(QuilvarApplicationDelegate *delegate, QWidget *parent)
    : QMenu(tr("&Scripts"), parent), m_delegate(delegate)
{
    setToolTipsVisible(true);
    // Neither owned by the menu nor connected with it as context: removing an item from a
    // menu deletes the menu's own items and cuts their connections to the menu.
    m_scriptEditorMenuItem = new QAction(tr("Script &Editor"), new QObject(this));
    m_scriptEditorMenuItem->setObjectName(QStringLiteral("openScriptEditor:"));
    connect(m_scriptEditorMenuItem, &QAction::triggered, m_scriptEditorMenuItem, [this] {
        if (m_delegate)
            m_delegate->openScriptEditor();
    });
    m_scriptPageMenuItem =
        new QAction(tr("Open Script &Page..."), m_scriptEditorMenuItem->parent());
    m_scriptPageMenuItem->setObjectName(QStringLiteral("openScriptPageURL:"));
    connect(m_scriptPageMenuItem, &QAction::triggered, m_scriptPageMenuItem, [this] {
        if (m_delegate)
            m_delegate->openScriptPageURL();
    });
    if (m_delegate)
        MainMenu::followAddressSetting(m_scriptPageMenuItem, m_delegate->settings(),
                                       QStringLiteral("ScriptPageURL"), tr("script page"));
    connect(this, &QMenu::aboutToShow, this, &ScriptMenu::updateScriptsMenu);
    // Fills the menu at once, so that it has its items before aboutToShow is first emitted.
    updateScriptsMenu();
}

void ScriptMenu::install()
{
    static bool installed = false; // one Scripts menu per bar, however often it is asked
    // std::exchange sets the flag and returns its old value, so only the first call gets past this
    // line.
    if (std::exchange(installed, true))
        return;
    MainMenu::addContributor([](QMenuBar *bar, QWidget *window) {
        auto *menu = new ScriptMenu(QuilvarApplicationDelegate::shared(), window);
        QMenu *help = MainMenu::menuTitled(bar, QStringLiteral("Help"));
        // Without a Help menu the position is null, and insertMenu() then appends the menu at the
        // end of the bar.
        bar->insertMenu(help ? help->menuAction() : nullptr, menu);
    });
}

void ScriptMenu::addScript(Script *script, QList<NodeRef<Script>> &list)
{
    // Numbered past the letters of the two items below the scripts.
    QString reserved;
    // The mnemonic reads like "Alt+E" for "Script &Editor", and its last character is the letter
    // to reserve. Taking it from the item's text keeps this right for translated titles too.
    for (const QAction *fixed : {m_scriptEditorMenuItem, m_scriptPageMenuItem})
        reserved += QKeySequence::mnemonic(fixed->text()).toString().right(1);
    // Titles count from 1 but data and tag from 0: the third script is numbered 3 and has tag 2.
    QAction *item =
        addAction(MainMenu::numberedTitle(int(list.size()) + 1, script->name(), reserved));
    item->setData(int(list.size()));
    const int tag = int(list.size());
    connect(item, &QAction::triggered, this, [this, tag] { runScript(tag); });
    list.append(NodeRef<Script>(script));
}

// Appends the scripts of one collection to the list. Only a failed query of the collection itself
// sets failed; when a single script cannot be read, the loop ends, the scripts added before it
// stay, and the caller goes on.
void ScriptMenu::addCollection(GRAMMAR *grammar, SCRIPT_TYPE type, QList<NodeRef<Script>> &list,
                               bool *failed)
{
    SCRIPT_COLLECTION *collection = nullptr;
    if (RC rc = GrammarQueryScriptCollection(grammar, type, &collection)) {
        TRACE_RC(rc);
        *failed = true;
        return;
    }
    int32_t count = 0;
    if (collection)
        if (RC rc = ScriptCollectionQueryScriptCount(collection, &count))
            TRACE_RC(rc);
    for (int32_t i = 0; i < count; ++i) {
        SCRIPT *script = nullptr;
        if (RC rc = ScriptCollectionQueryScriptByIndex(collection, i, &script)) {
            TRACE_RC(rc);
            return;
        }
        if (NodeRef<Script> wrapper = Script::scriptForHandle(script))
            addScript(wrapper.get(), list);
    }
}

void ScriptMenu::updateScriptsMenu()
{
    QuilvarDocumentController *documents = QuilvarDocumentController::shared();
    DorvaneDocument *current = documents ? documents->currentDocument() : nullptr;
    // Generic here means no extra type, since generic scripts are accepted in any case.
    SCRIPT_TYPE wanted = SCRIPT_TYPE_GENERIC;
    bool selection = false;
    const bool grammarInFront = current && current->type() == GrammarDocumentTypeIdentifier;
    if (current && current->type() == ReferenceDocumentTypeIdentifier) {
        wanted = SCRIPT_TYPE_FILE;
        auto *document = dynamic_cast<ScriptDocument *>(current);
        selection = document && document->hasSelection();
    } else if (grammarInFront) {
        wanted = SCRIPT_TYPE_GRAMMAR;
    }

    // Deletes the script items of the last fill. The two fixed items are only taken out, because
    // the menu is not their parent, and are added again below.
    clear();
    QList<NodeRef<Script>> list;
    const quint64 grammars = documents ? documents->countOfOpenedGrammars() : 0;
    for (quint64 i = 0; i < grammars; ++i) {
        DorvaneDocument *document = documents->objectInOpenedGrammarsAtIndex(i);
        GRAMMAR *grammar = document ? document->grammar() : nullptr;
        if (!grammar)
            continue;
        bool failed = false; // a grammar whose collections cannot be read is left out
        addCollection(grammar, SCRIPT_TYPE_GENERIC, list, &failed);
        // Grammar scripts come from each open grammar whose generic collection could be read, not
        // just from the one in front. File and Selection scripts are taken from the global library
        // alone.
        if (grammarInFront && !failed)
            addCollection(grammar, SCRIPT_TYPE_GRAMMAR, list, &failed);
    }
    if (ScriptManager *manager = ScriptManager::globalManager()) {
        GlobalScriptGroup *global = manager->globalScriptGroup();
        for (int c = 0, count = global->countOfChildren(); c < count; ++c) {
            // The cast is unchecked, so the global group may hold nothing but DiskScriptCategory
            // children.
            auto *category = static_cast<DiskScriptCategory *>(global->objectInChildrenAtIndex(c));
            for (Script *script : category->scripts()) {
                const SCRIPT_TYPE type = script->type();
                // For a file document with a selection this accepts Generic, File and Selection;
                // for a grammar document Generic and Grammar; for any other document Generic
                // alone.
                if (type == SCRIPT_TYPE_GENERIC || type == wanted ||
                    (selection && type == SCRIPT_TYPE_SELECTION))
                    addScript(script, list);
            }
        }
    }
    if (!list.isEmpty())
        addSeparator();
    addAction(m_scriptEditorMenuItem);
    addAction(m_scriptPageMenuItem);
    // The previous references are released with the local list on return, after the items that
    // pointed to them by tag are gone.
    m_scripts.swap(list);
}

Script *ScriptMenu::scriptAtIndex(int tag) const
{
    return tag >= 0 && tag < m_scripts.size() ? m_scripts[tag].get() : nullptr;
}

void ScriptMenu::runScript(int tag)
{
    Script *script = scriptAtIndex(tag);
    if (!script)
        return;
    // Holds the script for the whole run: a rebuild of the menu in the meantime would drop the
    // reference in m_scripts.
    const NodeRef<Script> kept(script);
    QuilvarDocumentController *documents = QuilvarDocumentController::shared();
    DorvaneDocument *current = documents ? documents->currentDocument() : nullptr;
    // The cast gives null for no document as well as for one of another class. In both cases, and
    // when the document declines the script, the delegate gets it.
    if (auto *document = dynamic_cast<ScriptDocument *>(current))
        if (document->runScript(script))
            return;
    if (m_delegate)
        m_delegate->runScript(script->handle());
}

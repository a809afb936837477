#include "file/ReferenceDocumentCommands.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QUndoStack>
#include <QWidgetAction>

#include "dvgrammar.h"
#include "file/CodepageList.h"
#include "file/DocumentSelectionCommands.h"
#include "file/GoToPositionTextField.h"
#include "file/ParseController.h"
#include "file/ReferenceDocument.h"
#include "file/ResultsOutlineView.h"
#include "grammar/GrammarManager.h"
#include "shell/AppNotifications.h"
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

QString localized(const char *text)
{
    return QCoreApplication::translate("Localizable", text);
}

// The document's menu of title, made before "Help" when the bar has none of that title.
QMenu *documentMenu(QMainWindow *window, const QString &title)
{
    QMenuBar *bar = window->menuBar();
    if (QMenu *menu = MainMenu::menuTitled(bar, title))
        return menu;
    auto *menu = new QMenu(title, bar);
    QMenu *help = MainMenu::menuTitled(bar, QObject::tr("Help"));
    bar->insertMenu(help ? help->menuAction() : nullptr, menu);
    return menu;
}

// The name of an engine object, "<unnamed>" without one.
template <typename Object>
QString nameOf(Object *object, RC (*query)(Object *, HSTRING *))
{
    HSTRING name = nullptr;
    if (RC rc = query(object, &name))
        TRACE_RC(rc);
    const QString text = EngineString::toQString(name);
    return text.isEmpty() ? localized("<unnamed>") : text;
}

// A chooser's items carry the selector of their command and a tag.
constexpr int kActionRole = Qt::UserRole;
constexpr int kTagRole = Qt::UserRole + 1;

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

int chooserTag(const QComboBox *chooser, int index)
{
    return chooser->itemData(index, kTagRole).toInt();
}

} // namespace

bool ReferenceDocumentCommands::validateUserInterfaceItem(const QString &action, const State &state)
{
    static const QStringList needSelection = {QStringLiteral("copy:"),
                                              QStringLiteral("findUsingSelection:")};
    static const QStringList needBytes = {QStringLiteral("jumpToPosition:"),
                                          QStringLiteral("showGotoPositionSheet:"),
                                          QStringLiteral("find:"), QStringLiteral("selectAll:")};
    static const QStringList needResults = {QStringLiteral("exportResultsToText:"),
                                            QStringLiteral("exportResultsToXML:"),
                                            QStringLiteral("createProcessScript:")};
    if (needSelection.contains(action))
        return state.hasSelection;
    if (needBytes.contains(action))
        return state.length > 0;
    if (needResults.contains(action))
        return state.resultsVisible;
    if (action == QLatin1String("paste:"))
        return false;
    if (action == QLatin1String("revertDocumentToSaved:"))
        return state.modified;
    if (action == QLatin1String("parse:"))
        return state.parseEnabled;
    if (action == QLatin1String("processResults:"))
        return state.scriptChosen && state.resultsExist;
    return true;
}

QStringList ReferenceDocumentCommands::toolbarDefaultItemIdentifiers()
{
    return {QStringLiteral("GoToPositionToolbarItem"), QString(),
            QStringLiteral("EncodingToolbarItem"), QString(),
            QStringLiteral("GrammarToolbarItem"), QStringLiteral("ParseToolbarItem"), QString(),
            QStringLiteral("ResultsScriptToolbarItem"), QStringLiteral("ProcessResultsToolbarItem")};
}

ReferenceDocumentCommands::ReferenceDocumentCommands(ReferenceDocument &document,
                                                     QMainWindow *window)
    : QObject(window), m_document(document)
{
    using D = ReferenceDocument;
    QMenu *file = documentMenu(window, tr("File"));
    QAction *compareWith = addCommand(file, QStringLiteral("compareWith:"), tr("Compare &With…"),
                                      [](D &d) {
        if (QuilvarDocumentController *documents = QuilvarDocumentController::shared())
            documents->newDiffDocument(d.filePath());
    });
    const QList<QAction *> fileItems = file->actions(); // beside "New Compare"
    for (qsizetype k = 0; k + 1 < fileItems.size(); ++k)
        if (fileItems[k]->objectName() == QLatin1String("newDiffDocument:"))
            file->insertAction(fileItems[k + 1], compareWith);

    QMenu *grammar = documentMenu(window, tr("Grammar"));
    addCommand(grammar, QStringLiteral("parse:"), tr("Parse File"),
               [](D &d) { if (ParseController *p = d.parseController()) p->parse(); })
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    addCommand(grammar, QStringLiteral("processResults:"), tr("Process Results"),
               [](D &d) { if (ParseController *p = d.parseController()) p->processResults(); });
    grammar->addSeparator();
    addCommand(grammar, QStringLiteral("exportResultsToText:"), tr("Export Results as Text…"),
               [](D &d) { if (ParseController *p = d.parseController()) p->exportResultsInteractively(1); });
    addCommand(grammar, QStringLiteral("exportResultsToXML:"), tr("Export Results as XML…"),
               [](D &d) { if (ParseController *p = d.parseController()) p->exportResultsInteractively(2); });

    QMenu *tools = documentMenu(window, tr("Tools"));
    addCommand(tools, QStringLiteral("showDataPanel:"), tr("Data Inspector"),
               [](D &d) { d.showDataPanel(); });
    addCommand(tools, QStringLiteral("showHistogram:"), tr("Histogram"),
               [](D &d) { d.showHistogram(); });
    addCommand(tools, QStringLiteral("showChecksumPanel:"), tr("Checksums"),
               [](D &d) { d.showChecksumPanel(); });
    addCommand(tools, QStringLiteral("showCodepageCompareDialog:"), tr("Compare Code Pages…"),
               [](D &d) { d.showCodepageCompareDialog(); });
    tools->addSeparator();
    QAction *messages = addCommand(tools, QStringLiteral("showMessages:"), tr("Show Messages"),
                                   [](D &d) { d.showMessages(); });
    messages->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_M));
    connect(tools, &QMenu::aboutToShow, messages, [this, messages] {
        m_document.messageWindow()->setUserInterfaceItemTitle(messages);
    });

    makeToolbar(window);
    updateOpenedGrammarsMenu();
    updateProcessResultsMenu();

    connect(&document, &ReferenceDocument::parseStateChanged, this,
            &ReferenceDocumentCommands::validate);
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
        for (auto signal : {&AppNotifications::grammarNameChanged,
                            &AppNotifications::installedGrammarsChanged})
            connect(notifications, signal, this, &ReferenceDocumentCommands::updateOpenedGrammarsMenu);
        for (auto signal : {&AppNotifications::scriptAdded, &AppNotifications::scriptRemoved,
                            &AppNotifications::scriptNameChanged})
            connect(notifications, signal, this, &ReferenceDocumentCommands::updateProcessResultsMenu);
    }
    validate();
}

QAction *ReferenceDocumentCommands::addCommand(QMenu *menu, const QString &name,
                                               const QString &text, void (*run)(ReferenceDocument &))
{
    QAction *action = menu->addAction(text);
    action->setObjectName(name);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [this, run] { run(m_document); });
    menu->parentWidget()->window()->addAction(action);
    m_actions.push_back(action);
    return action;
}

QAction *ReferenceDocumentCommands::action(const QString &name) const
{
    for (QAction *action : m_actions)
        if (action->objectName() == name)
            return action;
    return nullptr;
}

ReferenceDocumentCommands::State ReferenceDocumentCommands::currentState() const
{
    ParseController *parse = m_document.parseController();
    State state;
    state.hasSelection = m_document.hasSelection();
    state.length = m_document.length();
    state.resultsVisible = parse && parse->grammarState() == ParseController::ResultsShown;
    state.modified = m_document.isModified();
    state.parseEnabled = m_document.parseEnabled();
    state.scriptChosen = parse && parse->processResultsScript() != nullptr;
    state.resultsExist = parse && parse->results() != nullptr;
    return state;
}

void ReferenceDocumentCommands::validate()
{
    const State state = currentState();
    for (QAction *action : m_actions)
        action->setEnabled(validateUserInterfaceItem(action->objectName(), state));
    if (QAction *parse = action(QStringLiteral("parse:")))
        for (QAction *item : m_toolbar->actions())
            if (item->objectName() == QLatin1String("ParseToolbarItem"))
                item->setEnabled(parse->isEnabled());
    for (QAction *item : m_toolbar->actions())
        if (item->objectName() == QLatin1String("ProcessResultsToolbarItem"))
            item->setEnabled(validateUserInterfaceItem(QStringLiteral("processResults:"), state));
}

// ---- Toolbar --------------------------------------------------------------------------------

void ReferenceDocumentCommands::makeToolbar(QMainWindow *window)
{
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
    const auto chooser = [this](QComboBox *&box, const QString &name, const QString &tip) {
        if (!box)
            box = new QComboBox;
        box->setObjectName(name);
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        box->setToolTip(tip);
        box->setFocusPolicy(Qt::ClickFocus); // the hex view keeps the window's first focus
        return m_toolbar->addWidget(box);
    };
    if (identifier == QLatin1String("GoToPositionToolbarItem")) {
        auto *item = new QWidgetAction(m_toolbar);
        item->setText(localized("Go To Position"));
        item->setDefaultWidget(m_document.selectionCommands()->goToField());
        m_toolbar->addAction(item);
        return item;
    }
    if (identifier == QLatin1String("EncodingToolbarItem")) {
        m_encodings = new QComboBox;
        QAction *item = chooser(m_encodings, QStringLiteral("encodingPopUpButton"), QString());
        const QString current = m_document.currentEncoding();
        m_encodings->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        m_encodings->setMinimumContentsLength(14); // not as wide as the longest ICU name
        CodepageList::fill(m_encodings, current);
        if (!CodepageList::select(m_encodings, current)) {
            m_encodings->addItem(current, current); // a name the engine no longer lists
            m_encodings->setCurrentIndex(m_encodings->count() - 1);
        }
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
    const QSignalBlocker blocker(m_grammars);
    m_grammars->clear();
    m_grammarDocuments.clear();
    addChooserItem(m_grammars, localized("<none>"), "noGrammar:");
    ParseController *parse = m_document.parseController();
    GRAMMAR *current = parse ? parse->grammar() : nullptr;
    int selected = 0;
    if (QuilvarDocumentController *documents = QuilvarDocumentController::shared()) {
        for (quint64 k = 0; k < documents->countOfOpenedGrammars(); ++k) {
            DorvaneDocument *grammarDocument = documents->objectInOpenedGrammarsAtIndex(k);
            GRAMMAR *grammar = grammarDocument ? grammarDocument->grammar() : nullptr;
            if (!grammar)
                continue;
            if (grammar == current)
                selected = m_grammars->count();
            addChooserItem(m_grammars, nameOf(grammar, GrammarQueryName), "useGrammar:",
                           int(m_grammarDocuments.size()));
            m_grammarDocuments.push_back(grammarDocument);
        }
    }
    m_grammars->insertSeparator(m_grammars->count());
    addChooserItem(m_grammars, localized("Create grammar..."), "createGrammar:");
    const QStringList installed = GrammarManager::sharedGrammarManager()
                                      ? GrammarManager::sharedGrammarManager()->installedFormatNames()
                                      : QStringList();
    if (!installed.isEmpty())
        m_grammars->insertSeparator(m_grammars->count());
    for (int tag = 0; tag < installed.size(); ++tag)
        addChooserItem(m_grammars, installed[tag].isEmpty() ? localized("<unnamed>") : installed[tag],
                       "openGrammar:", tag);
    m_grammars->setCurrentIndex(selected);
}

void ReferenceDocumentCommands::openedGrammarsChanged()
{
    updateOpenedGrammarsMenu();
    // A grammar whose document closed is dropped.
    ParseController *parse = m_document.parseController();
    if (m_grammars->currentIndex() == 0 && parse && parse->grammar())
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
        auto *grammarDocument = qobject_cast<DorvaneDocument *>(m_grammarDocuments[size_t(tag)].data());
        m_document.switchToGrammar(grammarDocument ? grammarDocument->grammar() : nullptr, true);
    } else {
        m_document.switchToGrammar(nullptr, false);
    }
}

void ReferenceDocumentCommands::createGrammar()
{
    QuilvarDocumentController *documents = QuilvarDocumentController::shared();
    DorvaneDocument *created = documents ? documents->createGrammarDocument() : nullptr;
    if (created) {
        const QString path = m_document.filePath();
        documents->registerGrammarDocument(created, QFileInfo(path).suffix(), m_document.type());
        m_document.switchToGrammar(created->grammar(), true);
    }
    updateOpenedGrammarsMenu();
}

void ReferenceDocumentCommands::openGrammar(int tag)
{
    m_document.setSelectingGrammar(true);
    GrammarManager *library = GrammarManager::sharedGrammarManager();
    if (DorvaneDocument *opened = library ? library->openInstalledGrammar(tag) : nullptr)
        m_document.switchToGrammar(opened->grammar(), true);
    m_document.setSelectingGrammar(false);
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
    int32_t count = 0;
    if (GRAMMAR *grammar = parse ? parse->grammar() : nullptr) {
        // A grammar without results scripts has no collection of them.
        RC rc = GrammarQueryScriptCollection(grammar, SCRIPT_TYPE_PROCESS_RESULTS, &collection);
        if (rc == 0 && collection)
            rc = ScriptCollectionQueryScriptCount(collection, &count);
        if (rc != 0) {
            TRACE_RC(rc);
            return;
        }
    }
    m_updatingProcessResultsMenu = true;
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
    m_processResultsScript = std::move(script);
    if (ParseController *parse = m_document.parseController())
        parse->setProcessResultsScript(m_processResultsScript ? m_processResultsScript->handle()
                                                              : nullptr);
    validate();
}

void ReferenceDocumentCommands::noResultScript()
{
    m_scripts->setCurrentIndex(0);
    setProcessResultsScript(NodeRef<Script>());
}

void ReferenceDocumentCommands::createProcessScript()
{
    if (QuilvarApplicationDelegate *delegate = QuilvarApplicationDelegate::shared()) {
        delegate->openScriptEditor();
        ParseController *parse = m_document.parseController();
        GRAMMAR *grammar = parse ? parse->grammar() : nullptr;
        ScriptManager *manager = ScriptManager::globalManager();
        if (ScriptEditor *editor = delegate->scriptEditorController())
            editor->createScriptOfType(SCRIPT_TYPE_PROCESS_RESULTS,
                                       grammar && manager ? manager->scriptGroupOfGrammar(grammar)
                                                          : nullptr);
    }
    noResultScript();
}

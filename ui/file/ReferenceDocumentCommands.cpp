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
#include "file/DocumentSelectionCommands.h"
#include "file/GoToPositionTextField.h"
#include "file/ParseController.h"
#include "file/ReferenceDocument.h"
#include "file/ResultsOutlineView.h"
#include "file/StringFactory.h"
#include "shell/AppNotifications.h"
#include "shell/EngineString.h"
#include "shell/MainMenu.h"
#include "shell/MessageDialogController.h"
#include "shell/QuilvarDocumentController.h"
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

// The code-page chooser: the code pages are listed when it first opens.
class EncodingPopUp : public QComboBox {
public:
    void showPopup() override
    {
        if (count() <= 1) {
            const QString current = currentText();
            const QSignalBlocker blocker(this);
            clear();
            const StringFactory &factory = StringFactory::shared();
            for (int k = 0; k < factory.countOfCodepages(); ++k)
                addItem(factory.objectInCodepagesAtIndex(k));
            setCurrentText(current);
        }
        QComboBox::showPopup();
    }
};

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
        m_encodings = new EncodingPopUp;
        QAction *item = chooser(m_encodings, QStringLiteral("encodingPopUpButton"), QString());
        m_encodings->addItem(m_document.currentEncoding());
        connect(m_encodings, &QComboBox::textActivated, this,
                [this](const QString &encoding) { m_document.setCurrentEncoding(encoding); });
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
    m_grammarDocuments.assign(1, nullptr);
    m_grammars->addItem(localized("<none>"));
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
            m_grammars->addItem(nameOf(grammar, GrammarQueryName));
            m_grammarDocuments.push_back(grammarDocument);
        }
    }
    m_grammars->insertSeparator(m_grammars->count());
    m_grammarDocuments.push_back(nullptr);
    m_grammars->addItem(localized("Create grammar..."));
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
    if (index == m_grammars->count() - 1) {
        QuilvarDocumentController *documents = QuilvarDocumentController::shared();
        DorvaneDocument *created = documents ? documents->createGrammarDocument() : nullptr;
        if (created) {
            const QString path = m_document.filePath();
            documents->registerGrammarDocument(created, QFileInfo(path).suffix(), m_document.type());
            m_document.switchToGrammar(created->grammar(), true);
        }
        updateOpenedGrammarsMenu();
        return;
    }
    auto *grammarDocument = qobject_cast<DorvaneDocument *>(
        size_t(index) < m_grammarDocuments.size() ? m_grammarDocuments[size_t(index)].data() : nullptr);
    m_document.switchToGrammar(grammarDocument ? grammarDocument->grammar() : nullptr, true);
}

// ---- Results-script chooser -----------------------------------------------------------------

void ReferenceDocumentCommands::updateProcessResultsMenu()
{
    ParseController *parse = m_document.parseController();
    SCRIPT *chosen = parse ? parse->processResultsScript() : nullptr;
    const QSignalBlocker blocker(m_scripts);
    m_scripts->clear();
    m_processScripts.assign(1, nullptr);
    m_scripts->addItem(localized("<none>"));
    SCRIPT_COLLECTION *collection = nullptr;
    int32_t count = 0;
    if (GRAMMAR *grammar = parse ? parse->grammar() : nullptr) {
        if (RC rc = GrammarQueryScriptCollection(grammar, SCRIPT_TYPE_PROCESS_RESULTS, &collection))
            TRACE_RC(rc);
        else if (RC rc = ScriptCollectionQueryScriptCount(collection, &count))
            TRACE_RC(rc);
    }
    int selected = 0;
    for (int32_t k = 0; k < count; ++k) {
        SCRIPT *script = nullptr;
        if (RC rc = ScriptCollectionQueryScriptByIndex(collection, k, &script)) {
            TRACE_RC(rc);
            break;
        }
        if (script == chosen)
            selected = m_scripts->count();
        m_scripts->addItem(nameOf(script, ScriptQueryName));
        m_processScripts.push_back(script);
    }
    m_scripts->setCurrentIndex(selected);
    // A script no longer listed is no longer chosen.
    if (selected == 0 && parse)
        parse->setProcessResultsScript(nullptr);
    validate();
}

void ReferenceDocumentCommands::scriptChosen(int index)
{
    if (ParseController *parse = m_document.parseController())
        parse->setProcessResultsScript(
            size_t(index) < m_processScripts.size() ? m_processScripts[size_t(index)] : nullptr);
    validate();
}

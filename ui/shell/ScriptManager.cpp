/*
 * Keeps one lazily created global script group and one group per open grammar, and turns
 * downloaded files into scripts. Changes in the open documents or in a grammar's name lead to
 * updateTreeGroups, which rebuilds the grammar groups between two signals so that listeners can
 * prepare and then reread. The map owns the groups and the separate list holds their order; both
 * are rebuilt together and must contain the same grammars. Installer callbacks are queued to the
 * manager's thread before they touch scripts.
 */
#include "shell/ScriptManager.h"

#include <QDir>
#include <QFile>

#include "shell/AppFolders.h"
#include "shell/AppNotifications.h"
#include "shell/GlobalScriptGroup.h"
#include "shell/GrammarScriptGroup.h"
#include "shell/GrowlController.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/Script.h"
#include "trace.h"

static const char kSource[] = "ui/shell/ScriptManager";

ScriptManager::ScriptManager(QuilvarDocumentController *documents, const QString &scriptsFolder,
                             QObject *parent)
    : QObject(parent), m_documents(documents), m_scriptsFolder(scriptsFolder)
{
    if (m_documents)
        connect(m_documents, &QuilvarDocumentController::openedGrammarsChanged, this,
                &ScriptManager::updateTreeGroups);
    if (AppNotifications *hub = AppNotifications::shared())
        connect(hub, &AppNotifications::grammarNameChanged, this,
                &ScriptManager::updateTreeGroups);
    // The groups are filled before the manager is published, so whoever finds it through
    // globalManager() sees them complete.
    grammarGroupsFollowDocuments();
    setShared(this);
}

ScriptManager::~ScriptManager()
{
    // A manager that has since been replaced as the shared one must not clear its successor.
    if (shared() == this)
        setShared(nullptr);
}

GlobalScriptGroup *ScriptManager::globalScriptGroup()
{
    if (!m_global)
        m_global = NodeRef<GlobalScriptGroup>::adopt(new GlobalScriptGroup(m_scriptsFolder));
    return m_global.get();
}

void ScriptManager::grammarGroupsFollowDocuments()
{
    std::map<GRAMMAR *, NodeRef<GrammarScriptGroup>> kept;
    m_grammarOrder.clear();
    const quint64 count = m_documents ? m_documents->countOfOpenedGrammars() : 0;
    for (quint64 i = 0; i < count; ++i) {
        DorvaneDocument *document = m_documents->objectInOpenedGrammarsAtIndex(i);
        GRAMMAR *grammar = document ? document->grammar() : nullptr;
        // Two documents on the same grammar share one group: grammars A, B, A give the order A, B.
        // Documents without a grammar are skipped.
        if (!grammar || kept.count(grammar))
            continue;
        auto found = m_grammarGroups.find(grammar);
        // An existing group is carried over, so pointers to it stay valid across updates; only a
        // new grammar gets a new group.
        kept[grammar] = found != m_grammarGroups.end()
                            ? found->second
                            : NodeRef<GrammarScriptGroup>::adopt(new GrammarScriptGroup(grammar));
        m_grammarOrder.append(grammar);
    }
    // After the swap, kept holds the old map and drops its references on return, which lets go of
    // the groups of closed grammars.
    m_grammarGroups.swap(kept);
}

QList<ScriptGroup *> ScriptManager::scriptGroups()
{
    QList<ScriptGroup *> groups{globalScriptGroup()};
    for (GRAMMAR *grammar : m_grammarOrder)
        groups.append(m_grammarGroups[grammar].get());
    return groups;
}

GrammarScriptGroup *ScriptManager::scriptGroupOfGrammar(GRAMMAR *grammar)
{
    auto found = m_grammarGroups.find(grammar);
    return found != m_grammarGroups.end() ? found->second.get() : nullptr;
}

void ScriptManager::updateTreeGroups()
{
    emit scriptGroupsAboutToChange();
    grammarGroupsFollowDocuments();
    emit scriptGroupsChanged();
}

void ScriptManager::saveUnsavedScripts()
{
    for (ScriptGroup *group : scriptGroups())
        group->saveUnsavedScripts();
}

void ScriptManager::installScript(const QUrl &url)
{
    m_resourceInstaller.installResource(url, this);
}

void ScriptManager::resourceInstalled(const QString &path)
{
    // The path is copied because the call runs later. With the manager as context, the queued call
    // is dropped if the manager is destroyed first.
    QMetaObject::invokeMethod(this, [this, path] {
        NodeRef<Script> script = NodeRef<Script>::adopt(new Script);
        // A file that fails to load is not added, and the local reference to its script is
        // released.
        if (script->loadFromFile(path))
            globalScriptGroup()->addScript(script.get());
    }, Qt::QueuedConnection);
}

void ScriptManager::fileNotModifiedOnServer(const QString &file, const QString &localPath)
{
    QMetaObject::invokeMethod(this, [file, localPath] {
        if (GrowlController *growl = GrowlController::controller())
            growl->notifyFileNotModified(file, localPath);
    }, Qt::QueuedConnection);
}

QString ScriptManager::defaultScriptFileName(SCRIPT_LANGUAGE language, SCRIPT_TYPE type)
{
    // A type without a name adds nothing in front, so the file name then starts with "Script".
    const char *typeName = GetScriptTypeName(type);
    return QString::asprintf("%sScript%s.script", typeName ? typeName : "",
                             GetScriptEngineTypeName(language));
}

NodeRef<Script> ScriptManager::defaultScriptForLanguage(SCRIPT_LANGUAGE language,
                                                        SCRIPT_TYPE type)
{
    const QString path = QDir(AppFolders::shareFolder())
                             .filePath(QStringLiteral("SampleScripts/") +
                                       defaultScriptFileName(language, type));
    NodeRef<Script> script = NodeRef<Script>::adopt(new Script);
    if (!script->loadFromFile(path)) {
        TraceFatal(nullptr, kSource, __LINE__, "No sample script '%s'",
                   QFile::encodeName(path).constData());
        // The new script is still empty here, so the requested type and language are set by hand;
        // a loaded sample is returned as it was read.
        script->setType(type);
        script->setLanguage(language);
    }
    return script;
}

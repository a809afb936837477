// ScriptManager: the one manager of scripts outside documents: the global library's group,
// the groups of the open grammars, scripts installed from links, and the sample scripts.
//
// The groups follow the document controller's open grammars and the grammars' names
// ("scriptGroups" is announced before and after each change).
#pragma once
#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>
#include <map>

#include "dvgrammar.h"
#include "grammar/NodeRef.h"
#include "scripts.h"
#include "shell/SharedInstance.h"

class GlobalScriptGroup;
class GrammarScriptGroup;
class QuilvarDocumentController;
class Script;
class ScriptGroup;

class ScriptManager : public QObject, public SharedInstance<ScriptManager> {
    Q_OBJECT
public:
    // Hands a confirmed link to the installer; it calls resourceInstalled() (on any thread)
    // with the installed file, or fileNotModifiedOnServer().
    using ResourceInstaller = std::function<void(const QUrl &url, ScriptManager *observer)>;

    // scriptsFolder: the global library's folder (null: the user's "Scripts" folder).
    explicit ScriptManager(QuilvarDocumentController *documents = nullptr,
                           const QString &scriptsFolder = QString(), QObject *parent = nullptr);
    ~ScriptManager() override;

    static ScriptManager *globalManager() { return shared(); }

    GlobalScriptGroup *globalScriptGroup();
    // The global group, then the group of every open grammar in the controller's order.
    QList<ScriptGroup *> scriptGroups();
    GrammarScriptGroup *scriptGroupOfGrammar(GRAMMAR *grammar);
    void updateTreeGroups();
    void saveUnsavedScripts();

    void setResourceInstaller(ResourceInstaller installer) { m_installer = std::move(installer); }
    void installScript(const QUrl &url);
    // Loads the installed file into a new script of the global group (on the main thread).
    void resourceInstalled(const QString &path);
    void fileNotModifiedOnServer(const QString &file, const QString &localPath);

    // A new script read from the sample "<Type>Script<Language>.script" of the share
    // folder's "SampleScripts"; without a sample (traced) an empty script of that type.
    static NodeRef<Script> defaultScriptForLanguage(SCRIPT_LANGUAGE language, SCRIPT_TYPE type);
    static QString defaultScriptFileName(SCRIPT_LANGUAGE language, SCRIPT_TYPE type);

Q_SIGNALS:
    void scriptGroupsAboutToChange();
    void scriptGroupsChanged();

private:
    void grammarGroupsFollowDocuments();

    QuilvarDocumentController *m_documents;
    QString m_scriptsFolder;
    NodeRef<GlobalScriptGroup> m_global;
    std::map<GRAMMAR *, NodeRef<GrammarScriptGroup>> m_grammarGroups;
    QList<GRAMMAR *> m_grammarOrder;
    ResourceInstaller m_installer;
};

// ScriptManager: the one manager of scripts outside documents: the global library's group,
// the groups of the open grammars, scripts installed from links, and the sample scripts.
//
// The groups follow the document controller's open grammars and the grammars' names
// ("scriptGroups" is announced before and after each change). Confirmed "quilvarscript:"
// links are downloaded by its own resource installer into the Scripts folder.
#pragma once
#include <QList>
#include <QObject>
#include <QUrl>

#include <map>

#include "dvgrammar.h"
#include "grammar/NodeRef.h"
#include "grammar/ResourceInstallationObserver.h"
#include "grammar/ResourceInstaller.h"
#include "scripts.h"
#include "shell/SharedInstance.h"

class GlobalScriptGroup;
class GrammarScriptGroup;
class QuilvarDocumentController;
class Script;
class ScriptGroup;

class ScriptManager : public QObject,
                      public ResourceInstallationObserver,
                      public SharedInstance<ScriptManager> {
    Q_OBJECT
public:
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

    // Downloads a confirmed link's script into the Scripts folder (the installer checks the
    // name); the installed file then joins the global group.
    void installScript(const QUrl &url);
    ResourceInstaller &resourceInstaller() { return m_resourceInstaller; }
    // Loads the installed file into a new script of the global group (queued to the main
    // thread, from any thread).
    void resourceInstalled(const QString &path) override;
    void fileNotModifiedOnServer(const QString &file, const QString &localPath) override;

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
    ResourceInstaller m_resourceInstaller;
};

// GrammarManager: the application's grammar library.
//
// Owns the engine's grammar manager (registry, default grammar folder, schema, look-up
// callback), a log, the resource installer and two formats catalogues: the installed one,
// built by scanning the grammar folders on a queue of its own, and the online one, read
// once per run from the catalogue address ("GrammarCollectionXML", https only) or, when no
// address is set, from the catalogue shipped in the share folder. Grammar addresses of a
// catalogue are taken relative to the catalogue's own address. It fills the
// installed-grammars and online-grammars submenus, opens and installs from them, answers
// which grammar fits a type identifier or extension, and learns of every grammar that lands
// in the grammar folder ("GrammarInstalledNotification").
//
// Both catalogues are guarded by one mutex; menus, installs, notices and network replies
// change on the main thread only. Header reads of the scan go through a private engine
// manager, so no temporary grammar is ever registered where a parse could find it. The
// engine's look-up callback answers installed grammars only.
#pragma once
#include <QAction>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <map>
#include <memory>
#include <mutex>

#include "formatsreader.h"
#include "grammar/FormatsIndex.h"
#include "grammar/ResourceInstallationObserver.h"
#include "grammar/ResourceInstaller.h"
#include "grammarmgr.h"
#include "shell/EngineHandle.h"
#include "shell/EngineString.h"
#include "shell/SharedInstance.h"

class DorvaneDocument;
class OperationQueue;
class QMenuBar;
class QuilvarDocumentController;
struct ShellHooks;
class QNetworkInformation;
class QNetworkReply;
class QWidget;
class Settings;

class GrammarManager : public QObject,
                       public ResourceInstallationObserver,
                       public SharedInstance<GrammarManager> {
    Q_OBJECT
public:
    // The set-up: schema of the share folder, installer, log, engine manager with the grammar
    // folder as default path and the look-up callback. A failing step is traced and ends it.
    explicit GrammarManager(Settings &settings, QObject *parent = nullptr);
    ~GrammarManager() override;

    static GrammarManager *sharedGrammarManager() { return shared(); }

    GRAMMARMANAGER *hGrammarManager() const { return m_engine.get(); }
    // The installed catalogue; read it only while holding lock().
    FORMATS *hInstalledFormats() const { return m_installed.get(); }
    FORMATS *hRemoteFormats() const { return m_remote.get(); }
    std::mutex &lock() const { return m_lock; }
    LOG *log() const { return m_log.get(); }
    // Takes a reference on log and drops the one held.
    void setLog(LOG *log);
    ResourceInstaller &resourceInstaller() { return m_installer; }

    // A new catalogue, filled by a scan of both grammar folders on the scan queue; one menu
    // rebuild on the main thread when it ends.
    void fillInstalledGrammarMenu();
    // Blocks until the running scan ended (tests, benchmarks).
    void waitForScan();
    // Adds the grammar file at path once (header read only); notify posts
    // "GrammarInstalledNotification". Any thread; the catalogue under the lock.
    void addInstalledGrammar(const QString &path, bool notify);

    void updateInstalledGrammarsMenu();
    void updateRemoteGrammarsMenu();
    // A menu "FormatsMenu" with one item per named format of formats that excluded does not
    // name (tag: the format's index); null without items. The caller owns it.
    QMenu *menuFromFormats(FORMATS *formats, FORMATS *excluded, void (GrammarManager::*action)(int));

    // The online menu: the catalogue fetched when the network is reachable, once per run.
    void fillGrammarDownloadMenu();
    void downloadFormatsXMLWhenAvailable();
    void downloadFormatsXML();
    void unscheduleReachabilityFromRunLoop();
    void hideGrammarDownloadMenu();
    bool downloadStarted() const { return m_downloadStarted; }

    // Items of the menus: open the installed grammar, install the online one (by tag).
    void openGrammar(int tag);
    // Opens the grammar document of the installed format at tag; null when none opened.
    DorvaneDocument *openInstalledGrammar(int tag);
    // An installed format: its name and its grammar file.
    struct InstalledFormat {
        QString name;
        QString path;
    };
    // The installed formats in catalogue order, up to the first failing one (traced); a
    // format's position is its tag.
    QList<InstalledFormat> installedFormats() const;
    void installFormat(int tag);
    void installGrammar(const QUrl &url);

    void resourceInstalled(const QString &path) override;
    void resourceInstalled(const QString &path, bool notify);
    void fileNotModifiedOnServer(const QString &address, const QString &localPath) override;

    // The grammar file (or online address) of the first format matching the type identifier
    // exactly, else the first listing the extension exactly; identifiers are tried first
    // across the whole catalogue (index: formats' index). Empty when nothing matches.
    static QUrl grammarForUTI(const QString &uti, const QString &fileExtension, FORMATS *formats,
                              const FormatsIndex &index);
    QUrl installedGrammarForUTI(const QString &uti, const QString &fileExtension) const;
    QUrl remoteGrammarForUTI(const QString &uti, const QString &fileExtension) const;

    // Every grammar registered in the engine manager, in index order.
    QList<GRAMMAR *> grammars() const;
    // The registered grammar of path, read now when needed (borrowed); null on failure.
    GRAMMAR *grammarForFile(const QString &path) const;

    QAction *installedGrammarsMenuItem() const { return m_installedItem; }
    QAction *remoteGrammarsMenuItem() const { return m_remoteItem; }
    void setInstalledGrammarsMenuItem(QAction *item) { m_installedItem = item; }
    void setRemoteGrammarsMenuItem(QAction *item) { m_remoteItem = item; }
    // Adds both items to the "File" menu of bar.
    void addMenuItems(QMenuBar *bar);
    // The spine's grammar-menu hooks, the controller's confirmed "grammar:" links and the
    // items of every new menu bar.
    void installHooks(ShellHooks &hooks, QuilvarDocumentController &controller);

Q_SIGNALS:
    // The online catalogue's fetch ended (read or failed).
    void remoteCatalogueFinished(bool read);

private:
    static RC queryGrammar(void *context, HSTRING uti, HSTRING extension, HSTRING *fileName);
    void setUp();
    // The grammar address of the format at tag, under the lock; null (logged) without one.
    QString grammarUrlAt(FORMATS *formats, int tag) const;
    void catalogueArrived(QNetworkReply *reply);
    void readShippedCatalogue();
    // Replaces the online catalogue with the one in body, read from address.
    void readCatalogue(const QByteArray &body, const QUrl &address);
    QUrl remoteAddress() const;
    void setSubmenu(QAction *item, std::unique_ptr<QMenu> &owned, QMenu *menu);

    Settings &m_settings;
    mutable std::mutex m_lock;
    EngineHandle<FORMATS *, FormatsDestroy> m_installed;
    EngineHandle<FORMATS *, FormatsDestroy> m_remote;
    FormatsIndex m_installedIndex, m_remoteIndex;
    QUrl m_remoteAddress; // where the online catalogue was read from
    QSet<QString> m_installedUrls;
    EngineHandle<GRAMMARMANAGER *, GrammarManagerDestroy> m_engine;
    // Header reads only; its grammars are unregistered as soon as they are read.
    EngineHandle<GRAMMARMANAGER *, GrammarManagerDestroy> m_headerReader;
    EngineHandle<LOG *, LogDestroy> m_log;
    std::map<QString, EngineString> m_answers; // paths handed to the engine's callback
    std::unique_ptr<OperationQueue> m_updateOperationsQueue;
    ResourceInstaller m_installer;
    QNetworkAccessManager m_network;
    QPointer<QAction> m_installedItem, m_remoteItem;
    std::unique_ptr<QMenu> m_installedMenu, m_remoteMenu;
    QNetworkInformation *m_networkReachability = nullptr;
    bool m_reachabilityScheduledWithRunLoop = false;
    bool m_downloadStarted = false;
};

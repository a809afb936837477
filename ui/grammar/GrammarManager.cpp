/*
 * Keeps a catalogue of installed grammars and one of online grammars, and turns each into a
 * submenu whose items carry catalogue indexes as tags. Installed entries come in one at a time
 * through addInstalledGrammar; the online catalogue is read whole by readCatalogue, from the
 * network or the shipped file. An install chosen online comes back through resourceInstalled,
 * which rebuilds both menus. The mutex m_lock is not recursive: menuFromFormats and grammarForUTI
 * expect it held, while grammarUrlAt and remoteAddress take it themselves. Signals are emitted
 * only after it is released.
 */
#include "grammar/GrammarManager.h"

#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QNetworkInformation>
#include <QNetworkReply>

#include "grammar/ScanInstalledGrammarsOperation.h"
#include "shell/AppFolders.h"
#include "shell/AppNotifications.h"
#include "shell/ApplicationLog.h"
#include "shell/GrowlController.h"
#include "shell/MainMenu.h"
#include "shell/NetworkAccess.h"
#include "shell/OperationQueue.h"
#include "shell/ProcessServices.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/Settings.h"
#include "shell/ShellHooks.h"
#include "structurereader.h"
#include "trace.h"

static const char kSource[] = "ui/grammar/GrammarManager";

namespace {

// The engine's arrays store untyped pointers, so the caller has to name the right T and keep index
// below cUsedEntries; nothing is checked here.
template <typename T> T *entryAt(const DYNAMIC_ARRAY &list, int32_t index)
{
    return static_cast<T **>(list.pEntries)[index];
}

// The names of every format of formats, long and short.
QSet<QString> formatNames(FORMATS *formats)
{
    // Null formats give an empty set, so menuFromFormats can pass an absent exclusion list
    // straight through.
    QSet<QString> names;
    for (int32_t i = 0; formats && i < formats->Formats.cUsedEntries; ++i) {
        const FORMAT *format = entryAt<FORMAT>(formats->Formats, i);
        for (int32_t j = 0; j < format->Names.cUsedEntries; ++j) {
            const FORMAT_NAME *name = entryAt<FORMAT_NAME>(format->Names, j);
            for (HSTRING text : {name->hLong, name->hShort})
                if (text)
                    names.insert(EngineString::toQString(text));
        }
    }
    return names;
}

// A borrowed text of grammar; false after a traced failure.
bool grammarText(GRAMMAR *grammar, RC (*query)(GRAMMAR *, HSTRING *), HSTRING *text)
{
    // The query is a parameter so that addInstalledGrammar can chain several of them with && and
    // stop at the first that fails.
    if (RC rc = query(grammar, text); rc != 0) {
        TRACE_RC(rc);
        return false;
    }
    return true;
}

// Which menu item of a format failed to name its grammar, for the system log.
QString formatTitle(FORMAT *format)
{
    FORMAT_NAME *name = nullptr;
    return FormatQueryName(format, &name) == 0 ? EngineString::toQString(name->hLong) : QString();
}

// Only a definite Disconnected counts as unreachable. Without a watch, or with a state such as
// Unknown or Local, the download is simply tried and its own error reported.
bool reachable(QNetworkInformation *watch)
{
    return !watch || watch->reachability() != QNetworkInformation::Reachability::Disconnected;
}

} // namespace

GrammarManager::GrammarManager(Settings &settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
    m_installedItem = new QAction(tr("&Installed Grammars"), this);
    m_remoteItem = new QAction(tr("On&line Grammars"), this);
    // Both items start hidden and disabled; the update methods show them once there is a submenu
    // to open.
    for (QAction *item : {m_installedItem.data(), m_remoteItem.data()}) {
        item->setVisible(false);
        item->setEnabled(false);
    }
    setUp();
    // Published last, so that code reaching the manager through shared() finds the set-up already
    // run.
    setShared(this);
}

GrammarManager::~GrammarManager()
{
    // Another instance may have taken the shared place since; its registration must stay.
    if (shared() == this)
        setShared(nullptr);
    m_updateOperationsQueue.reset(); // waits for a running scan
    unscheduleReachabilityFromRunLoop();
    // The engine holds this object as the callback's context. Members declared after m_engine,
    // m_answers among them, are destroyed before it, so the callback has to go while all of them
    // still exist.
    if (m_engine)
        GrammarManagerSetQueryCallback(m_engine.get(), nullptr, nullptr);
}

void GrammarManager::setUp()
{
    const QString schema =
        QUrl::fromLocalFile(AppFolders::shareFolder() + QStringLiteral("/grammar.xsd")).toString();
    const EngineString schemaAddress = EngineString::fromQString(schema);
    const EngineString folder = EngineString::fromQString(ResourceInstaller::grammarFolder());
    // With an application log present its messages are shared by reference; otherwise the manager
    // gets a log of its own.
    RC rc = ApplicationLog::shared() ? LogCreateReference(m_log.out(), ApplicationLog::shared()->log())
                                     : LogCreate(m_log.out());
    if (rc == 0)
        rc = GrammarManagerCreate(m_engine.out());
    if (rc == 0)
        rc = GrammarManagerSetDefaultGrammarPath(m_engine.get(), folder.handle());
    if (rc == 0)
        rc = GrammarManagerSetGrammarSchema(m_engine.get(), schemaAddress.handle());
    if (rc == 0)
        rc = GrammarManagerSetQueryCallback(m_engine.get(), queryGrammar, this);
    // The header reader gets the schema but neither a default folder nor the look-up callback,
    // which belong to m_engine alone.
    if (rc == 0)
        rc = GrammarManagerCreate(m_headerReader.out());
    if (rc == 0)
        rc = GrammarManagerSetGrammarSchema(m_headerReader.get(), schemaAddress.handle());
    if (rc != 0)
        TRACE_RC(rc);
}

// The new reference is made before the old one is let go, so a failure leaves the current log in
// use. A null log just clears the member.
void GrammarManager::setLog(LOG *log)
{
    EngineHandle<LOG *, LogDestroy> reference;
    if (log)
        if (RC rc = LogCreateReference(reference.out(), log); rc != 0) {
            TRACE_RC(rc);
            return;
        }
    m_log = std::move(reference);
}

void GrammarManager::fillInstalledGrammarMenu()
{
    if (!m_updateOperationsQueue)
        m_updateOperationsQueue = std::make_unique<OperationQueue>(QStringLiteral("Grammar Scan"));
    // Scans still queued would fill the catalogue that is replaced below, so they are cancelled
    // first.
    m_updateOperationsQueue->cancelAllOperations();
    {
        // Catalogue, address set and index change under one lock because they describe the same
        // entries. An address left in m_installedUrls would make addInstalledGrammar skip that
        // file, and it would be missing from the new catalogue.
        std::lock_guard guard(m_lock);
        if (RC rc = FormatsCreate(m_installed.out()); rc != 0)
            TRACE_RC(rc);
        m_installedUrls.clear();
        m_installedIndex.clear();
    }
    auto scan = std::make_shared<ScanInstalledGrammarsOperation>(
        this, QStringList{ResourceInstaller::grammarFolder(), ResourceInstaller::alternateGrammarFolder()});
    OperationQueue *queue = m_updateOperationsQueue.get();
    // The lambda shares ownership of scan, which keeps it alive until the queue has run it. The
    // menu rebuild goes through handOver because this body runs on the scan queue, while menus are
    // changed on the main thread only.
    queue->addOperation([this, scan, queue](const OperationQueue::Operation &operation) {
        scan->run(operation);
        queue->handOver(operation.generation(), [this] { updateInstalledGrammarsMenu(); });
    });
}

void GrammarManager::waitForScan()
{
    if (m_updateOperationsQueue)
        m_updateOperationsQueue->waitUntilAllOperationsAreFinished();
}

void GrammarManager::addInstalledGrammar(const QString &path, bool notify)
{
    const QFileInfo file(path);
    // The canonical path resolves symbolic links, so one file reached by two routes yields one
    // address and one entry. It is empty for a file that does not exist, and then the absolute
    // path stands in.
    const QString local = file.canonicalFilePath().isEmpty() ? file.absoluteFilePath()
                                                             : file.canonicalFilePath();
    const QString url = QUrl::fromLocalFile(local).toString();
    {
        std::lock_guard guard(m_lock);
        if (!m_installed) {
            TraceFatal(nullptr, kSource, __LINE__, "Invalid Parameter");
            return;
        }
        // A known file ends here, before it is read and without a notice. The lock is then
        // released so that reading the file does not hold up look-ups from other threads.
        if (m_installedUrls.contains(url))
            return;
    }
    EngineHandle<GRAMMAR *, GrammarDestroy> grammar;
    if (RC rc = GrammarCreate(grammar.out(), m_headerReader.get(), 0); rc != 0) {
        TRACE_RC(rc);
        return;
    }
    const EngineString enginePath = EngineString::fromQString(local);
    const RC read = GrammarReadFromFile(grammar.get(), nullptr, enginePath.handle(), m_log.get(), true);
    // These three texts are borrowed from grammar and may be used only while it lives, which is
    // why the catalogue entry and the payload are both built before the method ends.
    HSTRING name = nullptr, uti = nullptr, extensions = nullptr;
    const bool described = read == 0 && grammarText(grammar.get(), GrammarQueryName, &name) &&
                           grammarText(grammar.get(), GrammarQueryUTI, &uti) &&
                           grammarText(grammar.get(), GrammarQueryFileExtension, &extensions);
    QVariantMap payload;
    if (described) {
        const EngineString engineUrl = EngineString::fromQString(url);
        std::lock_guard guard(m_lock);
        // Checked a second time because another thread may have added the same file, or replaced
        // the catalogue, while the lock was free.
        if (m_installed && !m_installedUrls.contains(url)) {
            if (RC rc = FormatsAddInstalledGrammar(m_installed.get(), engineUrl.handle(), name, uti,
                                                   extensions);
                rc != 0) {
                TRACE_RC(rc);
            } else {
                m_installedUrls.insert(url);
                // The new format sits at the end of the catalogue, so its index is the count less
                // one: after the first grammar cUsedEntries is 1 and the index records position 0.
                m_installedIndex.addFormat(m_installed.get(), m_installed.get()->Formats.cUsedEntries - 1);
            }
        }
        if (uti)
            payload.insert(QStringLiteral("UTI"), EngineString::toQString(uti));
        if (extensions)
            payload.insert(QStringLiteral("FileExtension"), EngineString::toQString(extensions));
    } else if (read != 0) {
        TRACE_RC(read);
    }
    // Done whether or not the read succeeded, as GrammarCreate was given the header reader;
    // otherwise its registry would grow with each file scanned.
    if (RC rc = GrammarManagerUnregisterGrammar(m_headerReader.get(), nullptr, grammar.get()); rc != 0)
        TRACE_RC(rc);
    // Emitted with the lock released, since a slot that asks this manager for a grammar would
    // otherwise block on m_lock.
    if (described && notify && AppNotifications::shared())
        emit AppNotifications::shared()->grammarInstalled(payload);
}

// The caller must hold m_lock, because the entries are read directly from the catalogue. The long
// title of each format is compared, case included, with both the long and the short names of
// excluded.
QMenu *GrammarManager::menuFromFormats(FORMATS *formats, FORMATS *excluded,
                                       void (GrammarManager::*action)(int))
{
    const QSet<QString> excludedNames = formatNames(excluded);
    QMenu *menu = nullptr;
    for (int32_t i = 0; formats && i < formats->Formats.cUsedEntries; ++i) {
        FORMAT_NAME *name = nullptr;
        if (FormatQueryName(entryAt<FORMAT>(formats->Formats, i), &name) != 0 || !name->hLong)
            continue;
        const QString title = EngineString::toQString(name->hLong);
        if (excludedNames.contains(title))
            continue;
        if (!menu) {
            menu = new QMenu;
            menu->setObjectName(QStringLiteral("FormatsMenu"));
        }
        QAction *item = menu->addAction(MainMenu::numberedTitle(menu->actions().size() + 1, title));
        // The tag is the position in formats, not in the menu. If the second of three formats is
        // excluded, the two items are numbered 1 and 2 but carry the tags 0 and 2, which
        // grammarUrlAt needs to find the right entry.
        item->setData(i);
        connect(item, &QAction::triggered, this, [this, action, i] { (this->*action)(i); });
    }
    return menu;
}

// The item is pointed at the new menu before reset destroys the old one, so it never refers to a
// deleted menu. A null menu removes the submenu. The item itself may be gone, but the menu is
// still taken over.
void GrammarManager::setSubmenu(QAction *item, std::unique_ptr<QMenu> &owned, QMenu *menu)
{
    if (item)
        item->setMenu(menu);
    owned.reset(menu);
}

void GrammarManager::updateInstalledGrammarsMenu()
{
    QMenu *menu = nullptr;
    {
        std::lock_guard guard(m_lock);
        if (m_installed)
            menu = menuFromFormats(m_installed.get(), nullptr, &GrammarManager::openGrammar);
    }
    // With nothing to list, the item and its submenu stay as they were.
    if (menu) {
        setSubmenu(m_installedItem, m_installedMenu, menu);
        if (m_installedItem) {
            m_installedItem->setVisible(true);
            m_installedItem->setEnabled(true);
        }
    }
    if (AppNotifications::shared())
        emit AppNotifications::shared()->installedGrammarsChanged(this);
}

void GrammarManager::updateRemoteGrammarsMenu()
{
    QMenu *menu = nullptr;
    // Installed formats are left out of the online menu. When the setting is off, no catalogue has
    // been read or every format is installed, menu stays null and the item is hidden below.
    if (m_settings.value(QStringLiteral("ShowRemoteGrammars")).toBool()) {
        std::lock_guard guard(m_lock);
        if (m_remote)
            menu = menuFromFormats(m_remote.get(), m_installed.get(), &GrammarManager::installFormat);
    }
    setSubmenu(m_remoteItem, m_remoteMenu, menu);
    if (m_remoteItem) {
        m_remoteItem->setVisible(menu);
        m_remoteItem->setEnabled(menu);
    }
}

void GrammarManager::fillGrammarDownloadMenu()
{
    if (m_downloadStarted)
        updateRemoteGrammarsMenu(); // shown again after it was hidden
    downloadFormatsXMLWhenAvailable();
}

void GrammarManager::downloadFormatsXMLWhenAvailable()
{
    // Either flag means that the work is done, running or waiting, so repeated calls neither fetch
    // twice nor connect a second time.
    if (m_downloadStarted || m_reachabilityScheduledWithRunLoop)
        return;
    if (m_settings.value(QStringLiteral("GrammarCollectionXML")).toString().isEmpty()) {
        downloadFormatsXML(); // the shipped catalogue needs no network
        return;
    }
    if (!m_networkReachability) {
        // A backend has to be loaded before instance() can return an object; if none is available
        // the pointer stays null, which reachable() accepts.
        QNetworkInformation::loadDefaultBackend();
        m_networkReachability = QNetworkInformation::instance();
    }
    if (reachable(m_networkReachability)) {
        downloadFormatsXML();
        return;
    }
    connect(m_networkReachability, &QNetworkInformation::reachabilityChanged, this, [this] {
        if (!reachable(m_networkReachability))
            return;
        // Disconnected before the download starts, so that further changes of the network do not
        // call this again.
        unscheduleReachabilityFromRunLoop();
        downloadFormatsXML();
    });
    m_reachabilityScheduledWithRunLoop = true;
}

// Clearing the flag as well lets downloadFormatsXMLWhenAvailable set up a new wait later, as long
// as no download has started.
void GrammarManager::unscheduleReachabilityFromRunLoop()
{
    if (m_networkReachability)
        disconnect(m_networkReachability, nullptr, this, nullptr);
    m_reachabilityScheduledWithRunLoop = false;
}

void GrammarManager::downloadFormatsXML()
{
    if (m_downloadStarted)
        return;
    const QUrl address(m_settings.value(QStringLiteral("GrammarCollectionXML")).toString());
    // Set before the outcome is known and never set back, so a failed attempt is not repeated in
    // this run.
    m_downloadStarted = true;
    if (address.isEmpty()) {
        readShippedCatalogue();
        return;
    }
    // QUrl keeps the scheme in lower case, so an address written with HTTPS passes this test too.
    if (address.scheme() != QLatin1String("https")) {
        systemLog(QStringLiteral("Download failed! Error - %1 %2")
                      .arg(tr("The catalogue address must use https."), address.toString()));
        return;
    }
    QNetworkReply *reply = m_network.get(NetworkAccess::secureRequest(address));
    NetworkAccess::capBody(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { catalogueArrived(reply); });
}

void GrammarManager::catalogueArrived(QNetworkReply *reply)
{
    // This runs inside the reply's own finished signal, so the reply may not be deleted at once.
    // It stays usable until control returns to the event loop.
    reply->deleteLater();
    const QString address = reply->request().url().toString();
    // The absence of an error is not enough: a 204 answer counts as success for the network
    // classes but brings no catalogue.
    if (reply->error() != QNetworkReply::NoError || NetworkAccess::httpStatus(reply) != 200) {
        const QString error = NetworkAccess::failureText(reply);
        systemLog(QStringLiteral("Download failed! Error - %1 %2").arg(error, address));
        if (GrowlController *growl = GrowlController::shared())
            growl->notifyDownloadFailed(address, QString(), error);
        emit remoteCatalogueFinished(false);
        return;
    }
    if (m_remoteItem)
        readCatalogue(reply->readAll(), reply->request().url());
}

void GrammarManager::readShippedCatalogue()
{
    const QString path =
        ResourceInstaller::shippedCatalogueFolder() + QStringLiteral("/formats.xml");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        systemLog(QStringLiteral("Download failed! Error - %1 %2").arg(file.errorString(), path));
        emit remoteCatalogueFinished(false);
        return;
    }
    readCatalogue(file.readAll(), QUrl::fromLocalFile(path));
}

void GrammarManager::readCatalogue(const QByteArray &body, const QUrl &address)
{
    // Parsed into a local handle without the lock. Unreadable input therefore leaves the former
    // catalogue, its index and its address untouched.
    EngineHandle<FORMATS *, FormatsDestroy> read;
    if (RC rc = FormatsReadFromMemory(body.constData(), size_t(body.size()), m_log.get(), read.out());
        rc != 0) {
        TRACE_RC(rc);
        emit remoteCatalogueFinished(false);
        return;
    }
    {
        // The three members are swapped together, so a look-up never resolves an entry of one
        // catalogue against the address of another. The block ends before the menu update, which
        // takes the same lock.
        std::lock_guard guard(m_lock);
        m_remote = std::move(read);
        m_remoteIndex.build(m_remote.get());
        m_remoteAddress = address;
    }
    updateRemoteGrammarsMenu();
    emit remoteCatalogueFinished(true);
}

// Only the item is hidden. Catalogue and submenu are kept, so fillGrammarDownloadMenu can show
// them again without another fetch.
void GrammarManager::hideGrammarDownloadMenu()
{
    if (!m_remoteItem)
        return;
    m_remoteItem->setVisible(false);
    m_remoteItem->setEnabled(false);
}

// Takes m_lock itself, so callers must not hold it. The address is returned as the catalogue has
// it, possibly relative; an empty result tells the caller to do nothing.
QString GrammarManager::grammarUrlAt(FORMATS *formats, int tag) const
{
    std::lock_guard guard(m_lock);
    FORMAT *format = nullptr;
    FORMAT_GRAMMAR *grammar = nullptr;
    if (RC rc = FormatsQueryFormatByIndex(formats, tag, &format); rc != 0) {
        TRACE_RC(rc);
        return QString();
    }
    if (FormatQueryGrammarUrl(format, &grammar) != 0) {
        systemLog(QStringLiteral("No grammar element for grammar with name '%1'").arg(formatTitle(format)));
        return QString();
    }
    if (!grammar->hUrl) {
        systemLog(QStringLiteral("No path set for grammar"));
        return QString();
    }
    return EngineString::toQString(grammar->hUrl);
}

void GrammarManager::openGrammar(int tag)
{
    openInstalledGrammar(tag);
}

DorvaneDocument *GrammarManager::openInstalledGrammar(int tag)
{
    const QString url = grammarUrlAt(m_installed.get(), tag);
    QuilvarDocumentController *controller = QuilvarDocumentController::shared();
    if (url.isEmpty() || !controller)
        return nullptr;
    return controller->openGrammarDocument(QUrl(url).toLocalFile());
}

QList<GrammarManager::InstalledFormat> GrammarManager::installedFormats() const
{
    std::lock_guard guard(m_lock);
    QList<InstalledFormat> formats;
    for (int32_t i = 0; m_installed && i < m_installed.get()->Formats.cUsedEntries; ++i) {
        FORMAT *format = nullptr;
        FORMAT_NAME *name = nullptr;
        FORMAT_GRAMMAR *grammar = nullptr;
        RC rc = FormatsQueryFormatByIndex(m_installed.get(), i, &format);
        if (rc == 0)
            rc = FormatQueryName(format, &name);
        if (rc == 0)
            rc = FormatQueryGrammarUrl(format, &grammar);
        // The list ends here instead of skipping the entry, because a gap would shift later
        // formats: with entry 1 left out, entry 2 would stand at position 1 and be opened by the
        // wrong tag.
        if (rc != 0) {
            TRACE_RC(rc);
            break;
        }
        formats.append({EngineString::toQString(name->hLong),
                        QUrl(EngineString::toQString(grammar->hUrl)).toLocalFile()});
    }
    return formats;
}

void GrammarManager::installFormat(int tag)
{
    const QString url = grammarUrlAt(m_remote.get(), tag);
    // A relative address replaces the last part of the catalogue's path: sub/a.xml in a catalogue
    // at /share/formats.xml becomes /share/sub/a.xml. An absolute address is left as it is.
    if (!url.isEmpty())
        installGrammar(remoteAddress().resolved(QUrl(url)));
}

void GrammarManager::installGrammar(const QUrl &url)
{
    // The manager passes itself as the observer; resourceInstalled and fileNotModifiedOnServer are
    // its side of that interface.
    m_installer.installResource(url, this);
}

void GrammarManager::resourceInstalled(const QString &path)
{
    resourceInstalled(path, true);
}

void GrammarManager::resourceInstalled(const QString &path, bool notify)
{
    // The catalogue must gain the entry before the menus are rebuilt: the first menu lists it, and
    // the second leaves out the formats it names.
    addInstalledGrammar(path, notify);
    updateInstalledGrammarsMenu();
    updateRemoteGrammarsMenu();
}

void GrammarManager::fileNotModifiedOnServer(const QString &address, const QString &localPath)
{
    if (GrowlController *growl = GrowlController::shared())
        growl->notifyFileNotModified(address, localPath);
}

// The caller holds the lock that guards formats and index, and index must have been built from the
// same formats, since the position it returns is used to query them. Null formats, no match and an
// entry without an address all end in an empty address.
QUrl GrammarManager::grammarForUTI(const QString &uti, const QString &fileExtension, FORMATS *formats,
                                   const FormatsIndex &index)
{
    FORMAT *format = nullptr;
    FORMAT_GRAMMAR *grammar = nullptr;
    const int32_t found = formats ? index.match(uti, fileExtension) : -1;
    if (found < 0 || FormatsQueryFormatByIndex(formats, found, &format) != 0 ||
        FormatQueryGrammarUrl(format, &grammar) != 0 || !grammar->hUrl)
        return QUrl();
    return QUrl(EngineString::toQString(grammar->hUrl));
}

QUrl GrammarManager::installedGrammarForUTI(const QString &uti, const QString &fileExtension) const
{
    std::lock_guard guard(m_lock);
    return grammarForUTI(uti, fileExtension, m_installed.get(), m_installedIndex);
}

QUrl GrammarManager::remoteGrammarForUTI(const QString &uti, const QString &fileExtension) const
{
    std::lock_guard guard(m_lock);
    const QUrl found = grammarForUTI(uti, fileExtension, m_remote.get(), m_remoteIndex);
    // An empty address is returned unresolved, because resolving it would yield the catalogue's
    // own address and pass that off as a grammar.
    return found.isEmpty() ? found : m_remoteAddress.resolved(found);
}

QUrl GrammarManager::remoteAddress() const
{
    std::lock_guard guard(m_lock);
    return m_remoteAddress;
}

// Called by the engine with the manager as context. Finding nothing is no error: the result is 0
// and fileName stays null.
RC GrammarManager::queryGrammar(void *context, HSTRING uti, HSTRING extension, HSTRING *fileName)
{
    *fileName = nullptr;
    auto *self = static_cast<GrammarManager *>(context);
    // This look-up takes and releases m_lock on its own, so it has to come before the guard below;
    // in the other order the thread would wait for itself.
    const QUrl url = self->installedGrammarForUTI(EngineString::toQString(uti),
                                                  EngineString::toQString(extension));
    if (!url.isLocalFile())
        return 0;
    const QString path = url.toLocalFile();
    std::lock_guard guard(self->m_lock);
    // The engine receives a bare handle, so the string behind it must outlive this call. The map
    // keeps one per path, later insertions do not move it, and a repeated look-up returns the same
    // handle.
    auto answer = self->m_answers.find(path);
    if (answer == self->m_answers.end())
        answer = self->m_answers.emplace(path, EngineString::fromQString(path)).first;
    *fileName = answer->second.handle();
    return 0;
}

// The pointers belong to the engine manager and must not be destroyed by the caller. If a query
// fails midway, the grammars collected so far are returned.
QList<GRAMMAR *> GrammarManager::grammars() const
{
    QList<GRAMMAR *> list;
    int32_t count = 0;
    if (RC rc = GrammarManagerQueryGrammarCount(m_engine.get(), &count); rc != 0) {
        TRACE_RC(rc);
        return list;
    }
    for (int32_t i = 0; i < count; ++i) {
        GRAMMAR *grammar = nullptr;
        if (RC rc = GrammarManagerQueryGrammarByIndex(m_engine.get(), i, &grammar); rc != 0) {
            TRACE_RC(rc);
            break;
        }
        list.append(grammar);
    }
    return list;
}

GRAMMAR *GrammarManager::grammarForFile(const QString &path) const
{
    const EngineString name = EngineString::fromQString(path);
    GRAMMAR *grammar = nullptr;
    if (RC rc = GrammarManagerQueryGrammarByFileName(m_engine.get(), name.handle(), nullptr, &grammar);
        rc != 0) {
        TRACE_RC(rc);
        return nullptr;
    }
    return grammar;
}

void GrammarManager::addMenuItems(QMenuBar *bar)
{
    QMenu *file = MainMenu::menuTitled(bar, tr("File"));
    if (!file)
        return;
    // The last action of the menu is taken as the place to insert before, giving installed,
    // online, separator, last action. In an empty menu value(-1) is null, and inserting before
    // null appends.
    QAction *quit = file->actions().value(file->actions().size() - 1);
    file->insertAction(quit, m_installedItem);
    file->insertAction(quit, m_remoteItem);
    file->insertSeparator(quit);
}

// The stored functions capture this object, so it has to exist whenever one of them is called.
void GrammarManager::installHooks(ShellHooks &hooks, QuilvarDocumentController &controller)
{
    hooks.fillInstalledGrammarMenu = [this] { fillInstalledGrammarMenu(); };
    hooks.showGrammarDownloadMenu = [this](bool show) {
        if (show)
            fillGrammarDownloadMenu();
        else
            hideGrammarDownloadMenu();
    };
    controller.installGrammar = [this](const QUrl &url) { installGrammar(url); };
    MainMenu::addContributor([this](QMenuBar *bar, QWidget *) { addMenuItems(bar); });
}

/*
 * Turns a link or a shipped catalogue file into a file in the grammar or script folder.
 * installResource first settles the destination, where the name and extension are checked, then
 * takes one of two roads: a queued local copy, or an HTTPS request whose signals lead to
 * bodyArrived and downloadFinished. The table m_downloads, keyed by download address, is the state
 * these steps share: an entry exists from the request until the download ends or its writing
 * fails. Failures on the network road go through fail, which logs and shows a notice.
 */
#include "grammar/ResourceInstaller.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSaveFile>
#include <QStandardPaths>

#include "grammar/DownloadFile.h"
#include "grammar/ResourceInstallationObserver.h"
#include "shell/AppFolders.h"
#include "shell/GrowlController.h"
#include "shell/NetworkAccess.h"
#include "shell/ProcessServices.h"

namespace {

// An empty base must give a null string. Otherwise the result would be a path from the root of the
// disk, such as "/Grammars".
QString dataFolder(QStandardPaths::StandardLocation kind, const QString &subPath)
{
    const QString base = QStandardPaths::writableLocation(kind);
    return base.isEmpty() ? QString() : QDir::cleanPath(base + QLatin1Char('/') + subPath);
}

// The extension a file in folder must have: "grammar" or "script".
QString extensionOfFolder(const QString &folder)
{
    return folder == ResourceInstaller::grammarFolder() ? QStringLiteral("grammar")
                                                        : QStringLiteral("script");
}

// The comparison is case-sensitive and the size test demands a stem: ".grammar" has the same 8
// characters as the suffix and is refused, while "a.grammar" with 9 passes.
bool isPlainNameWithExtension(const QString &name, const QString &extension)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Both kinds of slash and NUL are refused on every platform, because the name is later joined
    // to the folder as text.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0)))
        return false;
    const QString suffix = QLatin1Char('.') + extension;
    return name.size() > suffix.size() && name.endsWith(suffix);
}

// Runs the notice at once or, without a controller, not at all. This is why callers may capture
// their locals by reference.
void growl(const std::function<void(GrowlController &)> &notice)
{
    if (GrowlController *controller = GrowlController::shared())
        notice(*controller);
}

} // namespace

ResourceInstaller::ResourceInstaller(QObject *parent) : QObject(parent)
{
}

ResourceInstaller::~ResourceInstaller() = default;

QString ResourceInstaller::resourceFolderForProgramName(const QString &program,
                                                        const QString &subDirectory)
{
    return dataFolder(QStandardPaths::GenericDataLocation, program + QLatin1Char('/') + subDirectory);
}

QString ResourceInstaller::grammarFolder()
{
    return dataFolder(QStandardPaths::AppDataLocation, QStringLiteral("Grammars"));
}

QString ResourceInstaller::scriptFolder()
{
    return dataFolder(QStandardPaths::AppDataLocation, QStringLiteral("Scripts"));
}

QString ResourceInstaller::encodingFolder()
{
    return dataFolder(QStandardPaths::AppDataLocation, QStringLiteral("Encodings"));
}

QString ResourceInstaller::alternateGrammarFolder()
{
    return resourceFolderForProgramName(QStringLiteral("Quilvar"), QStringLiteral("Grammars"));
}

QString ResourceInstaller::shippedCatalogueFolder()
{
    return AppFolders::shareFolder() + QStringLiteral("/Catalogue");
}

// Either the scheme or the extension is enough, and grammar is tested first. The scheme
// "quilvarscript" with a name ending in ".grammar" therefore gives the grammar folder.
QString ResourceInstaller::folderForScheme(const QString &scheme, const QString &extension)
{
    if (scheme == QLatin1String("grammar") || extension == QLatin1String("grammar"))
        return grammarFolder();
    if (scheme == QLatin1String("quilvarscript") || extension == QLatin1String("script"))
        return scriptFolder();
    return QString();
}

QString ResourceInstaller::ensureResourceFolderExistsForScheme(const QString &scheme,
                                                               const QString &extension)
{
    const QString folder = folderForScheme(scheme, extension);
    if (folder.isEmpty())
        return QString();
    const QFileInfo info(folder);
    // Something that already exists under this path is accepted only when it is a folder; a plain
    // file there gives null instead of an attempt to create the folder.
    if (info.exists())
        return info.isDir() ? folder : QString();
    return QDir().mkpath(folder) ? folder : QString();
}

bool ResourceInstaller::ensureGrammarFolderExists()
{
    return !ensureResourceFolderExistsForScheme(QStringLiteral("grammar"), QStringLiteral("grammar"))
                .isEmpty();
}

// The folder is chosen and created before the name is checked, so a refused name can still leave a
// new, empty folder behind. A path ending in "/a%2Fb.grammar" gives the name "a/b.grammar", which
// the plain-name test refuses.
QString ResourceInstaller::destinationForUrl(const QUrl &url)
{
    // The last component of the encoded path, decoded: an encoded "/" stays in the name.
    const QString encodedPath = url.path(QUrl::FullyEncoded);
    const QString name = QUrl::fromPercentEncoding(encodedPath.section(QLatin1Char('/'), -1).toUtf8());
    const QString folder = ensureResourceFolderExistsForScheme(url.scheme(), QFileInfo(name).suffix());
    QString destination;
    // The extension is checked against the chosen folder, not against the link: scheme "grammar"
    // with "x.script" selects the grammar folder and then fails here.
    if (!folder.isEmpty() && isPlainNameWithExtension(name, extensionOfFolder(folder))) {
        destination = QDir::cleanPath(folder + QLatin1Char('/') + name);
        // A second test on the finished path: its parent must be exactly the folder.
        if (QFileInfo(destination).absolutePath() != QDir::cleanPath(folder))
            destination.clear();
    }
    if (destination.isEmpty())
        systemLog(QStringLiteral("Error getting resource path for URL '%1'").arg(url.toString()));
    return destination;
}

// Compares cleaned paths as text, so ".." parts are resolved first and a file in a subfolder of
// the catalogue does not count. Whether the file exists is not tested.
bool ResourceInstaller::isShipped(const QUrl &url)
{
    return url.isLocalFile() && QFileInfo(QDir::cleanPath(url.toLocalFile())).path() ==
                                    QDir::cleanPath(shippedCatalogueFolder());
}

QUrl ResourceInstaller::downloadAddressForUrl(const QUrl &url)
{
    QUrl address;
    address.setScheme(QStringLiteral("https"));
    address.setHost(url.host());
    // A link without a port yields -1, which QUrl takes as no explicit port, so the HTTPS default
    // applies.
    address.setPort(url.port());
    // The path is passed on in its encoded form, so that "%2F" stays distinct from a real "/" in
    // the request.
    address.setPath(url.path(QUrl::FullyEncoded), QUrl::StrictMode);
    return address;
}

void ResourceInstaller::installResource(const QUrl &url, ResourceInstallationObserver *observer)
{
    if (url.isLocalFile()) {
        // Of local files, only the shipped catalogue's grammars install.
        const QString source = QDir::cleanPath(url.toLocalFile());
        const bool shipped = isShipped(url);
        if (!shipped)
            systemLog(
                QStringLiteral("Error getting resource path for URL '%1'").arg(url.toString()));
        const QString destination = shipped ? destinationForUrl(url) : QString();
        if (destination.isEmpty())
            return;
        // With this object as the context, Qt drops the queued call if the installer is destroyed
        // first. The observer is a bare pointer and must still exist when the call runs.
        QMetaObject::invokeMethod(
            this,
            [this, source, destination, observer] {
                copyFromCatalogue(source, destination, observer);
            },
            Qt::QueuedConnection);
        return;
    }
    const QUrl address = downloadAddressForUrl(url);
    // A second request for a running address ends with a notice; its observer is not attached to
    // the running download.
    if (m_downloads.contains(address)) {
        growl([&](GrowlController &g) { g.notifyDownloadRunning(address.toString()); });
        return;
    }
    const QString destination = destinationForUrl(url);
    if (destination.isEmpty())
        return;
    QNetworkRequest request = NetworkAccess::secureRequest(address);
    DownloadFile::prepareRequest(request);
    const QFileInfo local(destination);
    if (local.exists())
        request.setHeader(QNetworkRequest::IfModifiedSinceHeader, local.lastModified().toUTC());
    QNetworkReply *reply = m_network.get(request);
    NetworkAccess::capBody(reply);
    // The entry is stored before the signals are connected, since both handlers find their
    // download through this table.
    m_downloads.insert(address, std::make_shared<DownloadFile>(destination, observer, reply));
    connect(reply, &QNetworkReply::readyRead, this, [this, address] { bodyArrived(address); });
    connect(reply, &QNetworkReply::finished, this, [this, address] { downloadFinished(address); });
}

void ResourceInstaller::copyFromCatalogue(const QString &source, const QString &destination,
                                          ResourceInstallationObserver *observer)
{
    const QString address = QUrl::fromLocalFile(source).toString();
    const QFileInfo local(destination);
    // The copy carries the time of copying, so installing again stops here until the shipped file
    // becomes newer. Equal times count as not modified.
    if (local.exists() && local.lastModified() >= QFileInfo(source).lastModified()) {
        growl([&](GrowlController &g) { g.notifyFileNotModified(address, destination); });
        return;
    }
    QFile in(source);
    QSaveFile out(destination);
    // QSaveFile replaces the destination only in commit, so a failed open or a short write leaves
    // an earlier local file as it was.
    const bool copied = in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly) &&
                        out.write(in.readAll()) == in.size() && out.commit();
    if (!copied) {
        const QString error = in.error() != QFile::NoError ? in.errorString() : out.errorString();
        systemLog(QStringLiteral("Download failed! Error - %1 %2").arg(error, address));
        growl([&](GrowlController &g) { g.notifyDownloadFailed(address, destination, error); });
        return;
    }
    growl([&](GrowlController &g) { g.notifyDownloadComplete(address, destination); });
    if (observer)
        observer->resourceInstalled(destination);
}

void ResourceInstaller::bodyArrived(const QUrl &address)
{
    const std::shared_ptr<DownloadFile> download = m_downloads.value(address);
    // Only a 200 body belongs in the file; the text of an error page must not be written there.
    if (!download || NetworkAccess::httpStatus(download->downloadTask()) != 200)
        return;
    QString error;
    if (!download->writeAvailable(&error)) {
        fail(address, *download, error);
        // With the entry gone, the later finished signal finds nothing and the failure is not
        // reported twice. The local shared pointer keeps the download alive up to here.
        m_downloads.remove(address);
    }
}

void ResourceInstaller::downloadFinished(const QUrl &address)
{
    // Taking the entry out first frees the address, so the observer may request it again from
    // within its call.
    const std::shared_ptr<DownloadFile> download = m_downloads.take(address);
    if (!download)
        return;
    QNetworkReply *reply = download->downloadTask();
    const int status = NetworkAccess::httpStatus(reply);
    if (status == 304 && reply->error() == QNetworkReply::NoError) {
        download->setNotModifiedOnServer(true);
        const QString target = download->destination();
        growl([&](GrowlController &g) { g.notifyFileNotModified(address.toString(), target); });
        return;
    }
    const bool received = status == 200 && reply->error() == QNetworkReply::NoError;
    // A refusal recorded by the download is preferred to the reply's own failure text. The text
    // stays empty for a received body, and commit fills it if it fails.
    QString error = received                         ? QString()
                    : !download->refusal().isEmpty() ? download->refusal()
                                                     : NetworkAccess::failureText(reply);
    if (!received || !download->commit(&error)) {
        fail(address, *download, error);
        return;
    }
    const QString destination = download->destination();
    growl([&](GrowlController &g) { g.notifyDownloadComplete(address.toString(), destination); });
    if (ResourceInstallationObserver *observer = download->observer())
        observer->resourceInstalled(destination);
}

void ResourceInstaller::fail(const QUrl &address, DownloadFile &download, const QString &error)
{
    systemLog(QStringLiteral("Download failed! Error - %1 %2").arg(error, address.toString()));
    const QString destination = download.destination();
    growl([&](GrowlController &g) {
        g.notifyDownloadFailed(address.toString(), destination, error);
    });
}

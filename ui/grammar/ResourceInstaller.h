// ResourceInstaller: downloads grammars and scripts over HTTPS into their folders.
//
// A link ("grammar:", "quilvarscript:") or an online address names the file; it is fetched
// from the same host, port and path over HTTPS, with If-Modified-Since when a local copy
// exists, and only a complete body replaces the local file. At most one download per
// address runs at a time. The file name must be a plain name with the folder's extension and
// the destination must lie inside the folder; anything else is refused before any request.
// A grammar of the shipped catalogue (a file in its folder) is copied instead, after the
// event loop has turned once, as a download would arrive; a copy at least as new as the
// shipped file counts as not modified. Every call, reply and notice happens on the main thread.
//
// The class methods name the application's resource folders.
#pragma once
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class DownloadFile;
class ResourceInstallationObserver;

class ResourceInstaller : public QObject {
    Q_OBJECT
public:
    explicit ResourceInstaller(QObject *parent = nullptr);
    ~ResourceInstaller() override;

    // GenericDataLocation/program/subDirectory; null without a data folder.
    static QString resourceFolderForProgramName(const QString &program, const QString &subDirectory);
    static QString grammarFolder();  // the program's own data folder, "Grammars"
    static QString scriptFolder();   // ... "Scripts"
    static QString encodingFolder(); // ... "Encodings"
    static QString alternateGrammarFolder(); // "Quilvar", "Grammars"
    static QString shippedCatalogueFolder(); // the share folder's "Catalogue"
    // Whether url names a file in the shipped catalogue's folder.
    static bool isShipped(const QUrl &url);
    // The grammar folder for the scheme or extension "grammar", the script folder for the
    // scheme "quilvarscript" or the extension "script", else null.
    static QString folderForScheme(const QString &scheme, const QString &extension);
    // That folder, made with its parents when missing; null when there is none, the path is
    // not a folder or it cannot be made.
    static QString ensureResourceFolderExistsForScheme(const QString &scheme, const QString &extension);
    static bool ensureGrammarFolderExists();

    // Where url's file would be installed: null (and the log line "Error getting resource
    // path for URL '%1'") for a name that is empty, ".", "..", holds "/", "\" or NUL, lacks
    // the folder's extension, or leads outside the folder.
    static QString destinationForUrl(const QUrl &url);
    // https, the link's host, port and path; no query, fragment or user.
    static QUrl downloadAddressForUrl(const QUrl &url);

    // Starts the download of url for observer (not owned; it must outlive the download).
    void installResource(const QUrl &url, ResourceInstallationObserver *observer);
    bool isDownloading(const QUrl &downloadAddress) const { return m_downloads.contains(downloadAddress); }

private:
    // The road of a file url in the shipped catalogue's folder.
    void copyFromCatalogue(const QString &source, const QString &destination,
                           ResourceInstallationObserver *observer);
    void bodyArrived(const QUrl &address);
    void downloadFinished(const QUrl &address);
    void fail(const QUrl &address, DownloadFile &download, const QString &error);

    QNetworkAccessManager m_network;
    QHash<QUrl, std::shared_ptr<DownloadFile>> m_downloads;
};

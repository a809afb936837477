// ShellUsageWindowController: what the command-line link window does. It lists the folders of
// the search path (and "Other..."), and puts a link "quilvar" to the launcher into the chosen
// one: directly where it may write, else through pkexec running ln and rm with fixed
// arguments. Without pkexec it hands out the command to run as root instead.
#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The file work of the window, replaceable in tests. Each answers an error text, or a null
// string on success.
struct LinkOperations {
    std::function<QString(const QString &target, const QString &link)> makeSymlink;
    std::function<QString(const QString &path)> removeEntry;
    // Runs argv with privileges; null when the system has no way to ask for them.
    std::function<QString(const QStringList &argv)> runPrivileged;
    // The system's: privileges through the pkexec at that absolute path (never searched for),
    // when it is there.
    static LinkOperations system(const QString &pkexec = QStringLiteral("/usr/bin/pkexec"));
};

class ShellUsageWindowController : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 selectedPathIndex READ selectedPathIndex WRITE setSelectedPathIndex NOTIFY
                   pathItemsChanged)
public:
    ShellUsageWindowController(QString launcherPath, LinkOperations operations,
                               QObject *parent = nullptr);

    // The folders of a search path that exist, in its order.
    static QStringList foldersOfSearchPath(const QString &searchPath);
    // The launcher beside the running program (bin/quilvar).
    static QString defaultLauncherPath();
    // The search path as a login shell sees it.
    static QString bashPaths();

    // The pop-up's folders (the items before the separator and "Other...").
    QStringList folders() const { return m_folders; }
    void fillPathList();
    qint64 selectedPathIndex() const { return m_selectedPathIndex; }
    // The last index (past the folders) is "Other...": the chooser's folder becomes the first.
    void setSelectedPathIndex(qint64 index);
    void setFolderChooser(std::function<QString()> chooser) { m_chooseFolder = std::move(chooser); }

    QString launcherPath() const { return m_launcherPath; }
    QString linkPath() const { return m_linkPath; }

    // The create button: asks overwriteQuestion() when an entry is in the way.
    void createLink();
    // The answer to overwriteQuestion().
    void alertDidEnd(bool overwrite);

signals:
    void pathItemsChanged();
    void overwriteQuestion(const QString &message, const QString &informativeText);
    void linkCreated();
    void failed(const QString &reason);
    // No privilege service: the user runs this as root.
    void commandForRoot(const QString &command);

private:
    void createLinkWithAuthorization(bool removeFirst);
    QString folderRefusal(const QString &folder) const;

    QString m_launcherPath;
    LinkOperations m_operations;
    std::function<QString()> m_chooseFolder;
    QStringList m_folders;
    qint64 m_selectedPathIndex = 0;
    QString m_linkPath;
};

// QuilvarDocumentController: the one document controller. It opens and makes the three
// kinds of document, installs code-page tables opened as files, counts the open grammar
// documents, tells the application when a grammar opens, finds an open grammar by type
// identifier or extension, and handles "grammar:" and "quilvarscript:" links and the
// arguments of the command line and of a second start.
#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>

#include "shell/DorvaneDocument.h"
#include "shell/RecentDocuments.h"
#include "shell/RequestQueue.h"
#include "shell/SharedInstance.h"

class CustomOpenPanelController;
class QMenuBar;
class QWidget;
class Settings;
struct ShellHooks;

extern const QString GrammarDocumentTypeIdentifier; // "application/x-quilvar-grammar"
extern const QString DiffDocumentTypeIdentifier;    // "application/x-quilvar-compare"
extern const QString ReferenceDocumentTypeIdentifier; // "public.data"

class QuilvarDocumentController : public QObject,
                                  public SharedInstance<QuilvarDocumentController> {
    Q_OBJECT
public:
    using Factory = std::function<DorvaneDocument *(const QString &type, QObject *parent)>;
    // What the controller shows the user; tests answer it themselves.
    struct Interaction {
        // Install the link's file? (kind: "grammar" or "script").
        std::function<bool(const QString &host, const QString &fileName, const QString &kind)>
            askInstallLink;
        std::function<void(const QString &text)> alert;
        std::function<void(const QString &text)> presentError;
        std::function<void()> beep;
    };

    explicit QuilvarDocumentController(Settings &settings, QObject *parent = nullptr);
    ~QuilvarDocumentController() override;

    // The type of a file: "grammar" files are grammars, all else is "public.data".
    static QString typeForPath(const QString &path);
    // The class that makes documents of type (a later module replaces a placeholder).
    void registerDocumentClass(const QString &type, Factory factory);
    Interaction &interaction() { return m_interaction; }
    // Where confirmed links go; until the libraries stand they trace the link.
    std::function<void(const QUrl &)> installGrammar;
    std::function<void(const QUrl &)> installScript;

    DorvaneDocument *openDocumentWithContentsOfURL(const QString &path, bool display,
                                                   QString *error);
    DorvaneDocument *openDocument();
    DorvaneDocument *openDocumentInFolder(const QString &folder);
    // display false: opened, its window left for the caller to show.
    DorvaneDocument *openGrammarDocument(const QString &path, bool display = true);
    DorvaneDocument *createGrammarDocument();
    DorvaneDocument *newReferenceFile();
    // A compare; with a reference path it asks only for the candidate.
    DorvaneDocument *newDiffDocument(const QString &referencePath = QString());
    void registerGrammarDocument(DorvaneDocument *document, const QString &fileExtension,
                                 const QString &type);
    DorvaneDocument *makeUntitledDocumentOfType(const QString &type, QString *error);
    QString defaultType() const { return GrammarDocumentTypeIdentifier; }

    void addDocument(DorvaneDocument *document);
    void removeDocument(DorvaneDocument *document);
    QList<DorvaneDocument *> documents() const;
    DorvaneDocument *documentForPath(const QString &path) const;
    DorvaneDocument *documentForWindow(const QWidget *window) const;
    // The document of the last activated document window.
    DorvaneDocument *currentDocument() const { return m_current; }

    quint64 countOfOpenedGrammars() const { return m_openedGrammars; }
    DorvaneDocument *objectInOpenedGrammarsAtIndex(quint64 index) const;
    DorvaneDocument *openedGrammarForUTI(const QString &uti, const QString &fileExtension) const;

    bool installCharacterEncoding(const QString &path);
    // A link's raw text: "grammar:" and "quilvarscript:" after the question, else the alert.
    void getUrl(const QString &text);
    // Arguments of the command line or a second start; none: activate. Handled one request
    // at a time, after any alert or question that is up (RequestQueue); failures known
    // beforehand are shown with its own.
    void routeArguments(const QStringList &arguments, const QStringList &failures = {});
    void activate();

    QList<QUrl> documentUrls() const;
    bool closeAllDocuments();
    CustomOpenPanelController *customOpenPanelController();
    RecentDocuments &recentDocuments() { return m_recent; }

    // Fills the document hooks of the spine and the document items of every menu bar.
    void installHooks(ShellHooks &hooks);
    void addMenuItems(QMenuBar *bar, QWidget *window);

Q_SIGNALS:
    void openedGrammarsAboutToChange();
    void openedGrammarsChanged();

private:
    // What opening a path that is not there does: a beep, or a read whose failure says why.
    enum class MissingPath { Beep, Read };
    DorvaneDocument *openPath(const QString &path, bool display, MissingPath missing,
                              QString *error);
    void handleArguments(const QStringList &arguments);
    void notifyOfOpenedGrammar(DorvaneDocument *document);
    void notifyOfClosedGrammar();
    void setOpenedGrammars(quint64 count);
    DorvaneDocument *makeDocument(const QString &type);
    void showDocument(DorvaneDocument *document);
    void closeDocumentOf(QWidget *window);
    int nextUntitledNumber() const;

    Settings &m_settings;
    RecentDocuments m_recent;
    Interaction m_interaction;
    RequestQueue m_requests;
    std::map<QString, Factory> m_factories;
    QList<DorvaneDocument *> m_documents;
    QPointer<DorvaneDocument> m_current;
    std::unique_ptr<CustomOpenPanelController> m_openPanel;
    quint64 m_openedGrammars = 0;
};

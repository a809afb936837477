// GrammarSuggester: proposes a grammar for a file that was opened.
//
// It looks, in this order, for a grammar open in a grammar document, an installed grammar
// and, with "ShowRemoteGrammars" on, one of the online catalogue, each time by the type
// identifier of the file (its content's, else its extension's) and by its extension.
// "AskBeforeApplyingGrammar" decides whether an opened or installed grammar is applied at once
// or after a question; an online grammar is always asked about first, then downloaded, and
// offered again once it is installed: first to the file that asked for it, then to every other
// open file it fits. A file opened before the online catalogue arrived is asked again once it
// has. At most one question is open in the whole application ("suggesting"); the offers that
// follow an installation or the catalogue wait their turn. Every entry point runs on the main
// thread.
#pragma once
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <deque>
#include <memory>
#include <vector>

#include "grammar/GrammarQuestionAsker.h"
#include "shell/SharedInstance.h"

class GrammarManager;
class GrammarSuggestionDocument;
class QuilvarDocumentController;
class Settings;
struct SheetContextInfo;

class GrammarSuggester : public QObject, public SharedInstance<GrammarSuggester> {
    Q_OBJECT
public:
    GrammarSuggester(Settings &settings, GrammarManager &grammarManager,
                     QuilvarDocumentController &documents, QObject *parent = nullptr);
    ~GrammarSuggester() override;

    static GrammarSuggester *sharedGrammarSuggester() { return shared(); }

    // Replaces the message-box asker (not owned; null restores it).
    void setAsker(GrammarQuestionAsker *asker) { m_asker = asker; }
    bool suggesting() const { return m_suggesting; }

    // After a file was read: the three searches, or the results pane hidden.
    void suggestGrammarForDocument(GrammarSuggestionDocument *document);
    // Each true when a grammar was found and applied or offered.
    bool suggestOpenedGrammarForDocument(GrammarSuggestionDocument *document, const QString &fileExtension);
    bool suggestInstalledGrammarForDocument(GrammarSuggestionDocument *document, const QString &fileExtension);
    bool suggestRemoteGrammarForDocument(GrammarSuggestionDocument *document, const QString &fileExtension);

    // Opens (or finds) the grammar document of the file and applies its grammar.
    void openAndApplyGrammar(const QUrl &grammar, GrammarSuggestionDocument *document);
    // Downloads the grammar; it is offered to document first when its installation is
    // announced.
    void installAndApplyGrammar(const QUrl &grammar, GrammarSuggestionDocument *document);
    // A file document's answer to "GrammarInstalledNotification" (payload: its "UTI" and
    // "FileExtension"): when the grammar fits the file, its offer waits its turn.
    void grammarInstalled(GrammarSuggestionDocument *document, const QVariantMap &payload);

    // The type identifier a file matches by: its content's, else its extension's.
    static QString typeIdentifierForFile(const QString &path);

private:
    // A suggestion that waits until no question is up.
    struct Pending {
        GrammarSuggestionDocument *document;
        QPointer<QObject> alive; // null once the document went
        bool installed;          // the installed grammar's offer, else the whole suggestion
    };

    void ask(std::shared_ptr<SheetContextInfo> context, const GrammarQuestion &question);
    void askForInstalledGrammar(std::shared_ptr<SheetContextInfo> context);
    void sheetDidEnd(bool accepted, SheetContextInfo &context);
    // The online catalogue was read: the files that waited for it are suggested again.
    void catalogueArrived();
    // Runs the waiting suggestions, in order, on the next turn of the event loop.
    void schedulePending();
    void runPending();

    Settings &m_settings;
    GrammarManager &m_grammarManager;
    QuilvarDocumentController &m_documents;
    std::unique_ptr<GrammarQuestionAsker> m_sheetAsker;
    GrammarQuestionAsker *m_asker = nullptr;
    bool m_suggesting = false;
    std::deque<Pending> m_pending;
    std::vector<Pending> m_awaitingCatalogue;
    std::vector<Pending> m_downloadRequesters;
    bool m_pendingScheduled = false;
};

// GrammarSuggester: proposes a grammar for a file that was opened.
//
// It looks, in this order, for a grammar open in a grammar document, an installed grammar
// and, with "ShowRemoteGrammars" on, one of the online catalogue, each time by the type
// identifier of the file's extension and by the extension itself. "AskBeforeApplyingGrammar"
// decides whether an opened or installed grammar is applied at once or after a question; an
// online grammar is always asked about first, then downloaded, and offered again once it is
// installed. At most one question is open in the whole application ("suggesting"). Every
// entry point runs on the main thread.
#pragma once
#include <QObject>
#include <QUrl>

#include <memory>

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
    // Downloads the grammar; it is offered again when its installation is announced.
    void installAndApplyGrammar(const QUrl &grammar, GrammarSuggestionDocument *document);

    // The type identifier a file's extension matches by ("public.png" for "png").
    static QString typeIdentifierForFile(const QString &path);

private:
    void ask(std::shared_ptr<SheetContextInfo> context, const GrammarQuestion &question);
    void askForInstalledGrammar(std::shared_ptr<SheetContextInfo> context);
    void sheetDidEnd(bool accepted, SheetContextInfo &context);

    Settings &m_settings;
    GrammarManager &m_grammarManager;
    QuilvarDocumentController &m_documents;
    std::unique_ptr<GrammarQuestionAsker> m_sheetAsker;
    GrammarQuestionAsker *m_asker = nullptr;
    bool m_suggesting = false;
};

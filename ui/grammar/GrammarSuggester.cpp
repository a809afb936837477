/*
 * Looks for a grammar that fits a file and applies it or asks the user first, as the settings say.
 * Opened grammars are tried first, then installed ones, then the remote catalogue, and the first
 * hit ends the search. One question is open at a time: m_suggesting is set in ask() and cleared in
 * sheetDidEnd(). Offers for newly installed grammars and files that waited for the catalogue queue
 * up in m_pending, which runPending() works off from the event loop. A remote grammar that the
 * user accepts is installed first and comes back through grammarInstalled() as an offer.
 */
#include "grammar/GrammarSuggester.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QRegularExpression>

#include <algorithm>

#include "grammar/GrammarManager.h"
#include "grammar/GrammarSuggestionDocument.h"
#include "grammar/ResourceInstaller.h"
#include "grammar/SheetContextInfo.h"
#include "shell/DorvaneApplication.h"
#include "shell/DorvaneDocument.h"
#include "shell/EngineString.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/Settings.h"
#include "shell/TypeIdentifiers.h"
#include "trace.h"

static const char kSource[] = "ui/grammar/GrammarSuggester";

namespace {

// True when the installed grammar of payload ("UTI", "FileExtension") fits the file at path.
bool fits(const QVariantMap &payload, const QString &path)
{
    const QString uti = payload.value(QStringLiteral("UTI")).toString();
    // Splits at single spaces and commas and drops the empty pieces, so "xml, plist" gives "xml"
    // and "plist" without a blank entry that would match a file with no extension.
    const QStringList extensions = payload.value(QStringLiteral("FileExtension"))
                                       .toString()
                                       .split(QRegularExpression(QStringLiteral("[ ,]")), Qt::SkipEmptyParts);
    // An empty UTI in the payload must not count as equal to an empty identifier of the file. The
    // extension is the part after the last dot, "gz" for "a.tar.gz", and is compared with regard
    // to case.
    return (!uti.isEmpty() && uti == GrammarSuggester::typeIdentifierForFile(path)) ||
           extensions.contains(QFileInfo(path).suffix());
}

std::shared_ptr<SheetContextInfo> contextFor(GrammarSuggestionDocument *document)
{
    // The answer may come after the document has closed. The raw pointer is therefore paired with
    // documentAlive, which sheetDidEnd tests before it uses the document.
    auto context = std::make_shared<SheetContextInfo>();
    context->referenceDocument = document;
    context->documentAlive = document->documentObject();
    return context;
}

} // namespace

GrammarSuggester::GrammarSuggester(Settings &settings, GrammarManager &grammarManager,
                                   QuilvarDocumentController &documents, QObject *parent)
    : QObject(parent), m_settings(settings), m_grammarManager(grammarManager), m_documents(documents),
      m_sheetAsker(GrammarQuestionAsker::makeSheetAsker())
{
    setShared(this);
    // Files that found nothing while the catalogue was unread get a second search once it has been
    // read; after a failed read they are dropped.
    connect(&grammarManager, &GrammarManager::remoteCatalogueFinished, this, [this](bool read) {
        if (read)
            catalogueArrived();
        else
            m_awaitingCatalogue.clear(); // it is not fetched again in this run
    });
}

GrammarSuggester::~GrammarSuggester()
{
    // Another suggester may have become the shared one since; its registration is left in place.
    if (shared() == this)
        setShared(nullptr);
}

QString GrammarSuggester::typeIdentifierForFile(const QString &path)
{
    return TypeIdentifiers::identifierForFile(path);
}

void GrammarSuggester::suggestGrammarForDocument(GrammarSuggestionDocument *document)
{
    // While a question is open the request is dropped, not queued, and the document's results stay
    // as they are.
    if (m_suggesting)
        return;
    bool found = false;
    if (m_settings.value(QStringLiteral("SuggestGrammars")).toBool()) {
        const QString extension = QFileInfo(document->filePath()).suffix();
        const bool remote = m_settings.value(QStringLiteral("ShowRemoteGrammars")).toBool();
        // The order is the preference, and evaluation stops at the first true. True means that the
        // matter was taken up, by applying a grammar or by asking, not that the user agreed.
        found = suggestOpenedGrammarForDocument(document, extension) ||
                suggestInstalledGrammarForDocument(document, extension) ||
                (remote && suggestRemoteGrammarForDocument(document, extension));
        // Without a catalogue, finding nothing remote is not final, so the file is noted for
        // another try. The false marks it as a full search, not an offer of an installed grammar.
        if (!found && remote && !m_grammarManager.hRemoteFormats())
            m_awaitingCatalogue.push_back({document, document->documentObject(), false});
    }
    if (!found)
        document->setResultsVisible(false);
}

bool GrammarSuggester::suggestOpenedGrammarForDocument(GrammarSuggestionDocument *document,
                                                       const QString &fileExtension)
{
    if (m_suggesting)
        return false;
    DorvaneDocument *grammarDocument =
        m_documents.openedGrammarForUTI(typeIdentifierForFile(document->filePath()), fileExtension);
    GRAMMAR *grammar = grammarDocument ? grammarDocument->grammar() : nullptr;
    if (!grammar)
        return false;
    if (!m_settings.value(QStringLiteral("AskBeforeApplyingGrammar")).toBool()) {
        document->switchToGrammar(grammar, true);
        return true;
    }
    HSTRING name = nullptr;
    // A failure here still returns true: a fitting grammar is open, so the search does not go on
    // to the installed and remote ones.
    if (RC rc = GrammarQueryName(grammar, &name); rc != 0) {
        TRACE_RC(rc);
        return true;
    }
    auto context = contextFor(document);
    // The question can stay open for long, so the context holds a reference of its own to the
    // grammar; sheetDidEnd lets it go.
    if (RC rc = GrammarCreateReference(context->hGrammar.out(), grammar); rc != 0) {
        TRACE_RC(rc);
        return true;
    }
    const QString path = document->filePath();
    const QString grammarName = EngineString::toQString(name);
    // Path and name go into one arg() call. With two calls in a row, a path containing "%2" would
    // have the name put into it.
    ask(context, {tr("Apply opened grammar?"),
                  tr("A grammar for %1 is opened (%2)")
                      .arg(path.isEmpty() ? tr("this file") : path,
                           grammarName.isEmpty() ? tr("unnamed") : grammarName),
                  tr("OK"), tr("No")});
    return true;
}

bool GrammarSuggester::suggestInstalledGrammarForDocument(GrammarSuggestionDocument *document,
                                                          const QString &fileExtension)
{
    if (m_suggesting)
        return false;
    const QUrl grammar = m_grammarManager.installedGrammarForUTI(
        typeIdentifierForFile(document->filePath()), fileExtension);
    if (grammar.isEmpty())
        return false;
    if (!m_settings.value(QStringLiteral("AskBeforeApplyingGrammar")).toBool()) {
        openAndApplyGrammar(grammar, document);
        return true;
    }
    auto context = contextFor(document);
    context->installedGrammar = grammar;
    askForInstalledGrammar(context);
    return true;
}

void GrammarSuggester::askForInstalledGrammar(std::shared_ptr<SheetContextInfo> context)
{
    ask(context,
        {tr("Apply installed grammar?"),
         tr("A grammar for this file is installed (%1)").arg(context->installedGrammar.fileName()),
         tr("Apply"), tr("Cancel")});
}

bool GrammarSuggester::suggestRemoteGrammarForDocument(GrammarSuggestionDocument *document,
                                                       const QString &fileExtension)
{
    if (m_suggesting)
        return false;
    const QUrl grammar = m_grammarManager.remoteGrammarForUTI(
        typeIdentifierForFile(document->filePath()), fileExtension);
    if (grammar.isEmpty())
        return false;
    auto context = contextFor(document); // always asked: a download brings a grammar's scripts
    // Of the three grammar fields a context has one set. sheetDidEnd tests the other two first and
    // takes this one as what remains.
    context->remoteGrammar = grammar;
    // A grammar of the shipped catalogue is named by its file, not by where it lies, and is
    // installed, not downloaded.
    if (ResourceInstaller::isShipped(grammar))
        ask(context, {tr("Install grammar?"),
                      tr("A grammar for this file ships with %1 (%2)")
                          .arg(DorvaneApplication::appName(), grammar.fileName()),
                      tr("Install"), tr("No")});
    else
        ask(context,
            {tr("Download grammar?"),
             tr("A grammar for this file is available online (%1)").arg(grammar.toString()),
             tr("OK"), tr("No")});
    return true;
}

void GrammarSuggester::ask(std::shared_ptr<SheetContextInfo> context, const GrammarQuestion &question)
{
    // Set before the asker is called, because an asker may answer within the call. Set afterwards,
    // the flag would overwrite the reset in sheetDidEnd and block all later suggestions.
    m_suggesting = true;
    GrammarQuestionAsker &asker = m_asker ? *m_asker : *m_sheetAsker;
    // The callback shares ownership of the context, which thus lives until the answer is in.
    asker.ask(context->referenceDocument->windowForSheet(), question,
              [this, context](bool accepted) { sheetDidEnd(accepted, *context); });
}

void GrammarSuggester::sheetDidEnd(bool accepted, SheetContextInfo &context)
{
    // Null when the document has closed meanwhile; nothing is applied then, but the clean-up below
    // still runs so that the queue moves on.
    GrammarSuggestionDocument *document = context.documentAlive ? context.referenceDocument : nullptr;
    if (accepted && document) {
        if (context.hGrammar)
            document->switchToGrammar(context.hGrammar.get(), true);
        else if (!context.installedGrammar.isEmpty())
            openAndApplyGrammar(context.installedGrammar, document);
        else
            installAndApplyGrammar(context.remoteGrammar, document);
    }
    // Cleared after the grammar has been applied, so a suggestion set off by opening it returns at
    // once and puts no second question on top.
    m_suggesting = false;
    context.hGrammar.reset();
    schedulePending();
}

void GrammarSuggester::catalogueArrived()
{
    // The waiting files join the end of the queue in their old order, behind offers already there.
    for (const Pending &waiting : m_awaitingCatalogue)
        m_pending.push_back(waiting);
    m_awaitingCatalogue.clear();
    schedulePending();
}

void GrammarSuggester::grammarInstalled(GrammarSuggestionDocument *document, const QVariantMap &payload)
{
    if (document->filePath().isEmpty() || !fits(payload, document->filePath()))
        return;
    // The address alone is not enough: a new document can lie where a closed one was.
    const auto same = [document](const Pending &other) {
        return other.alive && other.document == document;
    };
    // One queued offer per document will do, since the installed grammar is looked up afresh when
    // its turn comes. Two installs in a row thus lead to one offer.
    if (std::any_of(m_pending.begin(), m_pending.end(),
                    [&](const Pending &other) { return other.installed && same(other); }))
        return;
    const Pending offer{document, document->documentObject(), true};
    const auto requester = std::find_if(m_downloadRequesters.begin(), m_downloadRequesters.end(), same);
    // The document whose user asked for the download goes ahead of the others: with B waiting and
    // A the requester, the queue becomes A, B. The request is used up by this.
    if (requester != m_downloadRequesters.end()) {
        m_downloadRequesters.erase(requester);
        m_pending.push_front(offer);
    } else {
        m_pending.push_back(offer);
    }
    schedulePending();
}

void GrammarSuggester::schedulePending()
{
    if (m_pendingScheduled || m_pending.empty())
        return;
    m_pendingScheduled = true;
    // Queued, so the next question opens from the event loop after the callback of the last one
    // has returned. The flag keeps it to one call in flight.
    QMetaObject::invokeMethod(this, &GrammarSuggester::runPending, Qt::QueuedConnection);
}

void GrammarSuggester::runPending()
{
    // Reset first, so that schedulePending() can queue another run for entries added during the
    // loop.
    m_pendingScheduled = false;
    // Stops as soon as an entry leads to a question; sheetDidEnd schedules the rest. Entries
    // settled without a question let the loop go on.
    while (!m_suggesting && !m_pending.empty()) {
        const Pending next = m_pending.front();
        m_pending.pop_front();
        if (!next.alive)
            continue;
        // A newly installed grammar is offered even if the document already has one; a file that
        // waited for the catalogue is searched again just when it still has none.
        if (next.installed)
            suggestInstalledGrammarForDocument(next.document, QFileInfo(next.document->filePath()).suffix());
        else if (!next.document->appliedGrammar())
            suggestGrammarForDocument(next.document);
    }
}

void GrammarSuggester::openAndApplyGrammar(const QUrl &grammar, GrammarSuggestionDocument *document)
{
    DorvaneDocument *grammarDocument =
        m_documents.openGrammarDocument(grammar.toLocalFile(), false);
    GRAMMAR *handle = grammarDocument ? grammarDocument->grammar() : nullptr;
    if (!handle)
        return;
    // The grammar's window opens behind the file's, which comes to the front below.
    QWidget *grammarWindow = grammarDocument->window();
    grammarWindow->setAttribute(Qt::WA_ShowWithoutActivating);
    grammarWindow->show();
    document->switchToGrammar(handle, true);
    // The window is hidden after the switch, and just when the engine reports the grammar
    // complete; an incomplete one stays open behind the file.
    if (m_settings.value(QStringLiteral("HideCompleteGrammars")).toBool()) {
        bool complete = false;
        if (RC rc = GrammarQueryComplete(handle, &complete); rc != 0) {
            TRACE_RC(rc);
            return;
        }
        if (complete && grammarDocument->existingWindow())
            grammarDocument->existingWindow()->hide();
    }
    if (QWidget *window = document->windowForSheet()) {
        window->raise();
        window->activateWindow();
    }
}

void GrammarSuggester::installAndApplyGrammar(const QUrl &grammar, GrammarSuggestionDocument *document)
{
    // Requests of closed documents would otherwise stay in the list, as no later install can match
    // them.
    std::erase_if(m_downloadRequesters, [](const Pending &requester) { return !requester.alive; });
    // Noted before the install starts, so grammarInstalled() finds the requester even if it runs
    // before installGrammar() returns. Nothing is applied here; that follows from the offer made
    // there.
    if (document)
        m_downloadRequesters.push_back({document, document->documentObject(), true});
    m_grammarManager.installGrammar(grammar);
}

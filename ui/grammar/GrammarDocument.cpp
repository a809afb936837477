/*
 * Keeps one grammar open as a document: it makes an empty one, reads one from a grammar file or a
 * binary template, writes it, and lets it be edited, scripted, mailed and installed. A grammar
 * comes in through attachGrammar and leaves through releaseGrammar, which keep m_grammarArray and
 * the change callback in step with m_grammar. Engine changes arrive in changeCallback, which turns
 * them into signals and marks the document changed; an edit made while that callback is held back
 * without sending must mark the document itself. After a failed read, writeToFile refuses to
 * write.
 */
#include "grammar/GrammarDocument.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dynarray.h"
#include "elementscript.h"
#include "grammar/BinaryTemplateHeader.h"
#include "grammar/GrammarDocumentWindow.h"
#include "grammar/GrammarManager.h"
#include "grammar/GrammarSuggestionDocument.h"
#include "grammar/ResourceInstaller.h"
#include "grammar/StructureElementNode.h"
#include "grammar/StructureNode.h"
#include "grammar/UserAlerts.h"
#include "grammarmgr.h"
#include "scriptrunner.h"
#include "shell/ScriptRun.h"
#include "scripts.h"
#include "shell/Base64.h"
#include "shell/DorvaneApplication.h"
#include "shell/EngineString.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/Script.h"
#include "shell/Settings.h"
#include "shell/TypeIdentifiers.h"
#include "structure.h"
#include "structurewriter.h"
#include "trace.h"
#include "writegraphviz.h"

#include <QApplication>

static const char kSource[] = "ui/grammar/GrammarDocument";

const QString BinaryTemplateTypeIdentifier = QStringLiteral("org.quilvar.binary-template");

namespace {

bool succeeded(RC rc, int line)
{
    return TraceSucceeded(kSource, line, rc);
}

QString rcText(RC rc)
{
    const char *text = nullptr;
    // An rc the engine has no text for still gets a general sentence to show.
    if (ErrorQueryText(rc, &text) != RC_SUCCESS || !text)
        return QCoreApplication::translate("GrammarDocument", "An unknown error occured.");
    return QString::fromUtf8(text);
}

QString grammarString(GRAMMAR *grammar, RC (*query)(GRAMMAR *, HSTRING *))
{
    HSTRING text = nullptr;
    // A missing grammar and a failed query both give a null string, which callers treat as not
    // set.
    if (!grammar || !succeeded(query(grammar, &text), __LINE__))
        return QString();
    return EngineString::toQString(text);
}

RC setGrammarString(GRAMMAR *grammar, RC (*set)(GRAMMAR *, HSTRING), const QString &text)
{
    // A null string is passed on as a null handle, an empty one as an empty engine string. The
    // value stays in a local because its handle is used during the call.
    const EngineString value = EngineString::fromQString(text);
    return set(grammar, text.isNull() ? nullptr : value.handle());
}

QString passwdFullName()
{
    if (const passwd *entry = getpwuid(getuid())) {
        // The full name is the part of the gecos field before the first comma: "Full Name,Room
        // 4,," gives "Full Name". When that part is blank the login name is used, and USER only
        // when there is no passwd entry at all.
        const QString gecos = QString::fromLocal8Bit(entry->pw_gecos ? entry->pw_gecos : "");
        const QString full = gecos.section(QLatin1Char(','), 0, 0).trimmed();
        return full.isEmpty() ? QString::fromLocal8Bit(entry->pw_name) : full;
    }
    return qEnvironmentVariable("USER");
}

GrammarDocument::Services defaultServices()
{
    // These outside actions are plain functions, and services() hands them out by reference, so
    // they can be replaced one by one.
    GrammarDocument::Services s;
    s.fullUserName = passwdFullName;
    s.ownEmailAddresses = [] {
        const QString email = qEnvironmentVariable("EMAIL").trimmed();
        return email.isEmpty() ? QStringList() : QStringList{email};
    };
    s.startMailProgram = [](const QStringList &arguments) {
        return QProcess::startDetached(QLatin1String(GrammarDocument::kMailProgram), arguments);
    };
    s.beep = [] { QApplication::beep(); };
    return s;
}

bool sameFolder(const QString &a, const QString &b)
{
    // Canonical paths have links resolved, so two spellings of one place compare equal. A path
    // that does not exist gives an empty string, which is why two missing paths do not count as
    // the same. This works for files as well as folders.
    const QString ca = QFileInfo(a).canonicalFilePath();
    const QString cb = QFileInfo(b).canonicalFilePath();
    return !ca.isEmpty() && ca == cb;
}

} // namespace

GrammarDocument::Services &GrammarDocument::services()
{
    static Services services = defaultServices();
    return services;
}

GrammarDocument::GrammarDocument(const QString &type, QObject *parent)
    : DorvaneDocument(type.isEmpty() ? QStringLiteral("application/x-quilvar-grammar") : type,
                      parent)
{
    // The first function hands the context, this document, back as the record; that is how
    // writeMessage later finds the document it belongs to.
    static const LOGDEST_FUNCTIONS functions = {
        [](void **record, void *context) {
            *record = context;
            return RC(RC_SUCCESS);
        },
        nullptr, writeMessage, nullptr, nullptr, nullptr, nullptr, nullptr};
    // Each step uses what the earlier ones made. A failure leaves the constructor with m_grammar
    // still null, which is one reason why later methods test it.
    if (!succeeded(LogCreate(m_log.out()), __LINE__) ||
        !succeeded(LogSetSeverityMask(m_log.get(), 0x4000003f), __LINE__) ||
        !succeeded(LogSrcCreate(m_logSource.out()), __LINE__) ||
        !succeeded(LogAttachSrc(m_log.get(), m_logSource.get()), __LINE__) ||
        !succeeded(LogDestCreate(m_logDestination.out(), 0, &functions, this), __LINE__) ||
        !succeeded(LogAttachDest(m_log.get(), m_logDestination.get()), __LINE__))
        return;
    // Without a library m_grammarManager stays empty. An empty grammar is still asked for, but
    // readGrammarFile then gives RC_INVALID_CONTEXT.
    if (GrammarManager *library = GrammarManager::sharedGrammarManager())
        succeeded(GrammarManagerCreateReference(m_grammarManager.out(), library->hGrammarManager()),
                  __LINE__);
    GRAMMAR *made = nullptr;
    if (!succeeded(GrammarCreate(&made, m_grammarManager.get(), 0), __LINE__))
        return;
    succeeded(GrammarSetLog(made, m_log.get()), __LINE__);
    attachGrammar(made);
    // attachGrammar took a reference of its own, so the one from GrammarCreate is dropped here.
    succeeded(GrammarDestroy(made), __LINE__);
    // With no extension this sets the general name and description. It comes before the first
    // structure is built, so that structure is called "Unnamed" and not "File".
    setFileExtension(QString());
    setupEmptyGrammar(QString(), nullptr);
    // The callback added by attachGrammar marks the document changed during the setup, but a fresh
    // document must start unchanged.
    markUnchanged();
}

GrammarDocument::~GrammarDocument()
{
    if (QMainWindow *window = existingWindow())
        delete window->takeCentralWidget(); // its views hold nodes of the grammar
    // The nodes wrap parts of the grammar, so they are let go before it is.
    m_currentNode = {};
    m_currentStructure = {};
    m_currentElement = {};
    m_scriptRun.reset();
    // A run dropped by the reset above no longer reaches its finished handler, so the callback it
    // held back is enabled here, without sending what was collected.
    if (m_scriptHoldsNotices && m_grammar)
        succeeded(GrammarEnableChangeCallback(m_grammar, false), __LINE__);
    // This needs m_grammar, which releaseGrammar sets to null, so the order matters.
    unregisterGrammar();
    releaseGrammar();
}

RC GrammarDocument::attachGrammar(GRAMMAR *grammar)
{
    // The caller keeps its own reference and must drop it itself. Any earlier grammar has to be
    // released before this call, because m_grammar is overwritten.
    RC rc = GrammarCreateReference(&m_grammar, grammar);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The array is switched between the two signals, so that listeners can let go of old nodes
    // first and read the new ones afterwards.
    emit structuresAboutToChange();
    m_grammarArray.setHGrammar(m_grammar);
    emit structuresChanged();
    emit structureNamesChanged();
    if ((rc = GrammarAddChangedCallback(m_grammar, changeCallback, this)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

void GrammarDocument::unregisterGrammar()
{
    if (m_grammar && m_grammarManager)
        succeeded(GrammarManagerUnregisterGrammar(m_grammarManager.get(), nullptr, m_grammar),
                  __LINE__);
}

void GrammarDocument::releaseGrammar()
{
    if (!m_grammar)
        return;
    // The callback goes first, so that the engine no longer calls this document about a grammar it
    // is giving up.
    succeeded(GrammarRemoveChangedCallback(m_grammar, changeCallback, this), __LINE__);
    // m_grammar is null before the signals go out, so a slot that asks the document finds no
    // grammar. The document's reference is dropped last, after the array has given up its own.
    GRAMMAR *old = std::exchange(m_grammar, nullptr);
    emit structuresAboutToChange();
    m_grammarArray.setHGrammar(nullptr);
    emit structuresChanged();
    if (GrammarDestroy(old) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(old, "GrammarDestroy");
}

NodeRef<StructureNode> GrammarDocument::rootNode() const
{
    HSTRUCTURE root = nullptr;
    if (!m_grammar || !succeeded(GrammarQueryRootNode(m_grammar, &root), __LINE__))
        return {};
    return StructureNode::forHandle(root);
}

QStringList GrammarDocument::structureNames() const
{
    QStringList names;
    for (int i = 0, n = m_grammarArray.count(); i < n; ++i)
        if (NodeRef<StructureNode> node = m_grammarArray.objectAtIndex(i))
            names.append(node->name());
    return names;
}

QString GrammarDocument::displayName() const
{
    // An unsaved document is shown under its start structure's name. These failures are not
    // traced, since having no named start structure just leads to the base class's name.
    if (filePath().isEmpty() && m_grammar) {
        HSTRUCTURE start = nullptr;
        HSTRING name = nullptr;
        if (GrammarQueryStartNode(m_grammar, &start) == RC_SUCCESS && start &&
            StructureQueryName(start, &name) == RC_SUCCESS && name)
            return EngineString::toQString(name);
    }
    return DorvaneDocument::displayName();
}

// ---- New grammars ----------------------------------------------------------------------

void GrammarDocument::setupEmptyGrammar(const QString &name, STRUCTURE_ELEMENT *element)
{
    if (m_grammar && buildEmptyGrammar(m_grammar, name, element))
        m_newDocument = true;
}

bool GrammarDocument::buildEmptyGrammar(GRAMMAR *grammar, const QString &name,
                                        STRUCTURE_ELEMENT *element)
{
    HSTRUCTURE structure = nullptr;
    if (!succeeded(StructureCreate(&structure, grammar), __LINE__))
        return false;
    const EngineString structureName =
        EngineString::fromQString(name.isEmpty() ? tr("Unnamed") : name);
    bool ok = succeeded(StructureSetName(structure, structureName.handle()), __LINE__);
    // An author already in the grammar is kept. This matters for a template, whose header is
    // applied before this method is called.
    if (ok && grammarString(grammar, GrammarQueryAuthor).isEmpty())
        ok = succeeded(setGrammarString(grammar, GrammarSetAuthor, services().fullUserName()),
                       __LINE__);
    const QStringList addresses = services().ownEmailAddresses();
    if (ok && !addresses.isEmpty())
        ok = succeeded(setGrammarString(grammar, GrammarSetEmail, addresses.first()), __LINE__);
    if (ok)
        ok = succeeded(GrammarAddNode(grammar, structure), __LINE__);
    if (ok && element)
        ok = succeeded(StructureAppendElement(structure, element, nullptr), __LINE__);
    // The structure becomes the start node only after it has been added to the grammar.
    ok = ok && succeeded(GrammarSetStartNode(grammar, structure), __LINE__);
    // The creating reference is dropped on success and failure alike, so a failed step leaves
    // nothing behind.
    succeeded(StructureDestroy(structure), __LINE__);
    return ok;
}

void GrammarDocument::setType(const QString &identifier)
{
    if (m_grammar)
        succeeded(setGrammarString(m_grammar, GrammarSetUTI, identifier), __LINE__);
}

void GrammarDocument::setFileExtension(const QString &extension)
{
    if (!m_grammar) {
        TraceFatal(nullptr, kSource, __LINE__, "No grammar handle set in document");
        return;
    }
    QString name = tr("New grammar"), description = tr("Grammar for my file format");
    QString structureName = tr("File"), identifier;
    if (!extension.isEmpty()) {
        // The extension "png" gives "PNG grammar", "Grammar for PNG files" and the structure name
        // "PNG file".
        const QString upper = extension.toUpper();
        name = tr("%1 grammar").arg(upper);
        description = tr("Grammar for %1 files").arg(upper);
        structureName = tr("%1 file").arg(upper);
        identifier = TypeIdentifiers::identifierForExtension(extension);
        m_newDocument = false;
    }
    if (!succeeded(setGrammarString(m_grammar, GrammarSetName, name), __LINE__) ||
        !succeeded(setGrammarString(m_grammar, GrammarSetDescription, description), __LINE__))
        return;
    HSTRUCTURE start = nullptr;
    if (!succeeded(GrammarQueryStartNode(m_grammar, &start), __LINE__))
        return;
    // Only one of the two is stored: a proper type identifier on its own, or the extension when
    // there is no identifier or just a dynamic one. With an empty extension neither is set.
    if (identifier.isEmpty() || TypeIdentifiers::isDynamic(identifier)) {
        if (!extension.isEmpty() &&
            !succeeded(setGrammarString(m_grammar, GrammarSetFileExtension, extension), __LINE__))
            return;
    } else if (!succeeded(setGrammarString(m_grammar, GrammarSetUTI, identifier), __LINE__)) {
        return;
    }
    // During construction there may be no start structure yet, and then there is nothing to
    // rename.
    if (start) {
        const EngineString engineName = EngineString::fromQString(structureName);
        succeeded(StructureSetName(start, engineName.handle()), __LINE__);
    }
}

// ---- Reading and writing -----------------------------------------------------------------

void GrammarDocument::fail(const QString &description, const QString &reason)
{
    m_errorDescription = description;
    m_errorReason = reason;
}

bool GrammarDocument::versionIsNewer(const QString &version)
{
    // Parts are compared as numbers and missing ones count 0. With an own version of 2.9, 2.10 is
    // newer although it sorts lower as text, and 2.9.0 is equal.
    const QStringList read = version.split(QLatin1Char('.'));
    const QStringList own = QString::fromLatin1(kWrittenVersion).split(QLatin1Char('.'));
    for (int i = 0; i < std::max(read.size(), own.size()); ++i) {
        const int a = i < read.size() ? read[i].toInt() : 0; // non-numeric counts 0
        const int b = i < own.size() ? own[i].toInt() : 0;
        if (a != b)
            return a > b;
    }
    return false;
}

bool GrammarDocument::takeVersionWarning()
{
    // Asking clears the flag, so one read leads to at most one warning through this method.
    return std::exchange(m_versionWarningDue, false);
}

RC GrammarDocument::readFromFile(const QString &path)
{
    m_errorDescription.clear();
    m_errorReason.clear();
    m_currentNode = {};
    m_currentStructure = {};
    m_currentElement = {};
    // Compared only: the files that use the old grammar hold it.
    const GRAMMAR *previous = m_grammar;
    // The old grammar is given up before the new one is read, and a failed read does not bring it
    // back.
    unregisterGrammar();
    releaseGrammar();
    const RC rc = readGrammarOrTemplate(path);
    // Files move only to a grammar that was read; after a failure they keep the one they have
    // applied.
    if (rc == RC_SUCCESS && previous)
        moveFilesToGrammar(previous);
    return rc;
}

void GrammarDocument::moveFilesToGrammar(const GRAMMAR *previous)
{
    QuilvarDocumentController *documents = QuilvarDocumentController::shared();
    for (DorvaneDocument *document : documents ? documents->documents() : QList<DorvaneDocument *>())
        if (auto *file = dynamic_cast<GrammarSuggestionDocument *>(document))
            if (file->appliedGrammar() == previous)
                file->switchToGrammar(m_grammar, true);
}

RC GrammarDocument::readGrammarOrTemplate(const QString &path)
{
    const QString unreadable = tr("Grammar couldn't be read");
    const QFileInfo info(path);
    if (!info.exists()) {
        fail(unreadable, QString::fromLocal8Bit(strerror(ENOENT)));
        return TRACE_RC(RC_STAT);
    }
    const bool empty = info.size() == 0;
    // The reason is set before the read is tried. The fallbacks further down fill in only an empty
    // reason, so this more exact text survives.
    if (empty)
        fail(unreadable, tr("The file is empty."));
    RC rc = RC_SUCCESS;
    // A suffix of "bt" in either case means a binary template. It is built into a grammar of its
    // own, which is attached only once the template has been taken in completely.
    if (info.suffix().compare(QLatin1String("bt"), Qt::CaseInsensitive) == 0) {
        GRAMMAR *made = nullptr;
        if ((rc = GrammarCreate(&made, m_grammarManager.get(), 0)) != RC_SUCCESS) {
            m_hadErrorWhileReading = true;
            fail(unreadable, rcText(rc));
            return TRACE_RC(rc);
        }
        succeeded(GrammarSetLog(made, m_log.get()), __LINE__);
        rc = empty ? RC_INVALID_FORMAT : readBinaryTemplate(path, made);
        if (rc == RC_SUCCESS)
            rc = attachGrammar(made);
        // On success the document has its own reference by now; on failure this gives up the
        // half-built grammar.
        succeeded(GrammarDestroy(made), __LINE__);
        if (rc != RC_SUCCESS) {
            m_hadErrorWhileReading = true;
            if (m_errorReason.isEmpty())
                fail(unreadable, rcText(rc));
            return TRACE_RC(rc);
        }
        leaveUntitledAfterRead();
        m_newDocument = false;
        markUnchanged();
        return RC_SUCCESS;
    }
    // The engine manager holds what it reads, so there is no GrammarDestroy here; attachGrammar
    // adds this document's own reference.
    GRAMMAR *read = nullptr;
    rc = readGrammarFile(path, &read);
    if (rc == RC_SUCCESS)
        rc = attachGrammar(read);
    if (rc != RC_SUCCESS) {
        m_hadErrorWhileReading = true;
        if (m_errorReason.isEmpty())
            fail(unreadable, rcText(rc));
        return TRACE_RC(rc);
    }
    m_newDocument = false;
    markUnchanged();
    // The warning is kept as a flag as well as signalled, so that it can still be fetched through
    // takeVersionWarning by code that was not connected in time.
    m_versionWarningDue = versionIsNewer(versionRead());
    if (m_versionWarningDue)
        emit versionWarningDue();
    return RC_SUCCESS;
}

// Reads path into a grammar registered with the library's engine manager (borrowed).
RC GrammarDocument::readGrammarFile(const QString &path, GRAMMAR **grammar)
{
    *grammar = nullptr;
    if (!m_grammarManager) {
        TraceFatal(nullptr, kSource, __LINE__, "No grammar manager to read '%s'",
                   QFile::encodeName(path).constData());
        return RC_INVALID_CONTEXT;
    }
    const EngineString enginePath = EngineString::fromQString(path);
    const RC rc = GrammarManagerReadGrammarFile(m_grammarManager.get(), m_versionRead,
                                                enginePath.handle(), m_log.get(), grammar);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

RC GrammarDocument::readBinaryTemplate(const QString &path, GRAMMAR *grammar)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(tr("Grammar couldn't be read"), file.errorString());
        return TRACE_RC(RC_FILE_OPEN);
    }
    // Latin-1 gives each byte one character, so no byte sequence is rejected or lost, whatever
    // encoding the template was written in.
    const QString text = QString::fromLatin1(file.readAll());
    // readAll returns what it got even when reading broke off, so the error has to be asked for
    // separately.
    if (file.error() != QFileDevice::NoError) {
        fail(tr("Grammar couldn't be read"), file.errorString());
        return TRACE_RC(RC_FILE_READ);
    }
    RC rc = BinaryTemplateHeader::parse(text).applyTo(grammar);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    STRUCTURE_ELEMENT *element = nullptr;
    // The whole template text becomes one script element, the only element put into the new
    // structure.
    const EngineString name = EngineString::fromQString(QStringLiteral("ParseFile"));
    const EngineString source = EngineString::fromQString(text);
    if ((rc = StructureElementCreate(&element, ELEMENT_SCRIPT, name.handle(), true)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The chain relies on RC_SUCCESS being zero: the first call that fails stops it and leaves its
    // code in rc.
    if ((rc = StructureElementScriptSetLanguage(element, SCRIPT_LANGUAGE_BINARY_TEMPLATE)) ||
        (rc = StructureElementScriptSetSource(element, source.handle()))) {
        succeeded(StructureElementDestroy(element), __LINE__);
        return TRACE_RC(rc);
    }
    // The structure is named after the file without its last suffix: "sample.v2.bt" gives
    // "sample.v2".
    const bool built = buildEmptyGrammar(grammar, QFileInfo(path).completeBaseName(), element);
    succeeded(StructureElementDestroy(element), __LINE__);
    return built ? RC_SUCCESS : TRACE_RC(RC_GRAMMAR_STRUCTURE);
}

RC GrammarDocument::writeToFile(const QString &path)
{
    // Writing after a failed read could replace a good file with an incomplete grammar.
    if (m_hadErrorWhileReading || !m_grammar) {
        TraceFatal(nullptr, kSource, __LINE__, "Don't write file because it wasn't read correctly");
        return RC_INVALID_CONTEXT;
    }
    // Notices are held back while the engine writes and are not sent afterwards, so that saving
    // does not itself mark the document changed.
    succeeded(GrammarDisableChangeCallback(m_grammar), __LINE__);
    const EngineString enginePath = EngineString::fromQString(path);
    const RC rc = GrammarWriteToFile(m_grammar, kWrittenVersion, enginePath.handle(), false);
    succeeded(GrammarEnableChangeCallback(m_grammar, false), __LINE__);
    if (rc != RC_SUCCESS) {
        fail(tr("Grammar document couldn't be written"), tr("An unknown error occured."));
        return TRACE_RC(rc);
    }
    tellLibraryOfSave(path);
    return RC_SUCCESS;
}

// A grammar saved into the grammar folder is listed by the library (no installed notice).
void GrammarDocument::tellLibraryOfSave(const QString &path)
{
    GrammarManager *library = GrammarManager::sharedGrammarManager();
    // The folders are compared by canonical path, so saving through a link to the grammar folder
    // counts too.
    if (library && sameFolder(QFileInfo(path).absolutePath(), ResourceInstaller::grammarFolder()))
        library->resourceInstalled(path, false);
}

// ---- Change notices ----------------------------------------------------------------------

RC GrammarDocument::changeCallback(GRAMMAR *, GRAMMAR_CHANGE_DATA *change, void *context)
{
    auto *document = static_cast<GrammarDocument *>(context);
    // On another thread will notices are dropped and did notices are queued to the document's
    // thread. Only the kind is copied, since the change data belongs to the running call. The more
    // specific signals, such as structuresChanged, are not emitted on this path.
    if (QThread::currentThread() != document->thread()) {
        if (!change->willChange)
            QMetaObject::invokeMethod(document, [document, kind = change->kind] {
                emit document->grammarChanged(kind);
                document->changeDone();
            }, Qt::QueuedConnection);
        return RC_SUCCESS;
    }
    switch (change->kind) {
    case GRAMMAR_CHANGE_NODES:
        if (change->willChange)
            emit document->structuresAboutToChange();
        else
            emit document->structuresChanged();
        break;
    case GRAMMAR_CHANGE_INSERTED_ELEMENT: {
        // The engine's index path is copied into a Qt list so that the array can be freed before
        // either return, including the one for a failed query.
        DYNAMIC_ARRAY indices;
        DynamicArrayInit(&indices, sizeof(int32_t));
        const RC rc = StructureElementQueryIndexPath(static_cast<STRUCTURE_ELEMENT *>(change->data),
                                                     &indices);
        QList<int> path;
        for (int32_t i = 0; rc == RC_SUCCESS && i < indices.cUsedEntries; ++i)
            path.append(static_cast<int32_t *>(indices.pEntries)[i]);
        DynamicArrayFree(&indices);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        // The selection is requested only once the element is in place.
        if (!change->willChange)
            emit document->selectIndexPathRequested(path);
        break;
    }
    default:
        break;
    }
    // Will notices end here: only a finished change may mark the document.
    if (change->willChange)
        return RC_SUCCESS;
    if (change->kind == GRAMMAR_CHANGE_EMAIL)
        emit document->emailAuthorEnabledChanged();
    if (change->kind == GRAMMAR_CHANGE_STRUCTURE_NAME)
        emit document->structureNamesChanged();
    emit document->grammarChanged(change->kind);
    document->changeDone();
    return RC_SUCCESS;
}

void GrammarDocument::changeDone()
{
    markChanged();
}

RC GrammarDocument::writeMessage(void *record, const LOG_POS *, const char *, const char *text,
                                 LOG_SEVERITY severity, int, bool)
{
    // The record is the document itself, put there by the first function of the log destination.
    auto *document = static_cast<GrammarDocument *>(record);
    // The text is copied because a queued call may run after the engine's buffer is gone.
    const QString message = QString::fromUtf8(text ? text : "");
    QMetaObject::invokeMethod(document, [document, severity, message] {
        document->logMessage(severity, message);
    }, QThread::currentThread() == document->thread() ? Qt::DirectConnection
                                                      : Qt::QueuedConnection);
    return RC_SUCCESS;
}

void GrammarDocument::logMessage(LOG_SEVERITY, const QString &text)
{
    m_messages.append(text);
    emit messagesChanged();
}

// ---- Selection and editing ---------------------------------------------------------------

void GrammarDocument::selectIndexPath(const QList<int> &path)
{
    if (!m_grammar || path.isEmpty())
        return;
    // The first number picks a top-level structure and each further one an element inside the
    // structure reached. The path {2, 0, 3} means the third structure, its first element and, if
    // that is a structure, the fourth element in it.
    HSTRUCTURE structure = nullptr;
    if (!succeeded(GrammarQueryNodeByIndex(m_grammar, path[0], &structure), __LINE__))
        return;
    STRUCTURE_ELEMENT *element = nullptr;
    // A path of one number skips the loop, so this starting value makes the top-level structure
    // itself the selection.
    STRUCTURE_ELEMENT_TYPE kind = ELEMENT_STRUCTURE;
    for (int i = 1; i < path.size(); ++i) {
        int32_t count = 0;
        // An empty structure or a failed query ends the walk, and what was reached so far is
        // selected.
        if (!succeeded(StructureQueryElementCount(structure, &count), __LINE__) || count == 0)
            break;
        STRUCTURE_ELEMENT *next = nullptr;
        STRUCTURE_ELEMENT_TYPE nextKind = 0;
        // An index past the end is cut to the last element: 9 in a structure of four elements
        // picks index 3.
        if (!succeeded(StructureQueryElementByIndex(structure, std::min(path[i], count - 1), &next),
                       __LINE__) ||
            !succeeded(StructureElementQueryType(next, &nextKind), __LINE__))
            break;
        // Both are set only after both queries have worked, so a walk that stops early keeps a
        // matching pair.
        element = next;
        kind = nextKind;
        if (kind == ELEMENT_STRUCTURE) {
            // The handle of a nested structure comes from its node, and the next number of the
            // path is looked up there.
            NodeRef<GrammarNode> held = StructureNode::forHandle(structure)->objectInChildrenAtIndex(
                std::min(path[i], count - 1));
            if (auto *nested = qobject_cast<StructureNode *>(held.get()))
                structure = nested->handle();
        }
    }
    if (kind == ELEMENT_STRUCTURE) {
        m_currentStructure = StructureNode::forHandle(structure);
        m_currentNode = m_currentStructure;
        m_currentElement = {};
        m_selectedTab = StructureTab;
    } else {
        // Indexed by element type, the table gives the tab to show: type 2 opens tab 7. An entry
        // of -1, as for type 8, means there is no tab.
        static const int kTabs[] = {-1, 0, 7, 5, 1, 2, 6, 3, -1, 4};
        // The range is tested before the table is read. An unexpected type leaves the selection as
        // it was and emits no signal.
        if (kind < 1 || kind > 9 || kTabs[kind] < 0) {
            TraceFatal(nullptr, kSource, __LINE__, "Unexpected structure element type: '%d'",
                         int(kind));
            return;
        }
        m_currentElement = StructureElementNode::forHandle(element);
        m_currentNode = m_currentElement;
        m_selectedElementTab = kTabs[kind];
        m_selectedTab = ElementTab;
    }
    if (m_currentNode)
        m_currentHelpAnchor = m_currentNode->value(QStringLiteral("helpAnchor")).toString();
    emit selectionChanged();
}

int GrammarDocument::addEmptyStructure()
{
    // The hook can refuse the edit, so it is asked before any signal or engine call.
    if (!m_grammar || !GrammarNode::grammarAboutToChange(m_grammar))
        return -1;
    emit structuresAboutToChange();
    // Creating, naming and adding are one edit to the user, so the engine's separate notices are
    // held back and the signals are emitted by hand.
    succeeded(GrammarDisableChangeCallback(m_grammar), __LINE__);
    HSTRUCTURE structure = nullptr;
    HSTRING name = nullptr;
    bool added = succeeded(StructureCreate(&structure, m_grammar), __LINE__) &&
                 succeeded(GrammarQueryNewStructureName(m_grammar, "new structure", &name),
                           __LINE__);
    if (added) {
        // The query hands over a new string; adopting it makes the local free it.
        const EngineString owned = EngineString::adopt(name);
        added = succeeded(StructureSetName(structure, owned.handle()), __LINE__) &&
                succeeded(GrammarAddNode(m_grammar, structure), __LINE__);
    }
    succeeded(GrammarEnableChangeCallback(m_grammar, false), __LINE__);
    // The creating reference is dropped whether or not the structure was added.
    if (structure)
        succeeded(StructureDestroy(structure), __LINE__);
    // Sent after a failure too, because structuresAboutToChange has already gone out and needs its
    // counterpart.
    emit structuresChanged();
    emit structureNamesChanged();
    if (!added)
        return -1;
    markChanged(); // the notice was held back, but the grammar did change
    // A new structure goes to the end, so with four structures afterwards the result is 3.
    return m_grammarArray.count() - 1;
}

void GrammarDocument::addFixedValue()
{
    if (!m_currentElement || !GrammarNode::grammarAboutToChange(m_grammar))
        return;
    succeeded(GrammarDisableChangeCallback(m_grammar), __LINE__);
    const bool added =
        succeeded(StructureElementAddFixedValueDefault(m_currentElement->handle(), nullptr), __LINE__);
    succeeded(GrammarEnableChangeCallback(m_grammar, false), __LINE__);
    if (added) {
        // The callback was held back, so the node is told of its new value by hand and the
        // document is marked below.
        m_currentElement->engineNotice(QStringLiteral("fixedValues"), false);
        markChanged();
    }
}

void GrammarDocument::removeFixedValue(int index)
{
    if (!m_currentElement || !GrammarNode::grammarAboutToChange(m_grammar))
        return;
    // The callback stays enabled here, unlike in addFixedValue, so marking the document is left to
    // changeCallback.
    if (succeeded(StructureElementRemoveFixedValue(m_currentElement->handle(), index), __LINE__))
        m_currentElement->engineNotice(QStringLiteral("fixedValues"), false);
}

// ---- Scripts, export, mail and installing --------------------------------------------------

void GrammarDocument::runScript(SCRIPT *script, int scriptType)
{
    if (!script || !m_grammar) {
        emit messagesChanged();
        return;
    }
    // m_scriptRun and m_scriptHoldsNotices describe a single run, so a second script is turned
    // away with a message until the first has ended.
    if (m_scriptRun) {
        logMessage(SEVERITY_WARNING,
                   tr("%1 still runs; no other script runs in this window until it has ended.")
                       .arg(m_scriptRun->label()));
        return;
    }
    // Both lambdas share this reference, which keeps the grammar alive for the run even if the
    // document reads another file meanwhile.
    auto grammar = std::make_shared<EngineHandle<GRAMMAR *, GrammarDestroy>>();
    if (!succeeded(GrammarCreateReference(grammar->out(), m_grammar), __LINE__))
        return;
    // Notices are held back only for a grammar script, and only when the hook allows the edit.
    m_scriptHoldsNotices =
        scriptType == SCRIPT_TYPE_GRAMMAR && GrammarNode::grammarAboutToChange(m_grammar);
    if (m_scriptHoldsNotices)
        succeeded(GrammarDisableChangeCallback(m_grammar), __LINE__);
    enum Outcome { NotMade, Ran, Failed };
    // Shared by the two lambdas, and atomic so that one thread may write it while another reads
    // it. It stays NotMade if no runner is ever handed over.
    auto outcome = std::make_shared<std::atomic<int>>(NotMade);
    m_scriptRun = std::make_unique<ScriptRun>(
        script, m_logSource.get(),
        [grammar, outcome, run = m_scriptHoldsNotices](SCRIPT_RUNNER *runner) {
            // The condition covers the whole "run && ..." test. When notices are not held, the
            // script is not processed on the grammar and the outcome is Ran.
            if (runner)
                *outcome = run && ScriptRunnerProcessOnGrammar(runner, grammar->get()) != RC_SUCCESS
                               ? Failed
                               : Ran;
        });
    connect(m_scriptRun.get(), &ScriptRun::notice, this,
            [this](const QString &text) { logMessage(SEVERITY_WARNING, text); });
    connect(m_scriptRun.get(), &ScriptRun::finished, this, [this, grammar, outcome] {
        // The run is still emitting this signal, so it must not be deleted at once. Releasing it
        // first empties m_scriptRun, which lets a slot of scriptEnded start the next script.
        m_scriptRun.release()->deleteLater();
        // The flag is cleared in the same step, so the destructor does not enable the callback a
        // second time. The captured grammar is used because m_grammar may have changed, and true
        // sends the collected changes on.
        if (std::exchange(m_scriptHoldsNotices, false))
            succeeded(GrammarEnableChangeCallback(grammar->get(), true), __LINE__);
        if (*outcome != Ran)
            LogSrcMessage(m_logSource.get(), 0, nullptr, "GRM", 2000, SEVERITY_ERROR, "%s",
                          *outcome == NotMade ? "Error processing script" : "Error running script");
        emit messagesChanged();
        emit scriptEnded();
    });
}

bool GrammarDocument::runScript(Script *script)
{
    if (!script || script->type() != SCRIPT_TYPE_GRAMMAR)
        return false;
    runScript(script->handle(), SCRIPT_TYPE_GRAMMAR);
    // True means that the script had the right type and was passed on, not that it ran or
    // succeeded.
    return true;
}

RC GrammarDocument::exportToGraphViz(const QString &path)
{
    const EngineString enginePath = EngineString::fromQString(path);
    const RC rc = GrammarWriteGraphViz(m_grammar, enginePath.handle());
    if (rc != RC_SUCCESS) {
        fail(tr("Couldn't export \"%1\"").arg(path), rcText(rc));
        return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

bool GrammarDocument::emailAuthorEnabled() const
{
    const QString email = grammarString(m_grammar, GrammarQueryEmail);
    // One's own address does not count as an author to write to. The comparison is exact, so case
    // matters.
    return !email.isEmpty() && !services().ownEmailAddresses().contains(email);
}

bool GrammarDocument::openMail(const QString &address, const QString &subject,
                               const QString &body, const QString &attachment)
{
    // An address is one mailbox: nothing that would add query parameters or headers.
    static const QString kForbidden = QStringLiteral("?&#%,\r\n");
    // The address is tested before either form of arguments is built, so both forms depend on this
    // check.
    if (address.isEmpty() ||
        std::any_of(address.begin(), address.end(), [](QChar c) { return kForbidden.contains(c); })) {
        services().beep();
        return false;
    }
    QStringList arguments;
    // Mailto has no standard field for an attachment, so a message with one is passed as separate
    // options instead.
    if (attachment.isEmpty()) {
        QUrl url;
        url.setScheme(QStringLiteral("mailto"));
        url.setPath(address);
        QUrlQuery query;
        // Subject and body are encoded before they go into the query. An "&" in the subject
        // becomes "%26" and so does not begin another query item.
        query.addQueryItem(QStringLiteral("subject"),
                           QString::fromLatin1(QUrl::toPercentEncoding(subject)));
        query.addQueryItem(QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(body)));
        url.setQuery(query);
        arguments = {url.toString(QUrl::FullyEncoded)};
    } else {
        arguments = {QStringLiteral("--subject"), subject, QStringLiteral("--body"), body,
                     QStringLiteral("--attach"), attachment, address};
    }
    // True means that the mail program was started, not that anything was sent.
    if (services().startMailProgram(arguments))
        return true;
    UserAlerts::current().warn(tr("The mail program could not be started"),
                               tr("The command \"%1\" was not found or failed to start.")
                                   .arg(QLatin1String(kMailProgram)));
    return false;
}

QString GrammarDocument::makerAddress()
{
    Settings *settings = Settings::shared();
    // Missing settings give an empty address, which openMail refuses with a beep.
    return settings ? settings->value(QStringLiteral("MakerMailAddress")).toString().trimmed() : QString();
}

bool GrammarDocument::emailGrammarAuthor()
{
    const QString email = grammarString(m_grammar, GrammarQueryEmail);
    if (email.isEmpty()) {
        TraceFatal(nullptr, kSource, __LINE__, "No grammar author email specified - can't send email");
        return false;
    }
    const QString name = grammarString(m_grammar, GrammarQueryName);
    const QString author = grammarString(m_grammar, GrammarQueryAuthor);
    return openMail(email, tr("Quilvar grammar %1").arg(name.isEmpty() ? tr("you created") : name),
                    tr("Hi %1,\n\n\n\n\n\nBest regards,\n\n%2\n")
                        .arg(author.isEmpty() ? tr("grammar author") : author,
                             services().fullUserName()));
}

bool GrammarDocument::publish()
{
    // The written grammar stays for the mail program, which reads it after we return.
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("quilvar-outgoing"));
    // The process id keeps two running programs apart, and the milliseconds keep apart exports
    // made at different times by one of them.
    const QString path = QDir(folder).filePath(QStringLiteral("%1-%2.grammar")
                                                   .arg(QCoreApplication::applicationPid())
                                                   .arg(QDateTime::currentMSecsSinceEpoch()));
    const EngineString enginePath = EngineString::fromQString(path);
    // The bytes stay in a local because constData points into them during the write.
    const QByteArray version = DorvaneApplication::appVersion().toLatin1();
    QFile written(path);
    // The order counts: the folder must exist before the grammar is written, and the file must be
    // written before it is opened. The first failure ends the chain without a message.
    if (!m_grammar || !QDir().mkpath(folder) ||
        !succeeded(GrammarWriteToFile(m_grammar, version.constData(), enginePath.handle(), false),
                   __LINE__) ||
        !written.open(QIODevice::ReadOnly))
        return false;
    // The grammar travels twice, as Base64 text at the end of the body and as the attached file.
    return openMail(makerAddress(), tr("Grammar for Quilvar"),
                    tr("Hi Merrick,\n\nPlease add this Grammar to the Quilvar web site.\n\n"
                       "Thanks for developing the tool :)\n\nBest regards") +
                        QStringLiteral("\n\n") + Base64::encode(written.readAll()),
                    path);
}

QString GrammarDocument::installedGrammarPath() const
{
    // An unsaved document has no file name to install under; canInstall and install both take the
    // empty result as a no.
    if (filePath().isEmpty())
        return QString();
    return QDir(ResourceInstaller::grammarFolder()).filePath(QFileInfo(filePath()).fileName());
}

bool GrammarDocument::canInstall() const
{
    const QString installed = installedGrammarPath();
    // Installing makes sense only when the file is not already at its target. The plain comparison
    // also works for files that do not exist, and the canonical one catches a target reached
    // through a link.
    return !installed.isEmpty() &&
           QFileInfo(filePath()).absoluteFilePath() != QFileInfo(installed).absoluteFilePath() &&
           !sameFolder(filePath(), installed);
}

bool GrammarDocument::install()
{
    const QString installed = installedGrammarPath();
    if (installed.isEmpty()) {
        services().beep();
        return false;
    }
    if (!ResourceInstaller::ensureGrammarFolderExists()) {
        reportError(tr("Error creating grammar folder '%1'").arg(ResourceInstaller::grammarFolder()));
        return false;
    }
    // Read before saving, because filePath() may name the installed file afterwards.
    const QString old = filePath();
    if (!saveToPath(installed))
        return false; // the old file stays where it was
    // If both paths lead to one file, removing the old one would delete the grammar just saved.
    // When the removal fails, the result is false although the installed copy has been written.
    if (!sameFolder(old, installed) && !QFile::remove(old)) {
        reportError(tr("Error moving: '%1'").arg(old));
        return false;
    }
    return true;
}

QWidget *GrammarDocument::makeCentralWidget()
{
    auto *content = new GrammarDocumentWindow(this);
    // Menus are added only when the window already exists at this point.
    if (QMainWindow *window = existingWindow())
        content->addMenuTo(window->menuBar());
    return content;
}

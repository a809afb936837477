/*
 * Keeps the list of open documents and takes a path, a link or a menu command to a document on
 * screen. Arguments pass through the request queue to handleArguments, which opens paths with
 * openPath and hands links to getUrl. A new or newly read document is made by the factory
 * registered for its type, then must go through addDocument, which takes ownership and connects
 * its signals, before showDocument makes it current. When a document closes, removeDocument undoes
 * this, and the last one to go brings up the start panel unless the application is terminating.
 * installHooks lends these operations to the rest of the shell, and addMenuItems builds the File
 * menu on them.
 */
#include "shell/QuilvarDocumentController.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

#include "compare/DiffDocument.h"
#include "dvgrammar.h"
#include "file/ReferenceDocument.h"
#include "grammar/GrammarDocument.h"
#include "shell/AppNotifications.h"
#include "shell/ArgumentRouting.h"
#include "shell/CustomOpenPanelController.h"
#include "shell/DorvaneApplication.h"
#include "shell/DorvaneDocument.h"
#include "shell/EngineString.h"
#include "shell/GrowlController.h"
#include "shell/MainMenu.h"
#include "shell/ProcessServices.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/Settings.h"
#include "shell/ShellHooks.h"
#include "shell/TypeIdentifiers.h"
#include "trace.h"

static const char kSource[] = "ui/shell/QuilvarDocumentController";

// These identifiers are the keys of the factory table. The grammar one also decides which
// documents addDocument and removeDocument count as opened grammars, so a document has to report
// the same type at both moments.
const QString GrammarDocumentTypeIdentifier = QStringLiteral("application/x-quilvar-grammar");
const QString DiffDocumentTypeIdentifier = QStringLiteral("application/x-quilvar-compare");
const QString ReferenceDocumentTypeIdentifier = QStringLiteral("public.data");

namespace {

// The default dialogs, held as replaceable functions. Each exec() runs an event loop of its own
// until the user answers, so other events, new requests among them, can arrive while a box is
// open.
QuilvarDocumentController::Interaction applicationInteraction()
{
    QuilvarDocumentController::Interaction interaction;
    interaction.askInstallLink = [](const QString &host, const QString &fileName,
                                    const QString &kind) {
        QMessageBox box(QMessageBox::Question, DorvaneApplication::appName(),
                        QObject::tr("Do you want to install the %1 \"%2\" from \"%3\"?")
                            .arg(kind, fileName, host),
                        QMessageBox::NoButton);
        box.setInformativeText(QObject::tr("Only install files from sources you trust."));
        // The button is kept to be compared after exec(): Cancel, Escape and closing the box all
        // leave another button or none as the clicked one, so only a click on Install counts as
        // consent.
        QAbstractButton *install = box.addButton(QObject::tr("Install"), QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        return box.clickedButton() == install;
    };
    interaction.alert = [](const QString &text) {
        QMessageBox box(QMessageBox::Warning, DorvaneApplication::appName(), text, QMessageBox::Ok);
        box.exec();
    };
    interaction.presentError = [](const QString &text) {
        QMessageBox box(QMessageBox::Warning, DorvaneApplication::appName(), text, QMessageBox::Ok);
        box.exec();
    };
    interaction.beep = [] { QApplication::beep(); };
    return interaction;
}

void traceLink(const char *kind, const QUrl &url)
{
    TraceFatal(nullptr, kSource, __LINE__, "No %s installer yet for '%s'", kind,
               url.toString().toUtf8().constData());
}

// An engine text of grammar (null: the query failed, traced; empty: not set).
QString grammarText(GRAMMAR *grammar, RC (*query)(GRAMMAR *, HSTRING *), bool *failed)
{
    HSTRING text = nullptr;
    if (RC rc = query(grammar, &text); rc != 0) {
        TRACE_RC(rc);
        *failed = true;
        // The flag is set on failure and never cleared here, so a caller can pass one flag through
        // several queries and test it once at the end, as notifyOfOpenedGrammar does. It has to
        // start as false.
        return QString();
    }
    const QString value = EngineString::toQString(text); // borrowed
    // An engine string that is not set becomes an empty but non-null QString, which keeps null as
    // the mark of a failed query.
    return value.isNull() ? QStringLiteral("") : value;
}

void logOpenError(const QString &path, const QString &error)
{
    systemLog(QStringLiteral("Error opening document '%1': '%2'")
                  .arg(QUrl::fromLocalFile(path).toString(), error));
}

} // namespace

QuilvarDocumentController::QuilvarDocumentController(Settings &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_recent(settings),
      m_interaction(applicationInteraction()),
      m_requests([this](const QStringList &arguments) { handleArguments(arguments); },
                 [this](const QString &text) { m_interaction.alert(text); })
{
    // An alert closed while requests waited may have been the last window.
    connect(&m_requests, &RequestQueue::served, this, [] {
        // The delegate is the shared instance only while it lives, so a request served before it
        // exists or after it has gone finds null here.
        if (QuilvarApplicationDelegate *delegate = QuilvarApplicationDelegate::shared())
            delegate->quitWhenNoWindowIsLeft();
    });
    installGrammar = [](const QUrl &url) { traceLink("grammar", url); };
    installScript = [](const QUrl &url) { traceLink("script", url); };
    // Each factory passes the controller on as owner. The three types are registered before
    // setShared, so whoever reaches the controller through shared() can already make documents.
    registerDocumentClass(ReferenceDocumentTypeIdentifier,
                          [](const QString &type, QObject *owner) -> DorvaneDocument * {
                              return new ReferenceDocument(type, owner);
                          });
    registerDocumentClass(DiffDocumentTypeIdentifier,
                          [](const QString &type, QObject *owner) -> DorvaneDocument * {
                              return new DiffDocument(type, owner);
                          });
    registerDocumentClass(GrammarDocumentTypeIdentifier,
                          [](const QString &type, QObject *owner) -> DorvaneDocument * {
                              return new GrammarDocument(type, owner);
                          });
    setShared(this);
}

QuilvarDocumentController::~QuilvarDocumentController()
{
    // Only the instance that is still the shared one takes itself out, so a controller installed
    // later is left in place.
    if (shared() == this)
        setShared(nullptr);
    // The list is emptied before the documents are deleted: a closed signal sent during deletion
    // then finds nothing in removeDocument, which returns without touching the counts or showing
    // the start panel. Deleting them here also matters because, as children, they would otherwise
    // go in the QObject destructor, after the members of this class are destroyed.
    const QList<DorvaneDocument *> documents = m_documents;
    m_documents.clear();
    qDeleteAll(documents);
}

QString QuilvarDocumentController::typeForPath(const QString &path)
{
    // Binary templates open as new grammars.
    const QString suffix = QFileInfo(path).suffix();
    // Only the last suffix counts, and the two tests differ in case: "a.bt" and "a.BT" both give a
    // grammar, "a.grammar" does too, but "a.Grammar" gives a reference document. The compare type
    // never comes from a path.
    return suffix == QLatin1String("grammar") ||
                   suffix.compare(QLatin1String("bt"), Qt::CaseInsensitive) == 0
               ? GrammarDocumentTypeIdentifier
               : ReferenceDocumentTypeIdentifier;
}

void QuilvarDocumentController::registerDocumentClass(const QString &type, Factory factory)
{
    // Registering a type again replaces its factory; documents already made are not affected.
    m_factories[type] = std::move(factory);
}

DorvaneDocument *QuilvarDocumentController::makeDocument(const QString &type)
{
    const auto found = m_factories.find(type);
    // Null means that no class is registered for the type. The new document is a child of the
    // controller but not yet in m_documents, so the caller must either add it or delete it.
    return found == m_factories.end() ? nullptr : found->second(type, this);
}

DorvaneDocument *QuilvarDocumentController::openDocumentWithContentsOfURL(const QString &path,
                                                                          bool display,
                                                                          QString *error)
{
    // With Beep, a missing file gives a beep and null with the error left empty. Callers that want
    // to show a text for it must supply their own, as openGrammarDocument does.
    return openPath(path, display, MissingPath::Beep, error);
}

DorvaneDocument *QuilvarDocumentController::openPath(const QString &path, bool display,
                                                     MissingPath missing, QString *error)
{
    // Cleared first, so that null with an empty error has a meaning of its own: the user was
    // already told by a beep or a dialog, or chose nothing in the open panel.
    if (error)
        error->clear();
    // The encoding is installed in passing: success or failure is told by installCharacterEncoding
    // itself, and the path then goes on like any other, as a reference document.
    if (path.endsWith(QLatin1String(".cnv")))
        installCharacterEncoding(path);
    const QFileInfo info(path);
    // A folder is not read but shown in the open panel. The files chosen there come back through
    // this method one by one, always displayed and with Beep for missing ones, whatever this call
    // was given.
    if (info.isDir())
        return openDocumentInFolder(path);
    // With Read, a missing path goes on to the checks below, which supply the reason for the
    // message.
    if (!info.exists() && missing == MissingPath::Beep) {
        m_interaction.beep();
        return nullptr;
    }
    if (const QString reason = DorvaneDocument::notAFileReason(path); !reason.isEmpty()) {
        if (error)
            *error = reason;
        return nullptr;
    }
    // A file that is already open is not read again: its document is only shown, which keeps one
    // document per file and leaves unsaved changes alone.
    DorvaneDocument *document = documentForPath(path);
    if (!document) {
        document = makeDocument(typeForPath(path));
        // A type without a factory takes the same way out as a failed read, with
        // RC_NOT_IMPLEMENTED as its code. The absolute path keeps the document independent of the
        // current directory.
        const RC rc = document ? document->readFromPath(info.absoluteFilePath())
                               : RC(RC_NOT_IMPLEMENTED);
        if (rc != 0) {
            // The reason has to be fetched before the document is deleted. A plain delete is
            // enough, since the document was not added yet and nothing here is connected to it.
            // Without a reason the message carries the number: for "a.bin" and code 5 it ends in
            // "could not be opened (error 5)."
            const QString reason = document ? document->errorReason() : QString();
            delete document;
            if (error)
                *error = reason.isEmpty() ? tr("The file \"%1\" could not be opened (error %2).")
                                                .arg(info.fileName())
                                                .arg(rc)
                                          : tr("The file \"%1\" could not be opened: %2")
                                                .arg(info.fileName(), reason);
            return nullptr;
        }
        addDocument(document);
        // Added by hand because the path was set during the read, before addDocument connected
        // filePathChanged.
        m_recent.add(document->filePath());
    }
    if (display)
        showDocument(document);
    // Reached for a newly read document and for one already open, but not on a failure, so the
    // start window stays up when nothing could be opened.
    emit AppNotifications::shared()->closeStartupPanel(this);
    return document;
}

DorvaneDocument *QuilvarDocumentController::openDocument()
{
    return openDocumentInFolder(QString());
}

DorvaneDocument *QuilvarDocumentController::openDocumentInFolder(const QString &folder)
{
    CustomOpenPanelController *panel = customOpenPanelController();
    if (!folder.isEmpty())
        panel->setDirectoryURL(folder);
    // The result is that of the last path chosen: with three files of which the third fails, two
    // are open and null is returned. Nothing chosen gives null as well.
    DorvaneDocument *last = nullptr;
    for (const QString &path : panel->showOpenDialog()) {
        QString error;
        last = openDocumentWithContentsOfURL(path, true, &error);
        // An empty error means that the beep or a nested panel has already answered, so no message
        // follows.
        if (!last && !error.isEmpty()) {
            logOpenError(path, error);
            m_interaction.presentError(error);
        }
    }
    return last;
}

DorvaneDocument *QuilvarDocumentController::openGrammarDocument(const QString &path, bool display)
{
    QString error;
    DorvaneDocument *document = openDocumentWithContentsOfURL(path, display, &error);
    // A missing file comes back with an empty error after the beep; here it gets a text, which
    // matters for entries of Open Recent whose file has gone. A folder whose panel was cancelled
    // also returns null without an error, but it exists, so it stays silent.
    if (!document && error.isEmpty() && !QFileInfo::exists(path))
        error = tr("The file \"%1\" could not be opened: it does not exist.").arg(path);
    if (!document && !error.isEmpty()) {
        logOpenError(path, error);
        m_interaction.presentError(error);
    }
    return document;
}

DorvaneDocument *QuilvarDocumentController::makeUntitledDocumentOfType(const QString &type,
                                                                       QString *error)
{
    DorvaneDocument *document = makeDocument(type);
    if (!document) {
        if (error)
            *error = tr("No document class for type '%1'.").arg(type);
        return nullptr;
    }
    // The number is worked out from m_documents, which does not hold this document yet. The caller
    // must add it before the next untitled one is made, or both get the same number.
    document->setUntitledNumber(nextUntitledNumber());
    emit AppNotifications::shared()->closeStartupPanel(this);
    return document;
}

DorvaneDocument *QuilvarDocumentController::createGrammarDocument()
{
    QString error;
    // Unlike newReferenceFile and newDiffDocument, this neither adds nor shows the document. The
    // caller does both, as the New command does, or registerGrammarDocument after setting the
    // extension and type.
    DorvaneDocument *document = makeUntitledDocumentOfType(GrammarDocumentTypeIdentifier, &error);
    if (!document) {
        systemLog(QStringLiteral("Error creating new document of type '%1': '%2'")
                      .arg(GrammarDocumentTypeIdentifier, error));
        m_interaction.presentError(error);
    }
    return document;
}

DorvaneDocument *QuilvarDocumentController::newReferenceFile()
{
    QString error;
    DorvaneDocument *document =
        makeUntitledDocumentOfType(ReferenceDocumentTypeIdentifier, &error);
    if (!document) {
        systemLog(QStringLiteral("Error creating new document of type '%1': '%2'")
                      .arg(ReferenceDocumentTypeIdentifier, error));
        m_interaction.presentError(error);
        return nullptr;
    }
    addDocument(document);
    showDocument(document);
    return document;
}

DorvaneDocument *QuilvarDocumentController::newDiffDocument(const QString &referencePath)
{
    QString error;
    DorvaneDocument *document = makeUntitledDocumentOfType(DiffDocumentTypeIdentifier, &error);
    if (!document) {
        systemLog(QStringLiteral("Error creating new document of type '%1': '%2'")
                      .arg(DiffDocumentTypeIdentifier, error));
        m_interaction.presentError(error);
        return nullptr;
    }
    // The reference file is set before the document is added and shown, so the window opens with
    // it in place.
    if (auto *diff = qobject_cast<DiffDocument *>(document); diff && !referencePath.isEmpty())
        diff->updateFileUrl(DiffDocument::Reference, referencePath);
    addDocument(document);
    showDocument(document);
    return document;
}

void QuilvarDocumentController::registerGrammarDocument(DorvaneDocument *document,
                                                        const QString &fileExtension,
                                                        const QString &type)
{
    // Named for the extension ("PNG grammar", its start structure "PNG file"), with no
    // properties sheet due.
    if (auto *grammar = qobject_cast<GrammarDocument *>(document)) {
        grammar->setFileExtension(fileExtension);
        // An empty or dynamic type identifier is not stored in the grammar; only the file
        // extension is set then.
        if (!type.isEmpty() && !TypeIdentifiers::isDynamic(type))
            grammar->setType(type);
    }
    addDocument(document);
    showDocument(document);
}

void QuilvarDocumentController::addDocument(DorvaneDocument *document)
{
    // A second call for the same document must do nothing: it would connect the signals twice and
    // count a grammar twice.
    if (m_documents.contains(document))
        return;
    document->setParent(this);
    m_documents.append(document);
    connect(document, &DorvaneDocument::closed, this,
            &QuilvarDocumentController::removeDocument);
    connect(document, &DorvaneDocument::activated, this,
            [this](DorvaneDocument *activated) { m_current = activated; });
    connect(document, &DorvaneDocument::filePathChanged, this,
            [this](DorvaneDocument *changed) { m_recent.add(changed->filePath()); });
    // The document is in the list before the count changes, so whoever listens to the signals can
    // already find it through objectInOpenedGrammarsAtIndex.
    if (document->type() == GrammarDocumentTypeIdentifier) {
        setOpenedGrammars(m_openedGrammars + 1);
        notifyOfOpenedGrammar(document);
    }
    // Set for untitled documents too, not just for files that were read.
    m_settings.setValue(QStringLiteral("OpenedDocumentPreviously"), true);
}

void QuilvarDocumentController::removeDocument(DorvaneDocument *document)
{
    // Being in the list is the gate: a second closed signal from the same document ends here, so
    // the count drops once for each time it was raised.
    if (!m_documents.removeOne(document))
        return;
    disconnect(document, nullptr, this, nullptr);
    if (document->type() == GrammarDocumentTypeIdentifier)
        setOpenedGrammars(m_openedGrammars - 1);
    // Sent for a document of any type, and with the controller as its argument, so a listener
    // cannot tell from it which document went.
    notifyOfClosedGrammar();
    // This runs inside the document's own closed signal, so deleting it at once would destroy the
    // sender while it is still emitting. The disconnect above keeps it from calling back until the
    // event loop deletes it.
    document->deleteLater();
    auto *app = qobject_cast<DorvaneApplication *>(qApp);
    // Closing the last document during a quit must not bring the start panel up again. If the
    // application object is not a DorvaneApplication, the cast gives null and the panel is shown.
    if (m_documents.isEmpty() && !(app && app->terminating()))
        if (QuilvarApplicationDelegate *delegate = QuilvarApplicationDelegate::shared())
            delegate->showStartPanel();
}

QList<DorvaneDocument *> QuilvarDocumentController::documents() const
{
    return m_documents;
}

DorvaneDocument *QuilvarDocumentController::documentForPath(const QString &path) const
{
    // Canonical paths resolve symbolic links and "..", so a file opened through a link is
    // recognised as the one already open. A document whose file was deleted has an empty canonical
    // path and matches nothing.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) // not there: no document's file either
        return nullptr;
    for (DorvaneDocument *document : m_documents)
        if (!document->filePath().isEmpty() &&
            QFileInfo(document->filePath()).canonicalFilePath() == canonical)
            return document;
    return nullptr;
}

DorvaneDocument *QuilvarDocumentController::documentForWindow(const QWidget *window) const
{
    for (DorvaneDocument *document : m_documents)
        if (document->existingWindow() == window)
            return document;
    return nullptr;
}

void QuilvarDocumentController::setOpenedGrammars(quint64 count)
{
    // Listeners see the old count during the first signal and the new one during the second.
    emit openedGrammarsAboutToChange();
    m_openedGrammars = count;
    emit openedGrammarsChanged();
}

DorvaneDocument *QuilvarDocumentController::objectInOpenedGrammarsAtIndex(quint64 index) const
{
    quint64 seen = 0;
    // The index counts only documents that have a grammar, in the order of opening. With a
    // document without one followed by grammars A and B, index 1 skips the first, passes A as 0
    // and returns B. An index past the end gives null.
    for (DorvaneDocument *document : m_documents)
        if (document->grammar() && seen++ == index)
            return document;
    return nullptr;
}

void QuilvarDocumentController::notifyOfOpenedGrammar(DorvaneDocument *document)
{
    GRAMMAR *grammar = document->grammar();
    if (!grammar)
        return;
    bool failed = false;
    const QString uti = grammarText(grammar, GrammarQueryUTI, &failed);
    const QString extensions = grammarText(grammar, GrammarQueryFileExtension, &failed);
    // If either query failed, nothing is announced, rather than a payload with half the facts.
    if (failed)
        return;
    QVariantMap payload;
    if (!uti.isEmpty())
        payload.insert(QStringLiteral("GrammarOpenedNotificationDictionaryKeyUTI"), uti);
    if (!extensions.isEmpty())
        payload.insert(QStringLiteral("GrammarOpenedNotificationDictionaryKeyFileExtension"),
                       extensions);
    // Only values that are set go into the payload, and a grammar with neither identifier nor
    // extension, such as a fresh one may be, is not announced.
    if (!payload.isEmpty())
        emit AppNotifications::shared()->grammarOpened(payload);
}

void QuilvarDocumentController::notifyOfClosedGrammar()
{
    emit AppNotifications::shared()->grammarClosed(this);
}

DorvaneDocument *QuilvarDocumentController::openedGrammarForUTI(const QString &uti,
                                                                const QString &fileExtension) const
{
    // Each document is tested for its identifier and then its extension before the next one is
    // looked at. An earlier document that matches by extension therefore wins over a later one
    // with the exact identifier. A failed engine call ends the whole search with null.
    for (DorvaneDocument *document : m_documents) {
        GRAMMAR *grammar = document->grammar();
        if (!grammar)
            continue;
        bool failed = false;
        const QString own = grammarText(grammar, GrammarQueryUTI, &failed);
        if (failed)
            return nullptr;
        if (!uti.isEmpty() && own == uti)
            return document;
        if (fileExtension.isEmpty())
            continue;
        const EngineString extension = EngineString::fromQString(fileExtension);
        bool contains = false;
        if (RC rc = GrammarContainsFileExtension(grammar, extension.handle(), &contains);
            rc != 0) {
            TRACE_RC(rc);
            return nullptr;
        }
        if (contains)
            return document;
    }
    return nullptr;
}

bool QuilvarDocumentController::installCharacterEncoding(const QString &path)
{
    const EngineString enginePath = EngineString::fromQString(path);
    const RC rc = StringFactoryInstallEncoding(stringFactoryModule(), enginePath.handle());
    // The notice controller may be absent; the installation then runs the same way, with only the
    // trace and the return value to tell the outcome.
    GrowlController *growl = GrowlController::shared();
    if (rc != 0) {
        TRACE_RC(rc);
        if (growl)
            growl->notifyEncodingInstallationFailed(path);
        return false;
    }
    if (growl)
        growl->notifyEncodingInstalled(path);
    return true;
}

void QuilvarDocumentController::getUrl(const QString &text)
{
    const QString scheme = ArgumentRouting::rawScheme(text);
    const bool grammar = scheme == QLatin1String("grammar");
    if (!grammar && scheme != QLatin1String("quilvarscript")) {
        m_requests.reportFailure(tr("URL scheme '%1' can't be handled by Quilvar").arg(scheme));
        return;
    }
    const QUrl url(text);
    // Nothing is installed before the user agrees. The question names the host and the last part
    // of the link's path, and a refusal ends the request without a message.
    if (!m_interaction.askInstallLink(url.host(), url.fileName(),
                                      grammar ? tr("grammar") : tr("script")))
        return;
    (grammar ? installGrammar : installScript)(url);
}

void QuilvarDocumentController::routeArguments(const QStringList &arguments,
                                               const QStringList &failures)
{
    // The arguments are not handled here: the queue calls back into handleArguments through the
    // function given to it in the constructor, and shows failures through the alert given there.
    m_requests.submit(arguments, failures);
}

void QuilvarDocumentController::handleArguments(const QStringList &arguments)
{
    // A start or a second call without arguments only brings something to the front.
    if (arguments.isEmpty()) {
        activate();
        return;
    }
    // Each argument stands alone: one that fails is reported and the loop goes on with the next.
    for (const QString &argument : arguments) {
        const RoutedArgument routed = ArgumentRouting::route(argument);
        switch (routed.kind) {
        case RoutedArgument::OpenPath: {
            // A file named to the program that is not there is read all the same, to say why.
            QString error;
            if (!openPath(routed.text, true, MissingPath::Read, &error) && !error.isEmpty()) {
                logOpenError(routed.text, error);
                m_requests.reportFailure(error);
            }
            break;
        }
        case RoutedArgument::Link:
            getUrl(routed.text);
            break;
        case RoutedArgument::Refused:
            TraceFatal(nullptr, kSource, __LINE__, "Refused argument '%s'",
                       routed.text.toUtf8().constData());
            // A refused argument gets a trace and a beep but no message box.
            m_interaction.beep();
            break;
        }
    }
}

void QuilvarDocumentController::activate()
{
    // The current document comes first, then the one added last. With no document open, the
    // delegate decides what a start without files shows.
    DorvaneDocument *front = m_current ? m_current.data()
                                       : (m_documents.isEmpty() ? nullptr : m_documents.last());
    if (front) {
        showDocument(front);
        return;
    }
    if (QuilvarApplicationDelegate *delegate = QuilvarApplicationDelegate::shared())
        delegate->applicationOpenUntitledFile();
}

QList<QUrl> QuilvarDocumentController::documentUrls() const
{
    QList<QUrl> urls;
    // An untitled document gives an empty URL instead of being left out, so the list has one entry
    // for each open document, in the same order.
    for (DorvaneDocument *document : m_documents)
        urls.append(document->filePath().isEmpty() ? QUrl()
                                                   : QUrl::fromLocalFile(document->filePath()));
    return urls;
}

bool QuilvarDocumentController::closeAllDocuments()
{
    // Closing a document takes it out of m_documents, so the loop runs over a copy. The contains
    // test skips documents that went while another was closing, and it compares pointers without
    // touching the object. The first refusal stops the loop; documents closed before it stay
    // closed.
    const QList<DorvaneDocument *> documents = m_documents;
    for (DorvaneDocument *document : documents)
        if (m_documents.contains(document) && !document->close())
            return false;
    return true;
}

CustomOpenPanelController *QuilvarDocumentController::customOpenPanelController()
{
    if (!m_openPanel)
        m_openPanel = std::make_unique<CustomOpenPanelController>();
    return m_openPanel.get();
}

void QuilvarDocumentController::showDocument(DorvaneDocument *document)
{
    document->showWindows();
    // Set here without waiting for the activated signal, so activate() finds this document even if
    // its window has not been activated yet.
    m_current = document;
}

int QuilvarDocumentController::nextUntitledNumber() const
{
    int number = 1;
    // Finds the lowest free number; adding taken moves on by 1 or stops with 0. With untitled 1
    // and 3 open, 1 is taken, 2 is free, and 2 is returned. All types share one series, and a
    // document that gets a file path frees its number.
    for (bool taken = true; taken; number += taken) {
        taken = false;
        for (DorvaneDocument *document : m_documents)
            if (document->filePath().isEmpty() && document->untitledNumber() == number)
                taken = true;
    }
    return number;
}

void QuilvarDocumentController::installHooks(ShellHooks &hooks)
{
    // The functions capture the controller, so they must not be called after it is gone. The
    // delegate takes its hooks by value, so they have to be filled in before it is built.
    hooks.openDocumentUrls = [this] { return documentUrls(); };
    hooks.closeAllDocuments = [this] { return closeAllDocuments(); };
    hooks.openUntitledDocument = [this] {
        // For this hook an empty string means success and a text is the reason for the failure.
        return newReferenceFile() ? QString() : tr("No document could be made.");
    };
    hooks.openFiles = [this](const QStringList &files) { routeArguments(files); };
    hooks.recentDocumentCount = [this] { return int(m_recent.paths().size()); };
    hooks.maximumRecentDocumentCount = [this] { return m_recent.maximum(); };
    hooks.requestsPending = [this] { return m_requests.pending(); };
    MainMenu::addContributor(
        [this](QMenuBar *bar, QWidget *window) { addMenuItems(bar, window); });
}

void QuilvarDocumentController::closeDocumentOf(QWidget *window)
{
    // Closing goes through the document, which can refuse, and only a window without one is closed
    // directly.
    if (DorvaneDocument *document = documentForWindow(window))
        document->close();
    else if (window)
        window->close();
}

void QuilvarDocumentController::addMenuItems(QMenuBar *bar, QWidget *window)
{
    QMenu *file = MainMenu::menuTitled(bar, tr("File"));
    if (!file)
        return;
    // New items go in front of what was the menu's first action, so they appear in the order of
    // the calls below. In an empty menu this is null, and insertAction then appends, which gives
    // the same order.
    QAction *first = file->actions().value(0);
    auto add = [file, first](const QString &text, const QKeySequence &keys) {
        auto *action = new QAction(text, file);
        action->setShortcut(keys);
        file->insertAction(first, action);
        return action;
    };
    // The actions are connected to the controller, which can outlive the window; the guarded
    // pointer turns null when the window is destroyed instead of dangling.
    QPointer<QWidget> owner = window;
    // New makes a document of the default type, a grammar; New Grammar says so.
    const auto newGrammar = [this] {
        if (DorvaneDocument *document = createGrammarDocument()) {
            addDocument(document);
            showDocument(document);
        }
    };
    connect(add(tr("&New"), QKeySequence::New), &QAction::triggered, this, newGrammar);
    QAction *newGrammarItem = add(tr("New &Grammar"), QKeySequence());
    newGrammarItem->setObjectName(QStringLiteral("newGrammar:"));
    connect(newGrammarItem, &QAction::triggered, this, newGrammar);
    QAction *newCompare = add(tr("New Co&mpare"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    newCompare->setObjectName(QStringLiteral("newDiffDocument:"));
    connect(newCompare, &QAction::triggered, this, [this] { newDiffDocument(); });
    connect(add(tr("&Open…"), QKeySequence::Open), &QAction::triggered, this,
            [this] { openDocument(); });
    auto *recent = new QMenu(tr("Open &Recent"), file);
    file->insertMenu(first, recent);
    // Rebuilt each time it opens, so it follows files opened from any window. Each entry captures
    // its path by value, because the recent list may change before the entry is chosen.
    connect(recent, &QMenu::aboutToShow, this, [this, recent] {
        recent->clear();
        int number = 0;
        for (const QString &path : m_recent.paths())
            recent->addAction(MainMenu::numberedTitle(++number, QFileInfo(path).fileName()), this,
                              [this, path] { openGrammarDocument(path); })
                ->setToolTip(path);
        recent->addSeparator();
        recent->addAction(tr("&Clear Menu"), this, [this] { m_recent.clear(); });
    });
    file->insertSeparator(first);
    connect(add(tr("&Close"), QKeySequence::Close), &QAction::triggered, this,
            [this, owner] { closeDocumentOf(owner); });
    QAction *save = add(tr("&Save"), QKeySequence::Save);
    QAction *saveAs = add(tr("Save &As…"), QKeySequence::SaveAs);
    // Ctrl+Shift+S as the desktops bind it, also where the platform's keys have no Save As.
    const QKeySequence desktopSaveAs(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
    if (!saveAs->shortcuts().contains(desktopSaveAs))
        saveAs->setShortcuts(saveAs->shortcuts() << desktopSaveAs);
    QAction *revert = add(tr("Re&vert to Saved"), QKeySequence());
    file->insertSeparator(first);
    // The document is looked up when a command runs, not when the menu is built, since it may have
    // closed by then.
    auto documentOf = [this, owner] { return documentForWindow(owner); };
    connect(save, &QAction::triggered, this, [documentOf] {
        if (DorvaneDocument *document = documentOf())
            document->save();
    });
    connect(saveAs, &QAction::triggered, this, [documentOf] {
        if (DorvaneDocument *document = documentOf())
            document->saveAs();
    });
    connect(revert, &QAction::triggered, this, [documentOf] {
        if (DorvaneDocument *document = documentOf())
            document->revertDocumentToSaved();
    });
    // The enabled states are refreshed only when the menu opens, and a shortcut can fire without
    // that, so the handlers above test for a document themselves. Revert also needs unsaved
    // changes and a file to go back to, so it is off for an untitled document.
    connect(file, &QMenu::aboutToShow, this, [documentOf, save, saveAs, revert] {
        DorvaneDocument *document = documentOf();
        save->setEnabled(document);
        saveAs->setEnabled(document);
        revert->setEnabled(document && document->isModified() && !document->filePath().isEmpty());
    });
}

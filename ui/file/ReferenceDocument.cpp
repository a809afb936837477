/*
 * Holds a file's bytes and keeps the view, parser, panels and undo stack in step with them.
 * readFromFile builds a byte array and hands it to setByteArray, which puts it in place; from then
 * on the array reports each edit to changeNotice, before and after it happens. That stops the
 * readers, records the step for undo and passes the new size on. Edits inside a bracket, counted
 * by m_editDepth, become one undo command, and m_replaying keeps replayed edits from being
 * recorded again. The parse controller and the panels are made on first need.
 */
#include "file/ReferenceDocument.h"

#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QSplitter>
#include <QUndoStack>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file/BackupPanel.h"
#include "file/BackupPanelController.h"
#include "file/ByteEditCommand.h"
#include "file/ChecksumPanel.h"
#include "file/CodepageCompareDialog.h"
#include "file/CompleteHexView.h"
#include "file/DataPanel.h"
#include "file/DocumentFindCommands.h"
#include "file/DocumentSelectionCommands.h"
#include "file/DocumentSelectionSource.h"
#include "file/SelectionSaver.h"
#include "file/FileDropTarget.h"
#include "file/HexView.h"
#include "file/HexViewPrintCommand.h"
#include "file/Histogram.h"
#include "file/ParseController.h"
#include "file/ReferenceDocumentCommands.h"
#include "file/ResultsOutlineView.h"
#include "file/ResultsSplitter.h"
#include "fileutil.h"
#include "gio.h"
#include "grammar/GrammarSuggester.h"
#include "scriptrunner.h"
#include "shell/AppNotifications.h"
#include "shell/EngineHandle.h"
#include "shell/MessageDialogController.h"
#include "shell/ScriptRun.h"
#include "shell/Script.h"
#include "shell/Settings.h"
#include "trace.h"

static const char kSource[] = "ui/file/ReferenceDocument";

namespace {

constexpr uint64_t kLogSeverityMask = 0x4000003f;
// writeToFile returns this code and the next with m_failure already filled, so failureText gives
// that text and not the base class's.
constexpr RC kRefusedDuringBackup = -1000;
constexpr RC kChangedOnDisk = -1001;

// The line is passed in so that the trace names the place of the call and not this helper.
bool succeeded(RC rc, int line)
{
    return TraceSucceeded(kSource, line, rc);
}

// Why path cannot be read: that it is not there, or the system's reason ("Permission denied",
// "Is a named pipe") after the unknown error's text, or the unknown error alone.
QString readFailureReason(const QString &path)
{
    const QString unknown = ReferenceDocument::tr("An unknown error occured.");
    const auto withReason = [&unknown](const QString &reason) {
        return ReferenceDocument::tr("%1 (%2)").arg(unknown, reason);
    };
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    // stat follows links, so a link to a missing file counts as not there. errno is read right
    // after the call, before another call can overwrite it.
    if (::stat(name.constData(), &status) != 0)
        return errno == ENOENT ? ReferenceDocument::tr("The file does not exist.")
                               : withReason(QString::fromLocal8Bit(strerror(errno)));
    if (!S_ISREG(status.st_mode))
        return withReason(
            ReferenceDocument::tr("Is a %1").arg(QString::fromUtf8(FileTypeName(status.st_mode))));
    // The file is there and regular, so one more try to open it brings out a reason that stat does
    // not show, such as missing read permission. If it opens, the failure lay elsewhere and the
    // text stays general.
    const int fd = FileOpenRegular(name.constData(), O_RDONLY, nullptr);
    if (fd < 0)
        return withReason(QString::fromLocal8Bit(strerror(errno)));
    ::close(fd);
    return unknown;
}

QString shorterOnDisk(const QString &path)
{
    return ReferenceDocument::tr("The file changed on disk: it is shorter than when it was "
                                 "opened. '%1' was kept as it is.")
        .arg(path);
}

QString changedOnDisk(const QString &path)
{
    return ReferenceDocument::tr("The file changed on disk since it was opened. '%1' was kept "
                                 "as it is.")
        .arg(path);
}

const char kDefaultEncoding[] = "ISO_8859-1:1987";

using ArrayHandle = EngineHandle<BYTEARRAY *, ByteArrayDestroy>;

bool isImmutable(const QByteArray &path)
{
    // O_NONBLOCK keeps the open from waiting when the path is a pipe without a writer. A file that
    // cannot be opened, or a file system that does not answer the flags request, counts as not
    // immutable.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
    ::close(fd);
    return immutable;
}

} // namespace

// The document's own log destination: keeps each message's text for the message window.
struct MessageRecord {
    // The context given to LogDestCreate is the document's Messages object, which serves as the
    // record itself; nothing is allocated that would have to be freed later.
    static RC create(void **record, void *context)
    {
        *record = context;
        return 0;
    }
    static RC write(void *record, const LOG_POS *, const char *, const char *text, LOG_SEVERITY,
                    int, bool)
    {
        auto *messages = static_cast<ReferenceDocument::Messages *>(record);
        // Messages can come from a script's thread while loggedMessages copies the list on
        // another; both take this lock.
        const std::lock_guard<std::mutex> guard(messages->lock);
        messages->texts.append(QString::fromUtf8(text ? text : ""));
        return 0;
    }
};

// Builds the log before the first array, because setByteArray attaches m_log to it. rc carries the
// first failure: the later steps of the chain are then skipped and the failure is traced once,
// while the document itself is still set up.
ReferenceDocument::ReferenceDocument(const QString &type, QObject *parent)
    : DorvaneDocument(type, parent)
{
    const Settings *settings = Settings::shared();
    m_encoding = settings ? settings->value(QStringLiteral("encoding")).toString() : QString();
    if (m_encoding.isEmpty())
        m_encoding = QString::fromLatin1(kDefaultEncoding);
    m_selectionSource = new DocumentSelectionSource(*this);
    // Selection states are kept only while a recording is open; caret moves outside an edit leave
    // the undo history alone.
    m_selection.setStateRecorder([this](const SelectionState &before, const SelectionState &after) {
        if (m_recording)
            m_recording->setStates(before, after);
    });
    static const LOGDEST_FUNCTIONS functions = {MessageRecord::create, nullptr, MessageRecord::write,
                                                nullptr, nullptr, nullptr, nullptr, nullptr};
    ArrayHandle empty;
    RC rc = LogCreate(&m_log);
    if (!rc)
        rc = LogSetSeverityMask(m_log, kLogSeverityMask);
    if (!rc)
        rc = LogSrcCreate(&m_logSource);
    if (!rc)
        rc = LogAttachSrc(m_log, m_logSource);
    if (!rc)
        rc = LogDestCreate(&m_logDest, 0, &functions, m_messages.get());
    if (!rc)
        rc = LogAttachDest(m_log, m_logDest);
    m_messageWindow = new MessageDialogController(this);
    connect(m_messageWindow, &MessageDialogController::showDebugMessagesChanged, this, [this](int filter) {
        if (filter == 0)
            return;
        // A debug filter other than 0 makes a parse worth offering again, although bytes and
        // grammar are the same. The start of the next run clears the mark.
        m_debugMessageOutputChanged = true;
        emit parseStateChanged();
    });
    if (!rc)
        rc = LogAttachDest(m_log, m_messageWindow->logDest());
    if (!rc)
        rc = ByteArrayCreate(empty.out());
    if (rc)
        TRACE_RC(rc);
    // setByteArray takes a reference of its own, so the local handle can drop its one when the
    // constructor ends.
    setByteArray(empty.get());
    observeGrammarNotifications();
    connect(this, &DorvaneDocument::filePathChanged, this, &ReferenceDocument::updatePanelTitles);
    // A caret moved away from a half-typed byte ends it: a waiting backup question comes.
    connect(&m_selection, &SelectionController::selectionChange, this, [this] {
        // The call is queued, so the sheet does not open inside the selection's own signal;
        // showPendingBackupSheet checks the conditions again when it runs.
        if (m_backupSheetPending)
            QMetaObject::invokeMethod(this, &ReferenceDocument::showPendingBackupSheet,
                                      Qt::QueuedConnection);
    });
}

void ReferenceDocument::observeGrammarNotifications()
{
    AppNotifications *notifications = AppNotifications::shared();
    if (!notifications)
        return;
    connect(notifications, &AppNotifications::grammarOpened, this, [this](const QVariantMap &payload) {
        GrammarSuggester *suggester = GrammarSuggester::shared();
        // A document that already shows results is left with its grammar, and one without a path
        // has no suffix to match the opened grammar against.
        const bool showsResults = m_parse && m_parse->grammarState() == ParseController::ResultsShown;
        if (suggester && !m_selectingGrammar && !showsResults && !filePath().isEmpty() && !payload.isEmpty())
            suggester->suggestOpenedGrammarForDocument(this, QFileInfo(filePath()).suffix());
    });
    connect(notifications, &AppNotifications::grammarInstalled, this, [this](const QVariantMap &payload) {
        if (GrammarSuggester *suggester = GrammarSuggester::shared())
            suggester->grammarInstalled(this, payload);
    });
}

// The order matters. The panels, the parse and the script run go first, then the undo commands,
// which were made with a reference to this document, then the array, and last the log that the
// array was attached to. When setByteArray(nullptr) runs, the parse controller and the panels are
// gone, so it passes over them.
ReferenceDocument::~ReferenceDocument()
{
    delete m_commands; // its states read the parse controller
    m_backup.reset();
    m_checksumPanel.reset();
    m_histogram.reset();
    m_dataPanel.reset();
    m_codepageCompare.reset();
    m_parse.reset(); // cancels and awaits its run before the bytes go
    m_scriptRun.reset();
    undoStack()->clear();
    if (HexView *view = hexView()) {
        view->setUndoStack(nullptr);
        view->setSelectionController(nullptr);
    }
    setByteArray(nullptr);
    if (m_logSource && LogSrcDestroy(m_logSource))
        TRACE_DESTROY_FAILED(m_logSource, "LogSrcDestroy");
    if (m_log && LogDestroy(m_log))
        TRACE_DESTROY_FAILED(m_log, "LogDestroy");
    if (m_logDest && LogDestDestroy(m_logDest))
        TRACE_DESTROY_FAILED(m_logDest, "LogDestDestroy");
}

// An empty string means that no save is running and there is nothing to ask. The selection
// commands are made with the window's contents, so they can still be missing here.
QString ReferenceDocument::runningWorkQuestion() const
{
    const DocumentSelectionCommands *selection = selectionCommands();
    if (!selection || !selection->saver()->isRunning())
        return QString();
    return tr("The selection is still being saved to \"%1\". Stop the save and close the "
              "document?")
        .arg(QFileInfo(selection->savePath()).fileName());
}

void ReferenceDocument::stopRunningWork()
{
    if (DocumentSelectionCommands *selection = selectionCommands())
        selection->saver()->cancel();
}

int64_t ReferenceDocument::length() const
{
    // 0 stands for an empty array, no array and a failed query alike.
    BYTEARRAYLENGTH length = 0;
    if (m_array && ByteArrayQueryLength(m_array, &length) != 0)
        return 0;
    return int64_t(length);
}

HexView *ReferenceDocument::hexView() const
{
    return m_view ? m_view->hexView() : nullptr;
}

QStringList ReferenceDocument::loggedMessages() const
{
    const std::lock_guard<std::mutex> guard(m_messages->lock);
    return m_messages->texts;
}

void ReferenceDocument::setCurrentEncoding(const QString &encoding)
{
    // The choice also goes to the settings, where the constructor of the next document picks it
    // up.
    m_encoding = encoding;
    if (Settings *settings = Settings::shared())
        settings->setValue(QStringLiteral("encoding"), encoding);
    if (HexView *view = hexView())
        view->setEncoding(encoding);
}

void ReferenceDocument::setChanged(bool changed)
{
    // changeNotice calls this after each insert and delete; the early return keeps
    // parseStateChanged to real changes of the flag.
    if (m_fileChanged == changed)
        return;
    m_fileChanged = changed;
    emit parseStateChanged();
}

std::function<bool(const QString &)> &ReferenceDocument::lockCheck()
{
    // The function is returned by reference, so a caller can put another in its place, and
    // isDocumentLocked then uses that one for every document. This one calls a file locked when
    // write access is missing or the immutable flag is set.
    static std::function<bool(const QString &)> check = [](const QString &path) {
        const QByteArray name = QFile::encodeName(path);
        return ::access(name.constData(), W_OK) != 0 || isImmutable(name);
    };
    return check;
}

bool ReferenceDocument::isDocumentLocked() const
{
    return !filePath().isEmpty() && lockCheck()(filePath());
}

void ReferenceDocument::addReaderCanceller(std::function<void()> cancelAndWait)
{
    // Nothing here takes a canceller off the list again, so what it refers to must live as long as
    // the document or be checked inside it, as the find canceller does with m_find. It may return
    // only when its reader has stopped, because the bytes change right afterwards.
    m_readerCancellers.push_back(std::move(cancelAndWait));
}

// Swaps the document's bytes: lets go of the old array, takes a reference to the new one, then
// hands it to the view, the find commands, the parse controller and the open panels. The array may
// be null, as in the destructor, and the caller keeps its own reference.
void ReferenceDocument::setByteArray(BYTEARRAY *array)
{
    delete m_find; // its search over the old bytes ends with it
    // The parse controller lets go of the old array only once the new one is in place.
    ArrayHandle old;
    if (m_array && m_parse)
        if (RC rc = ByteArrayCreateReference(old.out(), m_array))
            TRACE_RC(rc);
    if (m_array) {
        // If the callback cannot be taken off, the old array stays in place; otherwise it could go
        // on reporting to this document while m_array points to other bytes.
        if (RC rc = ByteArrayRemoveChangeCallback(m_array, byteArrayChanged, this)) {
            TRACE_RC(rc);
            return;
        }
        if (ByteArrayDestroy(m_array))
            TRACE_DESTROY_FAILED(m_array, "ByteArrayDestroy");
        m_array = nullptr;
    }
    // An open bracket and its recording belong to the old bytes; their positions mean nothing in
    // the new ones, so they must not become an undo command.
    m_recording.reset();
    m_editDepth = 0;
    if (array) {
        RC rc = ByteArrayCreateReference(&m_array, array);
        if (!rc)
            rc = ByteArraySetLog(m_array, m_log);
        if (!rc)
            rc = ByteArrayAddChangeCallback(m_array, byteArrayChanged, this);
        if (rc)
            TRACE_RC(rc);
    }
    if (HexView *view = hexView()) {
        view->setByteArray(m_array);
        if (m_array)
            m_find = new DocumentFindCommands(m_view, view, m_array);
    }
    if (m_parse)
        m_parse->byteArrayReplaced();
    if (m_histogram)
        m_histogram->controller().setByteArray(m_array);
    if (m_dataPanel)
        m_dataPanel->controller().setByteArray(m_array);
    byteArraySizeChanged();
    m_selectionSource->editEnded();
}

void ReferenceDocument::byteArraySizeChanged()
{
    // The selection gets the new length before the view refreshes, because the view works with
    // that same selection controller. Receivers of bytesChanged then find both up to date.
    m_selection.setFileLength(length());
    if (HexView *view = hexView(); view && m_array)
        view->refreshAfterEdit();
    emit bytesChanged();
}

RC ReferenceDocument::readFromFile(const QString &path)
{
    m_failure.clear();
    // A running parse has to stop before its bytes are replaced. If it does not, nothing is read,
    // the present bytes stay, and the parse's own reason becomes the failure text.
    if (m_parse && !m_parse->cancelAndAwait()) {
        m_failure = m_parse->refusalReason(); // its run still reads the bytes
        return RC_CANCELED;
    }
    EngineHandle<GIO *, GioDestroy> stream;
    EngineHandle<BYTESTORAGE *, ByteStorageDestroy> storage;
    ArrayHandle array;
    // The new array is built up beside the old one, so a failure at any step leaves m_array as it
    // was, and the handles give back what was made until then.
    RC rc = GioCreateFile(stream.out());
    if (!rc)
        rc = GioOpenFile(stream.get(), GIO_OPEN_READ, QFile::encodeName(path).constData());
    if (!rc)
        rc = ByteStorageCreateFromFile(storage.out(), stream.get());
    if (!rc)
        rc = ByteArrayCreate(array.out());
    if (!rc)
        rc = ByteArrayAppend(array.get(), storage.get());
    if (rc) {
        failWith(tr("Reference document couldn't be read"), readFailureReason(path));
        return TRACE_RC(rc);
    }
    // writeToFile compares this stamp with the file on disk to notice a change by another program.
    m_readStamp = FileStamp::of(path);
    setByteArray(array.get());
    // The results, if there are any, belong to the earlier bytes, so a parse is on offer even with
    // the same grammar.
    setChanged(true);
    m_fileIsNew = false;
    // The call is queued, so the load has returned to its caller before a suggestion acts on the
    // document.
    QMetaObject::invokeMethod(
        this, [this] { grammarSuggestionHook()(*this); }, Qt::QueuedConnection);
    return 0;
}

std::function<void(ReferenceDocument &)> &ReferenceDocument::grammarSuggestionHook()
{
    static std::function<void(ReferenceDocument &)> hook = [](ReferenceDocument &document) {
        if (GrammarSuggester *suggester = GrammarSuggester::shared())
            suggester->suggestGrammarForDocument(&document);
    };
    return hook;
}

void ReferenceDocument::failWith(const QString &description, const QString &reason)
{
    m_failure = description + QStringLiteral("\n\n") + reason;
}

QString ReferenceDocument::failureText(RC rc) const
{
    return m_failure.isEmpty() ? DorvaneDocument::failureText(rc) : m_failure;
}

RC ReferenceDocument::writeToFile(const QString &path)
{
    m_failure.clear();
    if (m_backup && (m_backup->isDisplayed() || m_backup->isBackupInProgress())) {
        failWith(tr("File not written"),
                 m_backup->isDisplayed()
                     ? tr("The backup question waits for an answer. Answer it, then save again.")
                     : tr("The backup copy is still being written. Save again once it is done."));
        return kRefusedDuringBackup;
    }
    const QString description = tr("Document couldn't be written");
    // Another program's change to the file since the document read it is kept, never mixed
    // with the edits the save would write.
    if (path == filePath() && !m_readStamp.isEmpty()) {
        // An empty stamp for the file as it is now does not stop the save. If the file had 100
        // bytes when read and has 80 now, the text says it is shorter; with 120, or with the same
        // size but another stamp, it says it changed.
        const FileStamp now = FileStamp::of(path);
        if (!now.isEmpty() && now != m_readStamp) {
            failWith(description, now.size() < m_readStamp.size() ? shorterOnDisk(path)
                                                                   : changedOnDisk(path));
            return kChangedOnDisk;
        }
    }
    // A link stays a link: the save writes the file it names.
    const RC rc = ByteArraySaveToPath(m_array, QFile::encodeName(path).constData());
    if (rc == 0) {
        m_fileIsNew = false;
        // The file just written is the new base for the comparison. With the old stamp the next
        // save would take the document's own write for another program's change.
        m_readStamp = FileStamp::of(path);
        return 0;
    }
    if (rc == RC_FILE_OPEN)
        failWith(description, tr("Error opening file '%1' for writing. Please check access rights")
                                  .arg(path));
    else if (rc == RC_FILE_WRITE || rc == RC_FILE_FLUSH)
        failWith(description,
                 tr("Error writing to file '%1'. Please check if disk has enough space").arg(path));
    else if (rc == RC_FILE_SHRUNK)
        failWith(description, shorterOnDisk(path));
    else
        failWith(description, tr("An unknown error occured."));
    return rc;
}

// m_view has to exist before makeSelectionPane and makeResultsSide, which both use it.
// setupHexView then connects its hex view to the bytes, the selection and the undo stack before
// makeViewCommands builds commands on it.
QWidget *ReferenceDocument::makeCentralWidget()
{
    new FileDropTarget(existingWindow());
    m_logSplitView = new QSplitter(Qt::Vertical);
    m_logSplitView->setObjectName(QStringLiteral("logSplitView"));
    m_view = new CompleteHexView;
    // Half the document side's least height: the rest keeps the path bar and the selections
    // table's header and first row beside an open message pane.
    m_view->setMinimumHeight(MessageDialogController::kMinDocumentViewHeight / 2);
    // The message pane's place; the message window fills it. Only it collapses.
    auto *logView = new QWidget;
    logView->setObjectName(QStringLiteral("logView"));
    logView->setMinimumHeight(150);
    m_logSplitView->addWidget(makeResultsSide(makeSelectionPane()));
    m_logSplitView->addWidget(logView);
    m_logSplitView->setCollapsible(0, false);
    // The sizes are shares that the splitter scales to its real height: all of it goes to the
    // document side, and the message pane starts collapsed.
    m_logSplitView->setSizes({1, 0});
    setupHexView();
    m_messageWindow->setSplitView(m_logSplitView, logView);
    m_messageWindow->setSelectionController(&m_selection);

    makeViewCommands();
    return m_logSplitView;
}

void ReferenceDocument::makeViewCommands()
{
    QMainWindow *window = existingWindow();
    // The constructor sets its array before there is a view, so setByteArray could not make the
    // find commands then; they are made here instead.
    if (m_array && !m_find)
        m_find = new DocumentFindCommands(m_view, hexView(), m_array);
    // The lambda reads m_find at each call and does not capture the object, because setByteArray
    // deletes it and makes another.
    addReaderCanceller([this] {
        if (m_find)
            m_find->byteArrayWillChange();
    });
    connect(this, &ReferenceDocument::bytesChanged, this, [this] {
        if (m_find)
            m_find->byteArrayDidChange();
    });
    m_print = new HexViewPrintCommand(m_view, hexView());
    m_commands = new ReferenceDocumentCommands(*this, window);
}

ReferenceDocumentCommands *ReferenceDocument::commands() const
{
    return m_commands;
}

DocumentFindCommands *ReferenceDocument::findCommands() const
{
    return m_find;
}

HexViewPrintCommand *ReferenceDocument::printCommand() const
{
    return m_print;
}

QWidget *ReferenceDocument::makeResultsSide(QWidget *hexSide)
{
    m_resultsOutline = new ResultsOutlineView(Settings::shared());
    m_resultsSplitter = new ResultsSplitter(hexSide, m_view->hexView(), m_resultsOutline);
    m_resultsSplitter->setObjectName(QStringLiteral("mainSplitView"));
    if (Settings *settings = Settings::shared()) {
        static const QString key = QStringLiteral("displayTextWithResults");
        m_resultsSplitter->setDisplayTextWithResults(settings->value(key).toBool());
        // The splitter is the connection's context, so the connection ends with it although the
        // settings live on. The key is static, which lets the lambda use it after this method has
        // returned.
        connect(settings, &Settings::changed, m_resultsSplitter, [this, settings](const QString &changed) {
            if (changed == key)
                m_resultsSplitter->setDisplayTextWithResults(settings->value(key).toBool());
        });
    }
    return m_resultsSplitter;
}

QWidget *ReferenceDocument::makeSelectionPane()
{
    m_selectionCommands = new DocumentSelectionCommands(*this, existingWindow(), m_view);
    return m_selectionCommands->pane();
}

void ReferenceDocument::setupHexView()
{
    HexView *view = hexView();
    view->setEncoding(m_encoding);
    view->setSelectionController(&m_selection);
    view->setByteArray(m_array);
    m_selection.setInsertMode(false);
    view->setUndoStack(undoStack());
    connect(view, &HexView::insertModeChanged, m_selectionSource,
            &SelectionSource::caretChanged);
    // The bytes have the window's first focus, once the view is in its window.
    QMetaObject::invokeMethod(view, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
}

QString ReferenceDocument::actionName(BYTEARRAY_CHANGE change, BYTEARRAYRANGE range)
{
    const qint64 position = qint64(range.Pos), length = qint64(range.Length);
    switch (change) {
    case BYTEARRAY_CHANGE_WRITE:
        return tr("number change at position %1").arg(position);
    case BYTEARRAY_CHANGE_UPDATE_RESULT:
        return tr("string change at position %1").arg(position);
    case BYTEARRAY_CHANGE_INSERT:
        return tr("insert text at position %1").arg(position);
    case BYTEARRAY_CHANGE_REPLACE:
        return tr("overwrite text at position %1").arg(position);
    case BYTEARRAY_CHANGE_INSERT_BYTE:
        return tr("insert byte at position %1").arg(position);
    case BYTEARRAY_CHANGE_REPLACE_BYTE:
        return tr("replace byte at position %1").arg(position);
    case BYTEARRAY_CHANGE_FILL:
        return tr("fill range at position %1").arg(position);
    case BYTEARRAY_CHANGE_DELETE:
        return tr("delete at position %1 with length %2").arg(position).arg(length);
    case BYTEARRAY_CHANGE_CUT:
        return tr("cut at position %1 with length %2").arg(position).arg(length);
    case BYTEARRAY_CHANGE_PASTE:
        return tr("paste at position %1 with length %2").arg(position).arg(length);
    // Kinds without a case of their own, such as BYTEARRAY_CHANGE_SCRIPT, end here; at byte 16 the
    // undo step reads "change at position 16".
    default:
        return tr("change at position %1").arg(position);
    }
}

RC ReferenceDocument::byteArrayChanged(BYTEARRAY *, void *context, bool willChange,
                                       BYTEARRAY_CHANGE change, BYTEARRAY_OPERATION operation,
                                       const BYTEARRAYRANGE *range)
{
    // The context is the document given to ByteArrayAddChangeCallback. A notice without a range
    // counts as position 0 with length 0.
    return static_cast<ReferenceDocument *>(context)->changeNotice(
        willChange, change, operation, range ? *range : BYTEARRAYRANGE{0, 0});
}

void ReferenceDocument::cancelReaders()
{
    // Each call waits for its reader to stop, so once the loop is through the registered readers
    // no longer use the bytes.
    for (const auto &cancelAndWait : m_readerCancellers)
        cancelAndWait();
}

void ReferenceDocument::openEditBracket(const QString &name)
{
    // The depth rises even when no recording starts, because closeEditBracket lowers it each time.
    // For one edit inside beginUndoStep and endUndoStep it goes 1, 2, 1, 0, and a single command
    // is pushed at 0.
    if (m_editDepth++ > 0 || m_replaying)
        return;
    showBackupSheet();
    m_recording = std::make_unique<ByteEditCommand>(*this, name);
}

void ReferenceDocument::closeEditBracket()
{
    // A close without an open is ignored; one can come when setByteArray has put the depth back to
    // 0 inside a bracket.
    if (m_editDepth == 0 || --m_editDepth > 0)
        return;
    pushCommand();
    if (!m_replaying)
        m_selectionSource->editEnded();
    // A half-typed byte may have held the question back when the bracket opened. It is tried again
    // after the edit, queued so that the sheet does not open inside the array's notice.
    if (m_backupSheetPending)
        QMetaObject::invokeMethod(this, &ReferenceDocument::showPendingBackupSheet,
                                  Qt::QueuedConnection);
}

void ReferenceDocument::beginUndoStep(const QString &actionName)
{
    // changeNotice stops the readers only at depth 0. The bracket opened here raises the depth, so
    // the edits inside it would skip that step.
    if (m_editDepth == 0)
        cancelReaders();
    openEditBracket(actionName);
}

void ReferenceDocument::endUndoStep()
{
    closeEditBracket();
}

SelectionSource *ReferenceDocument::selectionSource() const
{
    return m_selectionSource;
}

// Takes each notice of the array, before and after a change. An edit of several steps comes as
// EDIT, then its inserts and deletes, then EDIT again with willChange false; a lone insert or
// delete comes without EDIT and becomes an undo step of its own. A return value other than 0
// reports a refusal or a failure to the array.
RC ReferenceDocument::changeNotice(bool willChange, BYTEARRAY_CHANGE change,
                                   BYTEARRAY_OPERATION operation, BYTEARRAYRANGE range)
{
    if (willChange && m_editDepth == 0) {
        cancelReaders();
        // Refused before a bracket opens: the parse's own notice would come after this one.
        if (m_parse && !m_parse->bytesMayChange())
            return RC_CANCELED;
    }
    switch (operation) {
    case BYTEARRAY_OPERATION_EDIT:
        if (willChange)
            openEditBracket(actionName(change, range));
        else
            closeEditBracket();
        return 0;
    case BYTEARRAY_OPERATION_INSERT:
    case BYTEARRAY_OPERATION_DELETE: {
        // Replayed steps already stand in the undo command that is being carried out; recording
        // them would push a second command.
        const RC rc = m_replaying ? 0 : recordStep(willChange, operation, range);
        if (!willChange) {
            byteArraySizeChanged();
            setChanged(true);
            // Inside a bracket closeEditBracket reports the end once, and replay does so for its
            // edits; only a lone step reports it here.
            if (m_editDepth == 0 && !m_replaying)
                m_selectionSource->editEnded();
        }
        return rc;
    }
    default:
        if (!willChange)
            TraceFatal(nullptr, kSource, __LINE__, "Unknown byte array operation: '%d'", operation);
        return 0;
    }
}

// Copies the bytes that an edit adds or removes, because undo and redo need them when they are no
// longer in the array. The test below lets through the first notice of a delete, where both flags
// are true, and the second notice of an insert, where both are false. A range of length 0 leaves
// no step.
RC ReferenceDocument::recordStep(bool willChange, BYTEARRAY_OPERATION operation,
                                 BYTEARRAYRANGE range)
{
    const bool deleting = operation == BYTEARRAY_OPERATION_DELETE;
    // A delete is copied before it happens, an insert after.
    if (willChange != deleting || range.Length == 0)
        return 0;
    const bool single = m_editDepth == 0;
    ArrayHandle bytes;
    // For a delete this failure is returned while the bytes are still in place.
    if (RC rc = ByteArrayCreateFromByteArrayRange(bytes.out(), &range, m_array))
        return TRACE_RC(rc);
    if (single) {
        const qint64 position = qint64(range.Pos), length = qint64(range.Length);
        const QString name =
            deleting ? (length == 1 ? tr("insert byte at position %1").arg(position)
                                    : tr("insert %1 bytes at position %2").arg(length).arg(position))
                     : (length == 1 ? tr("delete byte at position %1").arg(position)
                                    : tr("delete %1 bytes at position %2").arg(length).arg(position));
        m_recording = std::make_unique<ByteEditCommand>(*this, name);
    }
    if (m_recording)
        m_recording->addStep({!deleting, range.Pos, range.Length, std::move(bytes)});
    // A lone step has no bracket whose closing would push its command, so that happens at once.
    if (single)
        pushCommand();
    return 0;
}

// The undo stack takes ownership of a pushed command, so the recording is released to it.
// QUndoStack::push also calls the command's redo at once, although the edit comes from the array
// already, and ByteEditCommand has to allow for that. A recording without steps is dropped, so a
// bracket that changed no bytes leaves nothing to undo.
void ReferenceDocument::pushCommand()
{
    if (m_recording && !m_recording->isEmpty())
        undoStack()->push(m_recording.release());
    m_recording.reset();
}

// The insert goes through the array like any other edit, so changeNotice hears of it too and may
// refuse it; the result is then false. deleteRange works the same way.
bool ReferenceDocument::insertArray(uint64_t position, BYTEARRAY *bytes)
{
    if (RC rc = ByteArrayInsertByteArray(m_array, position, bytes)) {
        TRACE_RC(rc);
        return false;
    }
    return true;
}

bool ReferenceDocument::deleteRange(BYTEARRAYRANGE range)
{
    if (RC rc = ByteArrayDeleteRange(m_array, &range)) {
        TRACE_RC(rc);
        return false;
    }
    return true;
}

// While m_replaying is set, changeNotice still stops the readers and passes on the new size, but
// records nothing and holds editEnded back. That signal then comes once, after the last of the
// edits.
void ReferenceDocument::replay(const std::function<void()> &edits)
{
    m_replaying = true;
    edits();
    m_replaying = false;
    m_selectionSource->editEnded();
}

// The selection is restored even when there is no view yet; only the insert mode and the refresh
// need one.
void ReferenceDocument::restoreSelectionState(const SelectionState &state)
{
    HexView *view = hexView();
    if (view)
        view->setInsertMode(state.insertMode);
    m_selection.restoreState(state);
    if (view)
        view->refreshAfterEdit();
}

void ReferenceDocument::showBackupSheet()
{
    // The question comes at most once for a document, and not for a new one or one without a path,
    // since there is no earlier file to keep a copy of.
    if (m_askedForBackup || (m_backup && m_backup->isDisplayed()) || m_fileIsNew ||
        filePath().isEmpty())
        return;
    // The mark is set before the copy is tried, so a failed copy does not bring a new attempt with
    // each later edit.
    m_askedForBackup = true;
    // The copy is made from the bytes as they are before this first edit.
    ArrayHandle snapshot;
    const BYTEARRAYRANGE whole = {0, uint64_t(length())};
    // An empty document gets a new empty array, with no range to copy from.
    const RC rc = whole.Length ? ByteArrayCreateFromByteArrayRange(snapshot.out(), &whole, m_array)
                               : ByteArrayCreate(snapshot.out());
    if (rc) {
        TRACE_RC(rc);
        return;
    }
    if (!m_backup)
        m_backup = std::make_unique<BackupPanelController>(window());
    // release gives the snapshot to the backup controller, so the handle no longer destroys it on
    // return.
    m_backup->setSource(filePath(), snapshot.release());
    m_backupSheetPending = true;
    showPendingBackupSheet();
}

// Called directly when the question first comes up, and again after an edit or a caret move while
// it waits. m_backup exists whenever the pending mark is set, because showBackupSheet makes it
// first.
void ReferenceDocument::showPendingBackupSheet()
{
    // The question waits for the byte being typed, so that no digit goes to it.
    if (!m_backupSheetPending || (hexView() && hexView()->typingByte()))
        return;
    m_backupSheetPending = false;
    // When no sheet came up there is no use for the snapshot, so the source is set again without
    // one.
    if (!m_backup->showSheet())
        m_backup->setSource(filePath(), nullptr);
}

// ---- Panels ---------------------------------------------------------------------------------

namespace {

// The panel, made by make the first time, shown in front.
template <typename Panel, typename Make>
Panel *shownPanel(std::unique_ptr<Panel> &panel, const QString &title, Make make)
{
    // The unique_ptr owns the panel, so closing its window must only hide it. A panel that deleted
    // itself on closing would leave a dangling pointer for the next call. The title is set only
    // here; later changes come from updatePanelTitles.
    if (!panel) {
        panel.reset(make());
        panel->setWindowTitle(title);
        panel->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    panel->show();
    panel->raise();
    return panel.get();
}

} // namespace

QString ReferenceDocument::panelTitle(const QString &panel) const
{
    return tr("%1 – %2").arg(displayName(), panel);
}

// Runs when the file path changes, because the titles begin with the document's display name.
// Panels not made yet are passed over and get their title when they are made.
void ReferenceDocument::updatePanelTitles()
{
    const std::pair<QWidget *, QString> panels[] = {
        {m_checksumPanel.get(), tr("Checksums")},
        {m_histogram.get(), tr("Histogram")},
        {m_dataPanel.get(), tr("Data Inspector")},
        {m_codepageCompare.get(), tr("Compare Code Pages")},
    };
    for (const auto &[panel, title] : panels)
        if (panel)
            panel->setWindowTitle(panelTitle(title));
}

ChecksumPanel *ReferenceDocument::showChecksumPanel()
{
    return shownPanel(m_checksumPanel, panelTitle(tr("Checksums")),
                      [this] { return new ChecksumPanel(m_selectionSource); });
}

Histogram *ReferenceDocument::showHistogram()
{
    Histogram *histogram = shownPanel(m_histogram, panelTitle(tr("Histogram")),
                                      [this] { return new Histogram(m_selectionSource); });
    // A histogram just made has not seen the array that is already in place, so it gets it here;
    // later arrays reach it through setByteArray.
    histogram->controller().setByteArray(m_array);
    return histogram;
}

DataPanel *ReferenceDocument::showDataPanel()
{
    DataPanel *panel = shownPanel(m_dataPanel, panelTitle(tr("Data Inspector")),
                                  [this] { return new DataPanel(m_selectionSource); });
    // The panel may have been made after the last change of the selection, so it is given the
    // present range each time it is shown.
    panel->controller().setSelectedRange(m_selectionSource->inspectedRange());
    return panel;
}

CodepageCompareDialog *ReferenceDocument::showCodepageCompareDialog()
{
    CodepageCompareDialog *dialog =
        shownPanel(m_codepageCompare, panelTitle(tr("Compare Code Pages")),
                   [] { return new CodepageCompareDialog; });
    CodepageCompareController &controller = dialog->controller();
    controller.setCurrentEncoding(m_encoding);
    // Without a selection the dialog keeps the value it had.
    if (m_selection.count() > 0)
        controller.setHexValue(CodepageCompareController::hexOfSelection(m_selectionSource));
    return dialog;
}

void ReferenceDocument::showMessages()
{
    m_messageWindow->toggleVisible();
}

// ---- Grammar and results --------------------------------------------------------------------

bool ReferenceDocument::parseEnabled() const
{
    // A grammar is needed in every case. Beyond that one reason is enough: the controller's own
    // state, bytes changed since the last run, or a debug filter turned on since then.
    return m_parse && m_parse->grammar()
           && (m_parse->parseEnabled() || m_fileChanged || m_debugMessageOutputChanged);
}

// Makes the parse controller on first use. window() has to come first, because makeResultsSide
// creates m_resultsOutline while the window is built and the controller needs it.
ParseController &ReferenceDocument::parser()
{
    window(); // the results pane comes with the window
    if (m_parse)
        return *m_parse;
    m_parse = std::make_unique<ParseController>(this, Settings::shared());
    m_parse->setResultsOutline(m_resultsOutline);
    connect(m_parse.get(), &ParseController::grammarChanged, this, [this] {
        emit grammarSwitched();
        emit parseStateChanged();
    });
    connect(m_parse.get(), &ParseController::parseEnabledChanged, this,
            &ReferenceDocument::parseStateChanged);
    // The run works on the bytes and the filter as they are now, so both marks are cleared at its
    // start and not at its end. A change that comes during the run sets them again and is not
    // lost.
    connect(m_parse.get(), &ParseController::runPrepared, this, [this] {
        m_debugMessageOutputChanged = false;
        setChanged(false);
        emit parseStateChanged();
    });
    connect(m_parse.get(), &ParseController::runEnded, this, &ReferenceDocument::parseStateChanged);
    return *m_parse;
}

// Taking the grammar away from a document without a parse controller only hides the results;
// parser() would make a controller, and with it a window, for nothing.
void ReferenceDocument::switchToGrammar(GRAMMAR *grammar, bool mapStructures)
{
    if (grammar || m_parse)
        parser().switchToGrammar(grammar, mapStructures);
    else
        setResultsVisible(false);
}

GRAMMAR *ReferenceDocument::appliedGrammar() const
{
    return m_parse ? m_parse->grammar() : nullptr;
}

QWidget *ReferenceDocument::windowForSheet()
{
    return window();
}

QWidget *ReferenceDocument::documentWindow() const
{
    return existingWindow();
}

void ReferenceDocument::setResultsVisible(bool visible)
{
    // Before the window's contents are built there is no splitter, and a request for the present
    // state does nothing, so parseStateChanged comes only when the pane really shows or hides.
    if (!m_resultsSplitter || visible == m_resultsSplitter->resultsVisible())
        return;
    visible ? m_resultsSplitter->showResultsView() : m_resultsSplitter->hideResultsView();
    emit parseStateChanged();
}

void ReferenceDocument::messagesEmptyList()
{
    m_messageWindow->emptyList();
}

void ReferenceDocument::messagesDisableUpdate()
{
    m_messageWindow->disableUpdate();
}

void ReferenceDocument::messagesEnableUpdate()
{
    // Updates are turned on before the check for errors, so the window can show its list when it
    // comes up.
    m_messageWindow->enableUpdate();
    m_messageWindow->displayIfErrorOccured();
}

// ---- Scripts --------------------------------------------------------------------------------

bool ReferenceDocument::hasSelection() const
{
    return m_selection.count() > 0;
}

// The result is false only for no script or one of another type. True means that the call was
// dealt with here, even when nothing was started: no bytes, no selection for a selection script, a
// script still running or a failed copy.
bool ReferenceDocument::runScript(Script *script)
{
    const SCRIPT_TYPE type = script ? script->type() : SCRIPT_TYPE_NONE;
    if (type != SCRIPT_TYPE_FILE && type != SCRIPT_TYPE_SELECTION)
        return false;
    const ByteSelection *selected = m_selection.selectionInProgress();
    if (!m_array || (type == SCRIPT_TYPE_SELECTION && !selected))
        return true;
    if (m_scriptRun) {
        messagesNotice(tr("%1 still runs; no other script runs in this window until it has ended.")
                           .arg(m_scriptRun->label()));
        return true;
    }
    // The script changes a copy of the bytes on its own thread; what it changed replaces them
    // here once it has ended, as one edit.
    BYTEARRAYLENGTH length = 0;
    // Both lambdas below share the handle, so the copy lives until the run and its finished
    // handler have let go of it.
    auto copy = std::make_shared<EngineHandle<BYTEARRAY *, ByteArrayDestroy>>();
    if (RC rc = ByteArrayQueryLength(m_array, &length)) {
        TRACE_RC(rc);
        return true;
    }
    const BYTEARRAYRANGE whole = {0, length};
    if (RC rc = ByteArrayCreateFromByteArrayRange(copy->out(), &whole, m_array)) {
        TRACE_RC(rc);
        return true;
    }
    // A selection of 4 bytes from byte 16 gives {16, 4}; without one the range is the whole array.
    // A file script is not handed this range; for it the range serves only to report the edit in
    // takeScriptChanges.
    const BYTEARRAYRANGE range =
        selected ? BYTEARRAYRANGE{uint64_t(selected->firstByte()), uint64_t(selected->length())}
                 : whole;
    // noteChange sets this on the script's thread and the finished handler reads it here, so it is
    // atomic.
    auto changed = std::make_shared<std::atomic<bool>>(false);
    m_scriptRun = std::make_unique<ScriptRun>(
        script->handle(), m_logSource, [copy, changed, type, range](SCRIPT_RUNNER *runner) {
            if (!runner)
                return;
            BYTEARRAY *array = copy->get();
            // The callback gets a raw pointer to the flag; the lambda's shared pointer keeps the
            // flag alive, and the callback is taken off before the lambda ends.
            succeeded(ByteArrayAddChangeCallback(array, noteChange, changed.get()), __LINE__);
            if (type == SCRIPT_TYPE_FILE) {
                if (RC rc = ScriptRunnerProcessOnByteArray(runner, array))
                    TRACE_RC(rc);
            } else {
                EngineHandle<BYTEVIEW *, ByteViewDestroy> view;
                if (RC rc = ByteViewCreate(view.out(), array))
                    TRACE_RC(rc);
                else if (RC rc = ScriptRunnerProcessSelection(runner, view.get(), array, &range))
                    TRACE_RC(rc);
            }
            succeeded(ByteArrayRemoveChangeCallback(array, noteChange, changed.get()), __LINE__);
        });
    connect(m_scriptRun.get(), &ScriptRun::notice, this, &ReferenceDocument::messagesNotice);
    // The undo index marks the state the copy was taken from. If it is 3 here and an edit
    // meanwhile makes it 4, the script's bytes lack that edit, and taking them would undo it
    // silently.
    const int edits = undoStack()->index();
    connect(m_scriptRun.get(), &ScriptRun::finished, this, [this, copy, changed, range, edits] {
        const QString label = m_scriptRun->label();
        // The run is the sender of this signal and must not be deleted inside it, so it goes
        // later. Its label is read before, and m_scriptRun is empty at once, so a receiver of
        // scriptEnded can start the next script.
        m_scriptRun.release()->deleteLater();
        if (changed->load() && undoStack()->index() != edits)
            messagesNotice(tr("%1 changed bytes that were edited meanwhile; its changes were "
                              "not taken.").arg(label));
        else if (changed->load())
            takeScriptChanges(copy->get(), range);
        emit scriptEnded();
    });
    return true;
}

RC ReferenceDocument::noteChange(BYTEARRAY *, void *context, bool willChange, BYTEARRAY_CHANGE,
                                 BYTEARRAY_OPERATION, const BYTEARRAYRANGE *)
{
    // Only the notice after a change counts; a change announced but not carried out leaves the
    // flag alone.
    if (!willChange)
        static_cast<std::atomic<bool> *>(context)->store(true);
    return 0;
}

// Replaces all bytes by those of the script's copy. The delete and the insert stand between
// ByteArrayStartEditing and ByteArrayEndEditing, which changeNotice takes as one bracket, so a
// single undo brings the old bytes back.
void ReferenceDocument::takeScriptChanges(BYTEARRAY *changed, const BYTEARRAYRANGE &range)
{
    BYTEARRAYLENGTH length = 0;
    if (!m_array || !succeeded(ByteArrayQueryLength(m_array, &length), __LINE__))
        return;
    const BYTEARRAYRANGE whole = {0, length};
    m_messageWindow->disableUpdate();
    // A refused edit, for instance while a parse does not let the bytes change, leaves them as
    // they are. Message updates are turned on again below in either case.
    if (RC rc = ByteArrayStartEditing(m_array, BYTEARRAY_CHANGE_SCRIPT, &range)) {
        TRACE_RC(rc);
    } else {
        if (length > 0)
            succeeded(ByteArrayDeleteRange(m_array, &whole), __LINE__);
        succeeded(ByteArrayInsertByteArray(m_array, 0, changed), __LINE__);
        succeeded(ByteArrayEndEditing(m_array), __LINE__);
    }
    messagesEnableUpdate();
}

void ReferenceDocument::messagesNotice(const QString &text)
{
    // The text goes in as an argument and not as the format, because a script's label may contain
    // a percent sign.
    if (m_logSource)
        LogSrcMessage(m_logSource, 0, nullptr, "SCR", 4000, SEVERITY_WARNING, "%s",
                      text.toUtf8().constData());
    if (!m_messageWindow->isVisible())
        m_messageWindow->showWindow();
}

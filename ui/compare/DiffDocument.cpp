/*
 * Shows two files side by side and compares them in the background. Loading a file fills that
 * side's byte array, and the notice at the end of the load starts a compare on the queue once both
 * sides have a path. The hex views show plain line producers until the compare has finished, then
 * the compare producers that draw on its line map. Operations report back with a generation
 * number, and reports from an outdated one are dropped. A running compare uses the arrays, so it
 * must be canceled and waited for before they change.
 */
#include "compare/DiffDocument.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>

#include "compare/DiffDocumentView.h"
#include "compare/DiffOperation.h"
#include "file/HexView.h"
#include "file/SelectionController.h"
#include "file/StringFactory.h"
#include "gio.h"
#include "lineproducerdiff.h"
#include "lineproducersimple.h"
#include "shell/OperationQueue.h"
#include "shell/SavedFileWatcher.h"
#include "shell/Settings.h"
#include "trace.h"

static const char kSource[] = "ui/compare/DiffDocument";

namespace {

const QString kAlgorithmKey = QStringLiteral("selectedDiffAlgorithm");
const QString kBytesPerLineKey = QStringLiteral("hexViewBytesPerLine");

// Falls back to the bare number when the engine has no text for the code.
QString errorText(RC rc)
{
    const char *text = nullptr;
    if (ErrorQueryText(rc, &text) != 0 || !text)
        return QObject::tr("error %1").arg(rc);
    return QString::fromUtf8(text);
}

// The quoted names in the panel's name field ("a" "b"), made absolute against its folder
// ("~/" the home folder); none when the panel has no such field.
QStringList typedNames(const QFileDialog &panel)
{
    // The field is looked up by the object name Qt gives it in its own dialog; a native panel has
    // none, which leads to an empty list.
    const auto *field = panel.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    const QStringList parts = field ? field->text().split(u'"') : QStringList();
    QStringList names;
    // Splitting at the quotes puts the names at odd places: "a" "b" gives an empty part, a, a
    // space, b and an empty part, so 1 and 3 are taken. A name typed without quotes yields
    // nothing.
    for (qsizetype k = 1; k < parts.size(); k += 2)
        if (!parts[k].isEmpty())
            names << parts[k];
    for (QString &name : names)
        name = name.startsWith(QLatin1String("~/"))
                   ? QDir::home().absoluteFilePath(name.mid(2))
                   : panel.directory().absoluteFilePath(name);
    return names;
}

// The default chooser. It returns at once and calls done later, when files are accepted; a
// dismissed panel calls nothing. The document is the connection's context, so done is not called
// after the document is gone.
DiffDocument::FileChooser panelChooser()
{
    return [](DiffDocument &document, const QString &title,
              std::function<void(const QStringList &)> done) {
        auto *panel = new QFileDialog(document.window(), title);
        panel->setFileMode(QFileDialog::ExistingFiles);
        panel->setWindowModality(Qt::WindowModal);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        // The panel's list selection can keep only one of several typed names: then the
        // typed ones are the choice.
        QObject::connect(panel, &QFileDialog::filesSelected, &document,
                         [panel, done = std::move(done)](const QStringList &selected) {
                             const QStringList typed = typedNames(*panel);
                             done(typed.size() > selected.size() ? typed : selected);
                         });
        panel->open();
    };
}

// Ends a load bracket on every road: callbacks on again, then the bracket's end notice.
class LoadBracket {
public:
    explicit LoadBracket(BYTEARRAY *array) : m_array(array) {}
    LoadBracket(const LoadBracket &) = delete;
    LoadBracket &operator=(const LoadBracket &) = delete;
    RC start()
    {
        // The callbacks go off after the bracket has begun, so that emptying and filling the array
        // do not each start a compare. When the bracket cannot begin, m_started stays false and
        // the destructor leaves the array alone.
        m_started = ByteArrayStartEditing(m_array, BYTEARRAY_CHANGE_LOAD, nullptr) == 0;
        return m_started ? ByteArrayEnableChangeCallbacks(m_array, false) : RC_INVALID_PARAMETER;
    }
    ~LoadBracket()
    {
        if (!m_started)
            return;
        // Were the callbacks enabled only after the end of the bracket, its notice would not reach
        // arrayChanged and no compare would follow a load.
        if (RC rc = ByteArrayEnableChangeCallbacks(m_array, true))
            TRACE_RC(rc);
        if (RC rc = ByteArrayEndEditing(m_array))
            TRACE_RC(rc);
    }

private:
    BYTEARRAY *m_array;
    bool m_started = false;
};

} // namespace

// Hands out the one chooser shared by all documents by reference, so assigning to it replaces the
// panel for each of them.
DiffDocument::FileChooser &DiffDocument::fileChooser()
{
    static FileChooser chooser = panelChooser();
    return chooser;
}

// Keeps the order of the table, so a place in this list is the index selectDiffAlgorithm takes.
QStringList DiffDocument::diffAlgorithms()
{
    QStringList names;
    for (const DIFF_ALGORITHM_CHOICE &choice : DIFF_ALGORITHM_CHOICES)
        names << QString::fromLatin1(choice.name);
    return names;
}

DiffDocument::DiffDocument(const QString &type, QObject *parent)
    : DorvaneDocument(type, parent),
      m_queue(std::make_unique<OperationQueue>(QStringLiteral("Diff Queue")))
{
    if (Settings *settings = Settings::shared()) {
        // A missing or non-numeric value becomes 0, which updateBytesPerLine takes as a width to
        // be fitted to the views.
        m_bytesPerLinePreference = settings->value(kBytesPerLineKey).toInt();
        connect(settings, &Settings::changed, this, &DiffDocument::settingChanged);
    }
    if (RC rc = setupDiff())
        TRACE_RC(rc);
    connect(this, &DorvaneDocument::closed, this, &DiffDocument::cancelCompare);
}

DiffDocument::~DiffDocument()
{
    cleanUp();
}

// Each step runs only if the ones before it succeeded, and the first error is returned. Both
// producers of a side read the same array; the compare one also gets the shared map and the side's
// number.
RC DiffDocument::setupDiff()
{
    STRINGFACTORY *factory = StringFactory::shared().handle();
    EngineHandle<DIFF_LINE_MAP *, DiffLineMapDestroy> map;
    RC rc = DiffCreate(m_diff.out(), nullptr);
    if (rc == 0)
        rc = DiffLineMapCreate(map.out(), m_diff.get());
    for (int side = 0; side < 2 && rc == 0; ++side) {
        rc = ByteArrayCreate(m_arrays[side].out());
        if (rc == 0)
            rc = ByteArrayAddChangeCallback(m_arrays[side].get(), arrayChanged, this);
        if (rc == 0)
            rc = LineProducerSimpleCreate(m_plain[side].out(), m_arrays[side].get(), factory);
        if (rc == 0)
            rc = LineProducerDiffCreate(m_compare[side].out(), m_arrays[side].get(), factory,
                                        map.get(), side);
    }
    if (rc != 0)
        return TRACE_RC(rc);
    const QString stored =
        Settings::shared() ? Settings::shared()->value(kAlgorithmKey).toString() : QString();
    // An unknown or missing name gives -1, which becomes 0, the first algorithm; selecting it also
    // stores its name in the settings.
    selectDiffAlgorithm(std::max(0, int(diffAlgorithms().indexOf(stored))));
    return 0; // the pane producers keep the map
}

void DiffDocument::cleanUp()
{
    // The queue is stopped first, because the operation holds this document and its arrays. Only
    // then can the operation be released and the callbacks, which carry this pointer, be removed.
    if (m_queue) {
        m_queue->cancelAllOperations();
        m_queue->waitUntilAllOperationsAreFinished();
        m_queue.reset();
    }
    m_operation.reset();
    for (int side = 0; side < 2; ++side) {
        m_watchers[side].reset();
        if (HexView *view = hexView(Side(side)))
            view->setSelectionController(nullptr); // the controllers go before the window
        if (m_arrays[side])
            ByteArrayRemoveChangeCallback(m_arrays[side].get(), arrayChanged, this);
    }
}

QWidget *DiffDocument::makeCentralWidget()
{
    m_view = new DiffDocumentView(*this);
    for (int side = 0; side < 2; ++side)
        setupHexView(Side(side));
    // Comes after both views are set up, since a fitted width is the smaller of what the two
    // prefer.
    updateBytesPerLine();
    hexView(Reference)->setFocus();
    return m_view;
}

void DiffDocument::setupHexView(Side side)
{
    auto selection = std::make_unique<SelectionController>();
    // Both panes are for reading only. The view gets a bare pointer to the controller while
    // m_selections owns it, which is why cleanUp detaches it.
    selection->setEditEnabled(false);
    selection->setSelectionEnabled(false);
    HexView *view = hexView(side);
    view->setEncoding(QStringLiteral("ISO-8859-1"));
    view->setSelectionController(selection.get());
    // The document sets one width for both panes; views choosing their own could break the rows at
    // different places.
    view->setAutomaticBytesPerLine(false);
    if (m_arrays[side]) {
        view->setByteArray(m_arrays[side].get(), m_plain[side].get());
        selection->setInsertMode(false);
    }
    m_selections[side] = std::move(selection);
}

DiffDocumentView *DiffDocument::view() const
{
    return m_view;
}

// Null until the central widget has been made, so callers test the result.
HexView *DiffDocument::hexView(Side side) const
{
    return m_view ? m_view->hexView(side) : nullptr;
}

RC DiffDocument::readFromFile(const QString &)
{
    return kNotImplemented; // a compare has no file of its own
}

// Showing the windows asks for a file at once: the reference while there is none, otherwise the
// candidate.
void DiffDocument::showWindows()
{
    DorvaneDocument::showWindows();
    if (m_paths[Reference].isEmpty())
        openReferenceFileClicked();
    else
        openCandidateFileClicked();
}

void DiffDocument::openReferenceFileClicked()
{
    chooseFiles(Reference, tr("Select reference file"));
}

void DiffDocument::openCandidateFileClicked()
{
    chooseFiles(Candidate, tr("Select candidate file"));
}

void DiffDocument::chooseFiles(Side side, const QString &title)
{
    // The first path goes to the side that was asked for and a second one to the other side;
    // further paths are ignored. Choosing a and b for the candidate makes a the candidate and b
    // the reference. An empty choice changes nothing.
    fileChooser()(*this, title, [this, side](const QStringList &paths) {
        const Side other = side == Reference ? Candidate : Reference;
        if (!paths.isEmpty())
            updateFileUrl(side, paths.at(0));
        if (paths.size() > 1)
            updateFileUrl(other, paths.at(1));
    });
}

// With a.bin and b.bin chosen the name is "a.bin ↔ b.bin"; with one file it is that name alone.
QString DiffDocument::displayName() const
{
    QStringList names;
    for (const QString &path : m_paths)
        if (!path.isEmpty())
            names << QFileInfo(path).fileName();
    return names.isEmpty() ? DorvaneDocument::displayName() : names.join(QStringLiteral(" ↔ "));
}

void DiffDocument::updateFileUrl(Side side, const QString &path)
{
    m_watchers[side].reset();
    // Set before the file is loaded, because the end of the load calls runDiff, which does nothing
    // while a path is empty.
    m_paths[side] = path;
    emit fileUrlChanged(side, path);
    updateTitle();
    if (path.isEmpty())
        return;
    m_watchers[side] = std::make_unique<SavedFileWatcher>(this, path);
    openFile(path, side);
}

void DiffDocument::fileChanged(const QString &path)
{
    for (int side = 0; side < 2; ++side)
        if (path == m_paths[side]) {
            openFile(path, Side(side));
            return;
        }
}

RC DiffDocument::openFile(const QString &path, Side side)
{
    // The running compare was given the arrays that are about to be emptied.
    cancelCompare();
    if (const QString reason = notAFileReason(path); !reason.isEmpty()) {
        // The user's choice, not a failure: the window says why, the trace says nothing.
        refuseFile(side, tr("Could not load '%1': %2").arg(path, reason));
        return RC_INVALID_PARAMETER;
    }
    BYTEARRAY *array = m_arrays[side].get();
    EngineHandle<GIO *, GioDestroy> stream;
    EngineHandle<BYTESTORAGE *, ByteStorageDestroy> storage;
    // A side whose array could not be created takes the same road as a failed load.
    RC rc = array ? GioCreateFile(stream.out()) : RC_INVALID_PARAMETER;
    if (rc == 0)
        rc = GioOpenFile(stream.get(), GIO_OPEN_READ, path.toUtf8().constData());
    if (rc == 0)
        rc = ByteStorageCreateFromFile(storage.out(), stream.get());
    if (rc == 0) {
        // The block ends the bracket, and with it gives the notice that starts the compare, before
        // the result is handled below. So m_loadFailed has to be set inside the block.
        LoadBracket bracket(array);
        rc = bracket.start();
        if (rc == 0)
            rc = ByteArrayEmpty(array);
        if (rc == 0)
            rc = ByteArrayAppend(array, storage.get());
        m_loadFailed = rc != 0; // the bracket's end then starts no compare
    }
    if (rc != 0) {
        TRACE_RC(rc);
        // The bracket has ended by now; cleared again so that later changes start compares.
        m_loadFailed = false;
        refuseFile(side, tr("Could not load '%1': %2").arg(path, errorText(rc)));
        return rc;
    }
    return 0;
}

void DiffDocument::refuseFile(Side side, const QString &message)
{
    m_watchers[side].reset();
    m_paths[side].clear();
    emit fileUrlChanged(side, QString());
    updateTitle();
    if (BYTEARRAY *array = m_arrays[side].get()) {
        LoadBracket bracket(array); // its end starts no compare: the side has no file now
        RC rc = bracket.start();
        if (rc == 0)
            rc = ByteArrayEmpty(array);
        if (rc)
            TRACE_RC(rc);
    }
    // The compare producers would still show rows of the former compare, so both panes go back to
    // plain ones, at the top.
    attachProducers(m_plain, 0);
    setStatistics(message);
}

RC DiffDocument::arrayChanged(BYTEARRAY *, void *context, bool willChange, BYTEARRAY_CHANGE,
                              BYTEARRAY_OPERATION, const BYTEARRAYRANGE *)
{
    auto *self = static_cast<DiffDocument *>(context);
    // Only a notice given after a change counts, and not that of a failed load, whose array may be
    // empty or half filled.
    if (!willChange && !self->m_loadFailed)
        self->runDiff();
    return 0;
}

// Blocks the caller until the operation has stopped. The queue is null once cleanUp has run.
void DiffDocument::cancelCompare()
{
    if (!m_queue)
        return;
    m_queue->cancelAllOperations();
    m_queue->waitUntilAllOperationsAreFinished();
}

// Reports can arrive after a newer compare has begun or the queue has gone; their number then no
// longer matches and they must not touch the views.
bool DiffDocument::isCurrent(quint64 generation) const
{
    return m_queue && generation == m_queue->generation();
}

void DiffDocument::runDiff()
{
    if (m_paths[Reference].isEmpty() || m_paths[Candidate].isEmpty() || !m_diff)
        return;
    // Must come before m_operation is replaced below: the queued function holds only a bare
    // pointer to the old one.
    cancelCompare();
    m_firstDifferenceCell = 0;
    // The compare producers depend on the diff that the operation is about to fill, so the panes
    // show plain rows meanwhile, at the line they were on.
    attachProducers(m_plain, shownTopLine());
    m_operation = std::make_unique<DiffOperation>(m_diff.get(), this, m_diffAlgorithm,
                                                  m_arrays[Reference].get(),
                                                  m_arrays[Candidate].get());
    ++m_comparesStarted;
    m_currentProgressValue = 0;
    emit progressChanged(0);
    setProgressIndicatorHidden(false);
    DiffOperation *operation = m_operation.get();
    m_queue->addOperation([operation](const OperationQueue::Operation &o) { operation->run(o); });
}

void DiffDocument::attachProducers(
    const EngineHandle<LINE_PRODUCER *, LineProducerDestroy> *producers, uint64_t topLine)
{
    for (int side = 0; side < 2; ++side)
        if (HexView *view = hexView(Side(side)))
            view->setByteArray(m_arrays[side].get(), producers[side].get());
    // A change of width may move the top line itself, so the wanted line is set last.
    updateBytesPerLine();
    showTopLine(topLine);
}

uint64_t DiffDocument::shownTopLine() const
{
    const HexView *view = hexView(Reference);
    return view ? view->topLine() : 0;
}

// Adds up the display lengths of the entries before the first changed one; they are in bits, eight
// to a cell. An entry of 800 bits followed by a changed one gives cell 100. The result is also 0
// when nothing changed or a query fails.
uint64_t DiffDocument::firstDifferenceCell() const
{
    int64_t count = 0;
    if (DiffQueryEntryCount(m_diff.get(), &count) != 0)
        return 0;
    uint64_t cells = 0;
    for (int64_t k = 0; k < count; ++k) {
        DIFF_ENTRY *entry = nullptr;
        int32_t type = 0;
        uint64_t bits = 0;
        if (DiffQueryEntryByIndex(m_diff.get(), k, &entry) || DiffEntryQueryType(entry, &type) ||
            DiffEntryQueryDisplayLength(entry, &bits))
            return 0;
        if (type == DIFF_ENTRY_CHANGED)
            return cells;
        cells += bits / 8;
    }
    return 0;
}

uint64_t DiffDocument::cellKeptOnTop(int32_t width) const
{
    const uint64_t top = shownTopLine() * uint64_t(width);
    // The first test keeps the unsigned subtraction from wrapping around.
    const bool differenceOnTop =
        m_firstDifferenceCell >= top && m_firstDifferenceCell - top < uint64_t(width);
    return differenceOnTop ? m_firstDifferenceCell : top;
}

void DiffDocument::selectDiffAlgorithm(int index)
{
    if (index < 0 || index >= int(std::size(DIFF_ALGORITHM_CHOICES))) {
        TraceFatal(nullptr, kSource, __LINE__, "Invalid index for diff algorithm selection: %d",
                   index);
        return;
    }
    // The name is stored even when the algorithm stays the same; the signal and a new compare
    // follow only on a change.
    const DIFF_ALGORITHM_CHOICE &choice = DIFF_ALGORITHM_CHOICES[index];
    if (Settings *settings = Settings::shared())
        settings->setValue(kAlgorithmKey, QString::fromLatin1(choice.name));
    if (choice.id == m_diffAlgorithm)
        return;
    m_diffAlgorithm = choice.id;
    m_selectedDiffAlgorithm = index;
    emit selectedDiffAlgorithmChanged(index);
    runDiff();
}

// A preference of 1 or more is used as it is; otherwise the smaller preferred width of the two
// views, so that the rows fit both.
void DiffDocument::updateBytesPerLine()
{
    int32_t width = m_bytesPerLinePreference;
    if (width < 1) {
        HexView *reference = hexView(Reference), *candidate = hexView(Candidate);
        if (!reference || !candidate)
            return;
        width = std::min(reference->preferredBytesPerLine(), candidate->preferredBytesPerLine());
    }
    // Rows start every width cells of the display: the cell on top stays on top.
    const int32_t before = bytesPerLine();
    // Worked out before the producers change, while the top line still counts rows of the old
    // width. The 1 stands in when the old width could not be read.
    const uint64_t topCell = cellKeptOnTop(std::max(before, 1));
    // All four producers get the same width, so switching between plain and compare rows keeps the
    // row breaks.
    for (const auto *producers : {m_plain, m_compare})
        for (int side = 0; side < 2; ++side)
            if (RC rc = LineProducerSetBytesPerLine(producers[side].get(), width)) {
                TRACE_RC(rc);
                return;
            }
    if (before > 0 && width > 0 && width != before)
        showTopLine(topCell / uint64_t(width));
}

// The plain reference producer answers for all four, as their widths are set together. Callers
// treat 0 as unknown.
int32_t DiffDocument::bytesPerLine() const
{
    LINE_PRODUCER_SETTINGS *settings = nullptr;
    if (RC rc = LineProducerQuerySettings(m_plain[Reference].get(), &settings)) {
        TRACE_RC(rc);
        return 0;
    }
    return settings->bytesPerLine;
}

void DiffDocument::showTopLine(uint64_t line)
{
    for (int side = 0; side < 2; ++side)
        if (HexView *view = hexView(Side(side)))
            view->setTopLine(line);
}

void DiffDocument::settingChanged(const QString &key)
{
    if (key != kBytesPerLineKey)
        return;
    m_bytesPerLinePreference = Settings::shared()->value(key).toInt();
    updateBytesPerLine();
}

// Puts the result on show: statistics first, then the compare rows. If the user has scrolled, the
// top line is kept; otherwise the panes jump to the first difference.
void DiffDocument::diffOperationFinished(quint64 generation)
{
    if (!isCurrent(generation))
        return;
    updateStatistics();
    // Read before the producers are swapped, which sets the top line anew.
    const uint64_t top = shownTopLine(); // not scrolled: the first difference
    m_firstDifferenceCell = top > 0 ? 0 : firstDifferenceCell();
    attachProducers(m_compare, top); // the compare panes' width, then their row
    if (const int32_t width = bytesPerLine(); width > 0 && top == 0)
        showTopLine(m_firstDifferenceCell / uint64_t(width));
    setProgressIndicatorHidden(true);
    emit compareEnded();
}

void DiffDocument::diffOperationCanceled(quint64 generation)
{
    if (!isCurrent(generation))
        return;
    attachProducers(m_plain, shownTopLine());
    setProgressIndicatorHidden(true);
    emit compareEnded();
}

// The panes need no change, as runDiff has already given them plain producers; the error takes the
// place of the statistics.
void DiffDocument::diffOperationFailed(quint64 generation, RC rc)
{
    if (!isCurrent(generation))
        return;
    setProgressIndicatorHidden(true);
    setStatistics(tr("Compare failed: %1").arg(errorText(rc)));
    emit compareEnded();
}

// Progress is the mean of both sides, so 40 and 60 give 50. Values that arrive while an update is
// still queued only overwrite the latest one: 10, 20 and 30 in one turn lead to a single signal
// with 30.
void DiffDocument::setDiffProgressPercent(double referencePercent, double candidatePercent,
                                          quint64 generation)
{
    m_latestProgress = (referencePercent + candidatePercent) / 2;
    if (m_progressPosted.exchange(true))
        return; // one update per turn of the main loop carries the latest value
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            // Cleared before the value is read, so a value stored after the reading posts an
            // update of its own and is not lost.
            m_progressPosted = false;
            if (!isCurrent(generation))
                return;
            m_currentProgressValue = m_latestProgress;
            emit progressChanged(m_currentProgressValue);
        },
        Qt::QueuedConnection);
}

// Keeps the former text when the query fails. The time comes in milliseconds and is shown in
// seconds: 1234 becomes 1.234.
void DiffDocument::updateStatistics()
{
    uint64_t insertions = 0, deletions = 0, changes = 0, matched = 0, unmatched = 0;
    int32_t ms = 0;
    if (RC rc = DiffQueryStatistics(m_diff.get(), &insertions, &deletions, &changes, &matched,
                                    &unmatched, &ms)) {
        TRACE_RC(rc);
        return;
    }
    // "%.3f" without the locale: QString::number formats in the C locale.
    setStatistics(tr("Insertions: %1   |   Deletions: %2   |   Changes: %3   |   "
                     "Matched bytes: %4   |   Unmatched bytes: %5   |   Time: %6 s")
                      .arg(insertions)
                      .arg(deletions)
                      .arg(changes)
                      .arg(matched)
                      .arg(unmatched)
                      .arg(QString::number(ms / 1000.0, 'f', 3)));
}

void DiffDocument::setStatistics(const QString &text)
{
    // Stored before the signal, so a receiver that asks the document gets the new text.
    m_statistics = text;
    emit statisticsChanged(text);
}

void DiffDocument::setProgressIndicatorHidden(bool hidden)
{
    m_progressIndicatorHidden = hidden;
    emit progressIndicatorHiddenChanged(hidden);
}

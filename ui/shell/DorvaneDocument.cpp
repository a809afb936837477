/*
 * Carries a document through its life with a file and a window: reading, saving, reverting,
 * closing and remembering the window's frame. The public operations ask their questions through
 * one shared set of replaceable prompts, call the subclass's reader or writer, and change the path
 * and the modified state only after the outcome is known. Modified means an unclean undo stack or
 * a separate flag, so code that settles one has to settle the other. A close can start from
 * close() or from the window's close event; both take the same path, and m_closing stops it from
 * running twice.
 */
#include "shell/DorvaneDocument.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "fileutil.h"
#include "shell/DorvaneApplication.h"
#include "shell/MainMenu.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/Settings.h"
#include "trace.h"

static const char kSource[] = "ui/shell/DorvaneDocument";

namespace {

// Builds the prompts the application uses. The boxes are modal to the document's own window, so
// other documents stay usable while one waits for an answer.
DorvaneDocument::Prompts applicationPrompts()
{
    DorvaneDocument::Prompts prompts;
    prompts.askSaveChanges = [](DorvaneDocument &document) {
        QMessageBox box(QMessageBox::Warning, DorvaneApplication::appName(),
                        QObject::tr("Do you want to save the changes made to the document "
                                    "\"%1\"?")
                            .arg(document.displayName()),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                        document.window());
        box.setInformativeText(QObject::tr("Your changes will be lost if you don't save them."));
        box.button(QMessageBox::Discard)->setText(QObject::tr("Don't Save"));
        box.setWindowModality(Qt::WindowModal);
        switch (box.exec()) {
        case QMessageBox::Save:
            return DorvaneDocument::CloseAnswer::Save;
        case QMessageBox::Discard:
            return DorvaneDocument::CloseAnswer::DontSave;
        // Escape or closing the box lands here too, so an unclear answer keeps the document open.
        default:
            return DorvaneDocument::CloseAnswer::Cancel;
        }
    };
    prompts.askRevert = [](DorvaneDocument &document) {
        QMessageBox box(QMessageBox::Warning, DorvaneApplication::appName(),
                        QObject::tr("Do you want to revert to the most recently saved version "
                                    "of the document \"%1\"?")
                            .arg(document.displayName()),
                        QMessageBox::NoButton, document.window());
        box.setInformativeText(QObject::tr("Your current changes will be lost."));
        QAbstractButton *revert = box.addButton(QObject::tr("Revert"), QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        box.setWindowModality(Qt::WindowModal);
        box.exec();
        // Buttons added by text have no standard code of their own, so the clicked button is
        // compared instead of exec()'s result.
        return box.clickedButton() == revert;
    };
    prompts.chooseSavePath = [](DorvaneDocument &document) {
        // An untitled document starts in the home folder, any other at its present file.
        // Cancelling gives an empty string.
        return QFileDialog::getSaveFileName(document.window(), QObject::tr("Save As"),
                                            document.filePath().isEmpty() ? QDir::homePath()
                                                                          : document.filePath());
    };
    prompts.askOverwriteReadOnly = [](DorvaneDocument &document, const QString &path) {
        QMessageBox box(QMessageBox::Warning, DorvaneApplication::appName(),
                        QObject::tr("The file \"%1\" is read-only. Overwrite it?")
                            .arg(QFileInfo(path).fileName()),
                        QMessageBox::NoButton, document.window());
        QAbstractButton *overwrite =
            box.addButton(QObject::tr("Overwrite"), QMessageBox::DestructiveRole);
        QAbstractButton *saveAs = box.addButton(QObject::tr("Save As…"), QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        box.setWindowModality(Qt::WindowModal);
        box.exec();
        if (box.clickedButton() == overwrite)
            return DorvaneDocument::ReadOnlyAnswer::Overwrite;
        // Anything but the two named buttons, Escape included, counts as Cancel.
        return box.clickedButton() == saveAs ? DorvaneDocument::ReadOnlyAnswer::SaveAs
                                             : DorvaneDocument::ReadOnlyAnswer::Cancel;
    };
    prompts.askStopWork = [](DorvaneDocument &document, const QString &question) {
        QMessageBox box(QMessageBox::Warning, DorvaneApplication::appName(), question,
                        QMessageBox::NoButton, document.window());
        QAbstractButton *stop =
            box.addButton(QObject::tr("Stop and Close"), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.setWindowModality(Qt::WindowModal);
        box.exec();
        return box.clickedButton() == stop;
    };
    prompts.showError = [](DorvaneDocument &document, const QString &text) {
        QApplication::beep();
        QMessageBox box(QMessageBox::Warning, DorvaneApplication::appName(), text,
                        QMessageBox::Ok, document.window());
        box.setWindowModality(Qt::WindowModal);
        box.exec();
    };
    return prompts;
}

// A file is there that the user cannot write, or that nobody may write.
bool isReadOnlyFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    // A missing file fails stat and is not read-only, so a save can create it. The mode is tested
    // as well because root passes access() on a file with mode 0444: 0444 & 0222 is 0, so the
    // question is still asked. Mode 0644 leaves 0200 and passes.
    return ::stat(name.constData(), &status) == 0 &&
           (::access(name.constData(), W_OK) != 0 || (status.st_mode & 0222) == 0);
}

// The owner and group of the file at path, if there is one.
std::optional<std::pair<uid_t, gid_t>> ownerOf(const QString &path)
{
    // No owner is given for a missing file, which makes saveToPath skip its comparison for a new
    // one.
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return std::make_pair(status.st_uid, status.st_gid);
}

// Room the window manager's frame takes around a window: its title bar and borders.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;

// Makes window no larger than the screen it opens on, frame included.
void fitToScreen(QWidget &window)
{
    const QScreen *screen = window.screen();
    if (!screen)
        return;
    // An available area of 1920 x 1080 leaves 1904 x 1032 for the window itself.
    const QSize room = screen->availableGeometry().size() - QSize(kFrameWidth, kFrameHeight);
    // Each side is limited by itself: 640 x 1100 becomes 640 x 1032 in that room.
    if (window.width() > room.width() || window.height() > room.height())
        window.resize(window.size().boundedTo(room));
}

QString errorText(RC rc)
{
    const char *text = nullptr;
    // kNotImplemented is this class's own code, so it is not looked up; a code without a text gets
    // the same sentence with its number.
    if (rc == DorvaneDocument::kNotImplemented || ErrorQueryText(rc, &text) != 0 || !text)
        return QObject::tr("The operation is not implemented (error %1).").arg(rc);
    return QString::fromUtf8(text);
}

} // namespace

DorvaneDocument::Prompts &DorvaneDocument::prompts()
{
    // Made on the first call and returned by reference, so a replaced function holds for every
    // document from then on.
    static Prompts prompts = applicationPrompts();
    return prompts;
}

DorvaneDocument::DorvaneDocument(const QString &type, QObject *parent)
    : QObject(parent), m_type(type)
{
    // The stack reports undoing back to the saved state as well as edits. isModified() is sent
    // rather than the stack's own state, since the flag can keep the document modified while the
    // stack is clean.
    connect(&m_undoStack, &QUndoStack::cleanChanged, this, [this] {
        updateTitle();
        emit modifiedChanged(isModified());
    });
}

DorvaneDocument::~DorvaneDocument()
{
    // The stack is a member and goes after this body. It clears itself then, which can emit
    // cleanChanged into a document that is half destroyed.
    disconnect(&m_undoStack, nullptr, this, nullptr);
    if (QMainWindow *window = m_window.data()) {
        // Removed first, so that the window's last events do not come back to this object.
        window->removeEventFilter(this);
        delete window;
    }
}

void DorvaneDocument::setFilePath(const QString &path)
{
    // Set before updateTitle, which reads it. The call between them moves the window to the frame
    // stored for the new path, if there is one.
    m_filePath = path;
    updateAutoSaveName(path);
    updateTitle();
    emit filePathChanged(this);
}

QString DorvaneDocument::notAFileReason(const QString &path)
{
    struct stat status;
    // stat follows links, so a link to a regular file passes. A path it cannot reach gives no
    // reason here and is left for the reader to fail on.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || S_ISREG(status.st_mode))
        return QString();
    return tr("\"%1\" is a %2, not a file.")
        .arg(QFileInfo(path).fileName(), QString::fromUtf8(FileTypeName(status.st_mode)));
}

QString DorvaneDocument::displayName() const
{
    if (!m_filePath.isEmpty())
        return QFileInfo(m_filePath).fileName();
    // Number 1 shows as "Untitled", number 2 as "Untitled 2".
    return m_untitledNumber <= 1 ? tr("Untitled") : tr("Untitled %1").arg(m_untitledNumber);
}

void DorvaneDocument::setUntitledNumber(int number)
{
    m_untitledNumber = number;
    updateTitle();
}

void DorvaneDocument::markChanged()
{
    // Undo cannot clear this flag; a save, a successful revert or markUnchanged does.
    m_changedWithoutEdit = true;
    updateTitle();
    emit modifiedChanged(true);
}

void DorvaneDocument::markUnchanged()
{
    // Edits on the undo stack still count, so the signal carries isModified() and not a plain
    // false.
    m_changedWithoutEdit = false;
    updateTitle();
    emit modifiedChanged(isModified());
}

RC DorvaneDocument::readFromPath(const QString &path)
{
    // Cleared before the read, so that a request left by an earlier failed read does not apply to
    // this one.
    m_untitledAfterRead = false;
    const RC rc = readFromFile(path);
    if (rc != 0)
        return rc;
    // Reads the reader's request and clears it in one step. For an import the path stays as it was
    // and the read still succeeds.
    if (!std::exchange(m_untitledAfterRead, false))
        setFilePath(path);
    return 0;
}

RC DorvaneDocument::readFromFile(const QString &)
{
    return kNotImplemented;
}

RC DorvaneDocument::writeToFile(const QString &)
{
    return kNotImplemented;
}

QString DorvaneDocument::failureText(RC rc) const
{
    // The subclass's own reason comes first; the code's general text is used only when that is
    // empty.
    const QString reason = errorReason();
    return tr("The document \"%1\" could not be saved: %2")
        .arg(displayName(), reason.isEmpty() ? errorText(rc) : reason);
}

QWidget *DorvaneDocument::makeCentralWidget()
{
    return new QLabel;
}

QMainWindow *DorvaneDocument::window()
{
    if (!m_window) {
        m_window = new QMainWindow;
        // A close only hides the window; it has no parent, and the document's destructor deletes
        // it.
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);
        if (QuilvarApplicationDelegate *delegate = QuilvarApplicationDelegate::shared())
            m_window->setMenuBar(MainMenu::create(m_window, *delegate));
        m_window->setCentralWidget(makeCentralWidget());
        // The size for a file without a stored frame; it has to come before updateAutoSaveName,
        // which may restore another.
        m_window->resize(640, 420);
        m_window->installEventFilter(this);
        // A name kept from an earlier window would make updateAutoSaveName return early and leave
        // this one without its frame.
        m_autoSaveName.clear();
        updateAutoSaveName(m_filePath);
        updateTitle();
    }
    return m_window;
}

QMainWindow *DorvaneDocument::existingWindow() const
{
    return m_window;
}

void DorvaneDocument::showWindows()
{
    QMainWindow *shown = window();
    // A restored frame may come from a larger screen, so the size is checked at each showing,
    // before the window appears.
    fitToScreen(*shown);
    shown->show();
    shown->raise();
    shown->activateWindow();
}

bool DorvaneDocument::save()
{
    if (m_filePath.isEmpty())
        return saveAs();
    return saveToPath(m_filePath);
}

bool DorvaneDocument::saveAs()
{
    const QString path = prompts().chooseSavePath(*this);
    // The document keeps its old path until saveToPath has written the new file.
    return !path.isEmpty() && saveToPath(path);
}

bool DorvaneDocument::saveToPath(const QString &path)
{
    // Save As leads back here with the newly chosen path, so a second read-only file asks again.
    // The round ends with a file that may be written, an overwrite or a cancel.
    if (isReadOnlyFile(path)) {
        switch (prompts().askOverwriteReadOnly(*this, path)) {
        case ReadOnlyAnswer::Overwrite:
            break;
        case ReadOnlyAnswer::SaveAs:
            return saveAs();
        case ReadOnlyAnswer::Cancel:
            return false;
        }
    }
    // Has to be read before the write, which may change it.
    const auto ownerBefore = ownerOf(path);
    const RC rc = writeToFile(path);
    if (rc != 0) {
        // Only positive codes are traced; kNotImplemented is negative and is just shown.
        if (rc > 0)
            TRACE_RC(rc);
        reportError(failureText(rc));
        return false;
    }
    // Comes after the write, so a failed Save As leaves the document with its former file.
    if (path != m_filePath)
        setFilePath(path);
    // Both halves of the modified state are settled here. setClean emits nothing when the stack
    // was already clean, as after markChanged alone, so the title and the signal follow
    // explicitly.
    m_changedWithoutEdit = false;
    m_undoStack.setClean();
    updateTitle();
    emit modifiedChanged(false);
    // The contents are on disk by now, so this is only a notice and the save still returns true.
    if (ownerBefore && ownerOf(path) != ownerBefore)
        reportError(tr("The document \"%1\" was saved, but its owner or group could not be "
                       "kept.")
                        .arg(displayName()));
    return true;
}

bool DorvaneDocument::revertDocumentToSaved()
{
    if (m_filePath.isEmpty() || !prompts().askRevert(*this))
        return false;
    return revertToContentsOfFile();
}

bool DorvaneDocument::revertToContentsOfFile()
{
    // Calls the reader directly, since the path is already the document's own and need not be set
    // again.
    const RC rc = readFromFile(m_filePath);
    if (rc != 0) {
        if (rc > 0)
            TRACE_RC(rc);
        // After a failed read the contents may no longer match the file, so a close has to ask.
        markChanged();
        const QString reason = errorReason();
        reportError(tr("The document \"%1\" could not be reverted: %2")
                        .arg(displayName(), reason.isEmpty() ? errorText(rc) : reason));
        return false;
    }
    m_changedWithoutEdit = false;
    // The old commands belong to contents that have been replaced, so the history is dropped
    // rather than marked clean.
    m_undoStack.clear();
    updateTitle();
    emit modifiedChanged(false);
    return true;
}

bool DorvaneDocument::close()
{
    // A slot of closed() or the window's own close event may call again; that call reports success
    // without asking anything.
    if (m_closing)
        return true;
    const QString work = runningWorkQuestion();
    if (!work.isEmpty()) {
        if (!prompts().askStopWork(*this, work))
            return false;
        stopRunningWork();
    }
    if (isModified()) {
        switch (prompts().askSaveChanges(*this)) {
        case CloseAnswer::Cancel:
            return false;
        case CloseAnswer::Save:
            // A save that failed or was cancelled ends the close here. m_closing is still false,
            // so the next attempt asks afresh.
            if (!save())
                return false;
            break;
        case CloseAnswer::DontSave:
            break;
        }
    }
    // Set only after the last question, because nothing resets it.
    m_closing = true;
    if (m_window) {
        storeFrame();
        // Without the filter the close below goes straight to the window instead of coming back to
        // eventFilter.
        m_window->removeEventFilter(this);
    }
    emit closed(this); // before the window goes, so a start window can take its place
    // Checked again, because a slot of closed() may have deleted the window; the QPointer is null
    // then.
    if (m_window)
        m_window->close();
    return true;
}

void DorvaneDocument::reportError(const QString &text)
{
    prompts().showError(*this, text);
}

QString DorvaneDocument::frameKey(const QString &canonicalPath)
{
    // Encoding turns each slash of the path into %2F, so "/a b" becomes "%2Fa%20b" and the one
    // plain slash is the group's. The result is pure ASCII, so fromLatin1 loses nothing.
    return QStringLiteral("WindowFrames/") +
           QString::fromLatin1(QUrl::toPercentEncoding(canonicalPath));
}

void DorvaneDocument::updateAutoSaveName(const QString &path)
{
    if (!m_window || path.isEmpty())
        return;
    // Links to one file share a frame this way. The canonical path is empty for a file that does
    // not exist, and then the path serves as given.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString name = canonical.isEmpty() ? path : canonical;
    if (name == m_autoSaveName)
        return;
    m_autoSaveName = name;
    Settings *settings = Settings::shared();
    if (!settings)
        return;
    // Without a stored frame the window keeps its present place, which becomes the new name's
    // first entry.
    const QByteArray stored = settings->value(frameKey(name)).toByteArray();
    if (!stored.isEmpty())
        m_window->restoreGeometry(stored);
    else
        storeFrame();
}

void DorvaneDocument::storeFrame()
{
    // An untitled document has no name to store under, so its frame is not kept.
    if (Settings *settings = Settings::shared(); settings && m_window && !m_autoSaveName.isEmpty())
        settings->setValue(frameKey(m_autoSaveName), m_window->saveGeometry());
}

void DorvaneDocument::updateTitle()
{
    if (!m_window)
        return;
    // Qt replaces "[*]" with its modified mark or with nothing. It has to be in the title before
    // setWindowModified, which warns when it is missing.
    m_window->setWindowTitle(displayName() + QStringLiteral("[*]"));
    m_window->setWindowModified(isModified());
    m_window->setWindowFilePath(m_filePath);
}

bool DorvaneDocument::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        if (event->type() == QEvent::Close) {
            // The window goes by this event: a close of it from inside the event does nothing.
            event->setAccepted(close());
            // The event is consumed whatever the answer was. The accept flag set above tells Qt
            // whether to hide the window, so a refused close leaves it open.
            return true;
        }
        // Only announced; the event goes on to the window, which still handles its activation.
        if (event->type() == QEvent::WindowActivate)
            emit activated(this);
    }
    return QObject::eventFilter(watched, event);
}

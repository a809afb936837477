#include "file/FileDropTarget.h"

#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include "shell/QuilvarDocumentController.h"

namespace {

// The local files of a drag and the links it carries besides.
struct DroppedLinks {
    QStringList files;
    QStringList others;
};

DroppedLinks droppedLinks(const QMimeData *data)
{
    DroppedLinks links;
    for (const QUrl &url : data ? data->urls() : QList<QUrl>()) {
        if (url.isLocalFile())
            links.files << url.toLocalFile();
        else
            links.others << url.toDisplayString();
    }
    return links;
}

// Copy, else link, of what the source allows; no action when it allows neither.
Qt::DropAction takenAction(Qt::DropActions possible)
{
    if (possible & Qt::CopyAction)
        return Qt::CopyAction;
    if (possible & Qt::LinkAction)
        return Qt::LinkAction;
    return Qt::IgnoreAction;
}

// Whether the drag holds a file and the source allows a copy or link; if so it is accepted
// as that.
bool acceptAsCopy(QDropEvent *event)
{
    const Qt::DropAction action = takenAction(event->possibleActions());
    if (action == Qt::IgnoreAction || droppedLinks(event->mimeData()).files.isEmpty())
        return false;
    event->setDropAction(action);
    event->accept();
    return true;
}

} // namespace

FileDropTarget::FileDropTarget(QWidget *window) : QObject(window)
{
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

bool FileDropTarget::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
        return acceptAsCopy(static_cast<QDragMoveEvent *>(event));
    case QEvent::Drop: {
        QuilvarDocumentController *documents = QuilvarDocumentController::shared();
        if (!documents || !acceptAsCopy(static_cast<QDropEvent *>(event)))
            return false;
        const DroppedLinks links = droppedLinks(static_cast<QDropEvent *>(event)->mimeData());
        QStringList failures;
        for (const QString &link : links.others)
            failures << tr("\"%1\" was not opened: only files are opened when dropped.").arg(link);
        // Opened once the drag has ended, so that no alert opens inside it.
        QMetaObject::invokeMethod(
            documents,
            [documents, links, failures] { documents->routeArguments(links.files, failures); },
            Qt::QueuedConnection);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

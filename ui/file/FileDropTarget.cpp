#include "file/FileDropTarget.h"

#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include "shell/QuilvarDocumentController.h"

namespace {

// The local files of a drag; empty when it carries anything else.
QStringList droppedFiles(const QMimeData *data)
{
    QStringList paths;
    for (const QUrl &url : data ? data->urls() : QList<QUrl>()) {
        if (!url.isLocalFile())
            return {};
        paths << url.toLocalFile();
    }
    return paths;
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
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (droppedFiles(drag->mimeData()).isEmpty())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QStringList paths = droppedFiles(drop->mimeData());
        QuilvarDocumentController *documents = QuilvarDocumentController::shared();
        if (paths.isEmpty() || !documents)
            return false;
        drop->acceptProposedAction();
        // Opened once the drag has ended, so that no alert opens inside it.
        QMetaObject::invokeMethod(
            documents, [documents, paths] { documents->routeArguments(paths); },
            Qt::QueuedConnection);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

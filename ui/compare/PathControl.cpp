/*
 * Shows a path in a field that cannot be typed into and turns clicks, Return and file drops into
 * signals. Neither a drop nor a choice changes the text here; the new path appears when setPath is
 * called. droppedFile is the one test behind drag enter, drag move and drop, so the cursor during
 * a drag agrees with what the drop will do.
 */
#include "compare/PathControl.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

PathControl::PathControl(QWidget *parent) : QLineEdit(parent)
{
    setReadOnly(true);
    setAcceptDrops(true);
    setDragEnabled(false);
    setPlaceholderText(tr("Click to choose a file, or drop one here"));
}

void PathControl::setPath(const QString &path)
{
    setText(QDir::toNativeSeparators(path));
    setToolTip(path);
}

QString PathControl::droppedFile(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return {};
    const QString path = QDir::cleanPath(urls.first().toLocalFile());
    // A folder is a local URL too, so isFile is what refuses it, along with a path that no longer
    // exists.
    return QFileInfo(path).isFile() ? path : QString();
}

void PathControl::dragEnterEvent(QDragEnterEvent *event)
{
    if (droppedFile(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void PathControl::dragMoveEvent(QDragMoveEvent *event)
{
    if (droppedFile(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void PathControl::dropEvent(QDropEvent *event)
{
    const QString path = droppedFile(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        QApplication::beep();
        return;
    }
    event->acceptProposedAction();
    emit fileDropped(path);
}

void PathControl::mouseMoveEvent(QMouseEvent *event)
{
    event->ignore(); // nothing is dragged out of the field
}

void PathControl::mouseReleaseEvent(QMouseEvent *event)
{
    // Letting go outside the field cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit chooseRequested();
    QLineEdit::mouseReleaseEvent(event);
}

void PathControl::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit chooseRequested();
        // Skipping the base class keeps the key accepted, so Return does not go on to press a
        // surrounding dialog's default button.
        return;
    }
    QLineEdit::keyPressEvent(event);
}

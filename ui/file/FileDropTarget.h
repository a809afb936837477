// FileDropTarget: files dropped on a window open as the document controller opens any file
// (paths routed as if given to the program). A drop is taken as a copy (or a link), never a
// move, so that no source deletes what it gave; links that are no local file are named in the
// alert of the request. Made on the window, owned by it.
#pragma once
#include <QObject>

class QWidget;

class FileDropTarget : public QObject {
    Q_OBJECT
public:
    explicit FileDropTarget(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

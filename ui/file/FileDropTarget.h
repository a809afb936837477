// FileDropTarget: files dropped on a window open as the document controller opens any file
// (links and paths routed as if given to the program). Made on the window, owned by it.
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

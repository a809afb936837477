// PathControl: the read-only path field above a compare pane. A click or Return asks for a
// file; it takes a drop of exactly one local file and offers nothing to drag out.
#pragma once
#include <QLineEdit>

class QMimeData;

class PathControl : public QLineEdit {
    Q_OBJECT
public:
    explicit PathControl(QWidget *parent = nullptr);

    void setPath(const QString &path);
    // The file a drop of data would give; empty when it is refused (not exactly one item,
    // or not a local file).
    static QString droppedFile(const QMimeData *data);

Q_SIGNALS:
    void fileDropped(const QString &path);
    void chooseRequested();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

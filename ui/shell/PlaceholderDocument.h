// PlaceholderDocument: the compare document until its own class stands: it shows the path and
// size of a file read into it, or nothing. It is never edited.
#pragma once
#include "shell/DorvaneDocument.h"

class PlaceholderDocument : public DorvaneDocument {
    Q_OBJECT
public:
    using DorvaneDocument::DorvaneDocument;

    QString summary() const;

protected:
    RC readFromFile(const QString &path) override;
    QWidget *makeCentralWidget() override;

private:
    qint64 m_size = -1;
};

// PlaceholderDocument: the file document until its own class stands: it shows its file
// read-only in a complete hex view and is never edited.
#pragma once
#include "bytearray.h"
#include "shell/DorvaneDocument.h"

class SelectionController;

class PlaceholderDocument : public DorvaneDocument {
    Q_OBJECT
public:
    using DorvaneDocument::DorvaneDocument;
    ~PlaceholderDocument() override;

    QString summary() const;

protected:
    RC readFromFile(const QString &path) override;
    QWidget *makeCentralWidget() override;

private:
    qint64 m_size = -1;
    BYTEARRAY *m_array = nullptr;
    SelectionController *m_selection = nullptr;
};

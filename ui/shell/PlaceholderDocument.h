// PlaceholderDocument: the file and compare documents until their own classes stand: a file
// document shows its path and size, a compare document is empty. Neither is ever edited.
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

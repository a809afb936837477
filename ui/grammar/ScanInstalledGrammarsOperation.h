// ScanInstalledGrammarsOperation: one walk of the grammar folders on the manager's scan queue.
//
// Both folders and their subfolders are walked without following symbolic links; every file
// whose extension is exactly "grammar" is added to the manager's installed catalogue (no
// notice). At the end the installed menu is rebuilt once, on the main thread.
#pragma once
#include <QString>
#include <QStringList>

#include "shell/OperationQueue.h"

class GrammarManager;

class ScanInstalledGrammarsOperation {
public:
    ScanInstalledGrammarsOperation(GrammarManager *grammarManager, QStringList folders);

    GrammarManager *grammarManager() const { return m_grammarManager; }

    // The whole scan; stops early when operation is cancelled.
    void run(const OperationQueue::Operation &operation);
    void scanInstalledGrammars(const QString &folder, const OperationQueue::Operation &operation);

private:
    GrammarManager *m_grammarManager;
    QStringList m_folders;
};

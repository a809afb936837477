/*
 * Walks folders on disk and hands matching files to the manager one at a time, testing for
 * cancellation before each file.
 */
#include "grammar/ScanInstalledGrammarsOperation.h"

#include <QDirIterator>
#include <QFileInfo>

#include "grammar/GrammarManager.h"

ScanInstalledGrammarsOperation::ScanInstalledGrammarsOperation(GrammarManager *grammarManager,
                                                               QStringList folders)
    : m_grammarManager(grammarManager), m_folders(std::move(folders))
{
}

void ScanInstalledGrammarsOperation::run(const OperationQueue::Operation &operation)
{
    // After a cancel the remaining folders are still entered, but each walk ends before its first
    // file.
    for (const QString &folder : m_folders)
        scanInstalledGrammars(folder, operation);
}

void ScanInstalledGrammarsOperation::scanInstalledGrammars(const QString &folder,
                                                           const OperationQueue::Operation &operation)
{
    QDirIterator files(folder, QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext() && !operation.isCancelled()) {
        const QFileInfo file(files.next());
        // The suffix is the text after the last dot: "a.b.grammar" matches, "a.GRAMMAR" does not.
        if (file.suffix() == QLatin1String("grammar"))
            m_grammarManager->addInstalledGrammar(file.filePath(), false);
    }
}

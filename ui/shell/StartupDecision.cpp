/*
 * Chooses what a start shows and which files a quit remembers, from the arguments alone, so the
 * caller supplies settings and counts.
 */
#include "shell/StartupDecision.h"

UntitledAction chooseUntitledAction(bool openedPreviously, bool showStartupPanel)
{
    if (!openedPreviously)
        return UntitledAction::ShowFirstStartWindow;
    return showStartupPanel ? UntitledAction::ShowStartWindow : UntitledAction::OpenUntitledDocument;
}

StartWindowKind chooseStartWindow(int maximumRecentDocumentCount, int recentDocumentCount)
{
    return maximumRecentDocumentCount != 0 && recentDocumentCount != 0
               ? StartWindowKind::WithRecentFiles
               : StartWindowKind::Simple;
}

QStringList recentlyOpenedFiles(const QList<QUrl> &documentUrls)
{
    QStringList files;
    for (const QUrl &url : documentUrls)
        if (url.isLocalFile())
            files << url.toString();
    return files;
}

// The pure decisions of start-up and quit.
#pragma once
#include <QList>
#include <QStringList>
#include <QUrl>

enum class UntitledAction { ShowFirstStartWindow, ShowStartWindow, OpenUntitledDocument };
enum class StartWindowKind { WithRecentFiles, Simple };

// What a start without files shows: the first-start window before any document was ever
// opened, else the start window when "ShowStartupPanel" is on, else an untitled document.
UntitledAction chooseUntitledAction(bool openedPreviously, bool showStartupPanel);

// The start window lists recent files only when both counts are above zero.
StartWindowKind chooseStartWindow(int maximumRecentDocumentCount, int recentDocumentCount);

// "recentlyOpenedFiles" at quit: the absolute URL of every document that has a file, in order.
QStringList recentlyOpenedFiles(const QList<QUrl> &documentUrls);

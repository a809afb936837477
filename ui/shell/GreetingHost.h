// GreetingHost: what the greeting windows (first-start, start and simple start) ask of the
// document controller: the open dialog, a new grammar, file or compare, the recent files, opening one,
// and an alert. Each answers an error text, or a null string on success.
#pragma once
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

class QuilvarDocumentController;

struct GreetingHost {
    std::function<void()> openDocument;
    std::function<QString()> newGrammar;
    std::function<QString()> newFile;
    std::function<QString()> newCompare;
    std::function<QList<QUrl>()> recentUrls;
    std::function<QString(const QUrl &)> openUrl;
    std::function<void(const QString &)> alert;

    static GreetingHost forDocumentController(QuilvarDocumentController &controller);
};

/*
 * Fills a GreetingHost with functions that call a document controller and turn its results into
 * the error texts the greeting windows expect. The functions that use the controller capture it by
 * reference, so it must outlive the host and its copies.
 */
#include "shell/GreetingHost.h"

#include <QFileInfo>
#include <QMessageBox>

#include "shell/QuilvarDocumentController.h"

GreetingHost GreetingHost::forDocumentController(QuilvarDocumentController &controller)
{
    GreetingHost host;
    host.openDocument = [&controller] { controller.openDocument(); };
    host.newGrammar = [&controller]() -> QString {
        QString error;
        DorvaneDocument *document =
            controller.makeUntitledDocumentOfType(controller.defaultType(), &error);
        // A null string would read as success, so a failure that brings no message needs a text of
        // its own.
        if (!document)
            return error.isEmpty() ? QObject::tr("No document could be made.") : error;
        controller.addDocument(document);
        document->showWindows();
        return QString();
    };
    host.newFile = [&controller]() -> QString {
        return controller.newReferenceFile() ? QString()
                                             : QObject::tr("No document could be made.");
    };
    host.newCompare = [&controller]() -> QString {
        return controller.newDiffDocument() ? QString()
                                            : QObject::tr("No document could be made.");
    };
    host.recentUrls = [&controller] {
        QList<QUrl> urls;
        for (const QString &path : controller.recentDocuments().paths())
            urls << QUrl::fromLocalFile(path);
        return urls;
    };
    host.openUrl = [&controller](const QUrl &url) -> QString {
        QString error;
        const QString path = url.toLocalFile();
        if (controller.openDocumentWithContentsOfURL(path, true, &error))
            return QString();
        // The controller's own message wins; only without one does a look at the disk choose
        // between a file that would not open and one that is missing.
        if (!error.isEmpty())
            return error;
        return QFileInfo::exists(path) ? QObject::tr("The file could not be opened.")
                                       : QObject::tr("The file does not exist.");
    };
    host.alert = [](const QString &text) {
        // Without a parent the box blocks the whole application's windows, and the call returns
        // only once it is dismissed.
        QMessageBox::warning(nullptr, QString(), text);
    };
    return host;
}

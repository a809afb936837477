// The application object's base: the program's name and version, and the quit.
#pragma once
#include <QApplication>
#include <QUrl>

#include <functional>

class DorvaneApplication : public QApplication {
    Q_OBJECT
    Q_PROPERTY(bool terminating READ terminating WRITE setTerminating)
public:
    DorvaneApplication(int &argc, char **argv);

    static QString appName();
    static QString appVersion();
    // "Welcome to Quilvar Pro".
    static QString welcomeDialogTitle();

    bool terminating() const { return m_terminating; }
    void setTerminating(bool terminating) { m_terminating = terminating; }

    // What the quit asks of the documents: their URLs, and closing them all (false: the user
    // cancelled). Empty functions: no documents.
    void setDocumentHooks(std::function<QList<QUrl>()> openDocumentUrls,
                          std::function<bool()> closeAllDocuments);

    // The quit: stores "recentlyOpenedFiles", then asks every document to close and ends
    // the main loop unless one refused. "terminating" is true only meanwhile. False when
    // the quit was cancelled.
    bool terminate();

private:
    bool m_terminating = false;
    std::function<QList<QUrl>()> m_openDocumentUrls;
    std::function<bool()> m_closeAllDocuments;
};

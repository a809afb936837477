// StartPanelController: the start window with the recently used files, newest first; the
// files open at the last quit are preselected, so that Return (OK) reopens them.
#pragma once
#include <QUrl>

#include "shell/GreetingWindow.h"

class QListView;
class QPushButton;
class QStandardItemModel;

struct OpenedFile {
    QString lastPathComponent;
    QString path;
    QUrl url;
};

class StartPanelController : public GreetingWindow {
    Q_OBJECT
public:
    explicit StartPanelController(GreetingHost host, QWidget *parent = nullptr);

    // The rows of the recent URLs, and the rows whose absolute URL was open at the last quit.
    static QList<OpenedFile> recentRows(const QList<QUrl> &recent,
                                        const QStringList &recentlyOpened, QList<int> *selected);

    void loadRecentFiles();
    void showWindow();
    const QList<OpenedFile> &recentDocuments() const { return m_recent; }
    QList<OpenedFile> selectedFiles() const;
    // Opens each file; those that fail are named in one alert. Nothing for none. Closes once
    // a window of the files shows.
    void openFiles(const QList<OpenedFile> &files);

    QListView *list() const { return m_list; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *newGrammarButton() const { return m_newGrammar; }

private:
    QList<OpenedFile> m_recent;
    QStandardItemModel *m_model;
    QListView *m_list;
    QPushButton *m_ok;
    QPushButton *m_newGrammar;
};

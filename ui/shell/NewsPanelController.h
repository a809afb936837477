// NewsPanelController: the news window. At start it asks the news page ("NewsPageURL"; none
// set, nothing is sent) for its date with a HEAD request and shows the page once it changed
// since the user last saw it ("LatestNewsDate", GMT), or again with "ShowNewsAgain". The page
// is shown without running or fetching anything; its body is capped at 1 MiB.
#pragma once
#include <QDateTime>
#include <QDialog>

class QCheckBox;
class QNetworkAccessManager;
class QNetworkReply;
class QTextBrowser;
class Settings;
struct ShellHooks;

class NewsPanelController : public QDialog {
    Q_OBJECT
public:
    static constexpr qint64 kMaxPageBytes = qint64(1) << 20;

    explicit NewsPanelController(Settings &settings, QWidget *parent = nullptr);

    // Fills hooks.checkForNews (one window, made on first use).
    static void install(ShellHooks &hooks, Settings &settings);

    // "Sat, 19 Dec 2026 10:00:00 GMT"; invalid when it does not parse.
    static QDateTime parseLastModified(const QString &text);
    // "yyyy-MM-dd HH:mm:ss" in GMT.
    static QString storedForm(const QDateTime &date);
    // Whether a page of this date is shown, given the stored date text and "ShowNewsAgain".
    static bool isNewContent(const QDateTime &pageDate, const QString &stored, bool showAgain);

    void showIfNewContentAvailable();
    bool showAgain() const { return m_showAgain; }
    QString modifiedOnServerDateString() const { return m_modifiedOnServer; }
    QTextBrowser *webView() const { return m_view; }
    QCheckBox *showAgainCheckbox() const { return m_showAgainBox; }

signals:
    // The check ended: with the window shown, or silently.
    void checkFinished(bool shown);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void headFinished(QNetworkReply *reply);
    void pageFinished(QNetworkReply *reply);

    Settings &m_settings;
    QNetworkAccessManager *m_network;
    QTextBrowser *m_view;
    QCheckBox *m_showAgainBox;
    QString m_modifiedOnServer;
    bool m_showAgain;
};

#include "shell/NewsPanelController.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "shell/AppNotifications.h"
#include "shell/Settings.h"
#include "shell/ShellHooks.h"

namespace {

const QString kStoredFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Shows the page's text and nothing it would fetch.
class OfflineBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

QDateTime inUtc(QDateTime date)
{
    date.setTimeSpec(Qt::UTC);
    return date;
}

} // namespace

NewsPanelController::NewsPanelController(Settings &settings, QWidget *parent)
    : QDialog(parent), m_settings(settings), m_network(new QNetworkAccessManager(this)),
      m_view(new OfflineBrowser(this)),
      m_showAgainBox(new QCheckBox(tr("Show this news again"), this)),
      m_showAgain(settings.value(QStringLiteral("ShowNewsAgain")).toBool())
{
    setObjectName(QStringLiteral("NewsPanel"));
    setModal(false);
    if (AppNotifications *notices = AppNotifications::shared())
        connect(notices, &AppNotifications::closeStartupPanel, this, &QWidget::close);
    m_view->setOpenLinks(false);
    m_showAgainBox->setChecked(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QWidget::close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_showAgainBox, 1);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    resize(640, 480);
}

void NewsPanelController::install(ShellHooks &hooks, Settings &settings)
{
    hooks.checkForNews = [&settings] {
        static QPointer<NewsPanelController> window;
        if (!window)
            window = new NewsPanelController(settings);
        window->showIfNewContentAvailable();
    };
}

QDateTime NewsPanelController::parseLastModified(const QString &text)
{
    return inUtc(QLocale::c().toDateTime(text.trimmed(),
                                         QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")));
}

QString NewsPanelController::storedForm(const QDateTime &date)
{
    return date.toUTC().toString(kStoredFormat);
}

bool NewsPanelController::isNewContent(const QDateTime &pageDate, const QString &stored,
                                       bool showAgain)
{
    if (!pageDate.isValid())
        return false;
    const QDateTime seen = inUtc(QLocale::c().toDateTime(stored, kStoredFormat));
    if (stored.isEmpty() || !seen.isValid())
        return true;
    const qint64 page = pageDate.toSecsSinceEpoch(), last = seen.toSecsSinceEpoch();
    return last < page || (last == page && showAgain);
}

void NewsPanelController::showIfNewContentAvailable()
{
    const QUrl address(m_settings.value(QStringLiteral("NewsPageURL")).toString());
    if (address.isEmpty() || !address.isValid()) {
        emit checkFinished(false);
        return;
    }
    QNetworkReply *reply = m_network->head(QNetworkRequest(address));
    connect(reply, &QNetworkReply::finished, this, [this, reply] { headFinished(reply); });
}

void NewsPanelController::headFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QDateTime date =
        parseLastModified(QString::fromLatin1(reply->rawHeader(QByteArrayLiteral("Last-Modified"))));
    if (reply->error() != QNetworkReply::NoError || status != 200 ||
        !isNewContent(date, m_settings.value(QStringLiteral("LatestNewsDate")).toString(),
                      m_showAgain)) {
        emit checkFinished(false);
        return;
    }
    m_modifiedOnServer = storedForm(date);
    QNetworkReply *page = m_network->get(QNetworkRequest(reply->url()));
    connect(page, &QNetworkReply::downloadProgress, page, [page](qint64 received, qint64) {
        if (received > kMaxPageBytes)
            page->abort();
    });
    connect(page, &QNetworkReply::finished, this, [this, page] { pageFinished(page); });
}

void NewsPanelController::pageFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        emit checkFinished(false);
        return;
    }
    m_view->setHtml(QString::fromUtf8(reply->read(kMaxPageBytes)));
    setWindowTitle(m_view->documentTitle());
    show();
    raise();
    m_settings.setValue(QStringLiteral("LatestNewsDate"), m_modifiedOnServer);
    emit checkFinished(true);
}

void NewsPanelController::closeEvent(QCloseEvent *event)
{
    if (!isVisible()) { // closed by the start-up notice before any news was shown
        QDialog::closeEvent(event);
        return;
    }
    m_showAgain = m_showAgainBox->isChecked();
    m_settings.setValue(QStringLiteral("ShowNewsAgain"), m_showAgain);
    QDialog::closeEvent(event);
}

// Downloads against the loopback HTTPS server of the fixture (tests/ui/loopback) that must not
// hold an address busy nor fetch from a host the user did not confirm: a body that stops
// coming or drips (compressible or not) for longer than the total bound is aborted, a second
// link to a running download says so, a redirect is followed only to the host of the link.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "grammar/DownloadFile.h"
#include "librarytest.h"
#include "shell/Settings.h"
#include "waituntil.h"

namespace {

const QString kFolder = QStringLiteral(QUILVAR_LOOPBACK_FOLDER);

// The notices' texts, not only their titles.
class NoticeTexts : public NotificationSink {
public:
    NoticeTexts() : growl(this) { GrowlController::setShared(&growl); }
    ~NoticeTexts() override { GrowlController::setShared(nullptr); }
    void deliver(const QString &title, const QString &text, const QString &) override
    {
        notices.append(title + QStringLiteral(": ") + text);
    }
    QStringList notices;
    GrowlController growl;
};

class LoopbackGuards : public LibraryTest {
protected:
    LoopbackGuards()
    {
        QFile portFile(kFolder + "/port");
        EXPECT_TRUE(portFile.open(QIODevice::ReadOnly)) << "the loopback fixture is not running";
        port = portFile.readAll().trimmed().toInt();
        QDir(kFolder + "/root").removeRecursively();
        writeGrammar(kFolder + "/root/x/png.grammar", "PNG", "public.png", "png");
        Settings::shared()->setValue(QStringLiteral("CertificateAuthoritiesFile"),
                                     kFolder + "/server.pem");
        DownloadFile::idleTimeout() = std::chrono::milliseconds(1500);
        DownloadFile::totalTimeout() = std::chrono::milliseconds(4000);
    }
    ~LoopbackGuards() override
    {
        DownloadFile::idleTimeout() = m_idle;
        DownloadFile::totalTimeout() = m_total;
        Settings::shared()->remove(QStringLiteral("CertificateAuthoritiesFile"));
    }

    static QByteArray serverLog()
    {
        QFile log(kFolder + "/requests.log");
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    int port = 0;

private:
    std::chrono::milliseconds m_idle = DownloadFile::idleTimeout();
    std::chrono::milliseconds m_total = DownloadFile::totalTimeout();
};

struct GuardCase {
    const char *name;
    const char *path; // on the server; %1 is its port
    bool installed;
    const char *failure; // in the failure notice, when not installed
};

const GuardCase kGuardCases[] = {
    {"body_stops_coming", "stall/x/png.grammar", false, "Nothing was received for 1.5 seconds."},
    {"body_drips", "drip/x/png.grammar", false, "The download did not end within 4 seconds."},
    // Every byte on the wire counts as received, not only those the body decompresses to.
    {"compressible_body_drips", "gzip/x/png.grammar", false,
     "The download did not end within 4 seconds."},
    {"redirect_to_another_host", "redirect/localhost:%1/x/png.grammar", false,
     "The server sent the download to another host: localhost"},
    {"redirect_on_the_same_host", "redirect/127.0.0.1:%1/x/png.grammar", true, nullptr},
};

TEST_F(LoopbackGuards, DownloadsEndAndComeOnlyFromTheConfirmedHost)
{
    auto manager = scannedManager();
    for (const GuardCase &c : kGuardCases) {
        SCOPED_TRACE(c.name);
        const QString local = grammarFolder() + "/png.grammar";
        writeGrammar(local, "Old", "public.png", "png");
        const QString kept = QDir::tempPath() + "/kept.grammar";
        QFile::remove(kept);
        ASSERT_TRUE(QFile::copy(local, kept));
        QFile old(local); // older than the server's: no "not modified" answer
        ASSERT_TRUE(old.open(QIODevice::ReadWrite));
        old.setFileTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC),
                        QFileDevice::FileModificationTime);
        old.close();
        NoticeTexts texts;
        const QByteArray closed =
            "CLOSED /" + QByteArray(c.path).left(QByteArray(c.path).indexOf('/') + 1);
        const qsizetype closedBefore = serverLog().count(closed);
        const QUrl link(QStringLiteral("grammar://127.0.0.1:%1/%2")
                            .arg(port)
                            .arg(QString::fromLatin1(c.path).arg(port)));
        manager->installGrammar(link);
        const QUrl download = ResourceInstaller::downloadAddressForUrl(link);
        ASSERT_TRUE(waitUntil([&] { return !manager->resourceInstaller().isDownloading(download); },
                              std::chrono::seconds(20)))
            << "the download still runs";
        const QString served = kFolder + "/root/x/png.grammar";
        const QString expected = c.installed ? served : kept;
        EXPECT_EQ(QProcess::execute(QStringLiteral("cmp"), {QStringLiteral("-s"), local, expected}),
                  0);
        ASSERT_EQ(texts.notices.size(), 1) << texts.notices.join(u'\n').toStdString();
        // The stalled or dripping connection is let go.
        for (const char *slow : {"stall/", "drip/", "gzip/"})
            if (QByteArray(c.path).startsWith(slow))
                ASSERT_TRUE(waitUntil([&] { return serverLog().count(closed) > closedBefore; },
                                      std::chrono::seconds(10)));
        if (c.installed) {
            EXPECT_TRUE(texts.notices[0].startsWith("Download complete")) << texts.notices[0].toStdString();
        } else {
            EXPECT_TRUE(texts.notices[0].startsWith("Download failed")) << texts.notices[0].toStdString();
            EXPECT_TRUE(texts.notices[0].contains(QString::fromUtf8(c.failure)))
                << texts.notices[0].toStdString();
        }
    }
}

// A second link while the first one's download still drips says that it runs and starts
// nothing; the download ends at its total bound.
TEST_F(LoopbackGuards, ASecondLinkToARunningDownloadSaysSo)
{
    auto manager = scannedManager();
    NoticeTexts texts;
    const QUrl link(QStringLiteral("grammar://127.0.0.1:%1/drip/x/png.grammar").arg(port));
    const QUrl download = ResourceInstaller::downloadAddressForUrl(link);
    const qsizetype requestsBefore = serverLog().count("GET /drip/x/png.grammar");
    const qsizetype closedBefore = serverLog().count("CLOSED /drip/");
    manager->installGrammar(link);
    ASSERT_TRUE(manager->resourceInstaller().isDownloading(download));
    manager->installGrammar(link);
    ASSERT_EQ(texts.notices.size(), 1) << texts.notices.join(u'\n').toStdString();
    EXPECT_TRUE(texts.notices[0].startsWith("Download running")) << texts.notices[0].toStdString();
    EXPECT_TRUE(texts.notices[0].contains(download.toString())) << texts.notices[0].toStdString();
    ASSERT_TRUE(waitUntil([&] { return !manager->resourceInstaller().isDownloading(download); },
                          std::chrono::seconds(20)));
    ASSERT_EQ(texts.notices.size(), 2) << texts.notices.join(u'\n').toStdString();
    EXPECT_TRUE(texts.notices[1].startsWith("Download failed")) << texts.notices[1].toStdString();
    EXPECT_EQ(serverLog().count("GET /drip/x/png.grammar"), requestsBefore + 1);
    // The dripping connection is let go before the next test reads the log.
    EXPECT_TRUE(waitUntil([&] { return serverLog().count("CLOSED /drip/") > closedBefore; },
                          std::chrono::seconds(10)));
}

} // namespace

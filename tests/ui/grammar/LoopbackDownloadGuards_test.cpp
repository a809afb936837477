// Downloads against the loopback HTTPS server of the fixture (tests/ui/loopback) that must not
// hold an address busy nor fetch from a host the user did not confirm: a body that stops
// coming is aborted, a redirect is followed only to the host of the link.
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
    }
    ~LoopbackGuards() override
    {
        DownloadFile::idleTimeout() = m_idle;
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
};

struct GuardCase {
    const char *name;
    const char *path; // on the server; %1 is its port
    bool installed;
    const char *failure; // in the failure notice, when not installed
};

const GuardCase kGuardCases[] = {
    {"body_stops_coming", "stall/x/png.grammar", false, "Nothing was received for 1.5 seconds."},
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
        if (QByteArray(c.path).startsWith("stall/")) // the stalled connection is let go
            ASSERT_TRUE(waitUntil([&] { return serverLog().contains("CLOSED /stall/"); },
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

} // namespace

// Requests to open files as the command line and a second start send them: what is not a
// regular file is refused by its kind without waiting on it, a file that cannot be read says
// the system's reason, and requests that come while an alert is up wait for it to close, so
// that no alert ever opens inside another.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "fifowatch.h"
#include "file/ReferenceDocument.h"
#include "shell/AppNotifications.h"
#include "shell/GrowlController.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/RequestQueue.h"
#include "shell/Settings.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

class QuietSink : public NotificationSink {
public:
    void deliver(const QString &, const QString &, const QString &) override {}
};

// A controller whose alerts and beeps are recorded.
struct Controller {
    Controller()
    {
        AppNotifications::setShared(&notifications);
        GrowlController::setShared(&growl);
        auto &i = controller.interaction();
        i.alert = [this](const QString &text) { alerts << text; };
        i.presentError = [this](const QString &text) { alerts << text; };
        i.beep = [this] { beeps++; };
    }
    ~Controller()
    {
        for (DorvaneDocument *document : controller.documents())
            controller.removeDocument(document);
        GrowlController::setShared(nullptr);
        AppNotifications::setShared(nullptr);
    }
    QString path(const QString &name) const { return folder.filePath(name); }

    QTemporaryDir folder;
    TestSettings settings;
    AppNotifications notifications;
    QuietSink sink;
    GrowlController growl{&sink};
    QuilvarDocumentController controller{*settings.settings};
    QStringList alerts;
    int beeps = 0;
};

struct KindCase {
    const char *name;
    const char *kind; // in the refusal; null: a regular file that opens
    bool throughLink;
};

const KindCase kKinds[] = {
    {"regular", nullptr, false},
    {"link_to_regular", nullptr, true},
    {"fifo", "named pipe", false},
    {"link_to_fifo", "named pipe", true},
    {"socket", "socket", false},
    {"char_device", "character device", true}, // a link to /dev/zero
};

// Makes the node of a case at path.
void make(const KindCase &c, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (!c.kind) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes");
    } else if (QByteArray(c.kind) == "named pipe") {
        ASSERT_EQ(mkfifo(name.constData(), 0600), 0);
    } else if (QByteArray(c.kind) == "socket") {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", name.constData());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        close(fd);
    }
}

class OpenKind : public testing::TestWithParam<KindCase> {};

TEST_P(OpenKind, OnlyARegularFileOpensAndNothingIsWaitedOn)
{
    const KindCase &c = GetParam();
    Controller f;
    const QString node = c.kind && QByteArray(c.kind) == "character device"
                             ? QStringLiteral("/dev/zero")
                             : f.path(QStringLiteral("node"));
    if (node != QStringLiteral("/dev/zero"))
        make(c, node);
    const QString given = c.throughLink ? f.path(QStringLiteral("given")) : node;
    if (c.throughLink)
        ASSERT_TRUE(QFile::link(node, given));
    FifoWatch watch(f.path(QStringLiteral("node")).toStdString());

    f.controller.routeArguments({given});

    EXPECT_FALSE(watch.sawAReader()) << "the open waited for a writer";
    if (!c.kind) {
        EXPECT_EQ(f.controller.documents().size(), 1);
        EXPECT_TRUE(f.alerts.isEmpty()) << f.alerts.join(u'\n').toStdString();
        return;
    }
    EXPECT_TRUE(f.controller.documents().isEmpty());
    EXPECT_EQ(f.alerts, QStringList{QStringLiteral("\"%1\" is a %2, not a file.")
                                        .arg(QFileInfo(given).fileName(),
                                             QString::fromLatin1(c.kind))});
}

INSTANTIATE_TEST_SUITE_P(OpenRequests, OpenKind, testing::ValuesIn(kKinds),
                         [](const auto &info) { return std::string(info.param.name); });

// The reason of a file that cannot be read: that it is not there, as the recent-files alert
// says, or the system's, after the document's own text.
struct ReasonCase {
    const char *name;
    const char *reason; // after "Reference document couldn't be read"
    std::function<QString(const QString &folder)> make; // the path to read
};

const ReasonCase kReasons[] = {
    {"missing", "The file does not exist.",
     [](const QString &folder) { return folder + QStringLiteral("/gone.bin"); }},
    {"named_pipe", "An unknown error occured. (Is a named pipe)",
     [](const QString &folder) {
         const QString path = folder + QStringLiteral("/pipe.bin");
         EXPECT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         return path;
     }},
    {"no_read_permission", "An unknown error occured. (Permission denied)",
     [](const QString &folder) {
         if (geteuid() == 0) // root reads every file but the kernel's write-only ones
             return QStringLiteral("/proc/sys/vm/drop_caches");
         const QString path = folder + QStringLiteral("/noread.bin");
         QFile file(path);
         EXPECT_TRUE(file.open(QIODevice::WriteOnly));
         file.setPermissions(QFileDevice::WriteOwner);
         return path;
     }},
};

class OpenReason : public testing::TestWithParam<ReasonCase> {};

TEST_P(OpenReason, TheAlertGivesTheSystemsReason)
{
    QTemporaryDir folder;
    const QString path = GetParam().make(folder.path());
    ReferenceDocument document;
    EXPECT_NE(document.readFromPath(path), 0);
    EXPECT_EQ(document.errorReason(),
              QStringLiteral("Reference document couldn't be read\n\n%1")
                  .arg(QString::fromLatin1(GetParam().reason)));
}

INSTANTIATE_TEST_SUITE_P(OpenRequests, OpenReason, testing::ValuesIn(kReasons),
                         [](const auto &info) { return std::string(info.param.name); });

// A file named in a request that is not there is read all the same: the alert says why, no
// beep. An open document whose file went away is not taken for it.
TEST(OpenRequests, MissingFileIsReadToSayWhy)
{
    Controller f;
    const QString there = f.path(QStringLiteral("there.bin"));
    {
        QFile file(there);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes");
    }
    f.controller.routeArguments({there});
    ASSERT_EQ(f.controller.documents().size(), 1);
    ASSERT_TRUE(QFile::remove(there));

    f.controller.routeArguments({f.path(QStringLiteral("gone.bin"))});
    ASSERT_EQ(f.alerts.size(), 1);
    EXPECT_EQ(f.alerts[0], QStringLiteral("The file \"gone.bin\" could not be opened: Reference "
                                          "document couldn't be read\n\nThe file does not "
                                          "exist."));
    EXPECT_EQ(f.beeps, 0);
    EXPECT_EQ(f.controller.documents().size(), 1);
}

// The application's own alert, a modal message box, for requests that fail: while it is up a
// thousand more failing requests come in. They wait, bounded, and their failures are shown
// together in one alert after it, which first says how many were dropped; no alert is ever
// shown inside another.
TEST(OpenRequests, RequestsDuringAnAlertWaitAndFailTogether)
{
    Controller f;
    TraceFileMark mark;
    int depth = 0, deepest = 0;
    QStringList shown;
    f.controller.interaction().alert = [&](const QString &text) {
        shown << text;
        deepest = std::max(deepest, ++depth);
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Quilvar Pro"), text, QMessageBox::Ok);
        QTimer::singleShot(0, &box, [&] {
            if (shown.size() == 1)
                for (int i = 0; i < 1000; i++)
                    f.controller.routeArguments({QStringLiteral("nosuch:%1").arg(i)});
            box.accept();
        });
        box.exec();
        depth--;
    };
    f.controller.routeArguments({QStringLiteral("nosuch:first")});
    ASSERT_TRUE(waitUntil([&] { return shown.size() >= 2; })) << "the waiting requests ran";
    EXPECT_EQ(deepest, 1);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], "URL scheme 'nosuch' can't be handled by Quilvar");
    const QStringList together = QStringList{RequestQueue::droppedText(1000 - RequestQueue::kLimit)} +
                                 QStringList(RequestQueue::kLimit, shown[0]);
    EXPECT_EQ(shown[1], RequestQueue::alertText(together));
    EXPECT_TRUE(shown[1].startsWith(QStringLiteral("744 more were not opened: at most 256 are "
                                                   "taken at a time.")))
        << shown[1].toStdString();
    EXPECT_TRUE(shown[1].endsWith(QStringLiteral("…and %1 more.")
                                      .arg(RequestQueue::kLimit + 1 - RequestQueue::kListed)));
    const std::string dropped = "Dropped " + std::to_string(1000 - RequestQueue::kLimit) +
                                " arguments past the " + std::to_string(RequestQueue::kLimit) +
                                " that may wait";
    EXPECT_NE(mark.since().find(dropped), std::string::npos) << mark.since();
    // The queue is empty again: a request now is handled at once.
    f.controller.routeArguments({QStringLiteral("nosuch:last")});
    EXPECT_EQ(shown.size(), 3);
}

} // namespace

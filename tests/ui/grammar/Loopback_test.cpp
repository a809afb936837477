// Downloads against the loopback HTTPS server of the fixture (tests/ui/loopback): the online
// catalogue and its menu, links installed into the grammar folder, conditional requests,
// failures that leave the old file alone, refused names, online suggestions, and script
// links installed into the Scripts folder and the script library.
#include <QDateTime>
#include <QDirIterator>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>

#include "grammar/GrammarSuggester.h"
#include "librarytest.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/GlobalScriptGroup.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/Script.h"
#include "shell/ScriptCategory.h"
#include "shell/ScriptManager.h"
#include "shell/Settings.h"
#include "suggestionhost.h"

namespace {

// Each test puts files under the loopback server's root folder, lets a manager fetch them through
// a link or the catalogue address, and then judges the outcome from the files on disk, the titles
// of the notices and the server's request log. The fixture empties the root and notes the length
// of the log before a test, so a test counts only its own requests. Downloads run in the event
// loop, so a test starts one, waits until it is no longer running, and only then looks. Where
// nothing may happen there is no event to wait for, and the test lets a fixed moment pass before
// it checks.
const QString kFolder = QStringLiteral(QUILVAR_LOOPBACK_FOLDER);

// Settings::shared() outlives a test, so the certificate path set in the constructor is removed
// again in the destructor. The port and the log position belong to one test only.
class Loopback : public LibraryTest {
protected:
    Loopback()
    {
        QFile portFile(kFolder + "/port");
        // A constructor cannot use ASSERT, so the test goes on after a failure here; the port then
        // stays 0, as an empty text converts to 0.
        EXPECT_TRUE(portFile.open(QIODevice::ReadOnly)) << "the loopback fixture is not running";
        port = portFile.readAll().trimmed().toInt();
        QDir(root()).removeRecursively();
        QDir().mkpath(root());
        // The log goes on growing from test to test. Its size in bytes is the place where
        // requests() starts to read; it is 0 when the log does not exist yet.
        m_logStart = QFileInfo(kFolder + "/requests.log").size();
        trust("server.pem");
    }
    ~Loopback() override { Settings::shared()->remove(QStringLiteral("CertificateAuthoritiesFile")); }

    static QString root() { return kFolder + "/root"; }
    // Names the certificate file that downloads trust, relative to the fixture folder. A
    // connection that is already open is not checked again, so a test that expects a certificate
    // to be refused has to come before any successful connection.
    static void trust(const QString &certificate)
    {
        Settings::shared()->setValue(QStringLiteral("CertificateAuthoritiesFile"), kFolder + "/" + certificate);
    }
    QString address(const QString &path) const
    {
        return QStringLiteral("https://127.0.0.1:%1/%2").arg(port).arg(path);
    }
    QUrl link(const QString &path) const
    {
        // The port goes in first and the path last, because arg() would take a "%2" inside the
        // path for a place marker. So link("a%2Fb.grammar") keeps its "%2F" as written.
        return QUrl(QStringLiteral("grammar://127.0.0.1:%1/%2").arg(port).arg(path));
    }
    // The requests since the test began, "GET <path> <If-Modified-Since or ->".
    QStringList requests() const
    {
        QFile log(kFolder + "/requests.log");
        EXPECT_TRUE(log.open(QIODevice::ReadOnly));
        log.seek(m_logStart);
        // The log ends with a line break, which would give an empty last entry. Skipping empty
        // parts makes size() the number of logged lines.
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    void serveCatalogue(const QString &path, const QByteArray &xml) { writeFile(root() + "/" + path, xml); }
    QByteArray catalogue() const
    {
        // The three entries differ on purpose: JPEG lists two extensions in one attribute, and GIF
        // has no uti, so it can be matched by its extension only. The three addresses are put in
        // by one arg() call, so none of them is searched for place markers.
        return QStringLiteral(
                   "<formats>\n"
                   " <format><name long=\"PNG\" short=\"png\"/><type uti=\"public.png\" extension=\"png\"/>"
                   "<grammar url=\"%1\"/></format>\n"
                   " <format><name long=\"JPEG\"/><type uti=\"public.jpeg\" extension=\"jpg jpeg\"/>"
                   "<grammar url=\"%2\"/></format>\n"
                   " <format><name long=\"GIF\" short=\"gif\"/><type extension=\"gif\"/>"
                   "<grammar url=\"%3\"/></format>\n"
                   "</formats>\n")
            .arg(address("x/png.grammar"), address("x/jpeg.grammar"), address("x/gif.grammar"))
            .toUtf8();
    }
    // A manager of the scanned folders that fetched the catalogue at path.
    std::unique_ptr<GrammarManager> managerWithCatalogue(const QString &path, bool *read = nullptr)
    {
        // Both settings are in place before the manager is made and asked to fill its menu, which
        // is what starts the fetch.
        settings.settings->setValue("ShowRemoteGrammars", true);
        settings.settings->setValue("GrammarCollectionXML", address(path));
        auto manager = scannedManager();
        // The spy must exist before the menu is filled. wait() then runs the event loop until the
        // signal comes, and fails after 10 seconds.
        QSignalSpy finished(manager.get(), &GrammarManager::remoteCatalogueFinished);
        manager->fillGrammarDownloadMenu();
        EXPECT_TRUE(finished.wait(10000));
        // The first argument of the first signal tells whether the catalogue could be read.
        // Without a signal the result is false, so a timeout is not taken for success.
        if (read)
            *read = !finished.isEmpty() && finished.at(0).at(0).toBool();
        return manager;
    }
    // Waits for the download of address to end.
    static void waitForDownload(GrammarManager &manager, const QUrl &link)
    {
        // The installer knows a download by its download address, not by the link. The wait also
        // ends at once for a link that started nothing and after a failure, so callers must check
        // the files or the notices themselves.
        const QUrl download = ResourceInstaller::downloadAddressForUrl(link);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !manager.resourceInstaller().isDownloading(download); }, 10000));
    }
    static QByteArray contents(const QString &path)
    {
        // A file that cannot be opened gives the same empty result as an empty file, so compare
        // only with text that is not empty.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static bool sameFiles(const QString &a, const QString &b)
    {
        // cmp returns 0 only for equal contents. A missing file, or a cmp that cannot be started,
        // gives another value and counts as different.
        return QProcess::execute(QStringLiteral("cmp"), {QStringLiteral("-s"), a, b}) == 0;
    }

    int port = 0;

private:
    qint64 m_logStart = 0;
};

TEST_F(Loopback, CatalogueFillsTheOnlineMenuWithFormatsNotInstalled)
{
    writeGrammar(grammarFolder() + "/png.grammar", "PNG", "public.png", "png");
    // The local GIF grammar has no type, like its catalogue entry, so the extension alone must
    // show that it is installed. With PNG matched too, only JPEG is left for the menu.
    writeGrammar(grammarFolder() + "/gif.grammar", "GIF", "", "gif");
    serveCatalogue("formats.xml", catalogue());
    bool read = false;
    auto manager = managerWithCatalogue("formats.xml", &read);
    EXPECT_TRUE(read);
    QMenu *online = manager->remoteGrammarsMenuItem()->menu();
    EXPECT_EQ(titles(online), QStringList{"JPEG"});
    EXPECT_TRUE(manager->remoteGrammarsMenuItem()->isVisible());
    EXPECT_EQ(manager->remoteGrammarForUTI("public.jpeg", "").toString(), address("x/jpeg.grammar"));
    EXPECT_EQ(requests(), QStringList{"GET /formats.xml -"});
    // The engine is never pointed at an online grammar.
    const EngineString jpeg = EngineString::fromQString("public.jpeg");
    // The query returns 0 even though nothing is found, so the pointer, null from the start, is
    // what shows that there was no match.
    GRAMMAR *found = nullptr;
    EXPECT_EQ(GrammarManagerQueryGrammarByUTI(manager->hGrammarManager(), jpeg.handle(), &found), 0);
    EXPECT_FALSE(found);
    // popup() returns at once, where exec() would block until the menu is closed.
    online->popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(online, 10000)) << "the menu did not open";
    saveScreenshot(online, "grammar-library-online-menu");
    online->close();
}

TEST_F(Loopback, NothingIsFetchedWhileShowRemoteGrammarsIsOff)
{
    serveCatalogue("formats.xml", catalogue());
    settings.settings->setValue("GrammarCollectionXML", address("formats.xml"));
    settings.settings->setValue("ShowRemoteGrammars", false);
    GrammarManager manager(*settings.settings);
    QuilvarDocumentController controller(*settings.settings);
    ShellHooks hooks;
    // The manager fills the hooks before the delegate is given them. The test never fills the menu
    // itself, so the fetch further down has to come through this wiring.
    manager.installHooks(hooks, controller);
    {
        QuilvarApplicationDelegate delegate(*settings.settings, hooks, &notices);
        delegate.showMainApplicationWindow();
        manager.waitForScan();
        QTest::qWait(300); // before checking that nothing is fetched
        EXPECT_TRUE(requests().isEmpty());
        EXPECT_FALSE(manager.remoteGrammarsMenuItem()->isVisible());
        // Created before the setting changes, since that change starts the fetch.
        QSignalSpy finished(&manager, &GrammarManager::remoteCatalogueFinished);
        settings.settings->setValue("ShowRemoteGrammars", true); // the spine fills the menu now
        EXPECT_TRUE(finished.wait(10000));
        EXPECT_TRUE(manager.remoteGrammarsMenuItem()->isVisible());
        settings.settings->setValue("ShowRemoteGrammars", false);
        EXPECT_FALSE(manager.remoteGrammarsMenuItem()->isVisible());
    }
    // The delegate is gone here. The fixture's own objects become the shared ones again, so that
    // the rest of the test and its teardown find them.
    GrowlController::setShared(&notices.growl);
    AppNotifications::setShared(&notifications);
    // One request for the whole test: none before the setting was switched on, and none when it
    // was switched off again.
    EXPECT_EQ(requests().size(), 1);
}

TEST_F(Loopback, FailedOrMalformedCatalogueLeavesTheMenuAndIsNotRetried)
{
    // A failed transfer is announced, while a body that arrives but is no catalogue is not. The
    // malformed body lacks its closing tags; the last one is well-formed XML with another root
    // element.
    const struct {
        const char *name, *path;
        QByteArray body;
        bool notice;
    } cases[] = {
        {"status_404", "status/404/formats.xml", QByteArray(), true},
        {"malformed", "broken.xml", "<formats><format><name long=\"A\"/>", false},
        {"not_a_catalogue", "other.xml", "<other>text</other>", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A null body means that no file is served: the server takes the status to answer from the
        // path.
        if (!c.body.isNull())
            serveCatalogue(c.path, c.body);
        notices.titles.clear();
        bool read = true;
        auto manager = managerWithCatalogue(c.path, &read);
        EXPECT_FALSE(read);
        EXPECT_FALSE(manager->hRemoteFormats());
        EXPECT_FALSE(manager->remoteGrammarsMenuItem()->isVisible());
        EXPECT_EQ(notices.titles.contains("Download failed"), c.notice);
        // The log is counted from the start of the test, so the number grows with each case and
        // only the difference counts. Filling the menu again must not repeat a fetch that failed
        // in this manager.
        const int before = requests().size();
        manager->hideGrammarDownloadMenu();
        manager->fillGrammarDownloadMenu();
        QTest::qWait(200); // before checking that nothing is fetched again
        EXPECT_EQ(requests().size(), before);
    }
}

TEST_F(Loopback, ConfirmedLinkLandsInTheGrammarFolderAndIsListed)
{
    writeGrammar(root() + "/x/png.grammar", "PNG", "public.png", "png");
    GrammarManager manager(*settings.settings);
    manager.fillInstalledGrammarMenu();
    manager.waitForScan();
    QuilvarDocumentController controller(*settings.settings);
    ShellHooks hooks;
    manager.installHooks(hooks, controller);
    QStringList asked;
    // Answers in place of the dialog and records what would be shown. It is asked for each link,
    // also for one whose download already runs.
    controller.interaction().askInstallLink = [&](const QString &host, const QString &name, const QString &) {
        asked << host << name;
        return true;
    };
    QSignalSpy installed(&notifications, &AppNotifications::grammarInstalled);
    // The query is dropped from the download address, so this link and the next one mean the same
    // download. Hence two questions, but one request and a "Download running" notice.
    controller.getUrl(link("x/png.grammar?ignored=1").toString());
    controller.getUrl(link("x/png.grammar").toString()); // while the first runs
    waitForDownload(manager, link("x/png.grammar"));
    EXPECT_EQ(asked, (QStringList{"127.0.0.1", "png.grammar", "127.0.0.1", "png.grammar"}));
    EXPECT_EQ(requests(), QStringList{"GET /x/png.grammar -"});
    EXPECT_TRUE(sameFiles(grammarFolder() + "/png.grammar", root() + "/x/png.grammar"));
    EXPECT_EQ(titles(manager.installedGrammarsMenuItem()->menu()), QStringList{"PNG"});
    EXPECT_EQ(installed.count(), 1);
    EXPECT_EQ(notices.titles, (QStringList{"Download running", "Download complete"}));
}

TEST_F(Loopback, RepeatIsNotModifiedAndAnOlderCopyIsReplaced)
{
    writeGrammar(root() + "/x/png.grammar", "PNG", "public.png", "png");
    auto manager = scannedManager();
    const QString local = grammarFolder() + "/png.grammar";
    manager->installGrammar(link("x/png.grammar"));
    waitForDownload(*manager, link("x/png.grammar"));
    // Kept to show that a "not modified" answer leaves the file alone, its time included.
    const QDateTime installedAt = QFileInfo(local).lastModified();
    manager->installGrammar(link("x/png.grammar"));
    waitForDownload(*manager, link("x/png.grammar"));
    EXPECT_EQ(notices.titles, (QStringList{"Download complete", "Download stopped"}));
    ASSERT_EQ(requests().size(), 2);
    // The repeated request carries the date of the local copy, which ends with "GMT"; a request
    // without a date ends with "-".
    EXPECT_TRUE(requests().at(1).endsWith("GMT")) << requests().at(1).toStdString();
    EXPECT_EQ(QFileInfo(local).lastModified(), installedAt);
    // An old local copy of other content is replaced.
    writeGrammar(local, "Old PNG", "public.png", "png");
    QFile old(local);
    // setFileTime needs an open file, and ReadWrite opens it without emptying it, as WriteOnly
    // would.
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    // The copy was written just now and would count as newer than the server's file, so the answer
    // would be "not modified". With a date in 2001 the server sends the whole file.
    ASSERT_TRUE(old.setFileTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC), QFileDevice::FileModificationTime));
    old.close();
    manager->installGrammar(link("x/png.grammar"));
    waitForDownload(*manager, link("x/png.grammar"));
    EXPECT_TRUE(sameFiles(local, root() + "/x/png.grammar"));
    EXPECT_EQ(notices.titles.last(), "Download complete");
}

TEST_F(Loopback, FailedDownloadsLeaveTheOldFileAsItWas)
{
    writeGrammar(root() + "/x/png.grammar", "PNG", "public.png", "png");
    // 16 << 20 is 16777216 bytes; with 1024 more the file is just over the limit of 16 MiB.
    writeFile(root() + "/x/huge.grammar", QByteArray((16 << 20) + 1024, ' '));
    auto manager = scannedManager();
    QSignalSpy installed(&notifications, &AppNotifications::grammarInstalled);
    // The leading "drop/" or "status/500/" tells the server how to fail. The last part of the path
    // is still the file name, so each case aims at a local file that exists already.
    const struct {
        const char *name, *path, *certificate;
    } cases[] = {
        {"another_authority", "x/png.grammar", "other.pem"}, // first: no connection to reuse
        {"dropped_mid_body", "drop/x/png.grammar", "server.pem"},
        {"status_500", "status/500/x/png.grammar", "server.pem"},
        {"status_404", "x/missing.grammar", "server.pem"},
        {"larger_than_16_MiB", "x/huge.grammar", "server.pem"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString local = grammarFolder() + "/" + QFileInfo(c.path).fileName();
        writeGrammar(local, "Old", "public.png", "png");
        const QString kept = QDir::tempPath() + "/kept.grammar";
        // QFile::copy does not overwrite, so the copy of the previous case has to go first.
        QFile::remove(kept);
        ASSERT_TRUE(QFile::copy(local, kept));
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // An old date rules out a "not modified" answer, which would end in "Download stopped" and
        // not in the failure under test.
        file.setFileTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC), QFileDevice::FileModificationTime);
        file.close();
        trust(c.certificate);
        notices.titles.clear();
        manager->installGrammar(link(c.path));
        waitForDownload(*manager, link(c.path));
        EXPECT_TRUE(sameFiles(local, kept));
        EXPECT_EQ(notices.titles, QStringList{"Download failed"});
        // Hidden files are listed too, so that a partly received body under a hidden name would be
        // noticed.
        for (const QString &entry : QDir(grammarFolder()).entryList(QDir::Files | QDir::Hidden))
            EXPECT_TRUE(entry.endsWith(".grammar")) << entry.toStdString(); // no body left behind
    }
    EXPECT_EQ(installed.count(), 0);
}

TEST_F(Loopback, RefusedNamesFetchAndWriteNothing)
{
    auto manager = scannedManager();
    auto listing = [] {
        QStringList files;
        for (QDirIterator it(QDir::homePath(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            files << it.next();
        // QDirIterator promises no order, so the paths are sorted to make two listings comparable.
        files.sort();
        return files;
    };
    const QStringList before = listing();
    // The names hold an encoded slash, encoded dots, an encoded null character, a wrong suffix,
    // nothing at all, or a suffix alone. Decoded, "..%2Fx.grammar" would be "../x.grammar" and
    // lead out of the folder.
    for (const char *path : {"..%2Fx.grammar", "x/%2e%2e", "a%2Fb.grammar", "x.grammar%00", "x.txt", "",
                             "x/.grammar"}) {
        SCOPED_TRACE(path);
        manager->installGrammar(link(path));
    }
    QTest::qWait(300); // before checking that nothing is fetched, written nor announced
    EXPECT_TRUE(requests().isEmpty()) << requests().join('\n').toStdString();
    EXPECT_EQ(listing(), before);
    // A refused name is dropped silently: there is no failure notice either.
    EXPECT_TRUE(notices.titles.isEmpty());
}

TEST_F(Loopback, PlainFileInPlaceOfTheGrammarFolderRefusesTheInstall)
{
    auto manager = scannedManager();
    // The folder has to be gone before a plain file can take its name, so the test stops if that
    // fails.
    ASSERT_TRUE(QDir(grammarFolder()).removeRecursively());
    writeFile(grammarFolder(), "not a folder");
    manager->installGrammar(link("x/png.grammar"));
    QTest::qWait(200); // before checking that nothing is fetched nor written
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_EQ(contents(grammarFolder()), "not a folder");
    // The plain file is removed so that the folder can be made again under this name.
    QFile::remove(grammarFolder());
}

// Online suggestions: with a fake file document and a recording asker.
class OnlineAsker : public GrammarQuestionAsker {
public:
    // Answers before it returns, so the titles can be checked right after
    // suggestGrammarForDocument(). The value of accept counts at the moment of the question.
    void ask(QWidget *, const GrammarQuestion &question, std::function<void(bool)> answered) override
    {
        titles.append(question.title);
        messages.append(question.message);
        answered(accept);
    }
    QStringList titles, messages;
    bool accept = true;
};

TEST_F(Loopback, OnlineMatchIsAlwaysAskedThenDownloadedAndApplied)
{
    writeGrammar(root() + "/x/png.grammar", "PNG", "public.png", "png");
    serveCatalogue("formats.xml", catalogue());
    auto manager = managerWithCatalogue("formats.xml");
    QuilvarDocumentController controller(*settings.settings);
    GrammarSuggester suggester(*settings.settings, *manager, controller);
    OnlineAsker asker;
    suggester.setAsker(&asker);
    // Switches off the question before applying a grammar. The question before a download must
    // come all the same.
    settings.settings->setValue("AskBeforeApplyingGrammar", false);
    const QString path = QDir::tempPath() + "/online.png";
    writeFile(path, QByteArray("\x89PNG\r\n\x1a\n", 8));
    HostDocument document(path);
    // "No": nothing is fetched.
    asker.accept = false;
    suggester.suggestGrammarForDocument(&document);
    EXPECT_EQ(asker.titles, QStringList{"Download grammar?"});
    EXPECT_EQ(asker.messages, QStringList{"A grammar for this file is available online (" +
                                          address("x/png.grammar") + ")"});
    QTest::qWait(200); // before checking that nothing more is fetched
    EXPECT_EQ(requests().size(), 1); // the catalogue only
    // "OK": downloaded, installed, and applied once announced (no question: asking is off).
    asker.accept = true;
    suggester.suggestGrammarForDocument(&document);
    // Waits for the document and not for the download, as the grammar is applied only after its
    // installation is announced.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !document.applied.empty(); }, 10000));
    // One question for each of the two suggestions; applying the grammar added none.
    EXPECT_EQ(asker.titles.size(), 2);
    EXPECT_TRUE(sameFiles(grammarFolder() + "/png.grammar", root() + "/x/png.grammar"));
    // Online grammars are not consulted while they are not shown.
    settings.settings->setValue("ShowRemoteGrammars", false);
    // JPEG is in the catalogue that was fetched, so a third question would appear if the catalogue
    // were still consulted.
    const QString jpegPath = QDir::tempPath() + "/online.jpg";
    writeFile(jpegPath, "\xff\xd8\xff");
    HostDocument jpeg(jpegPath);
    suggester.suggestGrammarForDocument(&jpeg);
    EXPECT_EQ(asker.titles.size(), 2);
    EXPECT_EQ(jpeg.resultsVisible, false);
}

TEST_F(Loopback, DownloadQuestionSheetAsTheUserSeesIt)
{
    serveCatalogue("formats.xml", catalogue());
    auto manager = managerWithCatalogue("formats.xml");
    QuilvarDocumentController controller(*settings.settings);
    // No asker is set here, so the suggester shows its own message box.
    GrammarSuggester suggester(*settings.settings, *manager, controller);
    const QString path = QDir::tempPath() + "/sheet.jpg";
    writeFile(path, "\xff\xd8\xff");
    HostDocument document(path);
    document.windowForSheet()->show();
    suggester.suggestGrammarForDocument(&document);
    QMessageBox *box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The box is looked up anew at each poll, by its object name among the children of the
        // document's window, because it may not exist at first.
        box = document.windowForSheet()->findChild<QMessageBox *>(QStringLiteral("GrammarQuestion"));
        return box && box->isVisible();
    }));
    EXPECT_EQ(box->windowTitle(), "Download grammar?");
    saveScreenshot(box, "grammar-suggestion-download");
    box->reject();
    EXPECT_FALSE(suggester.suggesting());
}

// Script links: the controller's question, then the script manager's own installer, wired
// as the program wires them.
struct ScriptLinkRoad {
    // The two functions set here capture this, so the object must stay where it was made and not
    // be copied.
    explicit ScriptLinkRoad(Settings &settings) : controller(settings), scripts(&controller)
    {
        controller.installScript = [this](const QUrl &url) { scripts.installScript(url); };
        controller.interaction().askInstallLink = [this](const QString &host, const QString &name,
                                                         const QString &kind) {
            asked << host + " " + name + " " + kind;
            return answer;
        };
    }
    // Opens link and waits until its download ended and the file is listed.
    void open(const QString &link)
    {
        controller.getUrl(link);
        const QUrl download = ResourceInstaller::downloadAddressForUrl(QUrl(link));
        // A link that was refused or answered with "No" has no running download, so the wait ends
        // at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !scripts.resourceInstaller().isDownloading(download); }, 10000));
        // The script is listed by a queued call that may still be waiting when the download ends;
        // without this, library() could miss it.
        QCoreApplication::processEvents(); // the queued listing
    }
    // "name (type)" of every script of the global group, in category order.
    QStringList library()
    {
        QStringList names;
        GlobalScriptGroup *global = scripts.globalScriptGroup();
        // The cast is not checked: it relies on the children of the global group all being
        // categories.
        for (int c = 0; c < global->countOfChildren(); ++c)
            for (Script *script : static_cast<ScriptCategory *>(global->objectInChildrenAtIndex(c))->scripts())
                names << QStringLiteral("%1 (%2)").arg(script->name()).arg(script->type());
        return names;
    }

    // Must be declared before scripts, which is built with its address and, by the reverse order
    // of destruction, goes first.
    QuilvarDocumentController controller;
    ScriptManager scripts;
    QStringList asked;
    bool answer = true;
};

void serveScript(const QString &path, const QString &name)
{
    // The one arg() call fills both places of "%1". The name stands in an XML attribute and in a
    // quoted Lua text, so it must hold no quotes, "<" or "&".
    writeFile(QStringLiteral(QUILVAR_LOOPBACK_FOLDER "/root/") + path,
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<script name=\"%1\" type=\"Generic\">"
                             "<source language=\"Lua\">function init() print('%1') end</source></script>\n")
                  .arg(name)
                  .toUtf8());
}

TEST_F(Loopback, ConfirmedScriptLinkLandsInTheScriptsFolderAndJoinsTheLibrary)
{
    ScriptLinkRoad road(*settings.settings);
    const QString link = QStringLiteral("quilvarscript://127.0.0.1:%1/s/hello.script").arg(port);
    serveScript("s/hello.script", "Hello");
    road.answer = false;
    road.open(link);
    QTest::qWait(200); // before checking that "No" fetches nothing
    EXPECT_TRUE(requests().isEmpty());
    road.answer = true;
    // getUrl() does not wait, unlike open(), so the next link meets a running download. The query
    // makes no difference to the address.
    road.controller.getUrl(link + "?x=1");
    road.open(link); // while the first runs: says so, starts nothing
    EXPECT_EQ(road.asked, QStringList(3, "127.0.0.1 hello.script script"));
    EXPECT_EQ(requests(), QStringList{"GET /s/hello.script -"});
    const QString local = ResourceInstaller::scriptFolder() + "/hello.script";
    EXPECT_TRUE(sameFiles(local, root() + "/s/hello.script"));
    // The number is the script's type as type() gives it for "Generic".
    EXPECT_EQ(road.library(), QStringList{"Hello (1)"});
    EXPECT_EQ(notices.titles, (QStringList{"Download running", "Download complete"}));

    // Again: not modified, listed once. A newer copy on the server replaces it in place.
    road.open(link);
    EXPECT_EQ(notices.titles.last(), "Download stopped");
    QFile old(local);
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    // Makes the local copy older than the server's file, so that the changed script is sent.
    ASSERT_TRUE(old.setFileTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC), QFileDevice::FileModificationTime));
    old.close();
    serveScript("s/hello.script", "Hello again");
    road.open(link);
    EXPECT_TRUE(sameFiles(local, root() + "/s/hello.script"));
    // One entry, not two: the script from the replaced file takes the place of the earlier one.
    EXPECT_EQ(road.library(), QStringList{"Hello again (1)"});
}

TEST_F(Loopback, RefusedOrFailedScriptLinksInstallNothing)
{
    ScriptLinkRoad road(*settings.settings);
    writeFile(ResourceInstaller::scriptFolder() + "/kept.script", "old");
    serveScript("s/kept.script", "Would replace");
    // The first six names are refused before a request is made. The last two are valid names,
    // reach the server and fail there, so only they leave a request and a notice.
    for (const char *path : {"..%2Fx.script", "a%2Fb.script", "x.script%00", "x.txt", "", "x/.script",
                             "status/404/s/kept.script", "drop/s/kept.script"}) {
        SCOPED_TRACE(path);
        road.open(QStringLiteral("quilvarscript://127.0.0.1:%1/%2").arg(port).arg(path));
    }
    EXPECT_EQ(contents(ResourceInstaller::scriptFolder() + "/kept.script"), "old");
    EXPECT_EQ(QDir(ResourceInstaller::scriptFolder()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"kept.script"});
    QStringList fetched;
    for (const QString &request : requests())
        fetched << request.section(' ', 1, 1);
    EXPECT_EQ(fetched, (QStringList{"/status/404/s/kept.script", "/drop/s/kept.script"}));
    EXPECT_EQ(notices.titles, QStringList(2, "Download failed"));
    EXPECT_EQ(road.library(), QStringList{}); // "old" is no script file: skipped
}

} // namespace

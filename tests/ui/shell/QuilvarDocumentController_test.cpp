// The document controller over the placeholder documents: the open path, links, the grammar
// count and notices, finding an open grammar, and the last close.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QMainWindow>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "shell/AppFolders.h"
#include "shell/AppNotifications.h"
#include "shell/CustomOpenPanelController.h"
#include "shell/DorvaneApplication.h"
#include "shell/GrowlController.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/Settings.h"
#include "uitest.h"

namespace {

// Keeps the titles alone, in order of delivery; the tests tell the notices apart by them.
class RecordingSink : public NotificationSink {
public:
    void deliver(const QString &title, const QString &, const QString &) override
    {
        titles << title;
    }
    QStringList titles;
};

// A controller with recorded questions, notices and beeps, and a folder of files.
struct ControllerFixture {
    ControllerFixture()
    {
        // Both shared pointers lead to members of this fixture, so only one fixture can be in use
        // at a time.
        AppNotifications::setShared(&notifications);
        GrowlController::setShared(&growl);
        auto &i = controller.interaction();
        // The kind is put first in the recorded text, although it comes last in the call: "grammar
        // example.org png.grammar".
        i.askInstallLink = [this](const QString &host, const QString &file, const QString &kind) {
            asked << QStringLiteral("%1 %2 %3").arg(kind, host, file);
            return installAnswer;
        };
        i.alert = [this](const QString &text) { alerts << text; };
        i.presentError = [this](const QString &text) { errors << text; };
        i.beep = [this] { beeps++; };
        // Both installers write to one list and install nothing; the scheme of the recorded link
        // tells which kind it was.
        controller.installGrammar = [this](const QUrl &url) { installed << url.toString(); };
        controller.installScript = [this](const QUrl &url) { installed << url.toString(); };
    }
    // Runs before the members are destroyed, so the shared pointers are cleared while the objects
    // they lead to still exist.
    ~ControllerFixture()
    {
        GrowlController::setShared(nullptr);
        AppNotifications::setShared(nullptr);
    }
    // Writes a file into the temporary folder and returns its full path. The QFile closes when the
    // function returns, so the bytes are on disk before a caller opens the path.
    QString file(const QString &name, const QByteArray &bytes = "x")
    {
        const QString path = folder.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // Writes a minimal grammar whose start names its one structure. The attributes go into the
    // element as they stand, so the caller passes them with their quotes, and the file name
    // doubles as the grammar's name.
    QString grammar(const QString &name, const QString &attributes)
    {
        return file(name, (QStringLiteral("<?xml version=\"1.0\"?>\n<gfmt version=\"1.24\">\n"
                                          "<grammar name=\"%1\" start=\"Main\" %2>\n"
                                          "<structure name=\"Main\"/>\n</grammar>\n</gfmt>\n")
                               .arg(name, attributes))
                              .toUtf8());
    }

    QTemporaryDir folder;
    TestSettings settings;
    AppNotifications notifications;
    RecordingSink sink;
    // Takes the address of the sink and so is declared after it; members are built in the order of
    // declaration.
    GrowlController growl{&sink};
    QuilvarDocumentController controller{*settings.settings};
    // The reply to the install question; a test sets it before it hands over a link.
    bool installAnswer = true;
    QStringList asked, alerts, errors, installed;
    int beeps = 0;
};

// Runs action while a modal open dialog comes up; the dialog is handed to inspect, then
// cancelled.
template <typename Inspect> void whileOpenDialog(Inspect inspect)
{
    QTimer::singleShot(50, [inspect] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        inspect(dialog);
        // Ends the dialog's event loop, so that the blocked call can return to the test.
        dialog->reject();
    });
}

} // namespace

TEST(QuilvarDocumentController, TypeTable)
{
    EXPECT_EQ(QuilvarDocumentController::typeForPath(QStringLiteral("/a/b.grammar")),
              GrammarDocumentTypeIdentifier);
    EXPECT_EQ(QuilvarDocumentController::typeForPath(QStringLiteral("/a/b.bin")),
              QStringLiteral("public.data"));
    // A file merely called "grammar" has no extension and stays plain data: the part after the dot
    // decides, not the end of the name.
    EXPECT_EQ(QuilvarDocumentController::typeForPath(QStringLiteral("/a/grammar")),
              QStringLiteral("public.data"));
    // Binary templates, in any case, open as grammars.
    EXPECT_EQ(QuilvarDocumentController::typeForPath(QStringLiteral("/a/elf.BT")),
              GrammarDocumentTypeIdentifier);
    // The two identifiers are pinned to their text, so that a change to either is noticed here.
    EXPECT_EQ(GrammarDocumentTypeIdentifier, QStringLiteral("application/x-quilvar-grammar"));
    EXPECT_EQ(DiffDocumentTypeIdentifier, QStringLiteral("application/x-quilvar-compare"));
}

TEST(QuilvarDocumentController, OpenPath)
{
    ControllerFixture f;
    QSignalSpy closeStartup(&f.notifications, &AppNotifications::closeStartupPanel);
    // A file opens once; opening it again gives the same document.
    const QString bin = f.file(QStringLiteral("a.bin"), "abc");
    QString error;
    DorvaneDocument *a = f.controller.openDocumentWithContentsOfURL(bin, false, &error);
    ASSERT_NE(a, nullptr) << error.toStdString();
    EXPECT_EQ(a->type(), QStringLiteral("public.data"));
    // The same path gives the same pointer, and the list of documents does not grow.
    EXPECT_EQ(f.controller.openDocumentWithContentsOfURL(bin, false, &error), a);
    EXPECT_EQ(f.controller.documents().size(), 1);
    // The notice goes out for both calls, also for the one that only finds the open document.
    EXPECT_EQ(closeStartup.count(), 2);
    // Opening a file stores the setting that makes the delegate pass over its welcome window on
    // later starts.
    EXPECT_TRUE(f.settings.settings->value(QStringLiteral("OpenedDocumentPreviously")).toBool());
    EXPECT_EQ(f.controller.recentDocuments().paths(), QStringList{bin});

    // A missing path: nil, no error, a beep.
    EXPECT_EQ(f.controller.openDocumentWithContentsOfURL(f.folder.filePath("gone"), false, &error),
              nullptr);
    // The beep is the only sign of a missing path: the null result comes without an error text for
    // the caller to show.
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(f.beeps, 1);

    // ".cnv" with its dot is a code-page table: copied into the code-page folder, then opened.
    const QString table = f.file(QStringLiteral("x.cnv"), "not a table");
    EXPECT_NE(f.controller.openDocumentWithContentsOfURL(table, false, &error), nullptr);
    EXPECT_EQ(f.sink.titles, QStringList{"Encoding installed"});
    // Searched with subfolders, so the check does not depend on where below the folder the copy
    // was put.
    QDirIterator installed(AppFolders::encodingsFolder(), {QStringLiteral("x.cnv")}, QDir::Files,
                           QDirIterator::Subdirectories);
    ASSERT_TRUE(installed.hasNext());
    // The cmp program exits with 0 only when both files have the same bytes; a failure to start it
    // gives a negative value and fails the check too.
    EXPECT_EQ(QProcess::execute(QStringLiteral("cmp"), {table, installed.next()}), 0);
    // A table that cannot be copied fails; a missing one then beeps as any missing path.
    EXPECT_EQ(f.controller.openDocumentWithContentsOfURL(f.folder.filePath("gone.cnv"), false,
                                                         &error),
              nullptr);
    EXPECT_EQ(f.sink.titles, (QStringList{"Encoding installed", "Encoding installation failed"}));
    // The beeps add up over the whole test: one for the first missing path and one for the missing
    // table.
    EXPECT_EQ(f.beeps, 2);
    // The name ends in the letters "cnv" without a dot before them, so it opens as an ordinary
    // file and no third notice appears.
    const QString notes = f.file(QStringLiteral("notes.txtcnv"));
    EXPECT_NE(f.controller.openDocumentWithContentsOfURL(notes, false, &error), nullptr);
    EXPECT_EQ(f.sink.titles.size(), 2);
}

// A folder is no document: opening one brings up the open dialog in that folder. The dialog is
// cancelled here, so the call gives null and no document is added.
TEST(QuilvarDocumentController, FolderOpensTheDialogThere)
{
    ControllerFixture f;
    QDir(f.folder.path()).mkpath(QStringLiteral("inside"));
    const QString inside = f.folder.filePath(QStringLiteral("inside"));
    QString seen;
    // Armed before the open call, which does not return while the dialog is up.
    whileOpenDialog([&](QFileDialog *dialog) {
        seen = dialog->directory().absolutePath();
        saveScreenshot(dialog, QStringLiteral("open-dialog-in-folder"));
    });
    QString error;
    EXPECT_EQ(f.controller.openDocumentWithContentsOfURL(inside, true, &error), nullptr);
    EXPECT_EQ(seen, inside);
    EXPECT_TRUE(f.controller.documents().isEmpty());
    // Once the dialog has ended, the panel controller no longer counts a path as set, so this
    // folder is not carried into the next opening.
    EXPECT_FALSE(f.controller.customOpenPanelController()->pathWasSet());
}

TEST(QuilvarDocumentController, Links)
{
    // The question names the host and only the last part of the path: "/g/png.grammar" is asked as
    // "png.grammar". A refused question installs nothing and raises no alert. Schemes are compared
    // with their case, and the alert quotes them as written, so "Grammar" is turned away; text
    // without a scheme gives an empty one.
    const struct {
        const char *link;
        bool answer;
        const char *asked;     // the question, or null
        const char *installed; // what reached an installer, or null
        const char *alert;     // the alert's text, or null
    } cases[] = {
        {"grammar://example.org/g/png.grammar", true, "grammar example.org png.grammar",
         "grammar://example.org/g/png.grammar", nullptr},
        {"grammar://example.org/g/png.grammar", false, "grammar example.org png.grammar", nullptr,
         nullptr},
        {"quilvarscript://example.org/s.lua", true, "script example.org s.lua",
         "quilvarscript://example.org/s.lua", nullptr},
        {"quilvarscript://example.org/s.lua", false, "script example.org s.lua", nullptr, nullptr},
        {"Grammar://example.org/png.grammar", true, nullptr, nullptr,
         "URL scheme 'Grammar' can't be handled by Quilvar"},
        {"https://example.org/", true, nullptr, nullptr,
         "URL scheme 'https' can't be handled by Quilvar"},
        {"ftp://example.invalid/x", true, nullptr, nullptr,
         "URL scheme 'ftp' can't be handled by Quilvar"},
        {"no scheme", true, nullptr, nullptr, "URL scheme '' can't be handled by Quilvar"},
    };
    for (const auto &c : cases) {
        // A new fixture for each link, so the recorded lists start empty.
        ControllerFixture f;
        f.installAnswer = c.answer;
        f.controller.getUrl(QString::fromUtf8(c.link));
        // A null column expects an empty list, so a question that should not have been asked fails
        // the case as well.
        EXPECT_EQ(f.asked, c.asked ? QStringList{c.asked} : QStringList()) << c.link;
        EXPECT_EQ(f.installed, c.installed ? QStringList{c.installed} : QStringList()) << c.link;
        EXPECT_EQ(f.alerts, c.alert ? QStringList{c.alert} : QStringList()) << c.link;
    }
}

TEST(QuilvarDocumentController, RoutesArguments)
{
    ControllerFixture f;
    // The space in the name checks that the path survives the way into a file address and back.
    const QString a = f.file(QStringLiteral("a b.bin"));
    f.controller.routeArguments({QUrl::fromLocalFile(a).toString(), QStringLiteral("relative"),
                                 QStringLiteral("ftp://example.invalid/x")});
    ASSERT_EQ(f.controller.documents().size(), 1);
    EXPECT_EQ(f.controller.documents()[0]->filePath(), a);
    // Three arguments, three outcomes: the file opens, the bare word names no file and beeps, and
    // the foreign scheme raises an alert. A bad argument does not stop the ones after it.
    EXPECT_EQ(f.beeps, 1);
    EXPECT_EQ(f.alerts, QStringList{"URL scheme 'ftp' can't be handled by Quilvar"});
    saveScreenshot(f.controller.documents()[0]->window(), QStringLiteral("placeholder-file"));
}

TEST(QuilvarDocumentController, GrammarCountAndNotices)
{
    ControllerFixture f;
    QSignalSpy opened(&f.notifications, &AppNotifications::grammarOpened);
    QSignalSpy closed(&f.notifications, &AppNotifications::grammarClosed);
    QSignalSpy changed(&f.controller, &QuilvarDocumentController::openedGrammarsChanged);
    // Sent as often as openedGrammarsChanged, so a list that shows the grammars can prepare for
    // each change.
    QSignalSpy aboutToChange(&f.controller, &QuilvarDocumentController::openedGrammarsAboutToChange);
    const QString both = f.grammar(QStringLiteral("both.grammar"),
                                   QStringLiteral("uti=\"org.example.both\" fileextension=\"bb\""));
    const QString extOnly = f.grammar(QStringLiteral("ext.grammar"),
                                      QStringLiteral("fileextension=\"ee\""));
    QString error;
    DorvaneDocument *first = f.controller.openDocumentWithContentsOfURL(both, false, &error);
    ASSERT_NE(first, nullptr) << error.toStdString();
    ASSERT_NE(f.controller.openDocumentWithContentsOfURL(extOnly, false, &error), nullptr);
    DorvaneDocument *untitled = f.controller.createGrammarDocument();
    ASSERT_NE(untitled, nullptr);
    // createGrammarDocument() does not put the document in the list; it counts as open only after
    // this call.
    f.controller.addDocument(untitled);
    f.controller.addDocument(f.controller.newReferenceFile());
    // Four documents are open, but the reference file is no grammar: it is not counted and sends
    // neither change signal.
    EXPECT_EQ(f.controller.countOfOpenedGrammars(), 3u);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(aboutToChange.count(), 3);
    EXPECT_EQ(f.controller.objectInOpenedGrammarsAtIndex(0), first);
    EXPECT_EQ(f.controller.objectInOpenedGrammarsAtIndex(2), untitled);
    // An index just past the end gives null.
    EXPECT_EQ(f.controller.objectInOpenedGrammarsAtIndex(3), nullptr);
    ASSERT_EQ(opened.count(), 2); // none for the untitled grammar
    EXPECT_EQ(opened[0][0].toMap(),
              (QVariantMap{{"GrammarOpenedNotificationDictionaryKeyUTI", "org.example.both"},
                           {"GrammarOpenedNotificationDictionaryKeyFileExtension", "bb"}}));
    // A key is present only when the grammar has a value for it; without a type identifier the map
    // holds the extension alone.
    EXPECT_EQ(opened[1][0].toMap(),
              (QVariantMap{{"GrammarOpenedNotificationDictionaryKeyFileExtension", "ee"}}));
    EXPECT_TRUE(first->close());
    // Closing a grammar takes it out of the count and sends one closing notice.
    EXPECT_EQ(f.controller.countOfOpenedGrammars(), 2u);
    EXPECT_EQ(closed.count(), 1);
}

TEST(QuilvarDocumentController, FindsAnOpenGrammar)
{
    ControllerFixture f;
    QString error;
    DorvaneDocument *jpeg = f.controller.openDocumentWithContentsOfURL(
        f.grammar(QStringLiteral("jpeg.grammar"),
                  QStringLiteral("uti=\"public.jpeg\" fileextension=\"jpg, jpeg\"")),
        false, &error);
    ASSERT_NE(jpeg, nullptr) << error.toStdString();
    // Either value is enough: an unknown identifier with the extension "jpeg" still finds the
    // grammar. Both are compared whole and with their case, so "jp" and "JPEG" find nothing, and
    // two null values match nothing.
    const struct {
        const char *uti, *extension;
        bool found;
    } cases[] = {
        {"public.jpeg", nullptr, true}, {nullptr, "jpeg", true},  {nullptr, "jpg", true},
        {nullptr, "JPEG", false},       {nullptr, "jp", false},   {"public.JPEG", nullptr, false},
        {"other", "jpeg", true},        {nullptr, nullptr, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(f.controller.openedGrammarForUTI(QString::fromUtf8(c.uti),
                                                   QString::fromUtf8(c.extension)),
                  c.found ? jpeg : nullptr)
            << (c.uti ? c.uti : "-") << " " << (c.extension ? c.extension : "-");
}

TEST(QuilvarDocumentController, RegisteringSkipsDynamicTypes)
{
    ControllerFixture f;
    QSignalSpy opened(&f.notifications, &AppNotifications::grammarOpened);
    DorvaneDocument *dynamic = f.controller.createGrammarDocument();
    // An identifier that starts with "dyn." is left out of the notice, which then carries the
    // extension alone.
    f.controller.registerGrammarDocument(dynamic, QStringLiteral("xx"),
                                         QStringLiteral("dyn.ah62d4rv4ge80"));
    DorvaneDocument *named = f.controller.createGrammarDocument();
    f.controller.registerGrammarDocument(named, QStringLiteral("yy"),
                                         QStringLiteral("org.example.yy"));
    // Registering sends the notice even though neither grammar has a file; adding an untitled
    // grammar with addDocument() sends none.
    ASSERT_EQ(opened.count(), 2);
    EXPECT_EQ(opened[0][0].toMap(),
              (QVariantMap{{"GrammarOpenedNotificationDictionaryKeyFileExtension", "xx"}}));
    EXPECT_EQ(opened[1][0].toMap().value("GrammarOpenedNotificationDictionaryKeyUTI"),
              QStringLiteral("org.example.yy"));
    // Registering also makes the grammar findable by its identifier, with no separate
    // addDocument() call.
    EXPECT_EQ(f.controller.openedGrammarForUTI(QStringLiteral("org.example.yy"), QString()), named);
    // An untitled grammar is called after its start structure, named for the extension.
    EXPECT_EQ(dynamic->displayName(), QStringLiteral("XX file"));
    // It is the second untitled document made by this controller.
    EXPECT_EQ(named->untitledNumber(), 2);
}

TEST(QuilvarDocumentController, UrlsAndCloseAll)
{
    ControllerFixture f;
    const QString a = f.file(QStringLiteral("a.bin"));
    QString error;
    f.controller.openDocumentWithContentsOfURL(a, false, &error);
    // A comparison has no file. It keeps its place in the list as an empty address, which the
    // delegate leaves out when it stores the open files at quit.
    f.controller.newDiffDocument();
    EXPECT_EQ(f.controller.documentUrls(), (QList<QUrl>{QUrl::fromLocalFile(a), QUrl()}));
    EXPECT_TRUE(f.controller.closeAllDocuments());
    EXPECT_TRUE(f.controller.documents().isEmpty());
}

// Closing the last document shows the start window only when "ShowStartupPanel" is on and
// the application is not quitting.
TEST(QuilvarDocumentController, LastCloseShowsTheStartWindow)
{
    class NoSink : public NotificationSink {
    public:
        void deliver(const QString &, const QString &, const QString &) override {}
    };
    auto *app = qobject_cast<DorvaneApplication *>(qApp);
    // Runs the four combinations; only the setting on together with no quit under way expects a
    // window.
    for (bool showStartupPanel : {true, false})
        for (bool terminating : {false, true}) {
            // Built before the delegate, so the shared notifications are already those of this
            // round, and destroyed after it.
            ControllerFixture f;
            f.settings.settings->setValue(QStringLiteral("ShowStartupPanel"), showStartupPanel);
            int shown = 0;
            ShellHooks hooks;
            // The three hooks share one counter: the test asks whether a start window shows, not
            // which one.
            hooks.showStartWindow = hooks.showSimpleStartWindow = hooks.showFirstStartWindow =
                [&shown] { shown++; };
            NoSink sink;
            QuilvarApplicationDelegate delegate(*f.settings.settings, hooks, &sink);
            QString error;
            DorvaneDocument *document = f.controller.openDocumentWithContentsOfURL(
                f.file(QStringLiteral("a.bin")), false, &error);
            ASSERT_NE(document, nullptr);
            // Set only around the close, so the opening is not affected, and cleared at once
            // because the application object is shared with later rounds and tests.
            app->setTerminating(terminating);
            EXPECT_TRUE(document->close());
            app->setTerminating(false);
            EXPECT_EQ(shown, showStartupPanel && !terminating ? 1 : 0)
                << showStartupPanel << " " << terminating;
        }
}

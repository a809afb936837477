// The command-line link window driven as a user drives it: the folder pop-up, Create, the
// overwrite question, and the privileged road through a stub pkexec that records its
// arguments.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "envvar.h"
#include "programmenus.h"
#include "shell/MainMenu.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/ShellHooks.h"
#include "shell/ShellUsageWindow.h"
#include "uitest.h"

namespace {

// Each test gets a fresh temporary root that holds the folders on the search path, the stub pkexec
// and its record, and that is deleted with the fixture.
class ShellUsageTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    // mkpath() also succeeds on a folder that is already there, so asking twice for one name gives
    // the same folder.
    QString folder(const QString &name)
    {
        const QString path = root.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // Just a path: the tests compare link targets with it and never run it.
    QString launcher() { return root.filePath(QStringLiteral("bin/quilvar")); }

    // A window over the search path, with operations (system ones unless given).
    std::unique_ptr<ShellUsageWindow> open(const QString &searchPath,
                                           LinkOperations operations = LinkOperations::system())
    {
        // In force only until this function returns, so the window has to read the search path
        // while it is made and shown; a click on Create comes after that.
        ScopedEnvVar path("PATH", searchPath.toUtf8().constData());
        auto window = std::make_unique<ShellUsageWindow>(
            new ShellUsageWindowController(launcher(), std::move(operations)));
        window->show();
        return window;
    }

    // QComboBox keeps a separator as an item of its own, marked by this accessible description. It
    // is listed as "--" so that its place is compared too, and it takes up an index: after one
    // folder at 0 and the separator at 1, "Other..." is 2.
    static QStringList popUpItems(ShellUsageWindow &window)
    {
        QStringList items;
        auto *popUp = window.findChild<QComboBox *>();
        for (int i = 0; i < popUp->count(); ++i)
            items << (popUp->itemData(i, Qt::AccessibleDescriptionRole).toString() ==
                              QLatin1String("separator")
                          ? QStringLiteral("--")
                          : popUp->itemText(i));
        return items;
    }

    static void clickCreate(ShellUsageWindow &window)
    {
        // With no such button nothing is clicked, and the test fails at its next check instead of
        // here.
        for (QPushButton *button : window.findChildren<QPushButton *>())
            if (button->text() == QLatin1String("Create Link"))
                QTest::mouseClick(button, Qt::LeftButton);
    }

    // Answers the open alert with the button titled answer; false when none is open.
    static bool answer(ShellUsageWindow &window, const QString &answer, const QString &shot = {})
    {
        // The click on Create has already returned while the alert is still open, so the alert can
        // be found as a child of the window and answered from plain test code.
        auto *alert = window.findChild<QMessageBox *>();
        if (!alert)
            return false;
        if (!shot.isEmpty())
            saveScreenshot(alert, shot);
        for (QAbstractButton *button : alert->buttons())
            if (button->text().remove(QLatin1Char('&')) == answer)
                QTest::mouseClick(button, Qt::LeftButton);
        // Lets events queued by the answer run before the caller looks at the result.
        QApplication::processEvents();
        return true;
    }

    // Empty when the path is not a symbolic link; for a dangling link it still names the target.
    static QString readLink(const QString &path) { return QFileInfo(path).symLinkTarget(); }

    void makeExecutable(const QString &path)
    {
        // A fatal check in a helper leaves only the helper, so after a failure here the calling
        // test goes on without the file.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho other\n");
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }

    // A pkexec in a folder of its own (returned) that records its arguments, one a line, and
    // ends with code; the privileged work itself is left undone.
    QString stubPkexec(int code)
    {
        const QString bin = folder(QStringLiteral("stub"));
        // Opening for writing truncates, so a second call replaces the script and its exit code.
        QFile stub(bin + QStringLiteral("/pkexec"));
        EXPECT_TRUE(stub.open(QIODevice::WriteOnly));
        // Both %1 become the record's path and %2 the exit code, while %s is left for printf
        // because arg() replaces numbered markers only. The script appends, closing each call with
        // a line "--", so several calls can be told apart in one record. Its "refused" goes to the
        // error output, from where it can turn up in the message about the failure.
        stub.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; "
                                  "done\necho '--' >> '%1'\necho refused >&2\nexit %2\n")
                       .arg(recordPath())
                       .arg(code)
                       .toUtf8());
        stub.close();
        stub.setPermissions(stub.permissions() | QFileDevice::ExeOwner);
        return bin;
    }
    QString recordPath() { return root.filePath(QStringLiteral("pkexec.args")); }
    QStringList recorded()
    {
        QFile file(recordPath());
        // The record does not exist until the stub has run, so an empty list means that pkexec was
        // not started.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Operations whose unprivileged steps are refused, as in a folder of root's; privileges
    // through the pkexec in the folder given, else the system's.
    static LinkOperations refusedWithoutPrivilege(const QString &pkexecFolder = QString())
    {
        LinkOperations operations = pkexecFolder.isEmpty()
                                        ? LinkOperations::system()
                                        : LinkOperations::system(pkexecFolder + "/pkexec");
        // Both replacements report an error without touching the disk, so the refusal does not
        // depend on which user runs the tests, and an entry planted beforehand stays in place.
        operations.makeSymlink = [](const QString &, const QString &) {
            return QStringLiteral("Permission denied");
        };
        operations.removeEntry = [](const QString &) { return QStringLiteral("Permission denied"); };
        return operations;
    }
};

TEST_F(ShellUsageTest, PopUpListsTheExistingFoldersOfTheSearchPath)
{
    const QString t1 = folder(QStringLiteral("t1")), t2 = folder(QStringLiteral("t2"));
    // Opening for writing creates an empty file: an entry that exists but is no folder, and so
    // must not be listed.
    QFile(root.filePath(QStringLiteral("file"))).open(QIODevice::WriteOnly);
    // Missing folders, empty parts and plain files drop out while the order of the rest is kept.
    // With no folder left the separator goes as well, and "Other..." stands alone.
    const struct {
        QString searchPath;
        QStringList items;
    } cases[] = {
        {t1 + QStringLiteral(":/nonexistent::") + t2, {t1, t2, QStringLiteral("--"), QStringLiteral("Other...")}},
        {QStringLiteral(":") + root.filePath(QStringLiteral("file")) + QStringLiteral(":") + t2,
         {t2, QStringLiteral("--"), QStringLiteral("Other...")}},
        {QString(), {QStringLiteral("Other...")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.searchPath.toStdString());
        auto window = open(c.searchPath);
        EXPECT_EQ(popUpItems(*window), c.items);
        EXPECT_EQ(window->findChild<QComboBox *>()->currentIndex(), 0);
        // Only the first case has four items: two folders, the separator and "Other...".
        if (c.items.size() == 4)
            saveScreenshot(window.get(), QStringLiteral("shell-usage-window"));
    }
}

TEST_F(ShellUsageTest, OtherPutsTheChosenFolderFirstAndCancelFallsBack)
{
    const QString t1 = folder(QStringLiteral("t1")), chosen = folder(QStringLiteral("chosen"));
    auto window = open(t1);
    ShellUsageWindowController *controller = window->controller();
    auto *popUp = window->findChild<QComboBox *>();
    QString answerOfDialog;
    // Refers to the variable, so assigning it later changes what the next choice of "Other..."
    // returns. Until then it is unset, which counts as a cancelled dialog.
    controller->setFolderChooser([&] { return answerOfDialog; });

    emit popUp->activated(2); // "Other...", cancelled
    EXPECT_EQ(popUpItems(*window), (QStringList{t1, QStringLiteral("--"), QStringLiteral("Other...")}));
    EXPECT_EQ(popUp->currentIndex(), 0);

    emit popUp->activated(0);
    answerOfDialog = chosen;
    // Still index 2, because the cancelled choice added nothing. Afterwards the chosen folder is
    // at 0 and "Other..." has moved to 3.
    emit popUp->activated(2);
    EXPECT_EQ(popUpItems(*window),
              (QStringList{chosen, t1, QStringLiteral("--"), QStringLiteral("Other...")}));
    EXPECT_EQ(popUp->currentIndex(), 0);
    // The link must land in the folder just chosen, which shows that Create follows the current
    // item of the pop-up.
    clickCreate(*window);
    EXPECT_EQ(readLink(chosen + QStringLiteral("/quilvar")), launcher());
}

TEST_F(ShellUsageTest, WritableFolderGetsTheLinkWithoutPrivilege)
{
    const QString bin = folder(QStringLiteral("bin"));
    TraceFileMark mark;
    // No pkexec may be asked.
    LinkOperations operations = LinkOperations::system();
    int privileged = 0;
    // Counts the calls instead of starting anything; the count has to stay 0 when the plain
    // symlink succeeds.
    operations.runPrivileged = [&](const QStringList &) {
        ++privileged;
        return QString();
    };
    auto window = open(bin, operations);
    clickCreate(*window);
    const QString link = bin + QStringLiteral("/quilvar");
    EXPECT_EQ(readLink(link), launcher());
    EXPECT_EQ(privileged, 0);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_NE(mark.since().find("Link created: '" + link.toStdString() + "'"), std::string::npos);
}

TEST_F(ShellUsageTest, AnEntryInTheWayIsReplacedOnlyOnOverwrite)
{
    const QString bin = folder(QStringLiteral("bin"));
    const QString link = bin + QStringLiteral("/quilvar");
    // The functions refer to link and run inside the loop, after the path has been cleared, so
    // each case plants its own entry.
    struct Case {
        const char *name;
        std::function<void()> plant;
    } cases[] = {
        {"executable", [&] { makeExecutable(link); }},
        {"dangling link", [&] { QFile::link(root.filePath(QStringLiteral("gone")), link); }},
        {"plain file", [&] { QFile(link).open(QIODevice::WriteOnly); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left, which is a link by then; QFile::remove() takes away
        // the link and not its target. In the first turn there is nothing to remove, and the
        // failure is ignored.
        QFile::remove(link);
        c.plant();
        const QString before = readLink(link);
        auto window = open(bin);
        clickCreate(*window);
        ASSERT_TRUE(answer(*window, QStringLiteral("Cancel"),
                           std::string(c.name) == "executable" ? QStringLiteral("shell-usage-overwrite")
                                                               : QString()));
        // exists() follows a link and answers false for a dangling one, so the link itself has to
        // be asked about separately.
        EXPECT_TRUE(QFileInfo::exists(link) || QFileInfo(link).isSymLink());
        // For the two ordinary files both sides are empty, so this also catches a file that was
        // turned into a link in spite of Cancel.
        EXPECT_EQ(readLink(link), before);
        EXPECT_TRUE(window->isVisible());

        // The question has to come again: an earlier Cancel is neither remembered nor taken as
        // leave to overwrite.
        clickCreate(*window);
        ASSERT_TRUE(answer(*window, QStringLiteral("Overwrite")));
        EXPECT_EQ(readLink(link), launcher());
        EXPECT_FALSE(window->isVisible());
    }
}

TEST_F(ShellUsageTest, RefusedFolderGoesThroughPkexecWithFixedArguments)
{
    // The space and the apostrophe would break a command put together as shell text; as separate
    // arguments the path arrives whole.
    const QString bin = folder(QStringLiteral("root's bin"));
    const QString link = bin + QStringLiteral("/quilvar");
    makeExecutable(link);
    auto window = open(bin, refusedWithoutPrivilege(stubPkexec(0)));
    clickCreate(*window);
    ASSERT_TRUE(answer(*window, QStringLiteral("Overwrite")));
    // Two calls are recorded. The first "--" ends the options of rm, the second is the stub's end
    // mark; in the second call "--" again ends the options, and the last one is the mark. The -T
    // keeps ln from creating the link inside a folder that has the link's name.
    EXPECT_EQ(recorded(), (QStringList{QStringLiteral("/bin/rm"), QStringLiteral("--"), link,
                                       QStringLiteral("--"), QStringLiteral("/bin/ln"),
                                       QStringLiteral("-s"), QStringLiteral("-T"),
                                       QStringLiteral("--"), launcher(), link,
                                       QStringLiteral("--")}));
    // The stub did no work, so the window closes on exit code 0 alone.
    EXPECT_FALSE(window->isVisible());
}

TEST_F(ShellUsageTest, PrivilegedFailuresAreShownAndKeepTheWindow)
{
    const QString bin = folder(QStringLiteral("bin"));
    const QString shared = folder(QStringLiteral("shared"));
    // Writable by everyone with the sticky bit, as /tmp usually is. Qt's permission flags have no
    // sticky bit, hence the direct call.
    ASSERT_EQ(chmod(shared.toUtf8().constData(), 01777), 0);
    // In the first row pkexec runs and ends with 126, and the log carries the stub's error text.
    // In the second the stub would succeed, but the empty argument list demands that it is not
    // even started for a folder open to everyone.
    const struct {
        QString folder;
        int code;
        QStringList argv;
        std::string log;
    } cases[] = {
        {bin, 126, {QStringLiteral("/bin/ln"), QStringLiteral("-s"), QStringLiteral("-T"),
                    QStringLiteral("--"), launcher(), bin + QStringLiteral("/quilvar"),
                    QStringLiteral("--")},
         "Link failed! Error - pkexec ended with code 126. refused " + bin.toStdString() + "/quilvar"},
        {shared, 0, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        // The stub appends, so without this the first case's arguments would be read as the
        // second's.
        QFile::remove(recordPath());
        const QString pkexec = stubPkexec(c.code);
        TraceFileMark mark;
        auto window = open(c.folder, refusedWithoutPrivilege(pkexec));
        clickCreate(*window);
        EXPECT_EQ(recorded(), c.argv);
        EXPECT_TRUE(window->isVisible());
        auto *alert = window->findChild<QMessageBox *>();
        ASSERT_NE(alert, nullptr);
        EXPECT_FALSE(alert->informativeText().isEmpty());
        // find() matches an empty text anywhere, so a row without a log line is skipped rather
        // than passed without meaning.
        if (!c.log.empty()) {
            EXPECT_NE(mark.since().find(c.log), std::string::npos) << mark.since();
        }
        ASSERT_TRUE(answer(*window, QStringLiteral("OK")));
    }
}

// A pkexec that comes first on the search path is not the system's: it never runs.
TEST_F(ShellUsageTest, PkexecIsNeverLookedUpOnTheSearchPath)
{
    if (QFileInfo::exists(QStringLiteral("/usr/bin/pkexec")))
        GTEST_SKIP() << "the system's pkexec would ask for a password";
    const QString bin = folder(QStringLiteral("root's bin"));
    // Lasts to the end of the test, unlike the path set inside open(), so the stub is the first
    // pkexec on the search path at the moment Create is clicked.
    ScopedEnvVar path("PATH", stubPkexec(0).toUtf8().constData());
    auto window = open(bin, refusedWithoutPrivilege());
    clickCreate(*window);
    EXPECT_TRUE(recorded().isEmpty()) << recorded().join(u' ').toStdString();
    EXPECT_TRUE(window->isVisible()); // the command for root is shown instead
}

TEST_F(ShellUsageTest, WithoutPkexecTheWindowShowsTheCommandForRoot)
{
    const QString bin = folder(QStringLiteral("root's bin"));
    const QString link = bin + QStringLiteral("/quilvar");
    makeExecutable(link);
    LinkOperations operations = refusedWithoutPrivilege();
    // Without a function for the privileged step there is nothing to start, so the window has to
    // fall back to showing the command.
    operations.runPrivileged = nullptr;
    auto window = open(bin, operations);
    clickCreate(*window);
    ASSERT_TRUE(answer(*window, QStringLiteral("Overwrite")));
    // A shell reads the quoted words back as they are: "'" ends, escapes and restarts a quote.
    const QString quotedLink =
        QStringLiteral("'") + QString(link).replace(QStringLiteral("'"), QStringLiteral("'\\''")) +
        QStringLiteral("'");
    // A folder "root's bin" is written as 'root'\''s bin' within the quoted path, while the
    // launcher's path needs no quotes and is shown bare. The && lets ln run only when rm has
    // succeeded.
    const QString command = QStringLiteral("/bin/rm -- ") + quotedLink +
                            QStringLiteral(" && /bin/ln -s -T -- ") + launcher() +
                            QStringLiteral(" ") + quotedLink;
    QLabel *shown = nullptr;
    // Hidden labels are children too, so only a visible one counts, and it may hold other text
    // around the command.
    for (QLabel *label : window->findChildren<QLabel *>())
        if (label->isVisible() && label->text().contains(command))
            shown = label;
    EXPECT_NE(shown, nullptr) << command.toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(QFileInfo(link).isExecutable()); // left as it was
    saveScreenshot(window.get(), QStringLiteral("shell-usage-root-command"));
}

// The program's hooks and a menu bar made as every window makes one.
TEST_F(ShellUsageTest, HelpMenuItemOpensTheWindow)
{
    installProgramMenus();
    TestSettings t;
    QuilvarApplicationDelegate delegate(*t.settings, ShellHooks::application());
    QWidget owner;
    QMenu *help = MainMenu::menuTitled(MainMenu::create(&owner, delegate), QStringLiteral("Help"));
    ASSERT_NE(help, nullptr);
    QAction *item = nullptr;
    for (QAction *action : help->actions())
        if (action->text().remove(QLatin1Char('&')) == QStringLiteral("Create Command-Line Link…"))
            item = action;
    ASSERT_NE(item, nullptr);
    // The About item must still be last, so the link item was put in ahead of it.
    EXPECT_EQ(help->actions().last()->menuRole(), QAction::AboutRole);
    item->trigger();
    ShellUsageWindow *window = nullptr;
    // The item hands back no pointer, so the window is looked for among the application's
    // top-level widgets; hidden ones are passed over, as they are not what the item opened.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *w = qobject_cast<ShellUsageWindow *>(widget); w && w->isVisible())
            window = w;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->controller()->launcherPath(),
              ShellUsageWindowController::defaultLauncherPath());
    EXPECT_TRUE(window->controller()->launcherPath().endsWith(QStringLiteral("/quilvar")));
    // Nothing in the test owns this window, so it is closed here to keep it from staying visible
    // for later tests.
    window->close();
}

} // namespace

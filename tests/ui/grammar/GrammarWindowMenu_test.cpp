// The grammar window's own menu walked by keys (Alt+G, then each item's mnemonic) with the
// effect of every item from a table; the mail commands with a fake mail program on PATH that
// records its arguments, and without one.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include "dvgrammar.h"
#include "grammar/GrammarArray.h"
#include "grammar/GrammarDocument.h"
#include "grammar/GrammarDocumentWindow.h"
#include "grammar/GrammarInfoSheet.h"
#include "grammar/GrammarOutlineModel.h"
#include "grammar/GrammarOutlineView.h"
#include "grammartest.h"
#include "shell/Base64.h"
#include "shell/EngineString.h"
#include "shell/Settings.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

// A program named xdg-email in a fresh folder put first on PATH: it writes its arguments, one
// a line, into a file. Without a script the folder holds no mail program and PATH is only it.
struct FakeMailProgram {
    QTemporaryDir folder;
    QString record = folder.filePath(QStringLiteral("arguments"));
    QByteArray savedPath = qgetenv("PATH");
    explicit FakeMailProgram(bool installed = true)
    {
        if (installed) {
            QFile script(folder.filePath(QStringLiteral("xdg-email")));
            EXPECT_TRUE(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                         QFile::encodeName(record) + ".part\"\nmv \"" + QFile::encodeName(record) +
                         ".part\" \"" + QFile::encodeName(record) + "\"\n");
            script.close();
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(folder.path()) + (installed ? ":" + savedPath : QByteArray()));
    }
    ~FakeMailProgram() { qputenv("PATH", savedPath); }
    // The arguments of the one call, waited for.
    QStringList arguments() const
    {
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(record); }, std::chrono::seconds(10)))
            << "the mail program was not run";
        QFile file(record);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Arguments may hold line breaks (the body): the caller looks for whole lines.
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    }
};

// The setting for the test's life.
struct MakerAddress {
    explicit MakerAddress(const QString &address)
    {
        Settings::shared()->setValue(QStringLiteral("MakerMailAddress"), address);
    }
    ~MakerAddress() { Settings::shared()->remove(QStringLiteral("MakerMailAddress")); }
};

// A new grammar by author@example.invalid in its window, active, with its start structure
// selected.
struct GrammarWindow {
    GrammarDocument document;
    QMainWindow *main = nullptr;
    GrammarDocumentWindow *window = nullptr;

    GrammarWindow()
    {
        document.clearNewDocument();
        const EngineString email = EngineString::fromQString(QStringLiteral("author@example.invalid"));
        EXPECT_EQ(GrammarSetEmail(document.grammar(), email.handle()), 0);
        main = document.window();
        main->resize(1000, 700);
        window = qobject_cast<GrammarDocumentWindow *>(main->centralWidget());
        window->outline()->setCurrentIndex(window->outline()->outlineModel()->index(0, 0));
        main->show();
        main->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(main));
    }
    QMenu *openGrammarMenu()
    {
        // The offscreen platform leaves a closed menu the active window.
        main->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(main));
        // Right after a menu closed the bar lets a mnemonic pass: pressed again until it opens.
        QMenu *menu = window->grammarMenu();
        for (int tries = 0; tries < 20 && !menu->isVisible(); ++tries) {
            QTest::keyClick(main, Qt::Key_G, Qt::AltModifier);
            waitUntil([&] { return menu->isVisible(); }, std::chrono::milliseconds(200));
        }
        EXPECT_TRUE(menu->isVisible()) << "Alt+G opened nothing";
        return menu;
    }
    // Escape closes the menu, a second one leaves the menu bar's keyboard mode.
    void closeMenu(QMenu *menu)
    {
        QTest::keyClick(menu, Qt::Key_Escape);
        if (QApplication::focusWidget() == main->menuBar())
            QTest::keyClick(main->menuBar(), Qt::Key_Escape);
    }
    // Opens the menu by its mnemonic and chooses the item by its own.
    void choose(QAction *item)
    {
        QMenu *menu = openGrammarMenu();
        const QString text = item->text();
        const QChar key = text.at(text.indexOf(QLatin1Char('&')) + 1).toUpper();
        QTest::keyClick(menu, Qt::Key(key.unicode()));
        EXPECT_TRUE(waitUntil([&] { return !menu->isVisible(); }, std::chrono::seconds(5)));
    }
};

// Receives what the help item opens.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

template <typename Widget> Widget *visibleChild(QWidget *parent)
{
    for (Widget *w : parent->findChildren<Widget *>())
        if (w->isVisible())
            return w;
    return nullptr;
}

} // namespace

TEST(GrammarWindowMenu, EveryItemByItsMnemonicDoesWhatItSays)
{
    AlertRecorder alerts;
    FakeMailProgram mail;
    MakerAddress maker(QStringLiteral("maker@example.invalid"));
    UrlCatcher help;
    GrammarWindow g;
    QMenu *menu = g.openGrammarMenu();
    saveScreenshot(menu, QStringLiteral("grammar-window-menu"));
    g.closeMenu(menu);

    // Mnemonics unique; every item has one.
    QSet<QChar> keys;
    for (QAction *item : menu->actions()) {
        const int at = item->text().indexOf(QLatin1Char('&'));
        ASSERT_GE(at, 0) << item->text().toStdString();
        EXPECT_FALSE(keys.contains(item->text().at(at + 1).toUpper())) << item->text().toStdString();
        keys.insert(item->text().at(at + 1).toUpper());
    }

    GrammarArray *structures = g.document.grammarArray();
    QSplitter *split = g.window->findChild<QSplitter *>(QStringLiteral("messageSplit"));
    ASSERT_TRUE(split);
    struct Effect {
        const char *name;
        bool enabled;
        std::function<bool()> seen;
        std::function<void()> after;
    };
    const int structuresBefore = structures->count();
    const std::vector<Effect> effects = {
        {"addStructure", true, [&] { return structures->count() == structuresBefore + 1; },
         [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
        {"remove", true, [&] { return structures->count() == structuresBefore; }, {}},
        {"showGrammarInfo", true, [&] { return g.window->showInfoSheet(false)->isVisible(); },
         [&] { g.window->showInfoSheet(false)->reject(); }},
        {"exportGraphViz", true, [&] { return visibleChild<QFileDialog>(g.main) != nullptr; },
         [&] { visibleChild<QFileDialog>(g.main)->reject(); }},
        {"install", false, {}, {}}, // a grammar without a file
        {"emailGrammarAuthor", true, [&] { return QFile::exists(mail.record); }, [&] { QFile::remove(mail.record); }},
        {"publish", true, [&] { return QFile::exists(mail.record); }, {}},
        {"showMessages", true, [&] { return !split->sizes().isEmpty() && split->sizes().value(1) == 0; }, {}},
        {"showHelp", true, [&] { return !help.opened.isEmpty(); }, {}},
    };
    ASSERT_EQ(menu->actions().size(), int(effects.size())) << "an item without an effect in the table";
    for (const Effect &effect : effects) {
        SCOPED_TRACE(effect.name);
        QAction *item = g.window->action(QLatin1String(effect.name));
        ASSERT_TRUE(item);
        ASSERT_TRUE(menu->actions().contains(item));
        g.openGrammarMenu(); // the menu updates its items as it opens
        g.closeMenu(menu);
        EXPECT_EQ(item->isEnabled(), effect.enabled);
        if (!effect.enabled)
            continue;
        if (QLatin1String(effect.name) == QLatin1String("remove"))
            g.window->outline()->setCurrentIndex(g.window->outline()->outlineModel()->index(structuresBefore, 0));
        g.choose(item);
        EXPECT_TRUE(waitUntil(effect.seen, std::chrono::seconds(10))) << "no effect";
        if (effect.after)
            effect.after();
    }
    EXPECT_EQ(help.opened.value(0).fragment(), QStringLiteral("Quilvar_GrammarStructure"));
    EXPECT_EQ(g.window->action(QStringLiteral("showMessages"))->text(), QStringLiteral("Show Messa&ges"));
    saveScreenshot(g.main, QStringLiteral("grammar-window-messages-hidden"));
    g.choose(g.window->action(QStringLiteral("showMessages")));
    EXPECT_TRUE(waitUntil([&] { return split->sizes().value(1) > 20; }, std::chrono::seconds(5)));
    EXPECT_TRUE(alerts.warnings.isEmpty()) << alerts.warnings.join(QLatin1Char('\n')).toStdString();
}

TEST(GrammarWindowMenu, MailAuthorHandsTheAddressAndSubjectToTheMailProgram)
{
    FakeMailProgram mail;
    GrammarWindow g;
    g.choose(g.window->action(QStringLiteral("emailGrammarAuthor")));
    const QStringList arguments = mail.arguments();
    ASSERT_FALSE(arguments.isEmpty());
    const QUrl url(arguments.first());
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(url.path(), QStringLiteral("author@example.invalid"));
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("Quilvar grammar New grammar"));
}

TEST(GrammarWindowMenu, SendToMakerAttachesTheGrammar)
{
    FakeMailProgram mail;
    GrammarWindow g;
    EXPECT_FALSE(g.window->action(QStringLiteral("publish"))->isEnabled());
    EXPECT_TRUE(g.window->action(QStringLiteral("publish"))->toolTip().contains(QStringLiteral("MakerMailAddress")));
    MakerAddress maker(QStringLiteral("maker@example.invalid"));
    g.choose(g.window->action(QStringLiteral("publish")));
    const QStringList lines = mail.arguments();
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines.value(0), QStringLiteral("--subject"));
    EXPECT_EQ(lines.value(1), QStringLiteral("Grammar for Quilvar"));
    const int attach = int(lines.indexOf(QStringLiteral("--attach")));
    ASSERT_GT(attach, 0);
    const QString attachment = lines.value(attach + 1);
    EXPECT_EQ(lines.value(attach + 2), QStringLiteral("maker@example.invalid"));
    QFile file(attachment);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << attachment.toStdString();
    const QByteArray grammar = file.readAll();
    EXPECT_TRUE(grammar.contains("<gfmt")) << grammar.constData();
    // The body ends with the grammar as Base64 text, as the mail of old carried it.
    const QString base64 = lines.value(attach - 1);
    EXPECT_EQ(Base64::decode(base64).value_or(QByteArray()), grammar);
    file.remove();
}

TEST(GrammarWindowMenu, NoMailProgramAlertsNamingTheCommand)
{
    AlertRecorder alerts;
    FakeMailProgram none(false);
    GrammarWindow g;
    g.choose(g.window->action(QStringLiteral("emailGrammarAuthor")));
    ASSERT_EQ(alerts.warnings.size(), 1);
    EXPECT_TRUE(alerts.warnings.first().contains(QStringLiteral("\"xdg-email\""))) << alerts.warnings.first().toStdString();
}

#include "GrammarWindowMenu_test.moc"

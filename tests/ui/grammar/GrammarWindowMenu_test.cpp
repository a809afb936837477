// The grammar window's whole menu bar walked by keys (File, Edit, Grammar, Scripts, Help:
// every menu by its Alt mnemonic, every enabled item by its own) with the effect of every item
// from a table; File > Close and the window's close button close it or ask first; the mail
// commands with a fake mail program on PATH that records its arguments, and without one.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include "dvgrammar.h"
#include "grammar/GrammarArray.h"
#include "grammar/GrammarDocument.h"
#include "grammar/GrammarDocumentWindow.h"
#include "grammar/GrammarOutlineModel.h"
#include "grammar/GrammarOutlineView.h"
#include "grammar/StructureNode.h"
#include "grammartest.h"
#include "shell/Base64.h"
#include "shell/EngineString.h"
#include "shell/Settings.h"
#include "shell/sharedmenus.h"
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

} // namespace

// The grammar window of a grammar file, opened as a user opens one, in the program's own menus.
class GrammarWindowMenus : public SharedMenus {
protected:
    GrammarDocument *openGrammar(const QString &name)
    {
        const QString path = QString::fromStdString(folder.file(name.toStdString()));
        writeTestFile(path,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">"
                      "<grammar name=\"Walked\" start=\"id:1\" author=\"A. Author\" "
                      "email=\"author@example.invalid\"><structure name=\"File\" id=\"1\">"
                      "<number name=\"byte\" id=\"2\" type=\"integer\" length=\"1\"/></structure>"
                      "<structure name=\"Extra\" id=\"3\"/></grammar></gfmt>\n");
        auto *document = qobject_cast<GrammarDocument *>(spine->documents->openGrammarDocument(path));
        EXPECT_NE(document, nullptr) << path.toStdString();
        return document;
    }
    // The window of a grammar document, shown and active; null when it is no grammar window.
    GrammarDocumentWindow *showWindow(GrammarDocument *document)
    {
        QMainWindow *main = document->window();
        main->resize(1000, 700);
        show(main);
        return qobject_cast<GrammarDocumentWindow *>(main->centralWidget());
    }
    // A change a save writes: the grammar's description.
    static void describe(GrammarDocument *document, const QString &text)
    {
        const EngineString description = EngineString::fromQString(text);
        EXPECT_EQ(GrammarSetDescription(document->grammar(), description.handle()), 0);
        document->markChanged();
    }
};

TEST_F(GrammarWindowMenus, EveryItemByItsMnemonicDoesWhatItSays)
{
    setAddresses();
    AlertRecorder alerts;
    FakeMailProgram mail;
    MakerAddress maker(QStringLiteral("maker@example.invalid"));
    UrlCatcher help;
    GrammarDocument *document = openGrammar(QStringLiteral("walked.grammar"));
    ASSERT_NE(document, nullptr);
    spine->documents->recentDocuments().clear(); // the table's own recent file is the only one
    GrammarDocumentWindow *window = showWindow(document);
    ASSERT_NE(window, nullptr);
    QMainWindow *main = document->window();
    GrammarArray *structures = document->grammarArray();
    QSplitter *split = window->findChild<QSplitter *>(QStringLiteral("messageSplit"));
    ASSERT_NE(split, nullptr);
    saveScreenshot(main, QStringLiteral("grammar-window"));
    // F1 in the outline opens the help.
    window->outline()->setFocus();
    QTest::keyClick(window->outline(), Qt::Key_F1);
    EXPECT_TRUE(waitUntil([&] { return !opened.filter(QStringLiteral("help")).isEmpty(); }))
        << "F1 opened nothing";

    MenuWalk walk(main, main->menuBar(), QStringLiteral("grammar"));
    MenuWalk::Table table = sharedEffects(main, &walk);
    const QString app = QStringLiteral("Quilvar Pro");
    // A modified grammar: Close and Revert ask first (the walk cancels the question).
    const auto asked = [&walk, main, app] { return walk.modals.contains(app) && main->isVisible(); };
    const auto modify = [&walk, document] {
        walk.modals.clear();
        describe(document, QStringLiteral("changed"));
    };
    table[QStringLiteral("File/Close")] = {modify, asked};
    table[QStringLiteral("File/Revert to Saved")] = {modify, asked};
    table[QStringLiteral("File/Save")] = {
        [document] { describe(document, QStringLiteral("saved by the menu")); },
        [document] {
            return !document->isModified() &&
                   readBytes(document->filePath()).contains("saved by the menu");
        }};
    table[QStringLiteral("File/Save As…")] = {
        nullptr, [&walk] { return walk.modals.contains(QStringLiteral("Save As")); }};

    int structuresBefore = 0;
    table[QStringLiteral("Grammar/Add Structure")] = {
        [&] { structuresBefore = structures->count(); },
        [&] { return structures->count() == structuresBefore + 1; },
        [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }};
    table[QStringLiteral("Grammar/Remove")] = {
        [&] {
            structuresBefore = structures->count();
            window->outline()->setCurrentIndex(window->outline()->outlineModel()->index(1, 0));
        },
        [&] { return structures->count() == structuresBefore - 1; }};
    table[QStringLiteral("Grammar/Grammar Properties...")] = {
        nullptr, [&walk] { return walk.modals.contains(QStringLiteral("Grammar Properties")); }};
    table[QStringLiteral("Grammar/Export GraphViz...")] = {
        nullptr,
        [&walk] { return walk.modals.contains(QStringLiteral("Export results to GraphViz")); }};
    table[QStringLiteral("Grammar/Install")] = {
        nullptr, [document] { return QFile::exists(document->installedGrammarPath()); },
        [document] { QFile::remove(document->installedGrammarPath()); }};
    table[QStringLiteral("Grammar/Mail Author")] = {
        nullptr, [&mail] { return QFile::exists(mail.record); },
        [&mail] { QFile::remove(mail.record); }};
    table[QStringLiteral("Grammar/Send to Maker")] = {
        nullptr, [&mail] { return QFile::exists(mail.record); },
        [&mail] { QFile::remove(mail.record); }};
    table[QStringLiteral("Grammar/Hide Messages")] = {
        nullptr, [split] { return split->sizes().value(1) == 0; }};
    table[QStringLiteral("Grammar/Help")] = {[&help] { help.opened.clear(); },
                                              [&help] { return !help.opened.isEmpty(); }};
    // What the menus show enabled when they open: Revert to Saved, and Remove.
    modify();
    window->outline()->setCurrentIndex(window->outline()->outlineModel()->index(1, 0));
    walk.walk(table);
    EXPECT_EQ(help.opened.value(0).fragment(), QStringLiteral("Quilvar_GrammarStructure"));
    EXPECT_EQ(window->action(QStringLiteral("showMessages"))->text(), QStringLiteral("Show Messa&ges"));
    saveScreenshot(main, QStringLiteral("grammar-window-messages-hidden"));
    // Chosen again, the item shows the messages.
    QTest::keyClick(main, Qt::Key_G, Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return window->grammarMenu()->isVisible(); })) << "Alt+G";
    QTest::keyClick(window->grammarMenu(), Qt::Key_G);
    EXPECT_TRUE(waitUntil([&] { return split->sizes().value(1) > 20; }, std::chrono::seconds(5)));
    EXPECT_TRUE(alerts.warnings.isEmpty()) << alerts.warnings.join(QLatin1Char('\n')).toStdString();
}

// Delete in the outline removes the selected structure, as Grammar > Remove does.
TEST_F(GrammarWindowMenus, DeleteInTheOutlineRemovesTheSelectedStructure)
{
    GrammarDocument *document = openGrammar(QStringLiteral("deleted.grammar"));
    ASSERT_NE(document, nullptr);
    GrammarDocumentWindow *window = showWindow(document);
    ASSERT_NE(window, nullptr);
    GrammarArray *structures = document->grammarArray();
    ASSERT_EQ(structures->count(), 2);
    GrammarOutlineView *outline = window->outline();
    outline->setFocus();
    outline->setCurrentIndex(outline->outlineModel()->index(1, 0));
    QTest::keyClick(outline, Qt::Key_Delete);
    ASSERT_TRUE(waitUntil([&] { return structures->count() == 1; })) << "Delete removed nothing";
    EXPECT_EQ(structures->objectAtIndex(0)->name().toStdString(), "File");
    EXPECT_TRUE(document->isModified());
    saveScreenshot(document->window(), QStringLiteral("grammar-window-structure-deleted"));
}

// File > Close by its keys, and the window's own close (the title bar's button): an unchanged
// grammar's window goes, a changed one asks first and goes or stays as the user answers.
TEST_F(GrammarWindowMenus, CloseClosesTheWindowOrAsksFirst)
{
    const struct {
        const char *name;
        bool byMenu, modified;
        QMessageBox::StandardButton answer; // NoButton: no question expected
        bool closes;
    } cases[] = {
        {"File > Close, unchanged", true, false, QMessageBox::NoButton, true},
        {"File > Close, Don't Save", true, true, QMessageBox::Discard, true},
        {"File > Close, Cancel", true, true, QMessageBox::Cancel, false},
        {"close button, unchanged", false, false, QMessageBox::NoButton, true},
        {"close button, Don't Save", false, true, QMessageBox::Discard, true},
        {"close button, Cancel", false, true, QMessageBox::Cancel, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<GrammarDocument> document = openGrammar(QStringLiteral("closed.grammar"));
        ASSERT_FALSE(document.isNull());
        QPointer<QMainWindow> main = document->window();
        show(main);
        if (c.modified)
            describe(document, QStringLiteral("changed"));
        // The question runs its own loop: answered from a timer.
        QStringList questions;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                questions << box->text();
                if (c.answer != QMessageBox::NoButton && box->button(c.answer))
                    box->button(c.answer)->click();
                else
                    box->reject();
            }
        });
        answerer.start(50);
        if (c.byMenu) {
            QTest::keyClick(main, Qt::Key_F, Qt::AltModifier);
            QMenu *file = MainMenu::menuTitled(main->menuBar(), QStringLiteral("File"));
            ASSERT_TRUE(waitUntil([&] { return file->isVisible(); })) << "Alt+F opens File";
            QTest::keyClick(file, Qt::Key_C);
        } else {
            main->close();
        }
        const auto gone = [&] { return main.isNull() || !main->isVisible(); };
        if (c.closes)
            EXPECT_TRUE(waitUntil(gone)) << "the window stays open";
        else
            EXPECT_FALSE(waitUntil(gone, std::chrono::milliseconds(300))) << "the window went";
        answerer.stop();
        EXPECT_EQ(questions.size(), c.modified ? 1 : 0) << questions.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(!document.isNull() && spine->documents->documents().contains(document.data()),
                  !c.closes);
        if (main && main->isVisible())
            saveScreenshot(main, QStringLiteral("grammar-window-close-cancelled"));
        closeDocuments();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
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

// Grammar suggestion when a file opens: the settings, the order opened grammar, installed
// grammar, the answers, one question at a time, hiding complete grammars, the question sheets
// as the user sees them, and a PNG file made by Python parsed with the installed grammar.
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include <algorithm>
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <utility>

#include "fifowatch.h"

#include <QSignalSpy>
#include <QXmlStreamReader>

#include "file/ParseController.h"
#include "file/ReferenceDocument.h"
#include "file/ResultsOutlineView.h"
#include "grammar/GrammarSuggester.h"
#include "librarytest.h"
#include "shell/DorvaneDocument.h"
#include "shell/QuilvarDocumentController.h"
#include "suggestionhost.h"

namespace {

// Keeps each question and its answer callback until the test answers.
class RecordingAsker : public GrammarQuestionAsker {
public:
    // Nothing is answered here, so the suggester stays in the middle of its question until the
    // test calls answer(). That gap is what the tests of suggesting() and of a second file look
    // into.
    void ask(QWidget *window, const GrammarQuestion &question, std::function<void(bool)> answered) override
    {
        questions.push_back(question);
        windows.push_back(window);
        pending.push_back(std::move(answered));
    }
    void answer(bool accepted)
    {
        // A failed assertion returns from answer() alone: the calling test records the failure and
        // runs on.
        ASSERT_FALSE(pending.empty());
        // Taken out of the list before it is called: a callback that asked the next question at
        // once would append to pending while its own entry was still there, and the append may
        // move the whole vector.
        auto answered = std::move(pending.front());
        pending.erase(pending.begin());
        answered(accepted);
    }
    // questions and windows keep their entries after an answer, so index 1 is the second question
    // ever asked in the test; pending loses each entry as it is answered, oldest first.
    std::vector<GrammarQuestion> questions;
    std::vector<QWidget *> windows; // where each was asked
    std::vector<std::function<void(bool)>> pending;
};

// A suggester over a library in which the PNG grammar is installed, asking through the recording
// asker. Tests that want the real message boxes call setAsker(nullptr), which brings the sheets
// back.
class SuggestionTest : public LibraryTest {
protected:
    SuggestionTest() { suggester.setAsker(&asker); }
    // asker is declared last and so is destroyed before suggester. The destructor's body runs
    // ahead of both, which leaves the suggester no moment with a pointer to a dead asker.
    ~SuggestionTest() override { suggester.setAsker(nullptr); }

    // A document of the file name holding bytes (a PNG signature unless given).
    std::unique_ptr<HostDocument> file(const QString &name,
                                       const QByteArray &bytes = QByteArray("\x89PNG\r\n\x1a\n", 8))
    {
        const QString path = QDir::tempPath() + QLatin1Char('/') + name;
        writeFile(path, bytes);
        return std::make_unique<HostDocument>(path);
    }
    // Writes a grammar for the given type and extension into a folder of its own and opens it as a
    // document, without installing it. An empty uti or extension lets a test prove that the other
    // one alone is enough to match. A failed open is reported with the controller's reason, and
    // the caller gets the null pointer.
    DorvaneDocument *openGrammar(const QString &name, const QString &uti, const QString &extension)
    {
        const QString path = QDir::tempPath() + "/opened/" + name + ".grammar";
        writeGrammar(path, name, uti, extension);
        QString error;
        DorvaneDocument *document = controller.openDocumentWithContentsOfURL(path, false, &error);
        EXPECT_TRUE(document) << error.toStdString();
        return document;
    }
    void set(const char *key, bool on) { settings.settings->setValue(QString::fromLatin1(key), on); }

    // The PNG grammar of tests/data, installed and scanned.
    std::unique_ptr<GrammarManager> installedPng()
    {
        // The copy has to come before the scan, which would otherwise not find the grammar.
        // QFile::copy does not overwrite, so it also fails if the folder already holds a
        // png.grammar.
        EXPECT_TRUE(QFile::copy(QStringLiteral(QUILVAR_TEST_DATA "/grammars/png.grammar"),
                                grammarFolder() + "/png.grammar"));
        return scannedManager();
    }

    // The order of these members matters: they are built from top to bottom, and suggester takes
    // references to *manager and controller, which must exist by then.
    std::unique_ptr<GrammarManager> manager = installedPng();
    QuilvarDocumentController controller{*settings.settings};
    GrammarSuggester suggester{*settings.settings, *manager, controller};
    RecordingAsker asker;
};

TEST_F(SuggestionTest, SuggestionsOffHideTheResultsPane)
{
    set("SuggestGrammars", false);
    auto document = file("off.png");
    suggester.suggestGrammarForDocument(document.get());
    EXPECT_TRUE(asker.questions.empty());
    EXPECT_TRUE(document->applied.empty());
    // resultsVisible has three states, and one that was never set does not equal false. This
    // passes only when the suggester really told the document to hide its pane; has_value() being
    // false elsewhere means that the pane was left alone.
    EXPECT_EQ(document->resultsVisible, false);
}

TEST_F(SuggestionTest, NothingFittingHidesTheResultsPane)
{
    auto document = file("plain.bin", "plain bytes\n");
    suggester.suggestGrammarForDocument(document.get());
    EXPECT_TRUE(asker.questions.empty());
    EXPECT_EQ(document->resultsVisible, false);
}

TEST_F(SuggestionTest, OpenedGrammarWinsOverInstalledOne)
{
    // Matches by type alone, as the extension is empty. The installed PNG grammar fits the same
    // file, so the title of the question tells which of the two came first.
    DorvaneDocument *opened = openGrammar("Opened PNG", "public.png", "");
    auto document = file("image.png");
    suggester.suggestGrammarForDocument(document.get());
    ASSERT_EQ(asker.questions.size(), 1u);
    EXPECT_EQ(asker.questions[0].title, "Apply opened grammar?");
    EXPECT_EQ(asker.questions[0].message,
              "A grammar for " + document->filePath() + " is opened (Opened PNG)");
    EXPECT_EQ(asker.questions[0].defaultButton, "OK");
    EXPECT_EQ(asker.questions[0].alternateButton, "No");
    EXPECT_TRUE(suggester.suggesting());
    asker.answer(true);
    ASSERT_EQ(document->applied.size(), 1u);
    EXPECT_EQ(document->applied[0], opened->grammar());
    EXPECT_FALSE(suggester.suggesting());
    // Where a question was asked the pane is not touched: hiding it is for files that get no
    // suggestion.
    EXPECT_FALSE(document->resultsVisible.has_value());
}

TEST_F(SuggestionTest, NoAppliesNothingAndDoesNotFallThrough)
{
    // The opposite of the test above: no type, so the opened grammar can match by the file's
    // extension only.
    openGrammar("Opened PNG", "", "png");
    auto first = file("first.png");
    suggester.suggestGrammarForDocument(first.get());
    asker.answer(false);
    EXPECT_TRUE(first->applied.empty());
    EXPECT_EQ(asker.questions.size(), 1u); // the installed grammar was not offered after it
    auto second = file("second.png");
    suggester.suggestGrammarForDocument(second.get());
    // A refusal counts for the file it was given for; the next PNG file is asked about again.
    EXPECT_EQ(asker.questions.size(), 2u);
}

TEST_F(SuggestionTest, OneQuestionAtATime)
{
    auto first = file("one.png");
    auto second = file("two.png");
    suggester.suggestGrammarForDocument(first.get());
    // Comes while the question about one.png is unanswered, so it is dropped and not queued: one
    // question is recorded below, and two.png is asked about only when the test calls again after
    // the answer.
    suggester.suggestGrammarForDocument(second.get());
    EXPECT_FALSE(suggester.suggestInstalledGrammarForDocument(second.get(), "png"));
    ASSERT_EQ(asker.questions.size(), 1u);
    EXPECT_EQ(asker.questions[0].title, "Apply installed grammar?");
    // Being turned away because of another question is not the same as having no fitting grammar:
    // the pane of two.png is not hidden.
    EXPECT_FALSE(second->resultsVisible.has_value());
    asker.answer(false);
    EXPECT_TRUE(suggester.suggestInstalledGrammarForDocument(second.get(), "png"));
    EXPECT_EQ(asker.questions.size(), 2u);
}

TEST_F(SuggestionTest, AnswerAfterTheDocumentClosedAppliesNothing)
{
    auto document = file("gone.png");
    suggester.suggestGrammarForDocument(document.get());
    // The callback outlives its document here. A late yes must notice that the file is gone, end
    // the question and open no grammar document, which the empty controller shows.
    document.reset();
    asker.answer(true);
    EXPECT_FALSE(suggester.suggesting());
    EXPECT_TRUE(controller.documents().isEmpty());
}

TEST_F(SuggestionTest, WithoutAskingTheInstalledGrammarIsAppliedAndCompleteOneHidden)
{
    set("AskBeforeApplyingGrammar", false);
    for (bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "hidden" : "shown");
        set("HideCompleteGrammars", hide);
        auto document = file(hide ? "hide.png" : "show.png");
        document->windowForSheet()->show();
        suggester.suggestGrammarForDocument(document.get());
        EXPECT_TRUE(asker.questions.empty());
        ASSERT_EQ(document->applied.size(), 1u);
        // Holds in both rounds: the second use of the installed grammar does not leave a second
        // document beside the one of the first round.
        ASSERT_EQ(controller.documents().size(), 1);
        DorvaneDocument *grammar = controller.documents().at(0);
        EXPECT_EQ(grammar->grammar(), document->applied[0]);
        EXPECT_EQ(grammar->existingWindow()->isVisible(), !hide);
        // Hiding the grammar must hide its own window and not the file's.
        EXPECT_TRUE(document->windowForSheet()->isVisible());
        // The first round leaves the grammar's window visible. Hidden here, it starts the second
        // round out of sight, so that it would be seen there only if the suggester showed it.
        grammar->existingWindow()->hide();
    }
}

// The message box the sheet asker opened on window.
QMessageBox *openSheet(QWidget *window)
{
    QMessageBox *box = nullptr;
    // qWaitFor runs the event loop while it polls, which lets the sheet appear. The box is looked
    // up by its object name and must be visible as well, since it can exist before it is shown.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        box = window->findChild<QMessageBox *>(QStringLiteral("GrammarQuestion"));
        return box && box->isVisible();
    }));
    return box;
}

void press(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons())
        if (button->text() == text) {
            // The click may end the sheet and its buttons with it, so the loop is left at once and
            // neither box nor button is used again.
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    ADD_FAILURE() << "no button " << text.toStdString();
}

TEST_F(SuggestionTest, OpenedGrammarSheetAsTheUserSeesIt)
{
    suggester.setAsker(nullptr);
    openGrammar("Opened PNG", "public.png", "png");
    auto document = file("sheet.png");
    document->windowForSheet()->show();
    suggester.suggestGrammarForDocument(document.get());
    QMessageBox *box = openSheet(document->windowForSheet());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), "Apply opened grammar?");
    // Window modal blocks the window of this file only; other open files stay usable while the
    // question waits.
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    saveScreenshot(box, "grammar-suggestion-opened");
    press(box, "No");
    EXPECT_FALSE(suggester.suggesting());
    EXPECT_TRUE(document->applied.empty());
}

TEST_F(SuggestionTest, SheetThatGoesWithItsWindowEndsTheQuestion)
{
    suggester.setAsker(nullptr);
    auto document = file("closing.png");
    document->windowForSheet()->show();
    suggester.suggestGrammarForDocument(document.get());
    ASSERT_TRUE(openSheet(document->windowForSheet()));
    // The window takes its sheet along and no button is ever pressed. If that did not end the
    // question, suggesting() would stay true and the rule of one question at a time would keep
    // next.png from being asked about.
    document.reset();
    EXPECT_FALSE(suggester.suggesting());
    auto next = file("next.png");
    next->windowForSheet()->show();
    suggester.suggestGrammarForDocument(next.get());
    QMessageBox *box = openSheet(next->windowForSheet());
    ASSERT_TRUE(box);
    press(box, "Cancel");
}

// A PNG file of width by height pixels written by Python's zlib and struct.
QString pythonPng(const QString &path, int width, int height)
{
    // Builds the file without any code of the program, so the expected header values have an
    // independent source. Each row is a filter byte of 0 and three bytes a pixel: at 37 by 21 that
    // is 112 bytes a row and 2352 in all before compression. A chunk's length counts its data
    // only, while its checksum covers the kind and the data. The doubled backslashes reach Python
    // as its own escapes.
    const QString script = QStringLiteral(
        "import struct, sys, zlib\n"
        "w, h = int(sys.argv[2]), int(sys.argv[3])\n"
        "def chunk(kind, data):\n"
        "    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))\n"
        "raw = b''.join(b'\\x00' + b'\\x80\\x40\\x20' * w for _ in range(h))\n"
        "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))\n"
        "png += chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')\n"
        "open(sys.argv[1], 'wb').write(png)\n");
    QProcess python;
    // With -c, sys.argv[0] is "-c" itself, so the path, the width and the height arrive as argv[1]
    // to argv[3].
    python.start(QStringLiteral("/usr/bin/python3.11"),
                 {QStringLiteral("-c"), script, path, QString::number(width), QString::number(height)});
    EXPECT_TRUE(python.waitForFinished(20000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return path;
}

TEST_F(SuggestionTest, InstalledGrammarAppliedToPythonsPngShowsItsHeader)
{
    suggester.setAsker(nullptr);
    // Width and height differ, so a grammar that read them in the wrong order would be caught.
    HostDocument document(pythonPng(QDir::tempPath() + "/python.png", 37, 21));
    document.windowForSheet()->show();
    suggester.suggestGrammarForDocument(&document);
    QMessageBox *box = openSheet(document.windowForSheet());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), "Apply installed grammar?");
    EXPECT_EQ(box->informativeText(), "A grammar for this file is installed (png.grammar)")
        << "the grammar file, not the folder's path";
    // The title as the window manager shows it fits beside the frame's buttons.
    QFont bold = box->font();
    bold.setBold(true);
    EXPECT_GT(box->width(),
              QFontMetrics(bold).horizontalAdvance(box->windowTitle() + " — Quilvar Pro") + 100)
        << box->width();
    saveScreenshot(box, "grammar-suggestion-installed");
    press(box, "Apply");
    ASSERT_EQ(document.applied.size(), 1u);
    const QStringList lines = document.resultLines();
    // A line is the name, an equals sign and the value; the IHDR structure has nothing after the
    // sign, its fields follow on lines of their own.
    EXPECT_TRUE(lines.contains("IHDR=")) << lines.join(' ').toStdString();
    EXPECT_TRUE(lines.contains("Width=37")) << lines.join(' ').toStdString();
    EXPECT_TRUE(lines.contains("Height=21"));
    saveScreenshot(document.windowForSheet(), "grammar-suggestion-png-results");
}

// The value of the first result named name in an XML export of results.
QString exportedValue(const QString &xmlPath, const QString &name)
{
    QFile file(xmlPath);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    // Stops at the first element whose name attribute matches. A malformed export also ends the
    // loop, because atEnd() is true after an error; the null string returned then fails the
    // caller's comparison.
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            xml.attributes().value(QStringLiteral("name")) == name)
            return xml.attributes().value(QStringLiteral("value")).toString();
    return QString();
}

// The file document reads the shared settings while it lives.
class FileDocumentSettings {
public:
    // The old pointer is saved in the initialiser, before the body replaces it. The destructor
    // puts it back even when a failed assertion leaves the test early.
    explicit FileDocumentSettings(Settings *settings) : m_previous(Settings::shared())
    {
        Settings::setShared(settings);
    }
    ~FileDocumentSettings() { Settings::setShared(m_previous); }

private:
    Settings *m_previous;
};

TEST_F(SuggestionTest, AnOpenedFileDocumentAsksAndShowsTheInstalledGrammarsResults)
{
    // Declared before the document: locals go in reverse order, so the document is destroyed while
    // the test's settings are still the shared ones.
    FileDocumentSettings shared(settings.settings.get());
    ReferenceDocument document;
    ASSERT_EQ(document.readFromPath(pythonPng(QDir::tempPath() + "/opened.png", 37, 21)), 0);
    document.window()->show();
    EXPECT_TRUE(asker.questions.empty()) << "asked once the open has returned";
    // The test never calls the suggester itself: opening the file has to lead to the question,
    // once the event loop runs.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !asker.questions.empty(); }));
    ASSERT_EQ(asker.questions.size(), 1u);
    EXPECT_EQ(asker.questions[0].title, "Apply installed grammar?");
    asker.answer(true);
    ASSERT_TRUE(document.parseController() && document.parseController()->grammar());
    // The run's end comes back through the event loop.
    QSignalSpy ended(document.parseController(), &ParseController::runEnded);
    ASSERT_TRUE(ended.wait(60000));
    ASSERT_EQ(document.parseController()->grammarState(), ParseController::ResultsShown);
    const QString xmlPath = QDir::tempPath() + "/opened-results.xml";
    QString reason;
    ASSERT_TRUE(document.parseController()->exportResults(xmlPath, 2, &reason)) << reason.toStdString();
    EXPECT_EQ(exportedValue(xmlPath, "Width"), "37");
    EXPECT_EQ(exportedValue(xmlPath, "Height"), "21");
}

TEST_F(SuggestionTest, AFileDocumentIsOfferedAGrammarInstalledOrOpenedForItsFile)
{
    set("SuggestGrammars", false);
    FileDocumentSettings shared(settings.settings.get());
    ReferenceDocument document;
    ASSERT_EQ(document.readFromPath(pythonPng(QDir::tempPath() + "/later.png", 4, 4)), 0);
    // Absence cannot be waited for, so the loop gets a short fixed time in which a wrongly queued
    // question would turn up.
    QTest::qWait(20); // before checking that nothing is asked
    EXPECT_TRUE(asker.questions.empty());

    // A grammar for other files, then one for this file's extension.
    emit notifications.grammarInstalled({{"UTI", "public.jpeg"}, {"FileExtension", "jpg jpeg"}});
    EXPECT_TRUE(asker.questions.empty());
    // Only extensions, no type, and the fitting one is second in the list: "apng, png" has to be
    // split at the comma and the space before png matches. The offer comes although
    // SuggestGrammars is off, which silences only the question on opening a file.
    emit notifications.grammarInstalled({{"FileExtension", "apng, png"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asker.questions.empty(); }));
    ASSERT_EQ(asker.questions.size(), 1u);
    EXPECT_EQ(asker.questions[0].title, "Apply installed grammar?");
    asker.answer(false);

    openGrammar("Opened PNG", "public.png", "png");
    // No wait is needed here: the question for an opened grammar is there when the open returns,
    // unlike the one for an installed grammar above. The refusal before it was needed too, as a
    // pending question would have blocked this one.
    ASSERT_EQ(asker.questions.size(), 2u);
    EXPECT_EQ(asker.questions[1].title, "Apply opened grammar?");
    asker.answer(false);
}

// A grammar downloaded for one file is offered to that file first, on its window, and applied
// there; then to every other open file it fits, one question at a time.
TEST_F(SuggestionTest, AnInstalledGrammarGoesFirstToTheFileThatAskedForIt)
{
    // Created before asking.png, so that going through the files in the order of opening would put
    // the question on the wrong window.
    auto earlier = file("earlier.png");
    auto asking = file("asking.png");
    auto other = file("other.txt", "plain bytes\n");
    // Ties the coming installation to asking.png. The signal on the next line, which the test
    // sends itself, carries just a type and extensions and names no file.
    suggester.installAndApplyGrammar(QUrl(QStringLiteral("file:///nowhere/png.grammar")), asking.get());
    emit notifications.grammarInstalled({{"UTI", "public.png"}, {"FileExtension", "png"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asker.questions.empty(); }));
    ASSERT_EQ(asker.questions.size(), 1u);
    EXPECT_EQ(asker.questions[0].title, "Apply installed grammar?");
    EXPECT_EQ(asker.windows[0], asking->windowForSheet()) << "asked on the window of earlier.png";
    asker.answer(true);
    ASSERT_EQ(asking->applied.size(), 1u);
    EXPECT_TRUE(earlier->applied.empty());

    ASSERT_TRUE(QTest::qWaitFor([&] { return asker.questions.size() == 2; }));
    EXPECT_EQ(asker.windows[1], earlier->windowForSheet());
    asker.answer(false);
    EXPECT_TRUE(earlier->applied.empty());
    QTest::qWait(50); // nothing more is asked: other.txt does not fit
    EXPECT_EQ(asker.questions.size(), 2u);
    EXPECT_TRUE(other->applied.empty());
}

// A file opened while the online catalogue has not arrived is asked once it has.
TEST_F(SuggestionTest, AFileOpenedBeforeTheCatalogueIsAskedOnceItArrives)
{
    // Six bytes are enough to be taken for a GIF. The fixture installs a PNG grammar only, so at
    // first nothing fits and the pane is hidden.
    auto document = file("early.gif", "GIF89a");
    suggester.suggestGrammarForDocument(document.get());
    EXPECT_TRUE(asker.questions.empty());
    EXPECT_EQ(document->resultsVisible, false);
    // The spy must exist before the call, because the signal is sent during it; the size is
    // checked without running the event loop.
    QSignalSpy read(manager.get(), &GrammarManager::remoteCatalogueFinished);
    manager->downloadFormatsXML(); // the shipped catalogue: read at once
    ASSERT_EQ(read.size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asker.questions.empty(); }));
    // The catalogue offers a grammar that is not installed yet, hence a question of a third kind
    // beside those for opened and installed grammars.
    EXPECT_EQ(asker.questions[0].title, "Install grammar?");
    EXPECT_TRUE(asker.questions[0].message.endsWith("(gif.grammar)"))
        << asker.questions[0].message.toStdString();
    EXPECT_EQ(asker.windows[0], document->windowForSheet());
    asker.answer(false);
}

// Files are identified by their content as the MIME database reads it, else by their
// extension, a type the table lacks by its nearest ancestor the table knows; file(1) agrees on
// what the made files are. A named pipe is never opened, nor read when it holds bytes.
TEST(GrammarSuggestion, FilesAreIdentifiedByContentElseByExtension)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/identified");
    // Remains of an interrupted run would break this one: mkfifo fails on an existing name and
    // QFile::copy refuses an existing target.
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    Dl_info library{}; // the C library, a shared library of the system
    // dladdr turns the address of a C library function into the path of the loaded file that holds
    // it, so no library path has to be written down here.
    ASSERT_TRUE(dladdr(reinterpret_cast<void *>(&gnu_get_libc_version), &library));
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // The explicit format overrides the suffix: PNG content under an .ico name, where the content
    // has to win.
    ASSERT_TRUE(image.save(folder + "/picture.ico", "PNG"));
    QProcess python;
    // -I runs Python isolated from environment variables and the user's own packages, so that
    // these cannot change what is written.
    python.start(QStringLiteral("/usr/bin/python3.11"),
                 {QStringLiteral("-I"), QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                 "    z.writestr('META-INF/MANIFEST.MF', 'Manifest-Version: 1.0\\n')\n"),
                  folder + "/archive.jar"});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0);
    // An OpenDocument text and an EPUB: ZIP archives whose first member names their type.
    for (const auto &[name, type] : {std::pair{"letter.odt", "application/vnd.oasis.opendocument.text"},
                                     std::pair{"book.epub", "application/epub+zip"}}) {
        // The mimetype member is written first and, by ZipInfo's default, uncompressed. Its text
        // therefore stands readable after the 30 bytes of the local header and the 8 of the name,
        // at offset 38, where type detection looks for it.
        python.start(QStringLiteral("/usr/bin/python3.11"),
                     {QStringLiteral("-I"), QStringLiteral("-c"),
                      QStringLiteral("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                     "    z.writestr(zipfile.ZipInfo('mimetype'), sys.argv[2])\n"
                                     "    z.writestr('content.xml', '<words/>')\n"),
                      folder + "/" + name, QLatin1String(type)});
        ASSERT_TRUE(python.waitForFinished(30000));
        ASSERT_EQ(python.exitCode(), 0) << name;
    }
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), folder + "/true"));
    const QString shared = folder + "/" + QFileInfo(QString::fromLocal8Bit(library.dli_fname)).fileName();
    ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(library.dli_fname), shared));
    // Here the name has to decide: the content is plain text, which fits no format in particular.
    writeFile(folder + "/notes.xml", "just words, no declaration\n");
    writeFile(folder + "/empty.gif", "");
    const std::string pipe = (folder + "/pipe.gif").toStdString();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // A pipe that holds bytes a writer put in for its reader (the test's): they stay for it.
    const std::string held = (folder + "/held.gif").toStdString();
    ASSERT_EQ(mkfifo(held.c_str(), 0600), 0);
    // The reading end comes first: without waiting, it opens even when there is no writer, whereas
    // a non-blocking open for writing fails while nobody reads. It stays open to the end of the
    // test, since a pipe drops its bytes when the last end is closed.
    const int reader = ::open(held.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int writer = ::open(held.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const QByteArray heldBytes("GIF89a held for the reader");
    ASSERT_EQ(::write(writer, heldBytes.constData(), size_t(heldBytes.size())), heldBytes.size());
    ::close(writer);
    FifoWatch releaseHeld(held); // a faulty open waits for a writer: it comes

    const struct {
        QString name;
        const char *fileSays; // the start of file(1)'s description
        const char *identifier;
    } cases[] = {
        {"true", "ELF ", "public.elf-executable"},
        {QFileInfo(shared).fileName(), "ELF ", "public.elf-executable"},
        {"picture.ico", "PNG image data", "public.png"},
        {"archive.jar", "Zip archive data", "public.zip-archive"},
        {"letter.odt", "OpenDocument Text", "public.zip-archive"}, // by its ancestor, application/zip
        {"book.epub", "EPUB document", "public.zip-archive"},
        {"notes.xml", "ASCII text", "public.xml"},  // text says no format: the extension's
        {"empty.gif", "empty", "com.compuserve.gif"},
        {"pipe.gif", "fifo (named pipe)", "com.compuserve.gif"},
        {"held.gif", "fifo (named pipe)", "com.compuserve.gif"},
    };
    FifoWatch watch(pipe);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = folder + "/" + c.name;
        QProcess file;
        // -b leaves out the file name, so the output begins with the description. Without -s,
        // file(1) recognises a pipe from its status and does not open it, so it neither trips the
        // watch nor takes the held bytes.
        file.start(QStringLiteral("file"), {QStringLiteral("-b"), path});
        ASSERT_TRUE(file.waitForFinished(30000));
        const QString says = QString::fromUtf8(file.readAllStandardOutput());
        EXPECT_TRUE(says.startsWith(QLatin1String(c.fileSays))) << says.toStdString();
        EXPECT_EQ(GrammarSuggester::typeIdentifierForFile(path).toStdString(), c.identifier);
    }
    EXPECT_FALSE(watch.sawAReader());
    // One byte longer than what was written, 27 for 26, so that surplus bytes in the pipe would
    // show in the comparison too.
    QByteArray left(heldBytes.size() + 1, '\0');
    // On an emptied pipe read() gives 0 or -1. Both become a size of 0, and the comparison below
    // then fails with its message instead of resize() getting a negative size.
    left.resize(qsizetype(std::max<ssize_t>(0, ::read(reader, left.data(), size_t(left.size())))));
    ::close(reader);
    EXPECT_EQ(left, heldBytes) << "the pipe's bytes were read";
    QDir(folder).removeRecursively();
}

} // namespace

// Grammar suggestion when a file opens: the settings, the order opened grammar, installed
// grammar, the answers, one question at a time, hiding complete grammars, the question sheets
// as the user sees them, and a PNG file made by Python parsed with the installed grammar.
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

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
    void ask(QWidget *, const GrammarQuestion &question, std::function<void(bool)> answered) override
    {
        questions.push_back(question);
        pending.push_back(std::move(answered));
    }
    void answer(bool accepted)
    {
        ASSERT_FALSE(pending.empty());
        auto answered = std::move(pending.front());
        pending.erase(pending.begin());
        answered(accepted);
    }
    std::vector<GrammarQuestion> questions;
    std::vector<std::function<void(bool)>> pending;
};

class SuggestionTest : public LibraryTest {
protected:
    SuggestionTest() { suggester.setAsker(&asker); }
    ~SuggestionTest() override { suggester.setAsker(nullptr); }

    std::unique_ptr<HostDocument> file(const QString &name)
    {
        const QString path = QDir::tempPath() + QLatin1Char('/') + name;
        writeFile(path, QByteArray("\x89PNG\r\n\x1a\n", 8));
        return std::make_unique<HostDocument>(path);
    }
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
        EXPECT_TRUE(QFile::copy(QStringLiteral(QUILVAR_TEST_DATA "/grammars/png.grammar"),
                                grammarFolder() + "/png.grammar"));
        return scannedManager();
    }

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
    EXPECT_EQ(document->resultsVisible, false);
}

TEST_F(SuggestionTest, NothingFittingHidesTheResultsPane)
{
    auto document = file("plain.bin");
    suggester.suggestGrammarForDocument(document.get());
    EXPECT_TRUE(asker.questions.empty());
    EXPECT_EQ(document->resultsVisible, false);
}

TEST_F(SuggestionTest, OpenedGrammarWinsOverInstalledOne)
{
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
    EXPECT_FALSE(document->resultsVisible.has_value());
}

TEST_F(SuggestionTest, NoAppliesNothingAndDoesNotFallThrough)
{
    openGrammar("Opened PNG", "", "png");
    auto first = file("first.png");
    suggester.suggestGrammarForDocument(first.get());
    asker.answer(false);
    EXPECT_TRUE(first->applied.empty());
    EXPECT_EQ(asker.questions.size(), 1u); // the installed grammar was not offered after it
    auto second = file("second.png");
    suggester.suggestGrammarForDocument(second.get());
    EXPECT_EQ(asker.questions.size(), 2u);
}

TEST_F(SuggestionTest, OneQuestionAtATime)
{
    auto first = file("one.png");
    auto second = file("two.png");
    suggester.suggestGrammarForDocument(first.get());
    suggester.suggestGrammarForDocument(second.get());
    EXPECT_FALSE(suggester.suggestInstalledGrammarForDocument(second.get(), "png"));
    ASSERT_EQ(asker.questions.size(), 1u);
    EXPECT_EQ(asker.questions[0].title, "Apply installed grammar?");
    EXPECT_FALSE(second->resultsVisible.has_value());
    asker.answer(false);
    EXPECT_TRUE(suggester.suggestInstalledGrammarForDocument(second.get(), "png"));
    EXPECT_EQ(asker.questions.size(), 2u);
}

TEST_F(SuggestionTest, AnswerAfterTheDocumentClosedAppliesNothing)
{
    auto document = file("gone.png");
    suggester.suggestGrammarForDocument(document.get());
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
        ASSERT_EQ(controller.documents().size(), 1);
        DorvaneDocument *grammar = controller.documents().at(0);
        EXPECT_EQ(grammar->grammar(), document->applied[0]);
        EXPECT_EQ(grammar->existingWindow()->isVisible(), !hide);
        EXPECT_TRUE(document->windowForSheet()->isVisible());
        grammar->existingWindow()->hide();
    }
}

// The message box the sheet asker opened on window.
QMessageBox *openSheet(QWidget *window)
{
    QMessageBox *box = nullptr;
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
    python.start(QStringLiteral("/usr/bin/python3.11"),
                 {QStringLiteral("-c"), script, path, QString::number(width), QString::number(height)});
    EXPECT_TRUE(python.waitForFinished(20000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return path;
}

TEST_F(SuggestionTest, InstalledGrammarAppliedToPythonsPngShowsItsHeader)
{
    suggester.setAsker(nullptr);
    HostDocument document(pythonPng(QDir::tempPath() + "/python.png", 37, 21));
    document.windowForSheet()->show();
    suggester.suggestGrammarForDocument(&document);
    QMessageBox *box = openSheet(document.windowForSheet());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), "Apply installed grammar?");
    EXPECT_EQ(box->informativeText(), "A grammar for this file is installed (" +
                               QFileInfo(grammarFolder() + "/png.grammar").canonicalFilePath() + ")");
    saveScreenshot(box, "grammar-suggestion-installed");
    press(box, "Apply");
    ASSERT_EQ(document.applied.size(), 1u);
    const QStringList lines = document.resultLines();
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
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            xml.attributes().value(QStringLiteral("name")) == name)
            return xml.attributes().value(QStringLiteral("value")).toString();
    return QString();
}

// The file document reads the shared settings while it lives.
class FileDocumentSettings {
public:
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
    FileDocumentSettings shared(settings.settings.get());
    ReferenceDocument document;
    ASSERT_EQ(document.readFromPath(pythonPng(QDir::tempPath() + "/opened.png", 37, 21)), 0);
    document.window()->show();
    EXPECT_TRUE(asker.questions.empty()) << "asked once the open has returned";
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
    QTest::qWait(20);
    EXPECT_TRUE(asker.questions.empty());

    // A grammar for other files, then one for this file's extension.
    emit notifications.grammarInstalled({{"UTI", "public.jpeg"}, {"FileExtension", "jpg jpeg"}});
    EXPECT_TRUE(asker.questions.empty());
    emit notifications.grammarInstalled({{"FileExtension", "apng, png"}});
    ASSERT_EQ(asker.questions.size(), 1u);
    EXPECT_EQ(asker.questions[0].title, "Apply installed grammar?");
    asker.answer(false);

    openGrammar("Opened PNG", "public.png", "png");
    ASSERT_EQ(asker.questions.size(), 2u);
    EXPECT_EQ(asker.questions[1].title, "Apply opened grammar?");
    asker.answer(false);
}

} // namespace

// Printing from the file window's File menu, on sparse files made by the test: a print to a
// PDF file of a large file runs in steps while the window thread answers, under a progress
// sheet whose Stop (or a quit) ends it and leaves no file and no temporary file; the preview
// of a file of terabytes counts its billions of pages; the preview shows the pages asked, and
// its Print prints the whole range.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include "file/HexViewPrintJob.h"
#include "file/HexViewPrinter.h"
#include "file/ProgressPanel.h"
#include "file/ReferenceDocumentCommands.h"
#include "filewindowtest.h"
#include "hookguard.h"
#include "shell/DorvaneApplication.h"
#include "shell/Settings.h"
#include "uitest.h"

using namespace std::chrono_literals;

namespace {

class FileWindowPrint : public FileWindowTest {
protected:
    static inline const QString kA4 = QStringLiteral("A4;portrait;10,10,10,10");
    // Opens a sparse file of size bytes, to be printed whole on A4 pages; dialogs are
    // answered by answer.
    void openSparse(qint64 size)
    {
        Settings::shared()->setValue(QStringLiteral("printInfo"), kA4);
        Settings::shared()->setValue(QStringLiteral("posFrom"), 0);
        path = folder.file("data.bin");
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
        file.close();
        document = openDocumentWindow(path);
        ASSERT_TRUE(document);
        print()->runDialog = [this](QDialog &dialog) { return answer(dialog); };
    }
    HexViewPrintCommand *print() const { return document->printCommand(); }
    // How the range falls on the pages of a print.
    PrintPages pages(qint64 size) const
    {
        QPrinter printer;
        HexViewPrinter::preparePrinter(*view(), printer);
        printer.setPageLayout(HexViewPrintCommand::pageLayoutFromText(kA4));
        PrintRange whole;
        whole.posTo = size - 1;
        return HexViewPrinter::paginate(*view(), printer, whole);
    }
    void trigger(const char *name) const
    {
        QAction *action = document->commands()->action(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    }
    // The files the folder holds, hidden ones too.
    QStringList files() const
    {
        return QDir(QString::fromStdString(folder.path()))
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QString pdf() const { return QString::fromStdString(folder.file("out.pdf")); }
    // A print dialog prints to pdf(); a question of pages keeps its range and is recorded.
    int answer(QDialog &dialog)
    {
        if (auto *printDialog = qobject_cast<QPrintDialog *>(&dialog)) {
            printDialog->printer()->setOutputFormat(QPrinter::PdfFormat);
            printDialog->printer()->setOutputFileName(pdf());
            return int(QDialog::Accepted);
        }
        if (dialog.findChild<QLineEdit *>(QStringLiteral("firstPage"))) {
            for (QLabel *label : dialog.findChildren<QLabel *>())
                questions << label->text();
            return int(QDialog::Accepted);
        }
        dialogs << QString::fromLatin1(dialog.metaObject()->className());
        return int(QDialog::Rejected);
    }

    QStringList questions;
};

std::string pdfInfo(const QString &pdf)
{
    QProcess process;
    process.start(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_TRUE(process.waitForFinished(60000));
    return process.readAllStandardOutput().toStdString();
}

// The page count a question states.
qint64 statedPages(const QStringList &texts)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("on (\\d+) pages")).match(texts.join(u' '));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

struct PrintEnd {
    const char *name;
    // Ends the running print of the fixture's document.
    void (*end)(FileWindowPrint &, std::unique_ptr<ReferenceDocument> &);
};

const PrintEnd kPrintEnds[] = {
    {"stop_on_the_sheet",
     [](FileWindowPrint &, std::unique_ptr<ReferenceDocument> &document) {
         auto *sheet = document->window()->findChild<ProgressPanel *>();
         ASSERT_NE(sheet, nullptr);
         EXPECT_TRUE(sheet->isVisible());
         saveScreenshot(document->window(), QStringLiteral("file-window-printing"));
         QTest::mouseClick(sheet->button(), Qt::LeftButton);
         EXPECT_TRUE(
             waitUntil([&] { return document->printCommand()->printJob() == nullptr; }, 60s));
     }},
    {"quit",
     [](FileWindowPrint &, std::unique_ptr<ReferenceDocument> &document) {
         auto *app = qobject_cast<DorvaneApplication *>(qApp);
         ASSERT_NE(app, nullptr);
         const RestoredAtScopeEnd restore([app] { app->setDocumentHooks({}, {}); });
         // As the document controller does: a closed document goes.
         app->setDocumentHooks({}, [&document] {
             if (!document->close())
                 return false;
             document.reset();
             return true;
         });
         EXPECT_TRUE(app->terminate());
         EXPECT_EQ(document, nullptr);
     }},
};

} // namespace

// 64 MiB print on about 70,000 pages: the command returns at once and the page count was told;
// a timer fires while the print runs, which prints on step by step into a temporary file
// beside the target; then its end leaves neither.
TEST_F(FileWindowPrint, APrintToFileOfALargeFileLetsTheWindowAnswerAndItsEndLeavesNoFile)
{
    for (const PrintEnd &end : kPrintEnds) {
        SCOPED_TRACE(end.name);
        questions.clear();
        openSparse(qint64(64) << 20);
        trigger("printDocument:");
        HexViewPrintJob *job = print()->printJob();
        ASSERT_NE(job, nullptr) << "the print ran to its end inside the command";
        EXPECT_EQ(statedPages(questions), pages(qint64(64) << 20).count())
            << questions.join(u' ').toStdString();
        bool fired = false;
        bool firedWhilePrinting = false;
        QTimer::singleShot(0, [&] {
            fired = true;
            firedWhilePrinting = print()->printJob() == job && job->isRunning();
        });
        ASSERT_TRUE(waitUntil([&] { return fired; }, 60s));
        EXPECT_TRUE(firedWhilePrinting);
        ASSERT_TRUE(waitUntil([&] { return job->pagesPrinted() > 2; }, 60s));
        EXPECT_TRUE(job->isRunning());
        EXPECT_EQ(files().filter(QRegularExpression(QStringLiteral("^\\.out\\.pdf\\."))).size(), 1)
            << files().join(u' ').toStdString();
        end.end(*this, document);
        EXPECT_EQ(files(), QStringList{QStringLiteral("data.bin")}) << "left behind";
        document.reset();
    }
}

// 3 TiB and 5 TiB print on billions of pages (past what 32 bits count): the preview asks which
// of them it shows, and shows the last three when asked for them.
TEST_F(FileWindowPrint, ThePreviewOfTerabytesCountsItsPages)
{
    for (const qint64 size : {qint64(3) << 40, qint64(5) << 40}) {
        SCOPED_TRACE(size);
        openSparse(size);
        const int32_t perPage = pages(size).perPage;
        const qint64 lines = size / view()->layout().bytesPerLine();
        const qint64 expected = (lines + perPage - 1) / perPage;
        ASSERT_GT(expected, qint64(INT32_MAX));
        qint64 stated = -1;
        int shown = -1;
        print()->runDialog = [&](QDialog &dialog) {
            if (auto *preview = qobject_cast<QPrintPreviewDialog *>(&dialog)) {
                dialog.show();
                auto *widget = preview->findChild<QPrintPreviewWidget *>();
                if (widget && waitUntil([&] { return widget->pageCount() > 0; }, 60s))
                    shown = widget->pageCount();
                saveScreenshot(&dialog, QStringLiteral("file-window-preview-terabytes"));
                return int(QDialog::Accepted);
            }
            QStringList texts;
            for (QLabel *label : dialog.findChildren<QLabel *>())
                texts << label->text();
            stated = statedPages(texts);
            auto *first = dialog.findChild<QLineEdit *>(QStringLiteral("firstPage"));
            auto *last = dialog.findChild<QLineEdit *>(QStringLiteral("lastPage"));
            EXPECT_TRUE(first && last);
            if (!first || !last)
                return int(QDialog::Rejected);
            EXPECT_EQ(last->text(), QStringLiteral("30"));
            first->setText(QString::number(stated - 2));
            emit first->editingFinished();
            EXPECT_EQ(last->text().toLongLong(), stated) << "the last page follows the first";
            return int(QDialog::Accepted);
        };
        trigger("printPreview:");
        EXPECT_EQ(stated, expected);
        EXPECT_EQ(shown, 3);
        document.reset();
    }
}

// A range of 41 pages: the preview shows pages 5 to 12 when asked for them, eight pages; its
// Print goes to the print dialog and prints the whole range.
TEST_F(FileWindowPrint, ThePreviewShowsThePagesAskedAndItsPrintPrintsThemAll)
{
    openSparse(16);
    const qint64 size = qint64(pages(16).perPage) * view()->layout().bytesPerLine() * 40 + 5;
    document.reset();
    openSparse(size);
    int shown = -1;
    bool printOffered = false;
    bool asked = false;
    print()->runDialog = [&](QDialog &dialog) {
        if (auto *preview = qobject_cast<QPrintPreviewDialog *>(&dialog)) {
            dialog.show();
            auto *widget = preview->findChild<QPrintPreviewWidget *>();
            if (widget && waitUntil([&] { return widget->pageCount() > 0; }, 60s))
                shown = widget->pageCount();
            for (QAction *action : preview->findChildren<QAction *>())
                if (action->text() == QCoreApplication::translate("QPrintPreviewDialog", "Print")) {
                    printOffered = true;
                    // A print dialog of the preview's own would wait for a user: it is sent away.
                    QTimer::singleShot(5000, [] {
                        QWidget *modal = QApplication::activeModalWidget();
                        if (auto *stray = qobject_cast<QPrintDialog *>(modal))
                            stray->reject();
                    });
                    action->trigger();
                    break;
                }
            return dialog.isVisible() ? int(QDialog::Rejected) : dialog.result();
        }
        if (auto *first = dialog.findChild<QLineEdit *>(QStringLiteral("firstPage"))) {
            auto *last = dialog.findChild<QLineEdit *>(QStringLiteral("lastPage"));
            asked = last != nullptr;
            if (!asked)
                return int(QDialog::Rejected);
            first->setText(QStringLiteral("5"));
            emit first->editingFinished();
            last->setText(QStringLiteral("12"));
            emit last->editingFinished();
            return int(QDialog::Accepted);
        }
        return answer(dialog);
    };
    trigger("printPreview:");
    EXPECT_TRUE(asked) << "no question of the pages";
    EXPECT_EQ(shown, 8);
    ASSERT_TRUE(printOffered);
    ASSERT_TRUE(waitUntil(
        [&] { return QFile::exists(pdf()) && print()->printJob() == nullptr; }, 120s))
        << "the preview's Print printed nothing";
    // The print dialog prints to a PDF file, whose page has margins of its own.
    QPrinter printer;
    HexViewPrinter::preparePrinter(*view(), printer);
    printer.setPageLayout(HexViewPrintCommand::pageLayoutFromText(kA4));
    printer.setOutputFormat(QPrinter::PdfFormat);
    PrintRange whole;
    whole.posTo = size - 1;
    const int64_t count = HexViewPrinter::pageCount(*view(), printer, whole);
    EXPECT_GT(count, 30);
    const std::string info = pdfInfo(pdf());
    EXPECT_NE(info.find("Pages:           " + std::to_string(count) + "\n"), std::string::npos)
        << info;
}

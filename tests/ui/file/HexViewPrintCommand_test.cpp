// The Print and Print Preview commands of a window with a hex view, with the dialogs answered
// by the test: the "Hex View" tab carries the range, the PDF holds only its lines, the help
// button opens its anchor, and the preview shows a page.
#include "file/HexViewPrintCommand.h"

#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "difftest.h"
#include "file/CompleteHexView.h"
#include "file/HexView.h"
#include "file/PrintAccessoryViewController.h"
#include "file/SelectionController.h"
#include "shell/HelpBook.h"
#include "tempfolder.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

struct Window {
    Window() : array(bytes())
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(complete);
        window.resize(820, 300);
        window.show();
        complete->hexView()->setBytesPerLinePreference(QStringLiteral("16"));
        complete->hexView()->setByteArray(array.get());
        complete->hexView()->setSelectionController(&selection);
        command = new HexViewPrintCommand(&window, complete->hexView());
    }
    static Bytes bytes()
    {
        Bytes b(256);
        for (size_t k = 0; k < b.size(); ++k)
            b[k] = uint8_t(k);
        return b;
    }
    TestArray array;
    SelectionController selection;
    QWidget window;
    CompleteHexView *complete = new CompleteHexView;
    HexViewPrintCommand *command = nullptr;
};

QString pdfText(const QString &pdf)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(process.waitForFinished(60000));
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

TEST(HexViewPrintCommand, DialogTabSetsTheRangeThatIsPrinted)
{
    Window w;
    TempFolder folder;
    const QString pdf = QString::fromStdString(folder.file("range.pdf"));
    QUrl opened;
    w.command->openUrl = [&opened](const QUrl &url) { opened = url; };
    bool sawTab = false;
    w.command->runDialog = [&](QDialog &dialog) {
        auto *print = qobject_cast<QPrintDialog *>(&dialog);
        EXPECT_NE(print, nullptr);
        auto *accessory = dialog.findChild<PrintAccessoryViewController *>();
        EXPECT_NE(accessory, nullptr);
        if (!print || !accessory)
            return int(QDialog::Rejected);
        sawTab = true;
        EXPECT_EQ(accessory->range().posTo, 255) << "the whole file at first";
        accessory->setPosFrom(0x20);
        accessory->setPosTo(0x4F);
        auto *help = dialog.findChild<QPushButton *>(QStringLiteral("printHelp"));
        EXPECT_NE(help, nullptr);
        if (help)
            help->click();
        print->printer()->setOutputFormat(QPrinter::PdfFormat);
        print->printer()->setOutputFileName(pdf);
        return int(QDialog::Accepted);
    };
    w.command->print();
    ASSERT_TRUE(sawTab);
    EXPECT_EQ(opened.fragment(), QStringLiteral("Quilvar_PrintHexView"));
    EXPECT_EQ(opened, HelpBook::anchorUrl(QStringLiteral("PrintHexView")));
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("20 21 22 23"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("40 41 42 43")));
    EXPECT_FALSE(text.contains(QStringLiteral("10 11 12 13")));
    EXPECT_FALSE(text.contains(QStringLiteral("50 51 52 53")));
    // The tab outlives the dialog: a second print shows it again with the stored choices.
    w.command->runDialog = [](QDialog &dialog) {
        EXPECT_NE(dialog.findChild<PrintAccessoryViewController *>(), nullptr);
        return int(QDialog::Rejected);
    };
    w.command->print();
}

TEST(HexViewPrintCommand, PreviewShowsTheSelectedRange)
{
    Window w;
    w.selection.addSelection(0x30, 0x5F);
    bool painted = false;
    w.command->runDialog = [&](QDialog &dialog) {
        EXPECT_NE(qobject_cast<QPrintPreviewDialog *>(&dialog), nullptr);
        dialog.resize(700, 800);
        dialog.show();
        auto *preview = dialog.findChild<QPrintPreviewWidget *>();
        painted = preview && waitUntil([&] { return preview->pageCount() > 0; },
                                       std::chrono::seconds(20));
        saveScreenshot(&dialog, QStringLiteral("hexview-print-preview"));
        return int(QDialog::Accepted);
    };
    w.command->printPreview();
    EXPECT_TRUE(painted);
    EXPECT_EQ(w.command->accessory()->range().posFrom, 0x30);
    EXPECT_EQ(w.command->accessory()->range().posTo, 0x5F);
}

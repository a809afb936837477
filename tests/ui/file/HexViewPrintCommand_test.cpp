// The Print and Print Preview commands of a window with a hex view, with the dialogs answered
// by the test: the "Hex View" tab carries the range, the PDF holds only its lines, the help
// button opens its anchor, and the preview shows a page.
#include "file/HexViewPrintCommand.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>

#include "difftest.h"
#include "file/CompleteHexView.h"
#include "file/HexView.h"
#include "file/PrintAccessoryViewController.h"
#include "file/SelectionController.h"
#include "shell/HelpBook.h"
#include "shell/Settings.h"
#include "tempfolder.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

// The members are built in the order they stand and destroyed in reverse, so the window goes
// before the bytes and the selection that its view was given. The view starts without a parent;
// adding it to the layout hands it to the window, which deletes it.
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
    // Each byte equals its own offset, so printed text tells where it came from: at 16 bytes a
    // line, the line that starts at 0x20 reads "20 21 22 23" and onwards.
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

// The "-" argument sends the text to standard output, and -layout keeps the columns of a line side
// by side, so that neighbouring bytes can be searched for as one string. If the tool cannot start,
// the wait fails the test and the text is empty.
QString pdfText(const QString &pdf)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(process.waitForFinished(60000));
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString toolOutput(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The process's file-mode mask set to mask, while it lives.
class UmaskGuard {
public:
    // umask sets the new mask and returns the old one in a single call, which is what the
    // destructor puts back. The mask belongs to the whole process, so an instance affects every
    // file created while it lives.
    explicit UmaskGuard(mode_t mask) : m_previous(umask(mask)) {}
    ~UmaskGuard() { umask(m_previous); }
    UmaskGuard(const UmaskGuard &) = delete;
    UmaskGuard &operator=(const UmaskGuard &) = delete;

private:
    mode_t m_previous;
};

// Every Qt message while it lives, then handed on to the handler there was.
class MessageRecorder {
public:
    // The state is static because Qt takes a plain function as its handler, with no object to pass
    // along. Two recorders at once would overwrite each other's previous handler.
    MessageRecorder() { previous() = qInstallMessageHandler(record); }
    ~MessageRecorder() { qInstallMessageHandler(previous()); }
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;
    // Empties the list as it returns it, so a second call gives only what has arrived since the
    // first.
    static QStringList taken()
    {
        const std::lock_guard guard(lock());
        return std::exchange(messages(), {});
    }

private:
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static std::mutex &lock()
    {
        static std::mutex mutex;
        return mutex;
    }
    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }
    // Qt may call the handler from any thread, hence the lock around the list. The lock is
    // released before the message is passed on, so the earlier handler never runs while it is
    // held.
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            const std::lock_guard guard(lock());
            messages() << message;
        }
        if (previous())
            previous()(type, context, message);
    }
};

// Runs Print and waits for its job to end.
bool printAndWait(HexViewPrintCommand *command)
{
    command->print();
    return waitUntil([command] { return command->printJob() == nullptr; }, std::chrono::seconds(60));
}

// Finds a child by both type and object name. A miss is recorded as a failure but does not stop
// the test, so the caller has to check for null before using the result.
template <typename Child> Child *named(QWidget &dialog, const char *name)
{
    auto *child = dialog.findChild<Child *>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

} // namespace

TEST(HexViewPrintCommand, DialogTabSetsTheRangeThatIsPrinted)
{
    Window w;
    TempFolder folder;
    const QString pdf = QString::fromStdString(folder.file("range.pdf"));
    QUrl opened;
    // Help links go to this hook, so the click below just stores the URL to be checked later.
    w.command->openUrl = [&opened](const QUrl &url) { opened = url; };
    bool sawTab = false;
    // The hook must return a dialog result, and gtest's ASSERT macros work only in functions
    // returning void. It therefore uses EXPECT and leaves with Rejected when something it needs is
    // null.
    w.command->runDialog = [&](QDialog &dialog) {
        auto *print = qobject_cast<QPrintDialog *>(&dialog);
        EXPECT_NE(print, nullptr);
        auto *accessory = dialog.findChild<PrintAccessoryViewController *>();
        EXPECT_NE(accessory, nullptr);
        if (!print || !accessory)
            return int(QDialog::Rejected);
        sawTab = true;
        EXPECT_EQ(accessory->range().posTo, 255) << "the whole file at first";
        // Both ends are included: 0x20 to 0x4F is three lines of 16 bytes, those at 0x20, 0x30 and
        // 0x40. The checks on the text look for the first and last of them and for the absence of
        // the neighbours at 0x10 and 0x50.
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
    ASSERT_TRUE(printAndWait(w.command));
    ASSERT_TRUE(sawTab);
    // The fragment is compared with a literal as well as with HelpBook's answer, because a changed
    // prefix in HelpBook would alter both sides of the second check and go unnoticed.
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

// A PDF that cannot be written says which and why, in an alert over the window.
TEST(HexViewPrintCommand, APdfThatCannotBeWrittenSaysWhy)
{
    TempFolder folder;
    // A folder whose name ends in .pdf, so the output path looks like an ordinary file name but is
    // already taken. The other case's "gone" folder is never created.
    const QString inFolder = QString::fromStdString(folder.file("folder.pdf"));
    ASSERT_TRUE(QDir().mkpath(inFolder));
    const struct {
        const char *name;
        QString path;
        const char *reason;
    } cases[] = {
        {"no_such_folder", QString::fromStdString(folder.file("gone/out.pdf")), "does not exist"},
        {"a_folder_there", inFolder, "is a folder, not a file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        QStringList alerts;
        // One hook answers both dialogs of a run: first the print dialog, which gets the bad path,
        // then the alert, whose text is collected. Any other dialog fails the test with its class
        // name.
        w.command->runDialog = [&](QDialog &dialog) {
            if (auto *print = qobject_cast<QPrintDialog *>(&dialog)) {
                print->printer()->setOutputFormat(QPrinter::PdfFormat);
                print->printer()->setOutputFileName(c.path);
                return int(QDialog::Accepted);
            }
            auto *alert = qobject_cast<QMessageBox *>(&dialog);
            EXPECT_NE(alert, nullptr) << dialog.metaObject()->className();
            if (alert)
                alerts << alert->text() + u'\n' + alert->informativeText();
            return int(QDialog::Accepted);
        };
        ASSERT_TRUE(printAndWait(w.command));
        // Exactly one alert is expected; stopping here on any other count also keeps alerts[0]
        // below within bounds.
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts[0].contains(QFileInfo(c.path).fileName())) << alerts[0].toStdString();
        EXPECT_TRUE(alerts[0].contains(QString::fromLatin1(c.reason))) << alerts[0].toStdString();
    }
}

TEST(HexViewPrintCommand, PreviewShowsTheSelectedRange)
{
    Window w;
    // Selected before the preview opens, and different from the full range of 0 to 255, so the
    // checks at the end can tell the two apart.
    w.selection.addSelection(0x30, 0x5F);
    bool painted = false;
    w.command->runDialog = [&](QDialog &dialog) {
        EXPECT_NE(qobject_cast<QPrintPreviewDialog *>(&dialog), nullptr);
        dialog.resize(700, 800);
        // Shown rather than executed, so control comes back here and the wait below can watch the
        // page count. If the preview widget is not found, painted stays false and the test fails
        // after the call.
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

// Page Setup's choices (landscape, a top margin of 20 mm) are kept and a print to a file uses
// them: the PDF's page size and where its first line stands, read back with the poppler
// tools; the file gets the user's usual mode; the dialog says nothing on the way.
TEST(HexViewPrintCommand, PrintToFileKeepsThePageSetup)
{
    // Declared ahead of the window, so it is in place before the command is built and outlasts it.
    SharedTestSettings settings;
    const UmaskGuard mask(022);
    Window w;
    TempFolder folder;
    const QString pdf = QString::fromStdString(folder.file("kept.pdf"));
    const MessageRecorder recorder;
    // The dialog runs as the program runs it; the user changes it once it shows and clicks OK.
    w.command->runDialog = [](QDialog &dialog) {
        EXPECT_NE(qobject_cast<QPageSetupDialog *>(&dialog), nullptr);
        // exec() below blocks until the dialog closes, so the user's actions are queued first and
        // run from its event loop. With the dialog as context, the timer is dropped if the dialog
        // is destroyed before it fires.
        QTimer::singleShot(0, &dialog, [&dialog] {
            auto *unit = named<QComboBox>(dialog, "unitCombo");
            auto *landscape = named<QRadioButton>(dialog, "landscape");
            auto *top = named<QDoubleSpinBox>(dialog, "topMargin");
            auto *buttons = dialog.findChild<QDialogButtonBox *>();
            if (!unit || !landscape || !top || !buttons) {
                ADD_FAILURE() << "the page set-up dialog changed";
                // Without this the dialog would stay open and exec() would never return.
                dialog.reject();
                return;
            }
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            // The unit comes first, so that the 20 set below is read as millimetres.
            unit->setCurrentIndex(unit->findText(QStringLiteral("Millimeters (mm)")));
            // Clicks near the left edge, where the round indicator is, because the middle of a
            // wide radio button can lie beyond the part that reacts to the mouse.
            QTest::mouseClick(landscape, Qt::LeftButton, {}, QPoint(6, landscape->height() / 2));
            EXPECT_TRUE(landscape->isChecked());
            top->setValue(20);
            saveScreenshot(&dialog, QStringLiteral("hexview-page-setup"));
            QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        return dialog.exec();
    };
    w.command->pageSetup();
    EXPECT_FALSE(MessageRecorder::taken().join(u'\n').contains(QStringLiteral("non-native")));
    w.command->runDialog = [&pdf](QDialog &dialog) {
        auto *print = qobject_cast<QPrintDialog *>(&dialog);
        EXPECT_NE(print, nullptr);
        if (!print)
            return int(QDialog::Rejected);
        print->printer()->setOutputFormat(QPrinter::PdfFormat);
        print->printer()->setOutputFileName(pdf);
        return int(QDialog::Accepted);
    };
    ASSERT_TRUE(printAndWait(w.command));
    const QString info = toolOutput(QStringLiteral("pdfinfo"), {pdf});
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(info);
    ASSERT_TRUE(size.hasMatch()) << info.toStdString();
    // A4 is 210 by 297 mm, and 297 * 72 / 25.4 is 841.9 points, 210 giving 595.3. Landscape puts
    // the longer side first, so a page left in portrait fails here.
    EXPECT_NEAR(size.captured(1).toDouble(), 841.9, 1) << "landscape A4";
    EXPECT_NEAR(size.captured(2).toDouble(), 595.3, 1);
    // With -bbox the tool lists every word with its box in points, measured from the top left
    // corner of the page; the first match is the first word listed.
    const QString boxes = toolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    const QRegularExpressionMatch first =
        QRegularExpression(QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\"")).match(boxes);
    ASSERT_TRUE(first.hasMatch()) << boxes.toStdString();
    const double millimetre = 72 / 25.4;
    // 20 mm is 56.7 points and 30 mm is 85.0, so the first word has to start between 55.7 and
    // 85.0, with one point of slack for rounding. The left edge is checked likewise against 10 mm,
    // 28.3 points.
    EXPECT_GE(first.captured(2).toDouble(), 20 * millimetre - 1) << "below the top margin";
    EXPECT_LT(first.captured(2).toDouble(), 30 * millimetre);
    EXPECT_GE(first.captured(1).toDouble(), 10 * millimetre - 1) << "right of the left margin";
    struct stat status {};
    ASSERT_EQ(stat(QFile::encodeName(pdf).constData(), &status), 0);
    // The mask strips the file type from st_mode and keeps the permission and special bits. A file
    // created with 0666 under the mask 022 ends up as 0644; one left at 0600 would fail.
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

/*
 * Runs printing, print preview and page set-up for a hex view, from the dialogs to the final
 * message. Each of the three starts with a fresh printer given the view's resolution and the
 * stored page layout. The byte range comes from the accessory widget, which must be prepared
 * before its range is read. A real print then passes to a job that reports back through signals,
 * while a preview paints directly into its dialog. Only one job is held at a time, and its end
 * clears the pointer so that another may start.
 */
#include "HexViewPrintCommand.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <memory>

#include "HexView.h"
#include "HexViewPrintJob.h"
#include "HexViewPrinter.h"
#include "ProgressPanelController.h"
#include "PrintAccessoryViewController.h"
#include "SelectionController.h"
#include "shell/DorvaneDocument.h"
#include "shell/HelpBook.h"
#include "shell/Settings.h"

namespace {

// The page set-up dialog serves a PDF printer (all there is without a print system) as well as
// a native one, yet warns on every opening that it cannot: the warning is dropped while one
// is made, every other message goes where it went.
class NonNativePrinterNoticeFilter {
public:
    // One instance at a time: the replaced handler sits in a single static slot, and a second
    // filter would store this one as its own predecessor and so call itself without end.
    NonNativePrinterNoticeFilter() { previous() = qInstallMessageHandler(filter); }
    ~NonNativePrinterNoticeFilter() { qInstallMessageHandler(previous()); }
    NonNativePrinterNoticeFilter(const NonNativePrinterNoticeFilter &) = delete;
    NonNativePrinterNoticeFilter &operator=(const NonNativePrinterNoticeFilter &) = delete;

private:
    // Static because a message handler is a plain function pointer and cannot carry an object.
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void filter(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (message.startsWith(QLatin1String("QPageSetupDialog: Cannot be used on non-native")))
            return;
        if (previous())
            previous()(type, context, message);
    }
};

// The pages a preview draws at most: each is kept drawn while the preview is open.
constexpr int64_t kPreviewPages = 30;
// A print of more pages first says how many and offers a part of them.
constexpr int64_t kLongPrintPages = 1000;

// Turns a failed save into a sentence by looking at the disk after the failure. The checks go from
// the folder to the file, so the most basic obstacle is named: for "/a/b.pdf" without a folder
// "/a", the missing folder is reported. Only when none applies does the code's own text serve, and
// last the bare number.
QString pdfFailureReason(const QString &path, RC rc)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir())
        return QObject::tr("The folder \"%1\" does not exist.")
            .arg(QDir::toNativeSeparators(folder.filePath()));
    if (!folder.isWritable())
        return QObject::tr("You may not write in the folder \"%1\".")
            .arg(QDir::toNativeSeparators(folder.filePath()));
    const QString notAFile = DorvaneDocument::notAFileReason(path);
    if (!notAFile.isEmpty())
        return notAFile;
    const char *text = nullptr;
    if (ErrorQueryText(rc, &text) == 0 && text)
        return QString::fromUtf8(text);
    return QObject::tr("Error %1.").arg(rc);
}

} // namespace

// What the progress sheet's Stop ends: the command's running print.
class HexViewPrintCommand::StopPrint : public CancellableOperation {
public:
    explicit StopPrint(HexViewPrintCommand *command) : m_command(command) {}
    void cancel() override
    {
        if (m_command)
            m_command->stopPrinting();
    }

private:
    // Goes null with the command, so a Stop that arrives later does nothing.
    QPointer<HexViewPrintCommand> m_command;
};

HexViewPrintCommand::HexViewPrintCommand(QWidget *window, HexView *view)
    : QObject(window), m_window(window), m_view(view)
{
    runDialog = [](QDialog &dialog) { return dialog.exec(); };
    openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
}

// Between dialogs the tab has no parent, so nothing else would delete it. The accessory is its
// child and goes with it; if the tab is already gone, the pointer is null and the delete does
// nothing.
HexViewPrintCommand::~HexViewPrintCommand()
{
    delete m_tab;
}

void HexViewPrintCommand::prepareAccessory()
{
    m_accessory->readSettings();
    m_accessory->setResultsAvailable(m_view->results() != nullptr);
    m_accessory->setFileSize(int64_t(m_view->length()));
    const SelectionController *selection = m_view->selectionController();
    // A selection still being made wins over finished ones, of which the first is taken; null
    // tells the accessory that there is none.
    const ByteSelection *current = nullptr;
    if (selection)
        current = selection->selectionInProgress() ? selection->selectionInProgress()
                  : selection->count() > 0         ? selection->selectionAtIndex(0)
                                                   : nullptr;
    m_accessory->setSelection(current);
}

// Builds the tab once, and again if it was destroyed meanwhile, which replaces m_accessory too.
// The accessory is prepared on each call, since the file's length, results and selection may have
// changed since the last dialog.
QWidget *HexViewPrintCommand::accessoryTab()
{
    if (!m_tab) {
        m_tab = new QWidget;
        m_tab->setWindowTitle(tr("Hex View"));
        m_accessory = new PrintAccessoryViewController;
        auto *help = new QPushButton(tr("Help"));
        help->setObjectName(QStringLiteral("printHelp"));
        auto *layout = new QVBoxLayout(m_tab);
        layout->addWidget(m_accessory);
        layout->addWidget(help, 0, Qt::AlignRight);
        layout->addStretch();
        connect(help, &QPushButton::clicked, this,
                [this] { openUrl(HelpBook::anchorUrl(QStringLiteral("PrintHexView"))); });
    }
    prepareAccessory();
    return m_tab;
}

void HexViewPrintCommand::print()
{
    if (!m_view || (m_job && m_job->isRunning()))
        return;
    // Held by pointer because a print on paper hands the printer over to the job, which outlives
    // this call.
    auto printer = std::make_unique<QPrinter>();
    preparePrinter(*printer);
    QPrintDialog dialog(printer.get(), m_window);
    QWidget *tab = accessoryTab();
    dialog.setOptionTabs({tab});
    const bool accepted = runDialog(dialog) == QDialog::Accepted;
    // The dialog does not own the tab: it stays for the next print.
    tab->setParent(nullptr);
    if (!accepted)
        return;
    // Both are stored before the question about pages, so a Cancel there still keeps the choices
    // accepted in the dialog.
    m_accessory->writeSettings();
    keepPageLayout(*printer);
    const PrintRange &range = m_accessory->range();
    // Counted only now, as the dialog may have changed paper, orientation or margins, and with
    // them the lines on a page. Exactly 1000 pages print at once; 1001 bring up the question.
    const int64_t pageCount = HexViewPrinter::pageCount(*m_view, *printer, range);
    int64_t firstPage = 0;
    int64_t lastPage = pageCount - 1;
    if (pageCount > kLongPrintPages &&
        !askPages(tr("Pages to Print"), tr("The range prints on %1 pages.").arg(pageCount),
                  pageCount, pageCount, firstPage, lastPage))
        return;
    m_job = new HexViewPrintJob(*m_view, range, this);
    // Signals and progress sheet must be ready before the start: if painting cannot begin on a
    // printer, the job emits finished inside startPrinter, and printFinished has then already
    // cleared m_job. For the same reason nothing after the start may use m_job.
    connect(m_job, &HexViewPrintJob::progressChanged, this, &HexViewPrintCommand::showProgress);
    // A print to a file is saved as files are, with the page layout the dialog ended with.
    const QString path = printer->outputFileName();
    // The path is captured by value, since the printer it came from is moved away or destroyed
    // before the job ends.
    connect(m_job, &HexViewPrintJob::finished, this,
            [this, path](int rc) { printFinished(path, rc); });
    showProgress(0, lastPage - firstPage + 1);
    progressPanel()->setOperation(std::make_shared<StopPrint>(this));
    progressPanel()->show();
    if (path.isEmpty())
        m_job->startPrinter(std::move(printer), firstPage, lastPage);
    else
        m_job->startPdf(printer->pageLayout(), path, firstPage, lastPage);
}

ProgressPanelController *HexViewPrintCommand::progressPanel()
{
    if (!m_progress)
        m_progress = new ProgressPanelController(m_window, this);
    return m_progress;
}

// On a printer the job emits finished within stop, so m_job is null on return; for a PDF, finished
// comes later, once the worker has given up its file.
void HexViewPrintCommand::stopPrinting()
{
    if (m_job)
        m_job->stop();
}

void HexViewPrintCommand::showProgress(qint64 printed, qint64 total)
{
    ProgressPanelController *panel = progressPanel();
    // The text names the page being worked on, one past those done: 2 of 8 printed shows page 3
    // and 25 percent. After the last page the minimum keeps it from reading "9 of 8".
    panel->setProgressText(
        tr("Printing page %1 of %2…").arg(std::min(printed + 1, total)).arg(total));
    panel->setProgressPercent(total > 0 ? 100.0 * double(printed) / double(total) : 0);
}

void HexViewPrintCommand::printFinished(const QString &path, int rc)
{
    progressPanel()->hide();
    // This runs inside the job's own signal, so the job may only be deleted later. The pointer is
    // cleared before the alert, whose event loop could otherwise meet a job that is already over.
    m_job->deleteLater();
    m_job = nullptr;
    // A stop was the user's own wish and needs no message.
    if (rc == 0 || rc == RC_CANCELED)
        return;
    QMessageBox alert(QMessageBox::Warning, tr("Print"),
                      path.isEmpty() ? tr("The pages could not be printed.")
                                     : tr("The PDF file \"%1\" could not be written.")
                                           .arg(QFileInfo(path).fileName()),
                      QMessageBox::Ok, m_window);
    if (!path.isEmpty())
        alert.setInformativeText(pdfFailureReason(path, RC(rc)));
    runDialog(alert);
}

// The fields count pages from 1 as people do, while the results count from 0: "1" to "30" returns
// 0 and 29. On Cancel the caller's values stay as they were.
bool HexViewPrintCommand::askPages(const QString &title, const QString &text, int64_t pageCount,
                                   int64_t span, int64_t &firstPage, int64_t &lastPage)
{
    QDialog dialog(m_window);
    dialog.setWindowTitle(title);
    const auto pageField = [](const char *name, int64_t page) {
        auto *field = new QLineEdit(QString::number(page));
        field->setObjectName(QString::fromLatin1(name));
        // Digits only, but 19 of them can exceed 64 bits; such a number reads as 0, as a blank
        // field does, and keepInRange then corrects it.
        field->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]{1,19}")), field));
        return field;
    };
    QLineEdit *first = pageField("firstPage", 1);
    QLineEdit *last = pageField("lastPage", std::min(pageCount, span));
    const auto page = [](QLineEdit *field) { return field->text().toLongLong(); };
    // Both within the pages and the last at most span pages on; a first page past the last
    // takes the last as far on as it may go.
    const auto keepInRange = [=] {
        // With 5000 pages and a span of 30, first 4990 and last 10 give from 4990 and end 5000; as
        // 10 lies before 4990, the last becomes 5000. First 100 and last 500 give 100 to 129.
        const int64_t from = std::clamp<int64_t>(page(first), 1, pageCount);
        const int64_t end = std::min(pageCount, from + span - 1);
        const int64_t to = page(last);
        first->setText(QString::number(from));
        last->setText(QString::number(to < from ? end : std::min(to, end)));
    };
    connect(first, &QLineEdit::editingFinished, &dialog, keepInRange);
    connect(last, &QLineEdit::editingFinished, &dialog, keepInRange);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *layout = new QFormLayout(&dialog);
    layout->addRow(new QLabel(text));
    layout->addRow(tr("&From page:"), first);
    layout->addRow(tr("&To page:"), last);
    layout->addRow(buttons);
    if (runDialog(dialog) != QDialog::Accepted)
        return false;
    // Needed once more after OK, because a field left blank may not have signalled the end of its
    // editing.
    keepInRange();
    firstPage = page(first) - 1;
    lastPage = page(last) - 1;
    return true;
}

void HexViewPrintCommand::printPreview()
{
    if (!m_view)
        return;
    // Called for its effect on the accessory alone: without it there might be no accessory, or a
    // range from an earlier state of the view. The tab itself is not shown here.
    accessoryTab();
    QPrinter printer;
    preparePrinter(printer);
    // Every page of a preview is drawn before it shows: a long range is shown in part.
    const PrintRange &range = m_accessory->range();
    const int64_t pageCount = HexViewPrinter::pageCount(*m_view, printer, range);
    int64_t firstPage = 0;
    int64_t lastPage = pageCount - 1;
    if (pageCount > kPreviewPages &&
        !askPages(tr("Print Preview"),
                  tr("The range prints on %1 pages; the preview shows up to %2 of them.")
                      .arg(pageCount)
                      .arg(kPreviewPages),
                  pageCount, kPreviewPages, firstPage, lastPage))
        return;
    QPrintPreviewDialog dialog(&printer, m_window);
    // The dialog asks again whenever its layout changes, so the lambda keeps its own copy of the
    // range and page bounds; the printer class cuts the last page to the new page count.
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [=, this](QPrinter *target) {
        HexViewPrinter::print(*m_view, *target, range, firstPage, lastPage);
    });
    // The preview's Print prints the whole range, as Print does, not the pages shown.
    bool printAfter = false;
    // The action has no public accessor and is recognised by its text, which must therefore be
    // looked up in the dialog's own translation context.
    const QString printText = QCoreApplication::translate("QPrintPreviewDialog", "Print");
    for (QAction *action : dialog.findChildren<QAction *>())
        if (action->text() == printText) {
            // Drops the dialog's own handling, which would print just the pages shown. The
            // replacement only sets a flag and closes, so that print opens its dialog after the
            // preview is gone.
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, &dialog, [&dialog, &printAfter] {
                printAfter = true;
                dialog.accept();
            });
        }
    runDialog(dialog);
    if (printAfter)
        print();
}

void HexViewPrintCommand::pageSetup()
{
    if (!m_view)
        return;
    QPrinter printer;
    preparePrinter(printer);
    std::unique_ptr<QPageSetupDialog> dialog;
    {
        // Lives just for the construction, where the notice is issued; the dialog is held by
        // pointer so that it can outlast this block.
        const NonNativePrinterNoticeFilter filter;
        dialog = std::make_unique<QPageSetupDialog>(&printer, m_window);
    }
    if (runDialog(*dialog) == QDialog::Accepted)
        keepPageLayout(printer);
}

void HexViewPrintCommand::preparePrinter(QPrinter &printer) const
{
    HexViewPrinter::preparePrinter(*m_view, printer);
    const Settings *settings = Settings::shared();
    const QPageLayout layout =
        pageLayoutFromText(settings ? settings->value(QStringLiteral("printInfo")).toString() : QString());
    // A missing or unreadable setting leaves the printer's own layout in place.
    if (layout.isValid())
        printer.setPageLayout(layout);
}

void HexViewPrintCommand::keepPageLayout(const QPrinter &printer) const
{
    if (Settings *settings = Settings::shared())
        settings->setValue(QStringLiteral("printInfo"), pageLayoutText(printer.pageLayout()));
}

QString HexViewPrintCommand::pageLayoutText(const QPageLayout &layout)
{
    const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
    // The four margins fill %3 to %6 in turn, so their order here is the stored order. Numbers are
    // written with a decimal point whatever the locale, which keeps the comma free as separator.
    return QStringLiteral("%1;%2;%3,%4,%5,%6")
        .arg(layout.pageSize().key(),
             layout.orientation() == QPageLayout::Landscape ? QStringLiteral("landscape")
                                                            : QStringLiteral("portrait"))
        .arg(margins.left())
        .arg(margins.top())
        .arg(margins.right())
        .arg(margins.bottom());
}

QPageLayout HexViewPrintCommand::pageLayoutFromText(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(';'));
    // value gives an empty string when there are too few parts, so this is sound before the sizes
    // are checked.
    const QStringList margins = parts.value(2).split(QLatin1Char(','));
    if (parts.size() != 3 || margins.size() != 4)
        return {};
    QPageSize size;
    // Searches the known sizes for the stored key and ends at the first match; an unknown key
    // leaves size invalid, and the layout is refused below.
    for (int id = 0; id <= QPageSize::LastPageSize && !size.isValid(); ++id)
        if (QPageSize::key(QPageSize::PageSizeId(id)) == parts[0])
            size = QPageSize(QPageSize::PageSizeId(id));
    double values[4];
    for (int k = 0; k < 4; ++k) {
        bool ok = false;
        values[k] = margins[k].toDouble(&ok);
        if (!ok || values[k] < 0)
            return {};
    }
    if (!size.isValid())
        return {};
    // Any word other than "landscape" reads as portrait, unlike a bad size or margin, which
    // rejects the whole text.
    const auto orientation = parts[1] == QLatin1String("landscape") ? QPageLayout::Landscape
                                                                     : QPageLayout::Portrait;
    return QPageLayout(size, orientation, QMarginsF(values[0], values[1], values[2], values[3]),
                       QPageLayout::Millimeter);
}

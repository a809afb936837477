#include "HexViewPrintCommand.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <memory>

#include "HexView.h"
#include "HexViewPrinter.h"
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
    NonNativePrinterNoticeFilter() { previous() = qInstallMessageHandler(filter); }
    ~NonNativePrinterNoticeFilter() { qInstallMessageHandler(previous()); }
    NonNativePrinterNoticeFilter(const NonNativePrinterNoticeFilter &) = delete;
    NonNativePrinterNoticeFilter &operator=(const NonNativePrinterNoticeFilter &) = delete;

private:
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
constexpr int kPreviewPages = 30;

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

HexViewPrintCommand::HexViewPrintCommand(QWidget *window, HexView *view)
    : QObject(window), m_window(window), m_view(view)
{
    runDialog = [](QDialog &dialog) { return dialog.exec(); };
    openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
}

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
    const ByteSelection *current = nullptr;
    if (selection)
        current = selection->selectionInProgress() ? selection->selectionInProgress()
                  : selection->count() > 0         ? selection->selectionAtIndex(0)
                                                   : nullptr;
    m_accessory->setSelection(current);
}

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
    if (!m_view)
        return;
    QPrinter printer;
    preparePrinter(printer);
    QPrintDialog dialog(&printer, m_window);
    QWidget *tab = accessoryTab();
    dialog.setOptionTabs({tab});
    const bool accepted = runDialog(dialog) == QDialog::Accepted;
    // The dialog does not own the tab: it stays for the next print.
    tab->setParent(nullptr);
    if (!accepted)
        return;
    m_accessory->writeSettings();
    keepPageLayout(printer);
    // A print to a file is saved as files are, with the page layout the dialog ended with.
    const QString path = printer.outputFileName();
    if (path.isEmpty()) {
        HexViewPrinter::print(*m_view, printer, m_accessory->range());
        return;
    }
    const RC rc =
        HexViewPrinter::printToPdf(*m_view, printer.pageLayout(), path, m_accessory->range());
    if (rc == 0)
        return;
    QMessageBox alert(
        QMessageBox::Warning, tr("Print"),
        tr("The PDF file \"%1\" could not be written.").arg(QFileInfo(path).fileName()),
        QMessageBox::Ok, m_window);
    alert.setInformativeText(pdfFailureReason(path, rc));
    runDialog(alert);
}

bool HexViewPrintCommand::askPreviewPages(int pageCount, int &firstPage, int &lastPage)
{
    QDialog dialog(m_window);
    dialog.setWindowTitle(tr("Print Preview"));
    auto *first = new QSpinBox;
    first->setObjectName(QStringLiteral("previewFirstPage"));
    first->setRange(1, pageCount);
    auto *last = new QSpinBox;
    last->setObjectName(QStringLiteral("previewLastPage"));
    last->setRange(1, kPreviewPages);
    last->setValue(kPreviewPages);
    // The span stays within what a preview draws.
    connect(first, &QSpinBox::valueChanged, last, [first, last, pageCount] {
        last->setRange(first->value(), std::min(pageCount, first->value() + kPreviewPages - 1));
    });
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *layout = new QFormLayout(&dialog);
    layout->addRow(
        new QLabel(tr("The range prints on %1 pages; the preview shows up to %2 of them.")
                       .arg(pageCount)
                       .arg(kPreviewPages)));
    layout->addRow(tr("&From page:"), first);
    layout->addRow(tr("&To page:"), last);
    layout->addRow(buttons);
    if (runDialog(dialog) != QDialog::Accepted)
        return false;
    firstPage = first->value() - 1;
    lastPage = last->value() - 1;
    return true;
}

void HexViewPrintCommand::printPreview()
{
    if (!m_view)
        return;
    accessoryTab();
    QPrinter printer;
    preparePrinter(printer);
    // Every page of a preview is drawn before it shows: a long range is shown in part.
    const PrintRange &range = m_accessory->range();
    const int pageCount = HexViewPrinter::pageCount(*m_view, printer, range);
    int firstPage = 0;
    int lastPage = pageCount - 1;
    if (pageCount > kPreviewPages && !askPreviewPages(pageCount, firstPage, lastPage))
        return;
    QPrintPreviewDialog dialog(&printer, m_window);
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [=, this](QPrinter *target) {
        HexViewPrinter::print(
            *m_view, *target,
            HexViewPrinter::pageRange(*m_view, *target, range, firstPage, lastPage));
    });
    runDialog(dialog);
}

void HexViewPrintCommand::pageSetup()
{
    if (!m_view)
        return;
    QPrinter printer;
    preparePrinter(printer);
    std::unique_ptr<QPageSetupDialog> dialog;
    {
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
    const QStringList margins = parts.value(2).split(QLatin1Char(','));
    if (parts.size() != 3 || margins.size() != 4)
        return {};
    QPageSize size;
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
    const auto orientation = parts[1] == QLatin1String("landscape") ? QPageLayout::Landscape
                                                                     : QPageLayout::Portrait;
    return QPageLayout(size, orientation, QMarginsF(values[0], values[1], values[2], values[3]),
                       QPageLayout::Millimeter);
}

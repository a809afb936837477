#include "HexViewPrintCommand.h"

#include <QDesktopServices>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

#include "HexView.h"
#include "HexViewPrinter.h"
#include "PrintAccessoryViewController.h"
#include "SelectionController.h"
#include "shell/HelpBook.h"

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
    HexViewPrinter::preparePrinter(*m_view, printer);
    QPrintDialog dialog(&printer, m_window);
    QWidget *tab = accessoryTab();
    dialog.setOptionTabs({tab});
    const bool accepted = runDialog(dialog) == QDialog::Accepted;
    // The dialog does not own the tab: it stays for the next print.
    tab->setParent(nullptr);
    if (!accepted)
        return;
    m_accessory->writeSettings();
    // A print to a file goes through a temporary file beside it.
    if (!printer.outputFileName().isEmpty())
        HexViewPrinter::printToPdf(*m_view, printer.outputFileName(), m_accessory->range());
    else
        HexViewPrinter::print(*m_view, printer, m_accessory->range());
}

void HexViewPrintCommand::printPreview()
{
    if (!m_view)
        return;
    accessoryTab();
    QPrinter printer;
    HexViewPrinter::preparePrinter(*m_view, printer);
    QPrintPreviewDialog dialog(&printer, m_window);
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter *target) {
        HexViewPrinter::print(*m_view, *target, m_accessory->range());
    });
    runDialog(dialog);
}

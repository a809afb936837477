// The Print and Print Preview commands of a window with a hex view: the print dialog with an
// extra "Hex View" tab (the range and options of PrintAccessoryViewController and a help
// button for "Quilvar_PrintHexView"), and the preview, both printing through HexViewPrinter.
// A print runs as a HexViewPrintJob under the window's progress sheet, whose Stop ends it;
// one of many pages first says how many and offers a part of them. A preview draws every page
// it shows at once, so a range of more pages than it draws first asks which of them it shows;
// its Print prints the whole range through Print. A PDF that cannot be written says why.
// The accessory is made on the first print and kept; its choices live in the settings, and so
// does the page layout ("printInfo"), which Page Setup, Print and the preview share.
#pragma once
#include <QObject>
#include <QPageLayout>
#include <QPointer>
#include <QUrl>

#include <cstdint>
#include <functional>

class HexView;
class HexViewPrintJob;
class PrintAccessoryViewController;
class ProgressPanelController;
class QDialog;
class QPrinter;
class QWidget;

class HexViewPrintCommand : public QObject {
    Q_OBJECT
public:
    HexViewPrintCommand(QWidget *window, HexView *view);
    ~HexViewPrintCommand() override;

    void print();
    void printPreview();
    void pageSetup();
    // The running print, or null.
    HexViewPrintJob *printJob() const { return m_job; }

    // The accessory's tab as the dialog shows it, set up for the view's array and selection.
    QWidget *accessoryTab();
    PrintAccessoryViewController *accessory() const { return m_accessory; }

    // Runs a dialog modally (tests answer it themselves) and opens help pages.
    std::function<int(QDialog &)> runDialog;
    std::function<void(const QUrl &)> openUrl;

    // The page layout as the "printInfo" setting keeps it: page size, orientation, margins in
    // millimetres ("A4;portrait;10,10,10,10"); an unreadable text gives an invalid layout.
    static QString pageLayoutText(const QPageLayout &layout);
    static QPageLayout pageLayoutFromText(const QString &text);

private:
    class StopPrint;

    void prepareAccessory();
    // Asks which pages of pageCount, at most span of them, are printed or shown (0-based on
    // return); false on Cancel.
    bool askPages(const QString &title, const QString &text, int64_t pageCount, int64_t span,
                  int64_t &firstPage, int64_t &lastPage);
    ProgressPanelController *progressPanel();
    void stopPrinting();
    void showProgress(qint64 printed, qint64 total);
    void printFinished(const QString &path, int rc);
    // The view's resolution and the kept page layout.
    void preparePrinter(QPrinter &printer) const;
    void keepPageLayout(const QPrinter &printer) const;

    QWidget *m_window;
    QPointer<HexView> m_view;
    QPointer<QWidget> m_tab;
    PrintAccessoryViewController *m_accessory = nullptr;
    ProgressPanelController *m_progress = nullptr;
    HexViewPrintJob *m_job = nullptr; // a child while it runs
};

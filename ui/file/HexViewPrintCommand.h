// The Print and Print Preview commands of a window with a hex view: the print dialog with an
// extra "Hex View" tab (the range and options of PrintAccessoryViewController and a help
// button for "Quilvar_PrintHexView"), and the preview, both printing through HexViewPrinter.
// The accessory is made on the first print and kept; its choices live in the settings.
#pragma once
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class HexView;
class PrintAccessoryViewController;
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

    // The accessory's tab as the dialog shows it, set up for the view's array and selection.
    QWidget *accessoryTab();
    PrintAccessoryViewController *accessory() const { return m_accessory; }

    // Runs a dialog modally (tests answer it themselves) and opens help pages.
    std::function<int(QDialog &)> runDialog;
    std::function<void(const QUrl &)> openUrl;

private:
    void prepareAccessory();

    QWidget *m_window;
    QPointer<HexView> m_view;
    QPointer<QWidget> m_tab;
    PrintAccessoryViewController *m_accessory = nullptr;
};

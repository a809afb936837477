// Printing of a hex view: the lines that hold a chosen byte range, scaled to fit the paper's
// width (never up), whole lines a page, with the column header on each page when the view
// shows one. The printer runs at the view's resolution so that the font's points match.
#pragma once
#include <QString>

#include "error.h"

#include "PrintAccessoryViewController.h"

class HexView;
class QPageLayout;
class QPagedPaintDevice;
class QPrinter;

class HexViewPrinter {
public:
    // The scale that fits the view's columns in the printer's printable width, times the
    // user's scale of the page set-up.
    static double widthScaleFactor(const HexView &view, const QPagedPaintDevice &printer,
                                   double userScale = 1.0);
    // Pages the range needs on printer (an empty range: one page without lines).
    static int pageCount(const HexView &view, const QPagedPaintDevice &printer,
                         const PrintRange &range, double userScale = 1.0);
    // The part of range that pages firstPage to lastPage (0-based, as pageCount counts them)
    // print.
    static PrintRange pageRange(const HexView &view, const QPagedPaintDevice &printer,
                                const PrintRange &range, int firstPage, int lastPage,
                                double userScale = 1.0);
    static bool print(const HexView &view, QPagedPaintDevice &printer, const PrintRange &range,
                      double userScale = 1.0);
    // Prints to a PDF file with the page layout, saved as every file is (a temporary file
    // beside path renamed onto it, with the old file's mode or the user's usual one); 0 or
    // the save's code.
    static RC printToPdf(const HexView &view, const QPageLayout &layout, const QString &path,
                         const PrintRange &range, double userScale = 1.0);
    // Sets printer to the view's resolution.
    static void preparePrinter(const HexView &view, QPrinter &printer);
};

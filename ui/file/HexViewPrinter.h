// Printing of a hex view: the lines that hold a chosen byte range, scaled to fit the paper's
// width (never up), whole lines a page, with the column header on each page when the view
// shows one. The printer runs at the view's resolution so that the font's points match.
#pragma once
#include <QString>

#include "PrintAccessoryViewController.h"

class HexView;
class QPrinter;

class HexViewPrinter {
public:
    // The scale that fits the view's columns in the printer's printable width, times the
    // user's scale of the page set-up.
    static double widthScaleFactor(const HexView &view, const QPrinter &printer,
                                   double userScale = 1.0);
    // Pages the range needs on printer (an empty range: one page without lines).
    static int pageCount(const HexView &view, const QPrinter &printer, const PrintRange &range,
                         double userScale = 1.0);
    static bool print(const HexView &view, QPrinter &printer, const PrintRange &range,
                      double userScale = 1.0);
    // Prints to a PDF file, written to a temporary file beside path and renamed onto it.
    static bool printToPdf(const HexView &view, const QString &path, const PrintRange &range,
                           double userScale = 1.0);
    // Makes printer a PDF printer at the view's resolution.
    static void preparePrinter(const HexView &view, QPrinter &printer);
};

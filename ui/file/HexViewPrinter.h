// Printing of a hex view: the lines that hold a chosen byte range, scaled to fit the paper's
// width (never up), whole lines a page, with the column header on each page when the view
// shows one. The printer runs at the view's resolution so that the font's points match.
// Page numbers count from 0 and are 64-bit: a file of terabytes prints on billions of pages.
#pragma once
#include <cstdint>

#include "PrintAccessoryViewController.h"

class HexView;
class QPagedPaintDevice;
class QPainter;
class QPrinter;

// How a range falls on the pages of a device.
struct PrintPages {
    uint64_t firstLine = 0;
    uint64_t lineCount = 0; // 0: nothing to print
    int32_t perPage = 1;
    double scale = 1;
    double headerHeight = 0;
    // At least 1: an empty range prints one page without lines.
    int64_t count() const;
};

class HexViewPrinter {
public:
    // The scale that fits the view's columns in the printer's printable width, times the
    // user's scale of the page set-up.
    static double widthScaleFactor(const HexView &view, const QPagedPaintDevice &printer,
                                   double userScale = 1.0);
    static PrintPages paginate(const HexView &view, const QPagedPaintDevice &printer,
                               const PrintRange &range, double userScale = 1.0);
    static int64_t pageCount(const HexView &view, const QPagedPaintDevice &printer,
                             const PrintRange &range, double userScale = 1.0);
    // Paints page of pages with painter, begun on the device they were counted for.
    static void paintPage(const HexView &view, QPainter &painter, const PrintPages &pages,
                          int64_t page, const PrintRange &range);
    // Pages firstPage to lastPage (−1: the last) of range at once: for the few of a preview.
    static bool print(const HexView &view, QPagedPaintDevice &printer, const PrintRange &range,
                      int64_t firstPage = 0, int64_t lastPage = -1, double userScale = 1.0);
    // Sets printer to the view's resolution.
    static void preparePrinter(const HexView &view, QPrinter &printer);
};

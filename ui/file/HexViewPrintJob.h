// One print of pages of a hex view, a few pages each turn of the event loop, so that every
// window answers while it runs. The pages are painted on the window thread: they read the
// view (its bytes, results, selections and colours), which only that thread may touch. A
// PDF's bytes go to a worker that saves them as every file is saved (a temporary file beside
// the target, flushed there and renamed onto it), so a slow disk holds no window either;
// painting waits while the worker is far behind. Stop, or deleting the job (its window closing,
// a quit), ends it: the temporary file goes and the target is untouched.
#pragma once
#include <QObject>
#include <QPageLayout>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <memory>

#include "error.h"

#include "HexViewPrinter.h"

class HexView;
class PdfFileSave;
class QPagedPaintDevice;
class QPrinter;

class HexViewPrintJob : public QObject {
    Q_OBJECT
public:
    HexViewPrintJob(const HexView &view, const PrintRange &range, QObject *parent = nullptr);
    ~HexViewPrintJob() override;

    // Starts printing pages firstPage to lastPage (−1: the last) of the range into a PDF file
    // at path with layout, or on printer, which the job then owns. The end comes as finished.
    void startPdf(const QPageLayout &layout, const QString &path, int64_t firstPage = 0,
                  int64_t lastPage = -1);
    void startPrinter(std::unique_ptr<QPrinter> printer, int64_t firstPage = 0,
                      int64_t lastPage = -1);
    // Ends the print; finished follows with RC_CANCELED.
    void stop();

    bool isRunning() const { return m_running; }
    int64_t pagesPrinted() const { return m_page - m_firstPage; }
    int64_t pagesToPrint() const { return m_lastPage - m_firstPage + 1; }

signals:
    void progressChanged(qint64 printed, qint64 total);
    // 0: all pages printed (a PDF in place); RC_CANCELED after a stop; else the failure's code.
    void finished(int rc);

private:
    void begin(int64_t firstPage, int64_t lastPage);
    void step();
    // A page that could not be painted ends the job with RC_FILE_WRITE.
    void fail();
    void end(RC rc);

    QPointer<const HexView> m_view;
    PrintRange m_range;
    std::unique_ptr<PdfFileSave> m_save; // before the device that writes into it
    std::unique_ptr<QPagedPaintDevice> m_device;
    QPainter m_painter;
    QTimer m_steps;
    PrintPages m_pages;
    int64_t m_firstPage = 0;
    int64_t m_lastPage = -1;
    int64_t m_page = 0;
    RC m_failure = 0;
    bool m_running = false;
};

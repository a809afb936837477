#include "HexViewPrintJob.h"

#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QPdfWriter>
#include <QPrinter>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "HexView.h"
#include "fileutil.h"
#include "gio.h"
#include "trace.h"

static const char kSource[] = "ui/file/HexViewPrintJob";

namespace {

// How long one step paints before the event loop runs again.
constexpr qint64 kStepMilliseconds = 20;
// Bytes handed to the worker at a time, and how many it may have left to write before the
// painting waits for it.
constexpr qsizetype kBlock = qsizetype(1) << 20;
constexpr size_t kBacklog = size_t(32) << 20;

} // namespace

// The device a PDF writer fills on the window thread: blocks of its bytes go to a worker that
// writes them into the temporary file of a save; done gets the save's code on the worker.
class PdfFileSave : public QIODevice {
public:
    PdfFileSave(const QString &path, std::function<void(RC)> done) : m_done(std::move(done))
    {
        open(QIODevice::WriteOnly);
        m_worker = std::thread([this, target = QFile::encodeName(path)] {
            m_done(FileSaveThroughTemporary(target.constData(), writeQueued, this));
        });
    }
    ~PdfFileSave() override
    {
        cancel();
        m_worker.join();
    }
    bool isSequential() const override { return true; }

    // Hands what was written so far to the worker.
    void handOver()
    {
        if (m_pending.isEmpty())
            return;
        const std::lock_guard guard(m_lock);
        m_queued += size_t(m_pending.size());
        m_queue.push_back(std::exchange(m_pending, {}));
        m_ready.notify_one();
    }
    // Everything is written: the worker saves the file once it wrote the rest.
    void finish()
    {
        handOver();
        const std::lock_guard guard(m_lock);
        m_complete = true;
        m_ready.notify_one();
    }
    // The worker drops what is left and the temporary file goes.
    void cancel()
    {
        const std::lock_guard guard(m_lock);
        m_cancelled = true;
        m_ready.notify_one();
    }
    // Bytes the worker has yet to write.
    size_t backlog()
    {
        const std::lock_guard guard(m_lock);
        return m_queued;
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        m_pending.append(data, size);
        if (m_pending.size() >= kBlock)
            handOver();
        return size;
    }

private:
    static RC writeQueued(void *context, GIO *stream)
    {
        auto *self = static_cast<PdfFileSave *>(context);
        std::unique_lock lock(self->m_lock);
        for (;;) {
            self->m_ready.wait(lock, [self] {
                return self->m_cancelled || self->m_complete || !self->m_queue.empty();
            });
            if (self->m_cancelled)
                return RC_CANCELED;
            if (self->m_queue.empty())
                return 0;
            const QByteArray block = std::move(self->m_queue.front());
            self->m_queue.pop_front();
            lock.unlock();
            const RC rc = GioWrite(stream, block.constData(), size_t(block.size()));
            lock.lock();
            self->m_queued -= size_t(block.size());
            if (rc)
                return TRACE_RC(rc);
        }
    }

    std::function<void(RC)> m_done;
    QByteArray m_pending; // the window thread's
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<QByteArray> m_queue;
    size_t m_queued = 0;
    bool m_complete = false;
    bool m_cancelled = false;
    std::thread m_worker;
};

HexViewPrintJob::HexViewPrintJob(const HexView &view, const PrintRange &range, QObject *parent)
    : QObject(parent), m_view(&view), m_range(range)
{
    m_steps.setSingleShot(true);
    connect(&m_steps, &QTimer::timeout, this, &HexViewPrintJob::step);
}

HexViewPrintJob::~HexViewPrintJob()
{
    m_steps.stop();
    if (m_save)
        m_save->cancel();
    if (m_painter.isActive())
        m_painter.end();
}

void HexViewPrintJob::startPdf(const QPageLayout &layout, const QString &path, int64_t firstPage,
                               int64_t lastPage)
{
    m_save = std::make_unique<PdfFileSave>(path, [this](RC rc) {
        QMetaObject::invokeMethod(this, [this, rc] { end(rc); }, Qt::QueuedConnection);
    });
    auto writer = std::make_unique<QPdfWriter>(m_save.get());
    writer->setResolution(m_view->logicalDpiY());
    writer->setPageLayout(layout);
    m_device = std::move(writer);
    begin(firstPage, lastPage);
}

void HexViewPrintJob::startPrinter(std::unique_ptr<QPrinter> printer, int64_t firstPage,
                                   int64_t lastPage)
{
    m_device = std::move(printer);
    begin(firstPage, lastPage);
}

void HexViewPrintJob::begin(int64_t firstPage, int64_t lastPage)
{
    m_running = true;
    m_pages = HexViewPrinter::paginate(*m_view, *m_device, m_range);
    m_firstPage = std::clamp<int64_t>(firstPage, 0, m_pages.count() - 1);
    m_lastPage = lastPage < 0 ? m_pages.count() - 1
                              : std::clamp(lastPage, m_firstPage, m_pages.count() - 1);
    m_page = m_firstPage;
    if (!m_painter.begin(m_device.get())) {
        fail();
        return;
    }
    m_steps.start(0);
}

void HexViewPrintJob::step()
{
    if (!m_view) {
        stop();
        return;
    }
    if (m_save && m_save->backlog() > kBacklog) {
        m_steps.start(10);
        return;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    while (m_page <= m_lastPage && elapsed.elapsed() < kStepMilliseconds) {
        if (m_page > m_firstPage && !m_device->newPage()) {
            fail();
            return;
        }
        HexViewPrinter::paintPage(*m_view, m_painter, m_pages, m_page, m_range);
        ++m_page;
    }
    emit progressChanged(pagesPrinted(), pagesToPrint());
    if (m_save)
        m_save->handOver();
    if (m_page <= m_lastPage) {
        m_steps.start(0);
        return;
    }
    const bool painted = m_painter.end();
    if (!m_save)
        end(painted ? 0 : RC_FILE_WRITE);
    else if (painted)
        m_save->finish(); // the worker's end ends the job
    else
        fail();
}

void HexViewPrintJob::fail()
{
    m_failure = RC_FILE_WRITE;
    stop();
}

void HexViewPrintJob::stop()
{
    if (!m_running)
        return;
    m_steps.stop();
    if (m_save) {
        m_save->cancel(); // the worker's end ends the job, its temporary file gone
        return;
    }
    if (auto *printer = dynamic_cast<QPrinter *>(m_device.get()))
        printer->abort();
    end(RC_CANCELED);
}

void HexViewPrintJob::end(RC rc)
{
    if (!m_running)
        return;
    m_running = false;
    m_steps.stop();
    if (m_failure)
        rc = m_failure;
    if (m_painter.isActive())
        m_painter.end();
    if (rc != 0 && rc != RC_CANCELED)
        TRACE_RC(rc);
    emit finished(rc);
}

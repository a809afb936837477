// One search of the find panel over a byte view: every hit of a byte pattern (overlapping
// ones too), of a bit mask, or every run of printable characters, collected as byte ranges in
// position order. The data is searched in windows, so that a cancel is seen quickly; pattern
// windows overlap by the pattern length - 1, and a printable run is never cut by a window.
//
// The view is made and destroyed on the main thread; run() only reads through it and may run
// on a worker. At most kHitLimit hits are kept: the search stops there.
#pragma once
#include <QByteArray>

#include <cstdint>
#include <functional>

#include "bytearray.h"
#include "sortcol.h"

struct FindRequest {
    FIND_TYPE type = FIND_TYPE_TEXT;
    QByteArray pattern;       // types 1 to 4
    BYTE printable[256] = {}; // type 5
    uint64_t minimumLength = 5;
    bool findLonger = true;
};

class FindOperation {
public:
    static constexpr uint64_t kWindow = uint64_t(16) << 20;
    static constexpr int64_t kHitLimit = 1000000;

    // Takes a reference to array through a view of its own (main thread).
    FindOperation(BYTEARRAY *array, FindRequest request, uint64_t window = kWindow);
    // Destroys the view and the hits not handed over (main thread).
    ~FindOperation();
    FindOperation(const FindOperation &) = delete;
    FindOperation &operator=(const FindOperation &) = delete;

    // Progress: hits so far and the percent of the data searched.
    using Report = std::function<void(int64_t count, double percent)>;
    // Searches until done, cancelled (cancel set) or the hit limit; engine failures are traced
    // and end the search.
    RC run(const std::function<bool()> &cancelled, const Report &report);

    SORTCOL *hits() const { return m_hits; }
    int64_t resultCount() const { return m_count; }
    bool limitReached() const { return m_count >= kHitLimit; }

private:
    static RC progress(void *context, double percent, bool *cancel);
    RC findBytesOrMask();
    RC findStrings();
    // Searches [start, end) and records what ByteViewFind finds, from its first hit on.
    RC findInWindow(uint64_t start, uint64_t end, bool overlapping);
    RC addHit(uint64_t position, uint64_t length);
    // The first byte of the printable run that ends at end (end when byte end - 1 is not
    // printable), looked for down to start.
    RC trailingRunStart(uint64_t start, uint64_t end, uint64_t &runStart);
    // The end of the printable run that starts at start.
    RC runEnd(uint64_t start, uint64_t &end);
    bool stopped() const;

    BYTEVIEW *m_view = nullptr;
    SORTCOL *m_hits = nullptr;
    FindRequest m_request;
    FIND_PARAMS m_params = {};
    uint64_t m_window;
    uint64_t m_length = 0;
    int64_t m_count = 0;
    const std::function<bool()> *m_cancelled = nullptr;
    const Report *m_report = nullptr;
};

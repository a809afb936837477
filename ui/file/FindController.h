// The logic of a document's find panel: the search value (FindValueModel), the find type and
// its options, a live search on the "Find Queue" restarted on every change, and the hits in
// position order with their context. No widget: FindPanel shows it.
//
// A restart never waits: it cancels the running search and queues a new one. Progress, count
// and the final hits arrive tagged with their generation; stale ones, and any that arrive
// while the panel is hidden, are dropped.
#pragma once
#include <QObject>
#include <QString>

#include <map>
#include <memory>

#include "FindOperation.h"
#include "FindValueModel.h"
#include "shell/OperationQueue.h"

// What the document does with the hits (the file document implements it).
class FindResultObserver {
public:
    virtual ~FindResultObserver() = default;
    virtual void selectResultAtPos(uint64_t position, uint64_t length) = 0;
    virtual void findResultsChanged() = 0;
};

// One hit's context: the text, and where the hit lies in it (in characters).
struct FindResultText {
    QString text;
    int hitStart = 0;
    int hitLength = 0;
};

class FindController : public QObject {
    Q_OBJECT
public:
    enum FindType { Text = 1, Hex = 2, Number = 3, Mask = 4, Printable = 5 };
    static constexpr int kMinimumRunChoice = 3;
    static constexpr int kMaximumRunChoice = 255;

    explicit FindController(QObject *parent = nullptr);
    // Cancels the search and waits for it.
    ~FindController() override;

    FindValueModel &value() { return m_value; }
    void setResultObserver(FindResultObserver *observer) { m_observer = observer; }
    // The data to search (a reference is kept).
    void setByteArray(BYTEARRAY *array);
    void setCurrentEncoding(const QString &encoding);

    int findType() const { return m_findType; }
    void setFindType(int type);
    int stringSearchLength() const { return m_stringSearchLength; }
    void setStringSearchLength(int length);
    bool findLongerStrings() const { return m_findLonger; }
    void setFindLongerStrings(bool longer);
    bool visible() const { return m_visible; }
    // Shown: the search restarts. Hidden: it is cancelled and the hits emptied.
    void setVisible(bool visible);

    bool searching() const { return m_searching; }
    int64_t resultCount() const { return m_resultCount; }
    double progressPercent() const { return m_progressPercent; }
    // The last search stopped at FindOperation::kHitLimit hits.
    bool limitReached() const { return m_limitReached; }
    // The last search could not read the file to its end (it shrank since it was opened).
    bool readFailed() const { return m_readFailed; }

    // The hits the hex view draws (BYTEARRAYRANGE values, borrowed).
    SORTCOL *findResults() const { return m_hits; }
    int countOfFindResults() const;
    BYTEARRAYRANGE objectInFindResultsAtIndex(int index) const;
    FindResultText resultTextForPos(uint64_t position, uint64_t length);
    int prevBytes() const { return m_prevBytes; }
    int postBytes() const { return m_postBytes; }
    // Context bytes a side for a results column width, with the widths of "1234567890" in the
    // result font and in the highlight font; false when the width leaves no room.
    bool computePreAndPostBytes(double columnWidth, double digitsWidth, double highlightWidth);
    void findingDoubleClicked(int row);

    void restartFind();
    // Stops the running search; what it found so far is not shown.
    void cancelSearch();
    // The document's edit hooks: an edit cancels and awaits the search, and restarts it when
    // done.
    void byteArrayWillChange();
    void byteArrayDidChange();

signals:
    void stateChanged(); // searching, count, progress
    void findResultsAboutToChange();
    void findResultsReset();
    void prevPostBytesChanged();

private:
    void emptyResults();
    void takeResults(FindOperation *operation, bool limitReached, bool readFailed);
    bool makeRequest(FindRequest &request) const;

    FindValueModel m_value;
    int m_findType = Text;
    int m_stringSearchLength = 5;
    bool m_findLonger = true;
    bool m_visible = false;
    bool m_searching = false;
    int64_t m_resultCount = 0;
    double m_progressPercent = 0;
    bool m_limitReached = false;
    bool m_readFailed = false;
    int m_prevBytes = 5;
    int m_postBytes = 5;
    BYTEARRAY *m_array = nullptr;
    BYTEVIEW *m_view = nullptr;
    SORTCOL *m_hits = nullptr;
    FindResultObserver *m_observer = nullptr;
    OperationQueue m_queue{QStringLiteral("Find Queue"), size_t(1) << 20};
    // Searches whose worker has not finished with them yet; destroyed on this thread.
    std::map<FindOperation *, std::unique_ptr<FindOperation>> m_operations;
};

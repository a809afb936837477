// One selected byte range: an anchor (start) and a moving end, in either order; never empty.
#pragma once
#include <QString>

#include <algorithm>
#include <cstdint>

class CaretObserver;

class ByteSelection {
public:
    explicit ByteSelection(CaretObserver *observer = nullptr) : m_observer(observer) {}

    int64_t start() const { return m_start; }
    int64_t end() const { return m_end; }
    int64_t firstByte() const { return std::min(m_start, m_end); }
    int64_t lastByte() const { return std::max(m_start, m_end); }
    int64_t length() const { return lastByte() - firstByte() + 1; }
    int64_t middleByte() const { return (firstByte() + lastByte()) / 2; }
    int64_t firstByteForEnd(int64_t end) const { return std::min(end, m_start); }
    int64_t lastByteForEnd(int64_t end) const { return std::max(end, m_start); }
    bool isSingleByte(int64_t position) const
    {
        return m_start == position && m_end == position;
    }

    // A preview of the selected bytes, kept by the caret observer.
    const QString &content() const { return m_content; }
    void setContent(const QString &content) { m_content = content; }
    void setCaretObserver(CaretObserver *observer) { m_observer = observer; }

    void setStart(int64_t position) { m_start = position; }
    void setEnd(int64_t position, bool ensureVisible = true);
    // A one-byte selection at position; false when it already is one.
    bool setStartAndEnd(int64_t position);
    bool setStartAndEnd(int64_t start, int64_t end, bool ensureVisible, bool updateContent);
    void setFirstByte(int64_t position);
    // Refused (false) when the observer calls the byte invalid.
    bool setLastByte(int64_t position, bool ensureVisible = true, bool updateContent = true);
    void setLength(int64_t length);

private:
    void makeVisible(int64_t position) const;
    void refreshContent();

    int64_t m_start = 0;
    int64_t m_end = 0;
    bool m_positionSet = false;
    QString m_content;
    CaretObserver *m_observer = nullptr;
};

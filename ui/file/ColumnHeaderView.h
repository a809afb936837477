// The line above a hex view: the column number of each byte slot ("00".."1F" for 32 bytes
// per line) over the hex column, following the view's horizontal scrolling.
#pragma once
#include <QWidget>

#include "HexLayout.h"

class ColumnHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit ColumnHeaderView(QWidget *parent = nullptr);

    void setLayout(const HexLayout &layout);
    void setBytesPerColumn(int32_t bytes);
    void setHorizontalOffset(int offset);
    // The label of slot, two upper-case hex digits (more past 0xFF).
    static QString label(int32_t slot);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    HexLayout m_layout;
    int32_t m_bytesPerColumn = 0;
    int m_offset = 0;
};

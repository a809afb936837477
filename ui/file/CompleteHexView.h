// The container of one hex view as windows place it: the view (with its column header in
// its top margin) in a vertical layout.
#pragma once
#include <QWidget>

class HexView;

class CompleteHexView : public QWidget {
    Q_OBJECT
public:
    explicit CompleteHexView(QWidget *parent = nullptr);
    HexView *hexView() const { return m_hexView; }

private:
    HexView *m_hexView;
};

// FocusRingScrollView: the frame of one compare pane around its hex view. It draws a focus
// ring while the view has the focus, and keeps its view's first visible line equal to the
// other pane's (vertical only; the horizontal position stays each pane's own).
#pragma once
#include <QFrame>
#include <QPointer>

class CompleteHexView;
class HexView;

class FocusRingScrollView : public QFrame {
    Q_OBJECT
public:
    explicit FocusRingScrollView(QWidget *parent = nullptr);

    HexView *hexView() const;
    void setSynchronizedScrollView(FocusRingScrollView *other);
    void stopSynchronizing();
    bool shouldDrawFocusRing() const { return m_shouldDrawFocusRing; }

Q_SIGNALS:
    void frameChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void focusMoved(QWidget *now);
    void synchronizedViewTopLineChanged(quint64 line);

    CompleteHexView *m_content;
    QPointer<FocusRingScrollView> m_synchronized;
    QMetaObject::Connection m_sync;
    bool m_shouldDrawFocusRing = false;
    bool m_following = false;
};

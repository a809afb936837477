// DiffStatusBar: the status area of the compare window: the algorithm pop-up, the progress
// bar of a running compare and the status line with the statistics of the last one.
#pragma once
#include <QWidget>

class QComboBox;
class QLabel;
class QProgressBar;

class DiffStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit DiffStatusBar(const QStringList &algorithms, QWidget *parent = nullptr);

    QComboBox *algorithmPopUp() const { return m_algorithms; }
    QProgressBar *progressIndicator() const { return m_progress; }
    QLabel *statusLine() const { return m_status; }

private:
    QComboBox *m_algorithms;
    QProgressBar *m_progress;
    QLabel *m_status;
};

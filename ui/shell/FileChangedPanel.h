// FileChangedPanel: the sheet that asks whether to keep the open version of a file that
// another program changed or deleted, or to revert to the one on disk.
#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

class FileChangedPanel : public QDialog {
    Q_OBJECT
public:
    explicit FileChangedPanel(QWidget *parent = nullptr);

    void setWarningText(const QString &text);
    QString warningText() const;
    QPushButton *keepButton() const { return m_keep; }
    QPushButton *revertButton() const { return m_revert; }

Q_SIGNALS:
    void keepChosen();
    void revertChosen();

private:
    QLabel *m_text;
    QPushButton *m_keep;
    QPushButton *m_revert;
};

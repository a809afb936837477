// The find panel's window, a thin view of its FindController: the find type, the five forms
// of the value with their number options, the run options, progress with the running count
// and a cancel button, and the hits with their context. A tool window of its document.
#pragma once
#include <QWidget>

#include "file/FindController.h"
#include "file/FindResultsModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableView;

class FindPanel : public QWidget {
    Q_OBJECT
public:
    explicit FindPanel(QWidget *document = nullptr);

    FindController &controller() { return m_controller; }
    QTableView *resultsTable() const { return m_table; }
    QLineEdit *textField() const { return m_text; }
    QLineEdit *hexField() const { return m_hex; }
    QLineEdit *binaryField() const { return m_binary; }
    QLineEdit *integerField() const { return m_integer; }
    QLineEdit *floatField() const { return m_float; }
    QComboBox *typeChoice() const { return m_type; }
    QLabel *countLabel() const { return m_count; }
    QLabel *noticeLabel() const { return m_notice; }

    // Opens the help anchor "Quilvar_Find" (replaceable in tests).
    std::function<void(const QUrl &)> openUrl;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // Escape closes the window, as it closes a dialog.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showValues();
    void showState();
    void updateContextWidth();

    FindController m_controller;
    FindResultsModel m_model{&m_controller};
    QComboBox *m_type;
    QLineEdit *m_text;
    QLabel *m_encoding;
    QLineEdit *m_hex;
    QLineEdit *m_binary;
    QLineEdit *m_integer;
    QComboBox *m_integerLength;
    QComboBox *m_signed;
    QComboBox *m_endian;
    QLineEdit *m_float;
    QComboBox *m_floatLength;
    QSpinBox *m_runLength;
    QCheckBox *m_longer;
    QProgressBar *m_progress;
    QLabel *m_count;
    QLabel *m_notice;
    QPushButton *m_cancel;
    QTableView *m_table;
};

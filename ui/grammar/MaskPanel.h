// MaskPanel: the window-modal mask sheet over a MaskDialogController: the mask's name, its
// bits in hexadecimal and binary, and the table of its fixed values (those that do not fit
// the mask in red).
#pragma once
#include <QDialog>

class MaskDialogController;
class QLineEdit;
class QPushButton;
class QTableWidget;

class MaskPanel : public QDialog {
    Q_OBJECT
public:
    explicit MaskPanel(MaskDialogController *controller, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return m_name; }
    QLineEdit *hexField() const { return m_hex; }
    QLineEdit *binaryField() const { return m_binary; }
    QTableWidget *fixedValuesTable() const { return m_table; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }

    // Shows the controller's run.
    void showSheet();

private:
    void reloadTable();

    MaskDialogController *m_controller;
    QLineEdit *m_name;
    QLineEdit *m_hex;
    QLineEdit *m_binary;
    QTableWidget *m_table;
    QPushButton *m_ok;
    QPushButton *m_cancel;
    bool m_reloading = false;
};

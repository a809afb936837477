// CodepageCompareDialog: the code-page compare dialog: the hexadecimal and the decoded text,
// the current code page, the probable language, and the table of every code page ranked by
// confidence; a double click makes a row's code page the application's "encoding".
#pragma once
#include <QDialog>

#include "file/CodepageCompareController.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QTableView;

class CodepageCompareDialog : public QDialog {
    Q_OBJECT
public:
    explicit CodepageCompareDialog(QWidget *parent = nullptr);

    CodepageCompareController &controller() { return m_controller; }
    QLineEdit *hexField() const { return m_hex; }
    QLineEdit *textField() const { return m_text; }
    QComboBox *encodingBox() const { return m_encoding; }
    QLabel *languageLabel() const { return m_language; }
    QTableView *table() const { return m_table; }

private:
    CodepageCompareController m_controller;
    QLineEdit *m_hex;
    QLineEdit *m_text;
    QComboBox *m_encoding;
    QLabel *m_language;
    QSortFilterProxyModel *m_sorted;
    QTableView *m_table;
};

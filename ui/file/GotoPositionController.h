// The go-to-position sheet: one position typed in decimal or in hexadecimal (the two fields
// stay in step), capped at the file's length; Go hands it to the document.
#pragma once
#include <QDialog>

class DecimalNumberFormatter;
class HexNumberFormatter;
class QLabel;
class QLineEdit;
class QPushButton;

class GotoPositionController : public QDialog {
    Q_OBJECT
public:
    explicit GotoPositionController(QWidget *window);

    void setFileSize(int64_t size) { m_fileSize = size; }
    int64_t fileSize() const { return m_fileSize; }
    void setPosition(int64_t position);
    int64_t position() const { return m_position; }
    // The hexadecimal field gets the focus when the sheet opens.
    void setStartEditingHex(bool hex) { m_startEditingHex = hex; }
    bool startEditingHex() const { return m_startEditingHex; }
    QString lengthText() const;

    // Window-modal on the document's window; Go ends it with gotoPosition.
    void showSheet();

    QLineEdit *decimalTextField() const { return m_decimal; }
    QLineEdit *hexTextField() const { return m_hex; }
    QPushButton *gotoButton() const { return m_goto; }

signals:
    void gotoPosition(qint64 position);

private:
    void decimalEdited(const QString &text);
    void hexEdited(const QString &text);
    void showFields(bool decimal, bool hex);

    QLabel *m_lengthTextField;
    QLineEdit *m_decimal;
    QLineEdit *m_hex;
    QPushButton *m_goto;
    DecimalNumberFormatter *m_decimalNumberFormatter;
    HexNumberFormatter *m_hexNumberFormatter;
    int64_t m_fileSize = 0;
    int64_t m_position = 0;
    bool m_startEditingHex = false;
};

// The fill sheet: a byte pattern typed as hexadecimal digits or as text in a code page
// (FillPatternLink keeps the two in step) overwrites the range, repeated and cut at its end,
// as one fill bracket of the array (one undo step). Made once per hex view and reused; it
// keeps the last pattern and one reference on the array it fills.
#pragma once
#include <QDialog>

#include "bytearray.h"
#include "file/FillPatternLink.h"
#include "file/StringFactory.h"
#include "shell/EngineHandle.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SelectionController;

class FillSelectionPanelController : public QDialog {
    Q_OBJECT
public:
    explicit FillSelectionPanelController(QWidget *windowForSheet);

    void setStart(int64_t start) { m_start = start; }
    void setLength(int64_t length) { m_length = length; }
    int64_t start() const { return m_start; }
    int64_t length() const { return m_length; }
    void setEncoding(const QString &encoding);
    QString encoding() const { return m_link.encoding(); }
    void setHexString(const QString &hex);
    void setTextString(const QString &text);
    QString hexString() const { return m_link.hexString(); }
    QString textString() const { return m_link.textString(); }
    // Takes a reference on array (null allowed) and drops the one held.
    void setByteArray(BYTEARRAY *array);
    // Its caret and selections are recorded around the fill for undo (null: none).
    void setSelectionController(SelectionController *selection) { m_selection = selection; }

    // "Fill %lld bytes at position %lld." above the fields, window-modal on the window.
    void showSheet();
    // The fill button: ends the sheet and fills.
    void replaceSelection();

    // The pattern over range in one bracket of kind fill; false (traced) when it failed.
    static bool fillRange(BYTEARRAY *array, BYTEARRAYRANGE range, const QByteArray &pattern,
                          SelectionController *selection = nullptr);

    QLineEdit *hexField() const { return m_hexField; }
    QLineEdit *textField() const { return m_textField; }
    QComboBox *encodingChooser() const { return m_encodingChooser; }
    QPushButton *okButton() const { return m_okButton; }
    QString labelText() const;

private:
    void showLink();

    StringFactory m_stringFactory;
    FillPatternLink m_link{m_stringFactory};
    EngineHandle<BYTEARRAY *, ByteArrayDestroy> m_byteArray;
    SelectionController *m_selection = nullptr;
    int64_t m_start = 0, m_length = 0;
    QLabel *m_label;
    QLineEdit *m_hexField;
    QLineEdit *m_textField;
    QComboBox *m_encodingChooser;
    QPushButton *m_okButton;
};

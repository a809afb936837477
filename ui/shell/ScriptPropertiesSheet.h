// ScriptPropertiesSheet: the window of the script properties sheet: name, language, type and
// description fields over a ScriptPropertiesSheetController, with OK and Cancel.
#pragma once
#include <QDialog>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class ScriptPropertiesSheetController;

class ScriptPropertiesSheet : public QDialog {
    Q_OBJECT
public:
    ScriptPropertiesSheet(ScriptPropertiesSheetController *controller, QWidget *parent);

    // Fills the fields from the controller, focuses the name and opens the sheet on the
    // parent window; the controller applies it when it ends.
    void showSheetForWindow();

    QLineEdit *nameTextField() const { return m_name; }
    QComboBox *languageField() const { return m_language; }
    QComboBox *typeField() const { return m_type; }
    QPlainTextEdit *descriptionField() const { return m_description; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }

Q_SIGNALS:
    void sheetEnded(int returnCode);

private:
    void fieldsFromController();

    ScriptPropertiesSheetController *m_controller;
    QLineEdit *m_name;
    QComboBox *m_language;
    QComboBox *m_type;
    QPlainTextEdit *m_description;
    QPushButton *m_ok;
    QPushButton *m_cancel;
    bool m_filling = false;
};

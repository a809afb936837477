// GrammarInfoSheet: the grammar properties sheet ("GrammarInfo"), a window-modal dialog over
// a GrammarInfoController. OK writes the properties (enabled while name and start structure
// are given); Cancel of a new grammar's sheet closes the document.
#pragma once
#include <QDialog>

#include "grammar/GrammarInfoController.h"

class GrammarDocument;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class GrammarInfoSheet : public QDialog {
    Q_OBJECT
public:
    GrammarInfoSheet(GrammarDocument *document, QWidget *parent);

    GrammarInfoController *controller() { return &m_controller; }
    void showSheet(bool newGrammar);
    QPushButton *okButton() const { return m_ok; }
    QLineEdit *field(const QString &name) const;

private:
    void showFields();
    void accepted();
    void rejected();

    GrammarDocument *m_document;
    GrammarInfoController m_controller;
    QLineEdit *m_name, *m_author, *m_uti, *m_extension, *m_mimeType, *m_osType;
    QComboBox *m_start, *m_email;
    QPlainTextEdit *m_description;
    QCheckBox *m_complete;
    QPushButton *m_ok;
};

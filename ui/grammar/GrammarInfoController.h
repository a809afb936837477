// GrammarInfoController: the logic of the grammar properties sheet. It reads a grammar's
// name, start structure, description, author, address, type identifier, extension and
// complete flag, fills the type fields from one another (identifier <-> extension and MIME
// type), and on OK writes them back.
#pragma once
#include <QObject>
#include <QStringList>

#include "dvgrammar.h"

class GrammarInfoController : public QObject {
    Q_OBJECT
public:
    enum EditedField { None = 0, Identifier = 1, MimeType = 2, Extension = 3, OSType = 4 };

    explicit GrammarInfoController(QObject *parent = nullptr);

    // Reads the grammar's properties (each only when present).
    void load(GRAMMAR *grammar, bool newGrammar);
    // OK: writes the properties; false (traced) at the first failing step.
    bool confirm();
    // Cancel: for a new grammar, the document is to close.
    void cancel();

    QString grammarName() const { return m_grammarName; }
    void setGrammarName(const QString &name);
    QString startElement() const { return m_startElement; }
    void setStartElement(const QString &name);
    QString description() const { return m_description; }
    void setDescription(const QString &text) { m_description = text; }
    QString author() const { return m_author; }
    void setAuthor(const QString &text) { m_author = text; }
    QString email() const { return m_email; }
    void setEmail(const QString &text) { m_email = text; }
    QStringList emailValues() const { return m_emailValues; }
    void setEmailValues(const QStringList &values) { m_emailValues = values; }
    QString uti() const { return m_uti; }
    void setUTI(const QString &identifier);
    QString extension() const { return m_extension; }
    void setExtension(const QString &extension);
    QString mimeType() const { return m_mimeType; }
    void setMimeType(const QString &mimeType);
    QString osType() const { return m_osType; }
    void setOSType(const QString &osType);
    bool grammarComplete() const { return m_complete; }
    void setGrammarComplete(bool complete) { m_complete = complete; }
    bool newGrammar() const { return m_newGrammar; }
    bool entriesValid() const { return m_entriesValid; }
    bool fillTypesAutomatically() const { return m_fill; }
    void setFillTypesAutomatically(bool fill) { m_fill = fill; }

signals:
    // A field changed by the automatic filling or by a load.
    void fieldsChanged();
    void entriesValidChanged(bool valid);
    void closeDocumentRequested();

private:
    void validate();
    void tagChanged(EditedField field, const QString &tag);

    GRAMMAR *m_grammar = nullptr;
    QString m_grammarName, m_startElement, m_description, m_author, m_email;
    QStringList m_emailValues;
    QString m_uti, m_extension, m_mimeType, m_osType;
    int m_editedField = None;
    bool m_complete = false;
    bool m_newGrammar = false;
    bool m_entriesValid = false;
    bool m_fill = true;
};

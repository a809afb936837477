/*
 * Shows the controller's fields in a form and passes edits back to it. Name, start structure and
 * type fields reach the controller as they are typed, because the OK button and the automatic
 * filling depend on them; the others are copied when OK is pressed. showSheet() has to be used to
 * open the dialog, since it loads the controller and fills the widgets first.
 */
#include "grammar/GrammarInfoSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "grammar/GrammarDocument.h"
#include "shell/HelpBook.h"

GrammarInfoSheet::GrammarInfoSheet(GrammarDocument *document, QWidget *parent)
    : QDialog(parent), m_document(document), m_name(new QLineEdit), m_author(new QLineEdit),
      m_uti(new QLineEdit), m_extension(new QLineEdit), m_mimeType(new QLineEdit),
      m_osType(new QLineEdit), m_start(new QComboBox), m_email(new QComboBox),
      m_description(new QPlainTextEdit), m_complete(new QCheckBox(tr("Grammar is complete")))
{
    setObjectName(QStringLiteral("GrammarInfo"));
    setWindowTitle(tr("Grammar Properties"));
    setWindowModality(Qt::WindowModal);
    m_start->setEditable(true);
    m_email->setEditable(true);
    m_description->setMaximumHeight(70);
    // These object names are the keys that field() looks up, so renaming one breaks its callers.
    const struct { QLineEdit *edit; const char *name; } named[] = {
        {m_name, "grammarName"}, {m_author, "author"}, {m_uti, "UTI"},
        {m_extension, "extension"}, {m_mimeType, "mimeType"}, {m_osType, "osType"}};
    for (const auto &n : named)
        n.edit->setObjectName(QLatin1String(n.name));
    auto *form = new QFormLayout(this);
    form->addRow(tr("Name:"), m_name);
    form->addRow(tr("Start structure:"), m_start);
    form->addRow(tr("Description:"), m_description);
    form->addRow(tr("Author:"), m_author);
    form->addRow(tr("E-mail:"), m_email);
    form->addRow(tr("Type identifier:"), m_uti);
    form->addRow(tr("File extension:"), m_extension);
    form->addRow(tr("MIME type:"), m_mimeType);
    form->addRow(tr("Four-character type:"), m_osType);
    form->addRow(QString(), m_complete);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                         QDialogButtonBox::Help);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    form->addRow(buttons);
    // The class's own accepted() and rejected() hide the QDialog signals of the same names. The
    // buttons therefore run these functions, which finish by calling accept() or reject().
    connect(buttons, &QDialogButtonBox::accepted, this, &GrammarInfoSheet::accepted);
    connect(buttons, &QDialogButtonBox::rejected, this, &GrammarInfoSheet::rejected);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [] {
        QDesktopServices::openUrl(HelpBook::anchorUrl(QStringLiteral("GrammarInfo")));
    });

    // textEdited is raised by typing and not by setText(), so values filled in by showFields() do
    // not come back as edits. The start box has no such distinction: editTextChanged also follows
    // changes made by code, which is why showSheet() blocks it.
    connect(m_name, &QLineEdit::textEdited, &m_controller, &GrammarInfoController::setGrammarName);
    connect(m_start, &QComboBox::editTextChanged, &m_controller,
            &GrammarInfoController::setStartElement);
    connect(m_uti, &QLineEdit::textEdited, &m_controller, &GrammarInfoController::setUTI);
    connect(m_extension, &QLineEdit::textEdited, &m_controller, &GrammarInfoController::setExtension);
    connect(m_mimeType, &QLineEdit::textEdited, &m_controller, &GrammarInfoController::setMimeType);
    connect(m_osType, &QLineEdit::textEdited, &m_controller, &GrammarInfoController::setOSType);
    connect(&m_controller, &GrammarInfoController::fieldsChanged, this, &GrammarInfoSheet::showFields);
    connect(&m_controller, &GrammarInfoController::entriesValidChanged, m_ok, &QPushButton::setEnabled);
    // The queued connection lets rejected() return before the document closes, as closing may take
    // this sheet with it. With the document as context, the call is dropped if the document is
    // destroyed first.
    connect(&m_controller, &GrammarInfoController::closeDocumentRequested, document,
            [document] { document->close(); }, Qt::QueuedConnection);
}

QLineEdit *GrammarInfoSheet::field(const QString &name) const
{
    return findChild<QLineEdit *>(name);
}

// load() comes first because everything below it reads the controller. The same sheet can be shown
// repeatedly, so lists are cleared before they are filled.
void GrammarInfoSheet::showSheet(bool newGrammar)
{
    m_controller.setEmailValues(GrammarDocument::services().ownEmailAddresses());
    m_controller.load(m_document->grammar(), newGrammar);
    {
        // Without the blocker, clear() would send an empty text to setStartElement(), and the
        // loaded start name would be lost before it is read back for setEditText().
        const QSignalBlocker block(m_start);
        m_start->clear();
        m_start->addItems(m_document->structureNames());
        m_start->setEditText(m_controller.startElement());
    }
    m_name->setText(m_controller.grammarName());
    m_description->setPlainText(m_controller.description());
    m_author->setText(m_controller.author());
    m_email->clear();
    m_email->addItems(m_controller.emailValues());
    m_email->setEditText(m_controller.email());
    m_complete->setChecked(m_controller.grammarComplete());
    // Set directly, because entriesValidChanged is silent when the loaded state equals the
    // previous one.
    m_ok->setEnabled(m_controller.entriesValid());
    showFields();
    open();
}

void GrammarInfoSheet::showFields()
{
    // Only the type fields follow one another; the field being typed in keeps its text.
    const struct { QLineEdit *edit; QString text; } fields[] = {
        {m_uti, m_controller.uti()},
        {m_extension, m_controller.extension()},
        {m_mimeType, m_controller.mimeType()},
        {m_osType, m_controller.osType()}};
    // Typing in the extension field updates the identifier and MIME type, while the focused line
    // is skipped so that its cursor does not jump. Equal texts are skipped for the same reason.
    for (const auto &f : fields)
        if (f.edit->text() != f.text && !f.edit->hasFocus())
            f.edit->setText(f.text);
}

// Copies the fields that have no live connection to the controller; this must happen before
// confirm() writes them.
void GrammarInfoSheet::accepted()
{
    m_controller.setDescription(m_description->toPlainText());
    m_controller.setAuthor(m_author->text());
    m_controller.setEmail(m_email->currentText());
    m_controller.setGrammarComplete(m_complete->isChecked());
    m_controller.confirm();
    accept();
}

// The dialog is closed first; cancel() then asks for the document to be closed, and does so just
// for a new grammar.
void GrammarInfoSheet::rejected()
{
    reject();
    m_controller.cancel();
}

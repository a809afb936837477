/*
 * Holds the editable copy of a grammar's properties between load() and confirm(). load() fills the
 * fields from the engine, the setters change just the copy, and confirm() writes it back in a
 * chain that stops at the first error. Edits of the type fields pass through setUTI() or
 * tagChanged(), which share m_editedField so that the field being typed in is not overwritten by
 * values derived from it. The name and start element decide whether the entries count as valid.
 */
#include "grammar/GrammarInfoController.h"

#include <QMimeDatabase>

#include "grammar/GrammarNode.h"
#include "shell/AppNotifications.h"
#include "shell/EngineString.h"
#include "shell/TypeIdentifiers.h"
#include "structure.h"
#include "trace.h"

static const char kSource[] = "ui/grammar/GrammarInfoController";

namespace {

// The tags of an identifier: its preferred extension and its MIME type (none when unknown).
QString extensionOf(const QString &identifier)
{
    const TypeIdentifiers::Type *type = TypeIdentifiers::typeForIdentifier(identifier);
    return type && !type->extensions.isEmpty() ? type->extensions.first() : QString();
}

QString mimeTypeOf(const QString &identifier)
{
    const TypeIdentifiers::Type *type = TypeIdentifiers::typeForIdentifier(identifier);
    return type ? type->mimeType : QString();
}

// The identifier of a MIME type, through the extension the MIME database gives it.
QString identifierForMimeType(const QString &mimeType)
{
    // For example, image/png has the preferred suffix png, and the identifier is then looked up
    // for that extension. A type that is unknown or has no suffix gives an empty result.
    const QMimeType mime = QMimeDatabase().mimeTypeForName(mimeType);
    return mime.isValid() && !mime.preferredSuffix().isEmpty()
               ? TypeIdentifiers::identifierForExtension(mime.preferredSuffix())
               : QString();
}

QString queried(GRAMMAR *grammar, RC (*query)(GRAMMAR *, HSTRING *))
{
    HSTRING text = nullptr;
    if (RC rc = query(grammar, &text)) {
        TRACE_RC(rc);
        return QString();
    }
    return EngineString::toQString(text);
}

// An empty text is passed as a null handle, not as an empty engine string. The local value keeps
// the handle alive until the setter returns.
RC setText(GRAMMAR *grammar, RC (*set)(GRAMMAR *, HSTRING), const QString &text)
{
    const EngineString value = EngineString::fromQString(text);
    return set(grammar, text.isEmpty() ? nullptr : value.handle());
}

} // namespace

GrammarInfoController::GrammarInfoController(QObject *parent)
    : QObject(parent), m_grammarName(tr("New Grammar"))
{
}

// Must run before confirm(), which refuses to work without a grammar. The type fields are assigned
// directly rather than through their setters, so a stored extension that differs from the
// identifier's usual one survives. The name and start element do go through their setters, because
// those update the validity.
void GrammarInfoController::load(GRAMMAR *grammar, bool newGrammar)
{
    m_grammar = grammar;
    m_newGrammar = newGrammar;
    m_editedField = None;
    const bool fill = std::exchange(m_fill, false); // the stored fields stay as they are
    setGrammarName(queried(grammar, GrammarQueryName));
    // The name of the resolved start structure wins. If there is none, or its name can't be read,
    // the separately stored start name is shown, which is how an unresolved name reappears in the
    // sheet.
    HSTRUCTURE start = nullptr;
    HSTRING name = nullptr;
    if (GrammarQueryStartNode(grammar, &start) == RC_SUCCESS && start &&
        StructureQueryName(start, &name) == RC_SUCCESS)
        setStartElement(EngineString::toQString(name));
    else
        setStartElement(queried(grammar, GrammarQueryStartNodeName));
    m_description = queried(grammar, GrammarQueryDescription);
    m_author = queried(grammar, GrammarQueryAuthor);
    m_email = queried(grammar, GrammarQueryEmail);
    if (RC rc = GrammarQueryComplete(grammar, &m_complete))
        TRACE_RC(rc);
    m_uti = queried(grammar, GrammarQueryUTI);
    m_extension = queried(grammar, GrammarQueryFileExtension);
    m_mimeType = mimeTypeOf(m_uti);
    m_osType.clear();
    m_fill = fill;
    emit fieldsChanged();
}

void GrammarInfoController::setGrammarName(const QString &name)
{
    m_grammarName = name;
    validate();
}

void GrammarInfoController::setStartElement(const QString &name)
{
    m_startElement = name;
    validate();
}

// Signals just on a change of state, so a listener has to read entriesValid() once for its
// starting value.
void GrammarInfoController::validate()
{
    const bool valid = !m_grammarName.isEmpty() && !m_startElement.isEmpty();
    if (valid != m_entriesValid) {
        m_entriesValid = valid;
        emit entriesValidChanged(valid);
    }
}

// Reached both from direct edits and from tagChanged(). Typing an extension arrives here with
// m_editedField set to Extension: the MIME type is rewritten and the extension left alone. A
// direct edit arrives with None, is marked as Identifier while it rewrites both, and is reset at
// the end.
void GrammarInfoController::setUTI(const QString &identifier)
{
    m_uti = identifier;
    if (!m_fill)
        return;
    const int edited = m_editedField;
    if (edited == None)
        m_editedField = Identifier;
    if (edited != Extension)
        m_extension = extensionOf(identifier);
    if (edited != MimeType)
        m_mimeType = mimeTypeOf(identifier);
    if (edited != OSType)
        m_osType.clear(); // no four-character types here
    if (m_editedField == Identifier)
        m_editedField = None;
    emit fieldsChanged();
}

// The None test stops a nested call while another field is being filled. A tag that leads to no
// identifier, or to a dynamic one, leaves the current identifier as it was. A four-character type
// has no lookup here, so it changes nothing but its own field.
void GrammarInfoController::tagChanged(EditedField field, const QString &tag)
{
    if (!m_fill || m_editedField != None)
        return;
    m_editedField = field;
    const QString identifier = field == Extension  ? TypeIdentifiers::identifierForExtension(tag)
                               : field == MimeType ? identifierForMimeType(tag)
                                                   : QString();
    if (!identifier.isEmpty() && !TypeIdentifiers::isDynamic(identifier))
        setUTI(identifier);
    m_editedField = None;
    emit fieldsChanged();
}

void GrammarInfoController::setExtension(const QString &extension)
{
    m_extension = extension;
    tagChanged(Extension, extension);
}

void GrammarInfoController::setMimeType(const QString &mimeType)
{
    m_mimeType = mimeType;
    tagChanged(MimeType, mimeType);
}

void GrammarInfoController::setOSType(const QString &osType)
{
    m_osType = osType;
    tagChanged(OSType, osType);
}

// Each step runs only while rc is still zero, so the first failure skips the remaining writes.
// Steps that already succeeded are not taken back here. The change is announced to the grammar
// first, and a refusal there ends the call before anything is written.
bool GrammarInfoController::confirm()
{
    if (!m_grammar || !GrammarNode::grammarAboutToChange(m_grammar))
        return false;
    RC rc = setText(m_grammar, GrammarSetName, m_grammarName);
    if (!rc)
        rc = setText(m_grammar, GrammarSetDescription, m_description);
    HSTRUCTURE start = nullptr;
    if (!rc)
        rc = GrammarQueryStartNode(m_grammar, &start);
    // A new grammar already has a start structure, so the typed name renames it. For an existing
    // grammar the same entry selects a structure by name and renames nothing.
    if (!rc && m_newGrammar && start) {
        const EngineString name = EngineString::fromQString(m_startElement);
        rc = StructureSetName(start, name.handle());
    } else if (!rc) {
        // An unknown name is kept unresolved, in place of the current start structure.
        HSTRUCTURE named = nullptr;
        bool found = false;
        const EngineString name = EngineString::fromQString(m_startElement);
        rc = GrammarQueryNodeByName(m_grammar, name.handle(), &named, &found);
        // The start node must be cleared before the name is stored: load() prefers a resolved node
        // and would otherwise go on showing the old structure.
        if (!rc && !found && !m_startElement.isEmpty())
            rc = GrammarSetStartNode(m_grammar, nullptr);
        if (!rc)
            rc = setText(m_grammar, GrammarSetStartNodeName, m_startElement);
    }
    if (!rc)
        rc = setText(m_grammar, GrammarSetAuthor, m_author);
    if (!rc)
        rc = setText(m_grammar, GrammarSetEmail, m_email);
    if (!rc)
        rc = setText(m_grammar, GrammarSetUTI, m_uti);
    if (!rc)
        rc = setText(m_grammar, GrammarSetFileExtension, m_extension);
    if (!rc)
        rc = GrammarSetComplete(m_grammar, m_complete);
    if (AppNotifications *hub = AppNotifications::shared(); !rc && hub)
        emit hub->grammarNameChanged(nullptr);
    m_grammarName.clear();
    if (rc)
        TRACE_RC(rc);
    return rc == RC_SUCCESS;
}

void GrammarInfoController::cancel()
{
    if (m_newGrammar)
        emit closeDocumentRequested();
}

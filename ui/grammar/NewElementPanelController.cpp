/*
 * Takes a prepared engine element through naming, colouring and insertion into a structure. The
 * setters supply the parts, prepareToShow reads the element's name, and addElement or cancel
 * finishes the job. The element and the fixed value are owned here and destroyed by release, while
 * the structure and the split element are borrowed and must outlive the call to addElement. Engine
 * calls report success as zero, which is why their results are tested directly as conditions.
 */
#include "grammar/NewElementPanelController.h"

#include "elementcustom.h"
#include "elementstructure.h"
#include "grammar/GrammarNode.h"
#include "grammar/StructureNode.h"
#include "shell/EngineString.h"
#include "trace.h"

static const char kSource[] = "ui/grammar/NewElementPanelController";

namespace {

bool failed(RC rc, int line)
{
    TraceFailure(kSource, line, rc);
    return false;
}

} // namespace

NewElementPanelController::NewElementPanelController(QObject *parent)
    : QObject(parent), m_elementName(tr("New Element"))
{
}

NewElementPanelController::~NewElementPanelController()
{
    release();
}

void NewElementPanelController::release()
{
    if (m_fixedValue && ValueDestroy(m_fixedValue) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(m_fixedValue, "ValueDestroy");
    if (m_element && StructureElementDestroy(m_element) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(m_element, "StructureElementDestroy");
    // Both pointers are cleared even if a destroy failed, so a later release or the destructor
    // does not destroy them twice.
    m_fixedValue = nullptr;
    m_element = nullptr;
}

// The held element is destroyed before the new one is stored, so the argument must bring a
// reference of its own.
void NewElementPanelController::setHStructureElementToAdd(STRUCTURE_ELEMENT *element)
{
    if (m_element && StructureElementDestroy(m_element) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(m_element, "StructureElementDestroy");
    m_element = element;
}

void NewElementPanelController::setHFixedValue(VALUE *value)
{
    if (m_fixedValue && ValueDestroy(m_fixedValue) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(m_fixedValue, "ValueDestroy");
    m_fixedValue = value;
    emit fixedValueAvailableChanged();
}

QString NewElementPanelController::kindTitle(int type)
{
    // The order must match the engine's element type numbers, which start at 1: type 4 gives
    // Number, while 0 or 10 gives <unknown>.
    static const char *const kTitles[] = {"Binary", "Custom",    "Grammar Ref", "Number",
                                          "Offset", "Script",    "String",      "Structure",
                                          "Structure Ref"};
    return type >= 1 && type <= 9 ? tr(kTitles[type - 1]) : tr("<unknown>");
}

QString NewElementPanelController::title() const
{
    // Gives, for example, "Add Number of size 4 at position 16 to Header". The structure's name is
    // filled in last, so a percent sign in it is not taken for a placeholder.
    return tr("Add %1 of size %2 at position %3 to %4")
        .arg(kindTitle(m_type))
        .arg(m_size)
        .arg(m_position)
        .arg(m_surrounding);
}

QString NewElementPanelController::prepareToShow()
{
    emit fixedValueAvailableChanged();
    HSTRING name = nullptr;
    // An element without a name leaves elementName as it was, at first "New Element".
    if (m_element && StructureElementQueryName(m_element, &name) == RC_SUCCESS && name)
        m_elementName = EngineString::toQString(name);
    return title();
}

bool NewElementPanelController::addElement()
{
    GRAMMAR *grammar = nullptr;
    if (!m_element || !m_structure)
        return failed(RC_INVALID_PARAMETER, __LINE__);
    if (RC rc = StructureQueryGrammar(m_structure, &grammar))
        return failed(rc, __LINE__);
    // Stands ahead of the first edit, so it has also been called when a later step fails.
    GrammarNode::grammarAboutToChange(grammar);
    RGBCOLOR rgb;
    // When no colour results, coloured is false and the existing fill colours stay.
    const bool coloured = GrammarNode::rgbFromColor(m_elementColor.toRgb(), &rgb);
    const EngineString name = EngineString::fromQString(m_elementName);
    RC rc = StructureElementSetName(m_element, name.handle());
    if (rc)
        return failed(rc, __LINE__);
    if (m_type == ELEMENT_STRUCTURE) {
        HSTRUCTURE structure = nullptr;
        // The query overwrites e with its parent, so the walk climbs until a structure is found, a
        // call fails or no parent is left; the last two end in RC_INVALID_CONTEXT.
        for (STRUCTURE_ELEMENT *e = m_element; e;) { // its own structure, else its base's
            if (StructureElementStructureQueryStructure(e, &structure) == RC_SUCCESS && structure)
                break;
            structure = nullptr;
            if (StructureElementQueryParent(e, &e) != RC_SUCCESS)
                break;
        }
        if (!structure)
            return failed(RC_INVALID_CONTEXT, __LINE__);
        if ((rc = StructureSetName(structure, name.handle())) ||
            (coloured && (rc = StructureSetFillColor(structure, &rgb))))
            return failed(rc, __LINE__);
    } else {
        if (coloured && (rc = StructureElementSetFillColor(m_element, &rgb)))
            return failed(rc, __LINE__);
        if (m_addFixedValue && m_fixedValue) {
            if ((rc = StructureElementAddFixedValue(m_element, m_fixedValue)))
                return failed(rc, __LINE__);
            // Clears the value and announces it, which disables the checkbox. If a later step
            // fails and the user tries again, the value is not added a second time.
            setHFixedValue(nullptr);
        }
    }
    // A split element that the new one replaces leaves its structure: its node must not
    // keep it (and itself) alive.
    if (m_split && m_skipped == 0 && (rc = StructureElementSetWrapper(m_split, nullptr, nullptr, nullptr)))
        return failed(rc, __LINE__);
    // Stays null for every type but a custom element, and is passed on to holdScript even then.
    SCRIPT *script = nullptr;
    if (m_type == ELEMENT_CUSTOM && (rc = StructureElementCustomQueryScript(m_element, &script)))
        return failed(rc, __LINE__);
    StructureNode::holdScript(grammar, script);
    if ((rc = StructureInsertElement(m_structure, m_split, m_element, int64_t(m_skipped))))
        return failed(rc, __LINE__);
    // Leaves m_element null, so a second addElement without a new element stops at the first
    // check.
    release();
    emit finished();
    return true;
}

void NewElementPanelController::cancel()
{
    release();
    emit finished();
}

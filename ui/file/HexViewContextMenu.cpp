/*
 * Builds the context menu of a hex view and turns a click or a selection into edits of the grammar
 * behind the shown results. menuForPoint comes first: it records the clicked byte range and the
 * result stack in members, which the insert handlers read later, when an item is triggered. An
 * insert searches that stack for its structure and prepares an element that is handed to a panel,
 * not added to the structure here. Enclosing leaves the stored stack alone and queries the view's
 * current results afresh. Engine failures come back as RC codes and are traced.
 */
#include "file/HexViewContextMenu.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QScrollBar>

#include <algorithm>

#include "dvgrammar.h"
#include "elementcustom.h"
#include "elementnumber.h"
#include "elementstring.h"
#include "elementstructref.h"
#include "file/HexView.h"
#include "file/SelectionController.h"
#include "file/StringFactory.h"
#include "grammar/GrammarArray.h"
#include "grammar/GrammarNode.h"
#include "grammar/NewElementPanel.h"
#include "grammar/UserAlerts.h"
#include "shell/EngineString.h"
#include "shell/Settings.h"
#include "structure.h"
#include "trace.h"

static const char kSource[] = "ui/file/HexViewContextMenu";

namespace {

// The caller passes its own __LINE__, because the macro used in here would give this helper's line
// for each failure.
bool succeeded(RC rc, int line)
{
    return TraceSucceeded(kSource, line, rc);
}

QString localized(const char *text)
{
    return QCoreApplication::translate("Localizable", text);
}

// A name no element of structure bears: "<base>", else "<base-n>".
EngineString newElementName(HSTRUCTURE structure, const char *base, RC *rc)
{
    // The handle is adopted only on success, so a failed query yields an empty EngineString and
    // the caller must test rc before using the name.
    HSTRING name = nullptr;
    const QByteArray text = localized(base).toUtf8();
    *rc = StructureQueryNewElementName(structure, text.constData(), true, &name);
    return EngineString::adopt(*rc == RC_SUCCESS ? name : nullptr);
}

// The byte at position of view; false (traced) when it cannot be read.
bool byteAt(BYTEVIEW *view, uint64_t position, uint8_t *byte)
{
    const BYTEARRAYRANGE range = {position, 1};
    const BYTE *data = nullptr;
    if (!succeeded(ByteViewAccess(view, &range, &data), __LINE__))
        return false;
    *byte = data[0];
    return true;
}

// The length kind that the selected bytes suggest (n of them from first).
RC stringKindOf(BYTEVIEW *view, uint64_t first, uint64_t n, int bytesPerChar, STRING_LENGTH_TYPE *kind)
{
    *kind = STRING_LENGTH_FIXED;
    // beforeLast stays 0 when n is 1, since there is no such byte to read. The n == 1 case below
    // is decided before beforeLast is looked at.
    uint8_t last = 0, lead = 0, beforeLast = 0;
    // The tests below look at single bytes, so they are skipped for wider characters and the kind
    // stays fixed.
    if (bytesPerChar > 1)
        return RC_SUCCESS;
    // n must be at least 1, otherwise first + n - 1 would fall before the selection.
    if (!byteAt(view, first + n - 1, &last) || !byteAt(view, first, &lead)
        || (n >= 2 && !byteAt(view, first + n - 2, &beforeLast)))
        return TRACE_RC(RC_OUT_OF_RANGE);
    // The order of the tests matters. A lone 00 has lead == n - 1 == 0 and would count as Pascal
    // if n == 1 were not tested first. The bytes 41 42 00 end in zero, 0x41 is not 2 and 0x42 is
    // not zero, so they are zero-terminated. The bytes 41 00 00 have a zero before the last one as
    // well, which reads as padding, so they stay fixed.
    if (last != 0)
        *kind = STRING_LENGTH_FIXED;
    else if (n == 1)
        *kind = STRING_LENGTH_ZERO_TERMINATED;
    else if (lead == n - 1)
        *kind = STRING_LENGTH_PASCAL;
    else if (beforeLast == 0)
        *kind = STRING_LENGTH_FIXED;
    else
        *kind = STRING_LENGTH_ZERO_TERMINATED;
    return RC_SUCCESS;
}

// Rounds a byte count down to a size offered for numbers: 16 gives 8, 7 gives 4, 3 stays 3, and 0
// or 1 gives 1. The sizes must stay in descending order, because the first one that fits is
// returned.
uint64_t numberSize(uint64_t n)
{
    for (uint64_t size : {8, 4, 3, 2})
        if (n >= size)
            return size;
    return 1;
}

// The selected number read in the structure's defaults, as a new value.
RC numberValueOf(BYTEVIEW *view, uint64_t first, uint64_t size, HSTRUCTURE structure,
                 STRUCTURE_ELEMENT *element, VALUE **value)
{
    *value = nullptr;
    ENDIAN_TYPE endian = 0;
    SIGNED_TYPE signedness = 0;
    NUMBER_TYPE type = 0;
    const BYTEARRAYRANGE range = {first, size};
    const BYTE *data = nullptr;
    // Each query runs only while rc is still zero, so the first failure is the one that gets
    // traced and returned.
    RC rc = StructureQueryDefaultEndianess(structure, &endian);
    if (!rc)
        rc = StructureQueryDefaultSigned(structure, &signedness);
    if (!rc)
        rc = StructureElementNumberQueryType(element, &type);
    if (!rc)
        rc = ByteViewAccess(view, &range, &data);
    if (rc)
        return TRACE_RC(rc);
    // The handle destroys the value if filling it fails. Only release() at the end passes
    // ownership to the caller, and until then *value is null.
    EngineHandle<VALUE *, ValueDestroy> made;
    if ((rc = ValueCreate(made.out()))
        || (rc = ValueSetNumberFromData(made.get(), data, size_t(size), type == NUMBER_FLOAT,
                                        endian, signedness)))
        return TRACE_RC(rc);
    *value = made.release();
    return RC_SUCCESS;
}

// Whether elements hold the element of parent or of a structure around it: a range from a
// structure's first byte on lists the structure itself.
bool listsStructureAround(const DYNAMIC_ARRAY &elements, HSTRUCTURE parent)
{
    const auto *entries = static_cast<STRUCTURE_ELEMENT *const *>(elements.pEntries);
    // Climbs from parent outwards until there is no enclosing structure. Each step overwrites s
    // with its enclosing structure, so the referencing element must be looked up before the step.
    for (HSTRUCTURE s = parent; s;) {
        STRUCTURE_ELEMENT *referencing = nullptr;
        // A failed query ends the climb with false, and encloseInStructure then works with the
        // list it already has.
        if (!succeeded(StructureQueryReferencingElement(s, &referencing), __LINE__))
            return false;
        if (std::find(entries, entries + elements.cUsedEntries, referencing) != entries + elements.cUsedEntries)
            return true;
        if (!succeeded(StructureQueryEnclosing(s, &s), __LINE__))
            return false;
    }
    return false;
}

// The elements of parent's own results that lie in range (a nested structure by its element),
// in place of what elements held.
RC childElementsInRange(RESULTS *results, HSTRUCTURE parent, const BYTEARRAYRANGE &range,
                        DYNAMIC_ARRAY *elements)
{
    // Resetting the count keeps the array itself, so new entries are written from the front and
    // the caller still has one array to free.
    elements->cUsedEntries = 0;
    DYNAMIC_ARRAY stack;
    DynamicArrayInit(&stack, sizeof(RESULT *));
    // The stack is queried by bit position, hence the factor 8: byte 16 is bit 128.
    RC rc = ResultsQueryResultStack(results, range.Pos * 8, &stack, nullptr);
    RESULT *start = nullptr;
    // Goes from the innermost entry outwards and stops at the first start result of parent. If the
    // same structure occurs at several levels of the stack, the deepest occurrence is used.
    for (int32_t i = stack.cUsedEntries - 1; !rc && i >= 0 && !start; --i) {
        RESULT *r = static_cast<RESULT **>(stack.pEntries)[i];
        RESULT_TYPE type = 0;
        HSTRUCTURE structure = nullptr;
        if (!(rc = ResultQueryType(r, &type)) && type == RESULT_STRUCTURE_START_TYPE
            && !(rc = ResultQueryStructure(r, &structure, nullptr)) && structure == parent)
            start = r;
    }
    // Only the array of pointers is freed here; start is a copied pointer and is still used below.
    DynamicArrayFree(&stack);
    int32_t count = 0;
    if (!rc && start)
        rc = ResultQueryChildCount(start, &count);
    for (int32_t i = 0; !rc && i < count; ++i) {
        RESULT *child = nullptr;
        RESULT_TYPE type = 0;
        uint64_t first = 0;
        int64_t length = 0;
        STRUCTURE_ELEMENT *element = nullptr;
        HSTRUCTURE structure = nullptr;
        if ((rc = ResultQueryChildByIndex(start, i, &child)) || (rc = ResultQueryType(child, &type))
            || (rc = ResultQueryStart(child, &first)) || (rc = ResultQueryLength(child, &length)))
            break;
        // Together with the next test this keeps children that overlap the half-open range. For
        // position 16 and length 8, a child starting at 24 ends the loop, one covering 8 to 15 is
        // skipped, and one covering 12 to 19 is kept although it starts earlier. Breaking here
        // relies on the children being ordered by start.
        if (first >= range.Pos + range.Length)
            break;
        if (first + uint64_t(length) <= range.Pos)
            continue;
        // Children of other result types leave element null and add nothing.
        if (type == RESULT_STRUCTURE_ELEMENT_TYPE)
            rc = ResultQueryStructureElement(child, &element, nullptr, nullptr);
        else if (type == RESULT_STRUCTURE_START_TYPE
                 && !(rc = ResultQueryStructure(child, &structure, nullptr)) && structure)
            rc = StructureQueryReferencingElement(structure, &element);
        void *added = nullptr;
        if (!rc && element && !(rc = DynamicArrayAdd(elements, 1, &added)))
            *static_cast<STRUCTURE_ELEMENT **>(added) = element;
    }
    return rc ? TRACE_RC(rc) : RC_SUCCESS;
}

} // namespace

// Passing the view as QObject parent ties this object's lifetime to it, so m_view needs no null
// check elsewhere.
HexViewContextMenu::HexViewContextMenu(HexView *view) : QObject(view), m_view(view) {}

// Defined here because the header only forward-declares GrammarArray, and the unique_ptr member
// needs the complete type to destroy it.
HexViewContextMenu::~HexViewContextMenu() = default;

void HexViewContextMenu::setCommand(Command command, std::function<void()> run)
{
    // The enum value is the array index, so a new Command also needs m_commands in the header to
    // grow. Menus that are already built keep the function they copied.
    m_commands[command] = std::move(run);
}

// ---- The menu -------------------------------------------------------------------------------

QMenu *HexViewContextMenu::menuForPoint(QPointF point, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("Contextual Menu"));
    const HexLayout &layout = m_view->layout();
    // The scroll value turns the viewport coordinate into one that can be compared with the
    // layout. The border is half an offset before the hex area: with a left edge of 100 and an
    // offset of 20, x below 90 counts as the offset column.
    const double x = point.x() + m_view->horizontalScrollBar()->value();
    if (x < layout.hexAreaLeft() - layout.hexAreaOffset() / 2) {
        // The position in this list is the format number that gets compared and stored, so
        // reordering the titles would change the meaning of saved settings.
        static const char *const kFormats[] = {"Hex", "Decimal", "Octal", "Line"};
        for (int format = 0; format < 4; ++format) {
            QAction *item = menu->addAction(localized(kFormats[format]), this,
                                            [this, format] { changeLineOffsetDisplay(format); });
            item->setCheckable(true);
            item->setChecked(m_view->lineOffsetFormat() == format);
        }
        return menu;
    }
    // Must be set before clickInsideSelection, which reads this member instead of taking the
    // point.
    m_rangeUnderMouse = m_view->byteRangeAt(point);
    const bool inside = clickInsideSelection();
    // The stack holds borrowed pointers, so it is emptied before the reference that keeps them
    // alive is dropped. Without results both stay empty, and addStructureElement then does
    // nothing.
    m_stack.clear();
    m_stackResults.reset();
    RESULTS *results = m_view->results();
    if (results && !fillResultStack(m_rangeUnderMouse.Pos))
        return menu;
    if (!inside) {
        addCommandItem(menu, localized("Find..."), Find);
    } else {
        // Has to run before insertElementMenu, because it also prepares m_grammarArray, which that
        // method dereferences without a check.
        const QString target = insertTarget();
        if (!target.isNull())
            menu->addMenu(insertElementMenu(target, menu));
        addCommandItem(menu, localized("Find using selection..."), FindUsingSelection);
        addCommandItem(menu, localized("Compare code pages..."), CompareCodePages);
        addCommandItem(menu, localized("Save selection..."), SaveSelection);
        addCommandItem(menu, localized("Fill selection..."), FillSelection);
    }
    if (results) {
        // inside is true only when a selection controller exists, so the pointer can be used
        // directly here.
        if (inside && m_view->selectionController()->selectionInProgress())
            menu->addAction(localized("Enclose in Structure"), this,
                            &HexViewContextMenu::encloseInStructure);
        QAction *connected = menu->addAction(localized("Connect to Results"), this,
                                             &HexViewContextMenu::connectToResults);
        connected->setCheckable(true);
        const Settings *settings = Settings::shared();
        connected->setChecked(settings
                              && settings->value(QStringLiteral("HexViewConnectedToResults")).toBool());
    }
    return menu;
}

void HexViewContextMenu::addCommandItem(QMenu *menu, const QString &title, Command command)
{
    QAction *item = menu->addAction(title);
    const std::function<void()> &run = m_commands[command];
    bool enabled = bool(run);
    // Saving needs more than a registered command: there must be a selection and no marked text.
    if (command == SaveSelection)
        enabled = enabled && m_view->selectionController()->count() > 0 && !m_view->hasMarkedText();
    item->setEnabled(enabled);
    // The lambda holds its own copy of the function, although run is a reference into m_commands,
    // so a later setCommand does not affect this item.
    if (run)
        connect(item, &QAction::triggered, this, [run] { run(); });
}

bool HexViewContextMenu::clickInsideSelection() const
{
    const SelectionController *selection = m_view->selectionController();
    return selection && selection->byteRangeWithinSelection(m_rangeUnderMouse.Pos,
                                                            m_rangeUnderMouse.Length);
}

bool HexViewContextMenu::fillResultStack(uint64_t position)
{
    RESULTS *results = m_view->results();
    // The reference is taken before the stack is read, so the RESULT pointers copied below do not
    // depend on the view keeping these results.
    if (!succeeded(ResultsCreateReference(m_stackResults.out(), results), __LINE__))
        return false;
    DYNAMIC_ARRAY stack;
    DynamicArrayInit(&stack, sizeof(RESULT *));
    const bool filled =
        succeeded(ResultsQueryResultStack(results, position * 8, &stack, nullptr), __LINE__);
    if (filled) {
        auto *entries = static_cast<RESULT **>(stack.pEntries);
        // Copied out because the engine's array is freed before returning.
        m_stack.assign(entries, entries + stack.cUsedEntries);
    }
    DynamicArrayFree(&stack);
    return filled;
}

QString HexViewContextMenu::insertTarget()
{
    if (m_stack.empty())
        return QString();
    RESULT *innermost = m_stack.back();
    RESULT_TYPE type = 0;
    HSTRUCTURE top = nullptr;
    if (!succeeded(ResultQueryType(innermost, &type), __LINE__))
        return QString();
    // A target exists in two cases: the innermost result is an element marked unused, or it is the
    // end of a structure. For other types top stays null and the method returns a null string,
    // which leaves Insert out of the menu.
    if (type == RESULT_STRUCTURE_ELEMENT_TYPE) {
        STRUCTURE_ELEMENT *element = nullptr;
        bool unused = false;
        if (!succeeded(ResultQueryStructureElement(innermost, &element, nullptr, nullptr), __LINE__)
            || !succeeded(StructureElementQueryUnused(element, &unused), __LINE__) || !unused
            || !succeeded(StructureElementQueryBaseStructure(element, &top), __LINE__))
            return QString();
    } else if (type == RESULT_STRUCTURE_END_TYPE) {
        HSTRUCTURE structure = nullptr;
        if (!succeeded(ResultQueryStructure(innermost, &structure, nullptr), __LINE__)
            || !succeeded(StructureQueryBaseStructure(structure, &top), __LINE__))
            return QString();
    }
    HSTRING name = nullptr;
    GRAMMAR *grammar = nullptr;
    if (!top || !succeeded(StructureQueryName(top, &name), __LINE__) || !name
        || !succeeded(StructureQueryGrammar(top, &grammar), __LINE__))
        return QString();
    // The array is rebuilt only when the grammar differs from the one it was made for; repeated
    // clicks in the same grammar reuse it.
    if (!m_grammarArray || m_grammarArray->hGrammar() != grammar)
        m_grammarArray = std::make_unique<GrammarArray>(grammar);
    return EngineString::toQString(name);
}

QMenu *HexViewContextMenu::insertElementMenu(const QString &except, QMenu *parent)
{
    auto *insert = new QMenu(localized("Insert"), parent);
    insert->setObjectName(QStringLiteral("Insert Menu"));
    const auto add = [this, insert](const char *title, int kind) {
        insert->addAction(localized(title), this, [this, kind] { addStructureElement(kind); });
    };
    // A submenu of (title, object) entries, none when there are none.
    const auto addEntries = [this, insert](const char *title, int kind,
                                           const GrammarArray::MenuEntries &entries) {
        if (entries.isEmpty())
            return;
        QMenu *sub = insert->addMenu(localized(title));
        // Each action captures its entry by value, since the list is gone by the time the item is
        // triggered. The entry's object is passed as a script for each of these kinds, but
        // prepareElement reads it only for custom elements.
        for (const auto &entry : entries)
            sub->addAction(entry.first, this, [this, kind, entry] {
                addStructureElement(kind, entry.first, static_cast<SCRIPT *>(entry.second.value<void *>()));
            });
    };
    add("Binary", ELEMENT_BINARY);
    addEntries("Custom", ELEMENT_CUSTOM, m_grammarArray->customTypesMenu());
    add("Grammar Reference", ELEMENT_GRAMMAR_REF);
    add("Number", ELEMENT_NUMBER);
    // One list serves both offsets and structure references, and it leaves out the structure named
    // by except.
    const GrammarArray::MenuEntries structures = m_grammarArray->structuresMenuExcept(except);
    addEntries("Offset", ELEMENT_OFFSET, structures);
    add("String", ELEMENT_STRING);
    add("Structure", ELEMENT_STRUCTURE);
    addEntries("Structure Reference", ELEMENT_STRUCTURE_REF, structures);
    return insert;
}

// ---- Line offsets and the results link ------------------------------------------------------

void HexViewContextMenu::changeLineOffsetDisplay(int format)
{
    // Choosing the current format again writes nothing. Otherwise only the setting changes here,
    // and the view is not touched directly.
    if (format == m_view->lineOffsetFormat() || !Settings::shared())
        return;
    Settings::shared()->setValue(QStringLiteral("LineOffsetFormat"), format);
}

void HexViewContextMenu::connectToResults()
{
    if (Settings *settings = Settings::shared()) {
        const QString key = QStringLiteral("HexViewConnectedToResults");
        settings->setValue(key, !settings->value(key).toBool());
    }
}

// ---- Elements from the selection ------------------------------------------------------------

void HexViewContextMenu::addStructureElement(int kind, const QString &name, SCRIPT *script)
{
    if (m_stack.empty())
        return;
    HSTRUCTURE structure = nullptr;
    // The stack runs from outermost to innermost, so the reverse walk finds the nearest structure.
    // For start of A, start of B, element, the result is B.
    for (auto r = m_stack.rbegin(); r != m_stack.rend() && !structure; ++r) {
        RESULT_TYPE type = 0;
        if (succeeded(ResultQueryType(*r, &type), __LINE__) && type == RESULT_STRUCTURE_START_TYPE
            && !succeeded(ResultQueryStructure(*r, &structure, nullptr), __LINE__))
            return;
    }
    GRAMMAR *grammar = nullptr;
    if (!structure || !succeeded(StructureQueryGrammar(structure, &grammar), __LINE__))
        return;
    GrammarNode::grammarAboutToChange(grammar);
    if (!succeeded(GrammarDisableChangeCallback(grammar), __LINE__))
        return;
    // prepareElement has many early returns. Keeping the disable and enable calls around it here
    // means the callback is switched on again whichever way it leaves.
    prepareElement(kind, name, script, structure, grammar);
    succeeded(GrammarEnableChangeCallback(grammar, false), __LINE__);
}

void HexViewContextMenu::prepareElement(int kind, const QString &name, SCRIPT *script,
                                        HSTRUCTURE structure, GRAMMAR *grammar)
{
    RESULT *innermost = m_stack.back();
    RESULT_TYPE innermostType = 0;
    uint64_t start = 0;
    if (!succeeded(ResultQueryType(innermost, &innermostType), __LINE__)
        || !succeeded(ResultQueryStart(innermost, &start), __LINE__))
        return;
    // The handle destroys the unfinished element on each early return below, up to the release()
    // that hands it to the panel controller.
    EngineHandle<STRUCTURE_ELEMENT *, StructureElementDestroy> element;
    RC rc = RC_SUCCESS;
    // A structure element needs a real structure first. It is created in the same grammar under an
    // unused name, and gets the clicked structure's building block as parent if there is one.
    if (kind == ELEMENT_STRUCTURE) {
        const EngineString structureName = newElementName(structure, "new structure", &rc);
        EngineHandle<HSTRUCTURE, StructureDestroy> made;
        HSTRUCTURE block = nullptr;
        if (rc || (rc = StructureCreate(made.out(), grammar))
            || (rc = StructureSetName(made.get(), structureName.handle()))
            || (rc = StructureQueryBuildingBlock(structure, &block))
            || (block && (rc = StructureSetParent(made.get(), block, true)))
            || (rc = StructureElementCreateStructure(element.out(), made.get()))) {
            TRACE_RC(rc);
            return;
        }
    } else {
        const EngineString elementName = newElementName(structure, "New Element", &rc);
        const QByteArray encoding = m_view->encoding().toLatin1();
        if (rc || (rc = StructureElementCreate(element.out(), kind, elementName.handle(), true))
            || (kind == ELEMENT_STRING
                && (rc = StructureElementStringSetEncoding(element.get(), encoding.constData())))) {
            TRACE_RC(rc);
            return;
        }
    }

    // The selected bytes in the clicked result; a selection that starts before the result
    // is taken from the result's start on.
    const SelectionController *selections = m_view->selectionController();
    const ByteSelection *selection =
        selections ? selections->selectionForPosition(int64_t(m_rangeUnderMouse.Pos)) : nullptr;
    uint64_t position = start, size = 1, skipped = m_rangeUnderMouse.Pos - start;
    EngineHandle<VALUE *, ValueDestroy> value;
    if (selection) {
        // With a result starting at 16, a selection of bytes 20 to 23 gives position 20, size 4
        // and 4 skipped bytes. A selection of bytes 10 to 23 is cut to position 16, size 8 and
        // none skipped. The clicked byte has to lie in both the result and the selection for the
        // size to be positive.
        position = std::max(uint64_t(selection->firstByte()), start);
        size = uint64_t(selection->lastByte()) + 1 - position;
        skipped = position - start;
        EngineHandle<BYTEVIEW *, ByteViewDestroy> view;
        // Only numbers and strings look at the bytes. For other kinds no view is created and rc is
        // still RC_SUCCESS from above.
        if (kind == ELEMENT_NUMBER || kind == ELEMENT_STRING)
            rc = ByteViewCreate(view.out(), m_view->byteArray());
        if (!rc && kind == ELEMENT_NUMBER) {
            // Narrowed before the value is read, so the value, the element length and the size
            // shown in the panel agree: 7 selected bytes make a 4-byte number.
            size = numberSize(size);
            rc = numberValueOf(view.get(), position, size, structure, element.get(), value.out());
        } else if (!rc && kind == ELEMENT_STRING) {
            STRING_LENGTH_TYPE lengthKind = 0;
            const int bytesPerChar = StringFactory::shared().bytesPerCharForEncoding(m_view->encoding());
            if (!(rc = stringKindOf(view.get(), position, size, bytesPerChar, &lengthKind)))
                rc = StructureElementStringSetType(element.get(), lengthKind);
        }
        if (rc) {
            TRACE_RC(rc);
            return;
        }
    }
    // Grammar and structure references get no length from the selection.
    if (kind != ELEMENT_GRAMMAR_REF && kind != ELEMENT_STRUCTURE_REF
        && !succeeded(StructureElementSetLength(element.get(), int64_t(size), nullptr, LENGTH_UNSPECIFIED),
                      __LINE__))
        return;
    // Stays null when the click was on something other than an element, such as the end of a
    // structure; the controller then receives no element to split.
    STRUCTURE_ELEMENT *split = nullptr;
    if (innermostType == RESULT_STRUCTURE_ELEMENT_TYPE
        && !succeeded(ResultQueryStructureElement(innermost, &split, nullptr, nullptr), __LINE__))
        return;
    if (kind == ELEMENT_CUSTOM && !succeeded(StructureElementCustomSetScript(element.get(), script), __LINE__))
        return;
    if (kind == ELEMENT_OFFSET || kind == ELEMENT_STRUCTURE_REF) {
        const EngineString target = EngineString::fromQString(name);
        HSTRUCTURE referenced = nullptr;
        bool found = false;
        // A structure known to the grammar is linked directly, otherwise only its name is stored
        // in the element.
        if (!succeeded(GrammarQueryNodeByName(grammar, target.handle(), &referenced, &found), __LINE__)
            || !succeeded(found ? StructureElementStructureRefSetStructure(element.get(), referenced)
                                : StructureElementStructureRefSetName(element.get(), target.handle()),
                          __LINE__))
            return;
    }
    HSTRING surrounding = nullptr;
    if (!succeeded(StructureQueryName(structure, &surrounding), __LINE__))
        return;

    // The panel is created and filled only after each fallible step has passed, so a failed insert
    // leaves the values of an earlier one in place. The same panel is reused afterwards.
    if (!m_panel)
        m_panel = new NewElementPanel(m_view);
    NewElementPanelController *controller = m_panel->controller();
    controller->setType(kind);
    controller->setSize(size);
    controller->setPosition(qint64(position));
    controller->setSurroundingStructure(EngineString::toQString(surrounding));
    controller->setHStructure(structure);
    controller->setHStructureElementSplit(split);
    // From here on the handle no longer owns the element; the controller gets the bare pointer.
    // The same goes for the fixed value below, which is null unless a number was read from a
    // selection.
    controller->setHStructureElementToAdd(element.release());
    controller->setSkippedBytes(skipped);
    controller->setHFixedValue(value.release());
    m_panel->showAt(QCursor::pos());
}

void HexViewContextMenu::encloseInStructure()
{
    const SelectionController *selections = m_view->selectionController();
    RESULTS *results = m_view->results();
    if (!selections)
        return;
    const std::vector<ByteSelection> &visible = selections->visibleSelections();
    // A single visible selection is taken as it is. With none or several, the one in progress
    // decides.
    const ByteSelection *selection =
        visible.size() == 1 ? &visible.front() : selections->selectionInProgress();
    if (!selection || !results)
        return;
    const BYTEARRAYRANGE range = {uint64_t(selection->firstByte()), uint64_t(selection->length())};
    DYNAMIC_ARRAY elements;
    DynamicArrayInit(&elements, sizeof(STRUCTURE_ELEMENT *));
    if (!succeeded(ResultsQueryElementsInRange(results, &range, &elements), __LINE__)) {
        DynamicArrayFree(&elements);
        return;
    }
    HSTRUCTURE parent = nullptr;
    GRAMMAR *grammar = nullptr;
    int32_t index = 0;
    if (elements.cUsedEntries == 0)
        UserAlerts::current().beep();
    else if (succeeded(enclosingPlace(results, range.Pos, &parent, &index), __LINE__)
             && (!listsStructureAround(elements, parent)
                 || succeeded(childElementsInRange(results, parent, range, &elements), __LINE__))
             && succeeded(StructureQueryGrammar(parent, &grammar), __LINE__)) {
        // Runs only when an edit will really follow, and before it, so a failed lookup does not
        // disturb running parses.
        GrammarNode::grammarAboutToChange(grammar);
        succeeded(StructureEncloseElements(parent, index, &elements), __LINE__);
    }
    DynamicArrayFree(&elements);
}

RC HexViewContextMenu::enclosingPlace(RESULTS *results, uint64_t position, HSTRUCTURE *parent,
                                      int32_t *index)
{
    *parent = nullptr;
    RESULT *result = nullptr;
    RESULT_TYPE type = 0;
    bool found = false;
    STRUCTURE_ELEMENT *element = nullptr;
    HSTRUCTURE structure = nullptr;
    RC rc = ResultsQueryResultByPosition(results, position * 8, &result, nullptr, &found);
    if (!rc && !found)
        rc = RC_INVALID_PARAMETER;
    if (!rc)
        rc = ResultQueryType(result, &type);
    // For an element, the place is the structure that encloses it. For the start of a structure,
    // it is one level further out, at the element that references that structure. Other result
    // types are rejected.
    if (!rc && type == RESULT_STRUCTURE_ELEMENT_TYPE) {
        if (!(rc = ResultQueryStructureElement(result, &element, nullptr, nullptr)))
            rc = StructureElementQueryEnclosingStructure(element, parent);
    } else if (!rc && type == RESULT_STRUCTURE_START_TYPE) {
        if (!(rc = ResultQueryStructure(result, &structure, nullptr))
            && !(rc = StructureQueryEnclosing(structure, parent)))
            rc = StructureQueryReferencingElement(structure, &element);
    } else if (!rc) {
        rc = RC_INVALID_PARAMETER;
    }
    // An outermost structure has nothing around it, so there is no place for the new one and the
    // call fails instead of passing a null parent on.
    if (!rc && !*parent)
        rc = RC_INVALID_PARAMETER;
    if (!rc)
        rc = StructureQueryIndexForElement(*parent, element, index, nullptr);
    return rc ? TRACE_RC(rc) : RC_SUCCESS;
}


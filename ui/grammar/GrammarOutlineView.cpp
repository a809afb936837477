/*
 * Turns clicks, keys and menu choices on the outline into edits of the grammar, then moves the
 * selection to the row that resulted. Building a menu records the clicked node in
 * m_clickedStructure or m_clickedElement; the insert and append methods read that record when an
 * action fires, so without a menu they have no target. An edit changes the structure first, then
 * the model is refreshed, then the new row is looked up by its index and selected. In the other
 * direction, the model's drops and the document's path requests arrive as signals and end in a new
 * selection here.
 */
#include "grammar/GrammarOutlineView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>

#include "elementcustom.h"
#include "grammar/GrammarArrayMenus.h"
#include "grammar/GrammarDocument.h"
#include "grammar/GrammarOutlineModel.h"
#include "grammar/StructureElementNode.h"
#include "grammar/StructureNode.h"
#include "grammar/UserAlerts.h"
#include "shell/ImageAndTextCell.h"
#include "shell/EngineString.h"
#include "structure.h"
#include "trace.h"

static const char kSource[] = "ui/grammar/GrammarOutlineView";

GrammarOutlineView::GrammarOutlineView(GrammarDocument *document, QWidget *parent)
    : QTreeView(parent), m_document(document),
      m_model(new GrammarOutlineModel(document->grammarArray(), this))
{
    setModel(m_model);
    setItemDelegate(new ImageAndTextCell(this));
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // Without a modifier key a drag within the outline counts as a move; the view's own default
    // would otherwise decide.
    setDefaultDropAction(Qt::MoveAction);
    // Both signals end in the same refresh(), which works out the difference itself, so it does
    // not matter which of them reported a change.
    connect(document, &GrammarDocument::structuresChanged, m_model, &GrammarOutlineModel::refresh);
    connect(document, &GrammarDocument::grammarChanged, m_model, &GrammarOutlineModel::refresh);
    // A drop hands over nodes, not indexes, because the rows have moved by then; each node is
    // looked up again for its present row.
    connect(m_model, &GrammarOutlineModel::dropped, this, [this](const QList<GrammarNode *> &nodes) {
        selectionModel()->clearSelection();
        for (GrammarNode *node : nodes) {
            const QModelIndex row = m_model->indexForNode(node);
            // Walks from the row's parent outwards, so a node dropped three levels deep has its
            // three ancestors opened and can be seen.
            for (QModelIndex up = row.parent(); up.isValid(); up = up.parent())
                expand(up);
            selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // The inspector follows the current row: the first placed one.
        if (!nodes.isEmpty()) {
            const QModelIndex first = m_model->indexForNode(nodes.first());
            // NoUpdate moves the current row and leaves the selection built in the loop as it is;
            // a selecting flag could reduce several dropped rows to one.
            selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
            scrollTo(first);
        }
    });
    connect(document, &GrammarDocument::selectIndexPathRequested, this, [this](const QList<int> &path) {
        // indexForPath fetches rows on its way down, so a path into a structure that was never
        // expanded resolves too. A path that leads nowhere leaves the selection alone.
        const QModelIndex index = m_model->indexForPath(path);
        if (index.isValid()) {
            selectAlone(index);
            scrollTo(index);
        }
    });
}

void GrammarOutlineView::selectAlone(const QModelIndex &row)
{
    // Not the view's setCurrentIndex: that adds to the selection while Ctrl or Shift is held,
    // as it is for Ctrl+Backspace.
    selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QModelIndexList GrammarOutlineView::selectedRows() const
{
    // A view has no selection model until setModel() has run; callers then get an empty list.
    return selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
}

bool GrammarOutlineView::nodeIsSelected() const
{
    return !selectedRows().isEmpty();
}

bool GrammarOutlineView::nonStartStructureIsSelected() const
{
    // The first entry of the selection decides for the whole of it, and that entry need not be the
    // topmost row. With a structure and an element both selected, the answer depends on which is
    // listed first.
    const QModelIndexList rows = selectedRows();
    return !rows.isEmpty() && qobject_cast<StructureNode *>(m_model->nodeForIndex(rows.first())) &&
           !m_model->isStartStructure(rows.first());
}

bool GrammarOutlineView::structureElementIsSelected() const
{
    const QModelIndexList rows = selectedRows();
    return !rows.isEmpty() && !qobject_cast<StructureNode *>(m_model->nodeForIndex(rows.first()));
}

void GrammarOutlineView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex row = indexAt(event->pos());
    // A right click outside the selection replaces it with the clicked row. A click inside keeps
    // it, so that Remove still acts on all the selected rows.
    if (row.isValid() && !selectionModel()->isRowSelected(row.row(), row.parent()))
        selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (row.isValid())
        selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
    if (QMenu *menu = defaultMenuForRow(row)) {
        // The menu is made anew for every click and deletes itself on closing; the submenus go
        // with it, having been made its children.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
}

QMenu *GrammarOutlineView::defaultMenuForRow(const QModelIndex &row)
{
    if (!row.isValid())
        return nullptr;
    auto *menu = new QMenu(tr("Grammar outline view context menu"), this);
    if (selectedRows().size() == 1) {
        QMenu *append = appendMenuForRow(row);
        append->setTitle(tr("Append"));
        // setParent() without flags would strip the popup window type and turn the submenu into a
        // plain child widget, so its present flags are passed along. The same holds wherever a
        // submenu is reparented below.
        append->setParent(menu, append->windowFlags());
        menu->addMenu(append);
        menu->addSeparator();
    }
    // This runs after the append menu and writes the same record. The two agree: for a nested
    // structure both store that structure, and for an element row insertMenuForRow returns before
    // it touches the record.
    if (QMenu *insert = selectedRows().size() == 1 ? insertMenuForRow(row) : nullptr) {
        insert->setParent(menu, insert->windowFlags());
        menu->addMenu(insert);
        menu->addSeparator();
    }
    // Acts on the selection, not on the clicked row.
    menu->addAction(tr("Remove"), this, &GrammarOutlineView::removeSelected);
    return menu;
}

QMenu *GrammarOutlineView::insertMenuForRow(const QModelIndex &row)
{
    // Before a nested structure, in the structure that holds it.
    if (!row.parent().isValid() || !qobject_cast<StructureNode *>(m_model->nodeForIndex(row)))
        return nullptr;
    // The actions fire after this method has returned, so the target is kept in members and not in
    // a local.
    m_clickedStructure = NodeRef<StructureNode>(qobject_cast<StructureNode *>(m_model->nodeForIndex(row)));
    m_clickedElement = {};
    auto *menu = new QMenu(tr("Insert"), this);
    menu->addAction(tr("Binary"), this, [this] { insertStructureElement(ELEMENT_BINARY); });
    menu->addAction(tr("Number"), this, [this] { insertStructureElement(ELEMENT_NUMBER); });
    menu->addAction(tr("String"), this, [this] { insertStructureElement(ELEMENT_STRING); });
    menu->addAction(tr("Structure reference"), this, [this] { insertStructureElement(ELEMENT_STRUCTURE_REF); });
    menu->addAction(tr("Structure"), this, &GrammarOutlineView::insertStructure);
    return menu;
}

void GrammarOutlineView::insertStructureElement(int kind)
{
    // ELEMENT_STRUCTURE and ELEMENT_CUSTOM are left out: the first goes through insertStructure(),
    // the second needs a script, which this method does not take. A kind outside the list is
    // traced and inserts nothing.
    static const QList<int> kinds = {ELEMENT_BINARY, ELEMENT_GRAMMAR_REF, ELEMENT_NUMBER, ELEMENT_OFFSET,
                                     ELEMENT_SCRIPT, ELEMENT_STRING,      ELEMENT_STRUCTURE_REF};
    if (!kinds.contains(kind)) {
        TraceHigh(nullptr, kSource, __LINE__, "Unexpected element type: '%d'", kind);
        return;
    }
    insertBeforeClickedStructure(kind);
}

void GrammarOutlineView::insertStructure()
{
    insertBeforeClickedStructure(ELEMENT_STRUCTURE);
}

void GrammarOutlineView::insertBeforeClickedStructure(int kind)
{
    NodeRef<StructureNode> clicked = m_clickedStructure;
    NodeRef<StructureNode> enclosing = clicked ? clicked->enclosingStructure() : NodeRef<StructureNode>();
    // One negative index stands for every case without a place to insert: no menu built yet, the
    // last menu on an element, or a structure that no other one holds.
    const int index = enclosing ? enclosing->indexOfObject(clicked.get()) : -1;
    if (index < 0)
        return;
    // The new element takes the clicked structure's index and pushes it down by one: with the
    // clicked one at 2, the new one gets 2 and the clicked one 3. Hence index is also the row to
    // select afterwards.
    enclosing->insertStructureElementOfType(kind, index);
    m_model->refresh();
    const QModelIndex parentRow = m_model->indexForNode(enclosing.get());
    if (m_model->canFetchMore(parentRow))
        m_model->fetchMore(parentRow);
    const QModelIndex added = m_model->index(index, 0, parentRow);
    if (added.isValid()) {
        selectAlone(added);
        scrollTo(added);
    }
}

StructureNode *GrammarOutlineView::currentStructureForRow(const QModelIndex &row)
{
    // Returns before the record is written, so with several rows selected the target of the last
    // menu stays as it was.
    if (selectedRows().size() > 1)
        return nullptr;
    GrammarNode *node = m_model->nodeForIndex(row);
    // A structure row and an element row fill one reference and clear the other.
    // appendElementOfType relies on this to tell "at the end of this structure" from "after this
    // element".
    if (auto *structure = qobject_cast<StructureNode *>(node)) {
        m_clickedStructure = NodeRef<StructureNode>(structure);
        m_clickedElement = {};
        m_structureRow = row;
        return structure;
    }
    m_clickedStructure = {};
    m_clickedElement = NodeRef<StructureElementNode>(qobject_cast<StructureElementNode *>(node));
    m_structureRow = row.parent();
    return m_model->structureForIndex(row);
}

QMenu *GrammarOutlineView::appendMenuForRow(const QModelIndex &row)
{
    StructureNode *structure = row.isValid() ? currentStructureForRow(row) : nullptr;
    if (!structure)
        return nullptr;
    auto *menu = new QMenu(tr("Append menu"), this);
    auto add = [this](QMenu *to, const QString &title, int kind) {
        to->addAction(title, this, [this, kind] { appendElementOfType(kind); });
    };
    // Offsets and structure references need a structure to point to, so their entry is a submenu.
    // The chosen object arrives as a QObject and its name is what gets passed on; anything but a
    // StructureNode is ignored.
    auto structuresMenu = [this, structure](const QString &title, int kind) -> QMenu * {
        QMenu *sub = GrammarArrayMenus::structuresMenu(*m_document->grammarArray(), structure->name(), this,
                                                       [this, kind](const QVariant &object) {
                                                           if (auto *node = qobject_cast<StructureNode *>(object.value<QObject *>()))
                                                               appendElementOfType(kind, node->name());
                                                       });
        if (sub)
            sub->setTitle(title);
        return sub;
    };
    // Takes null, so an entry whose submenu could not be made is simply left out.
    auto addSub = [menu](QMenu *sub) {
        if (!sub)
            return;
        sub->setParent(menu, sub->windowFlags());
        menu->addMenu(sub);
    };
    add(menu, tr("Binary"), ELEMENT_BINARY);
    add(menu, tr("Grammar Reference"), ELEMENT_GRAMMAR_REF);
    add(menu, tr("Number"), ELEMENT_NUMBER);
    addSub(structuresMenu(tr("Offset"), ELEMENT_OFFSET));
    if (QMenu *custom = GrammarArrayMenus::customTypesMenu(*m_document->grammarArray(), this,
                                                           [this](const QVariant &object) {
                                                               // The variant carries the script as a void pointer,
                                                               // which appendElementOfType casts back to SCRIPT;
                                                               // the type stored in the variant has to match.
                                                               appendElementOfType(ELEMENT_CUSTOM, QString(), object.value<void *>());
                                                           })) {
        custom->setTitle(tr("Custom"));
        addSub(custom);
    }
    add(menu, tr("Script"), ELEMENT_SCRIPT);
    add(menu, tr("String"), ELEMENT_STRING);
    add(menu, tr("Structure"), ELEMENT_STRUCTURE);
    addSub(structuresMenu(tr("Structure reference"), ELEMENT_STRUCTURE_REF));
    return menu;
}

void GrammarOutlineView::appendElementOfType(int kind, const QString &name, void *script)
{
    // The target comes from the menu's record, not from the current selection. For an element, the
    // enclosing structure is found through the row the element has now.
    StructureNode *structure = m_clickedStructure ? m_clickedStructure.get()
                               : m_clickedElement  ? m_model->structureForIndex(
                                                        m_model->indexForNode(m_clickedElement.get()))
                                                   : nullptr;
    if (!structure)
        return;
    // With four children, a clicked structure gets the new element at index 4, its end; a clicked
    // element at index 1 gets it at 2, right behind itself.
    const int index = m_clickedStructure ? structure->countOfChildren()
                                         : structure->indexOfObject(m_clickedElement.get()) + 1;
    // Just one of the extra arguments matters for a kind: script for a custom element, name for a
    // reference or an offset, neither for the rest.
    if (kind == ELEMENT_CUSTOM) {
        structure->insertCustomElement(static_cast<SCRIPT *>(script), index);
    } else if (kind == ELEMENT_STRUCTURE_REF) {
        structure->insertStructureRef(name, index);
    } else if (kind == ELEMENT_OFFSET) {
        structure->insertOffset(name, index);
    } else {
        structure->insertStructureElementOfType(kind, index);
    }
    m_model->refresh();
    const QModelIndex parentRow = m_model->indexForNode(structure);
    // A structure that was never expanded has no child rows, and refresh() does not make them.
    // Without this fetch the lookup below could find no row for the new element.
    if (m_model->canFetchMore(parentRow))
        m_model->fetchMore(parentRow);
    expand(parentRow);
    const QModelIndex added = m_model->index(index, 0, parentRow);
    if (added.isValid()) {
        selectAlone(added);
        scrollTo(added);
    }
}

void GrammarOutlineView::addEmptyStructure()
{
    setFocus();
    const int row = m_document->addEmptyStructure();
    // A negative row means that no structure was added, so there is nothing to select or edit.
    if (row < 0)
        return;
    m_model->refresh();
    const QModelIndex added = m_model->index(row, 0);
    selectAlone(added);
    scrollTo(added);
    // Opens the editor directly, whatever the edit triggers are, so the new structure can be named
    // at once.
    edit(added);
}

void GrammarOutlineView::removeSelected()
{
    const QModelIndexList rows = selectedRows();
    if (rows.isEmpty())
        return;
    QModelIndex first = rows.first();
    // The selection is not sorted by position, so the topmost row is found by comparing paths
    // level by level: [0,2] comes before [0,2,1], and that before [1].
    for (const QModelIndex &row : rows)
        if (m_model->pathForIndex(row) < m_model->pathForIndex(first))
            first = row;
    // Taken before the removal, since the indexes in rows no longer hold after it.
    const QList<int> firstPath = m_model->pathForIndex(first);
    const int kept = m_model->removeNodes(rows);
    for (int i = 0; i < kept; ++i)
        UserAlerts::current().warn(
            tr("The start structure can't be deleted"),
            tr("Choose another structure as start structure first in the grammar info sheet."));
    // The row that took the first removed one's place, else the one before it.
    QModelIndex again = m_model->indexForPath(firstPath);
    // Nothing took the place, so the removed row was the last of its level. From [1,3] this goes
    // to [1,2], from [1,0] to the parent [1]. Both lie before the topmost removed row, so neither
    // was removed. From [0] the path stays and nothing gets selected.
    if (!again.isValid()) {
        QList<int> before = firstPath;
        if (before.last() > 0)
            --before.last();
        else if (before.size() > 1)
            before.removeLast();
        again = m_model->indexForPath(before);
    }
    if (again.isValid())
        selectAlone(again);
}

void GrammarOutlineView::keyPressEvent(QKeyEvent *event)
{
    // Has to come before the plain Backspace test, which would catch this key as well. Other
    // modifiers held along with Ctrl make no difference.
    if ((event->modifiers() & Qt::ControlModifier) && event->key() == Qt::Key_Backspace) {
        removeSelected();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Backspace) { // plain Backspace removes nothing
        event->ignore();
        return;
    }
    QTreeView::keyPressEvent(event);
}

/*
 * Shows the script tree and turns selection, clicks and keys into calls on the script editor and
 * the nodes. Selection changes update the selected script and group, while a context menu records
 * its own clicked script, group and type for the action that is chosen from it. Removal goes
 * through the parent node of each selected row and then picks a neighbouring row to select. The
 * view must have its model before rows are looked up by visible position.
 */
#include "shell/ScriptsOutlineView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>

#include "shell/Script.h"
#include "shell/ScriptCategory.h"
#include "shell/ScriptEditor.h"
#include "shell/ScriptGroup.h"
#include "shell/ScriptTreeModel.h"

ScriptsOutlineView::ScriptsOutlineView(QWidget *parent) : QTreeView(parent)
{
    setObjectName(QStringLiteral("ScriptsOutlineView"));
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(this, &QAbstractItemView::doubleClicked, this,
            &ScriptsOutlineView::editScriptPropertiesForRow);
}

void ScriptsOutlineView::setScriptModel(ScriptTreeModel *model)
{
    m_model = model;
    setModel(model);
    // setModel gives the view a new selection model, so this connection has to come after it; made
    // earlier, it would listen to the old one.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ScriptsOutlineView::outlineViewSelectionDidChange);
    // A reset collapses the tree and clears the selection without a selectionChanged signal, so
    // both are made good by hand here.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        expandAll();
        outlineViewSelectionDidChange();
    });
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &parent, int first, int last) {
                for (int row = first; row <= last; ++row)
                    expandRecursively(m_model->index(row, 0, parent));
            });
    expandAll();
}

ScriptGroup *ScriptsOutlineView::selectedScriptGroup() const
{
    // The pointer becomes null when the selected group is deleted, which brings the default group
    // back.
    return m_selectedScriptGroup ? m_selectedScriptGroup : m_defaultGroup;
}

void ScriptsOutlineView::outlineViewSelectionDidChange()
{
    // Kept only for the comparison at the end and not dereferenced.
    Script *before = m_selectedScript.data();
    m_selectedScript = nullptr;
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    // With no row or several rows selected the script becomes null, but the group stays the last
    // one selected, so there is still a group to work with.
    if (rows.size() == 1) {
        ScriptTreeNode *node = ScriptTreeModel::nodeForIndex(rows.first());
        if (auto *script = qobject_cast<Script *>(node)) {
            m_selectedScript = script;
            ScriptTreeNode *category = script->parentNode();
            m_selectedScriptGroup =
                qobject_cast<ScriptGroup *>(category ? category->parentNode() : nullptr);
        } else if (qobject_cast<ScriptCategory *>(node)) {
            m_selectedScriptGroup = qobject_cast<ScriptGroup *>(node->parentNode());
        } else {
            m_selectedScriptGroup = qobject_cast<ScriptGroup *>(node);
        }
    }
    // The editor hears only of a change of script: going from a category to a group leaves the
    // script null both times and is not reported.
    if (before != m_selectedScript && m_scriptEditor)
        m_scriptEditor->selectedScriptChanged();
}

void ScriptsOutlineView::editScriptPropertiesForRow(const QModelIndex &index)
{
    if (auto *script = qobject_cast<Script *>(ScriptTreeModel::nodeForIndex(index)))
        if (m_scriptEditor)
            m_scriptEditor->editScriptProperties(script);
}

void ScriptsOutlineView::editScriptInfo()
{
    editScriptPropertiesForRow(m_selectedRow);
}

QMenu *ScriptsOutlineView::defaultMenuForRow(const QModelIndex &index)
{
    if (!index.isValid())
        return nullptr;
    // Persistent, so that editScriptInfo still finds the row if rows are inserted or removed while
    // the menu is open.
    m_selectedRow = QPersistentModelIndex(index);
    auto *menu = new QMenu(tr("Scripts outline view context menu"), this);
    ScriptTreeNode *node = ScriptTreeModel::nodeForIndex(index);
    m_clickedScript = nullptr;
    m_clickedScriptGroup = nullptr;
    // Cleared for every menu, or "Add Script" on a group would reuse the type of a category
    // clicked earlier.
    m_scriptTypeToAdd = SCRIPT_TYPE_NONE;
    if (auto *script = qobject_cast<Script *>(node)) {
        m_clickedScript = script;
        ScriptTreeNode *category = script->parentNode();
        m_clickedScriptGroup = qobject_cast<ScriptGroup *>(category ? category->parentNode() : nullptr);
        menu->addAction(tr("Edit Script Info"), this, &ScriptsOutlineView::editScriptInfo);
        menu->addAction(tr("Remove Script"), this, &ScriptsOutlineView::removeSelected);
    } else if (auto *category = qobject_cast<ScriptCategory *>(node)) {
        m_scriptTypeToAdd = category->type();
        m_clickedScriptGroup = qobject_cast<ScriptGroup *>(category->parentNode());
        menu->addAction(tr("Add Script"), this, &ScriptsOutlineView::addScript);
    } else if (auto *group = qobject_cast<ScriptGroup *>(node)) {
        m_clickedScriptGroup = group;
        menu->addAction(tr("Add Script"), this, &ScriptsOutlineView::addScript);
    }
    return menu;
}

void ScriptsOutlineView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    // A click outside the selection selects that row alone. A click inside it keeps all selected
    // rows, so "Remove Script" acts on the whole selection.
    if (index.isValid() && !selectionModel()->isRowSelected(index.row(), index.parent()))
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect |
                                            QItemSelectionModel::Rows);
    // The menu is a child of the view and would pile up with each click if it were not deleted
    // here.
    if (QMenu *menu = defaultMenuForRow(index)) {
        menu->exec(event->globalPos());
        delete menu;
    }
}

void ScriptsOutlineView::addScript()
{
    if (!m_scriptEditor)
        return;
    // A type is set only by a category row; for a group row the editor gets the group alone.
    if (m_scriptTypeToAdd != SCRIPT_TYPE_NONE)
        m_scriptEditor->createScriptOfType(m_scriptTypeToAdd, m_clickedScriptGroup);
    else
        m_scriptEditor->addScriptInGroup(m_clickedScriptGroup);
}

int ScriptsOutlineView::level(const QModelIndex &index)
{
    // Counts the ancestors: 0 for a group, 1 for a category, 2 for a script.
    int depth = 0;
    for (QModelIndex i = index.parent(); i.isValid(); i = i.parent())
        ++depth;
    return depth;
}

int ScriptsOutlineView::visualRow(const QModelIndex &index) const
{
    // Steps through the rows as displayed, from the top, so a row inside a collapsed parent is not
    // found and gives -1. The cost grows with the number of visible rows.
    int row = 0;
    for (QModelIndex i = m_model->index(0, 0); i.isValid(); i = indexBelow(i), ++row)
        if (i == index)
            return row;
    return -1;
}

QModelIndex ScriptsOutlineView::indexAtVisualRow(int row) const
{
    // A row past the end gives the last visible row: with three rows, row 5 steps through all of
    // them and returns the third. An empty tree gives an invalid index.
    QModelIndex i = m_model->index(0, 0), last;
    for (; i.isValid() && row > 0; i = indexBelow(i), --row)
        last = i;
    return i.isValid() ? i : last;
}

void ScriptsOutlineView::removeSelected()
{
    QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    // selectedRows has no promised order, while the steps below need the topmost row first.
    std::sort(rows.begin(), rows.end(), [this](const QModelIndex &a, const QModelIndex &b) {
        return visualRow(a) < visualRow(b);
    });
    const int firstRow = visualRow(rows.first());
    const int firstLevel = level(rows.first());
    // Plain indexes go stale with the first removal; persistent ones follow their rows. Going from
    // the bottom up also removes a child before its parent, which is displayed above it.
    QList<QPersistentModelIndex> removing(rows.begin(), rows.end());
    for (auto it = removing.crbegin(); it != removing.crend(); ++it) {
        ScriptTreeNode *node = ScriptTreeModel::nodeForIndex(*it);
        ScriptTreeNode *parent = node ? node->parentNode() : nullptr;
        if (parent)
            parent->removeNode(node);
    }
    // The row that moved up into the first gap is selected if it has the same level, otherwise the
    // one above. With a category at row 1 and scripts at rows 2 to 4, removing row 3 selects the
    // script that was at 4. Removing row 4 brings the next category there, level 1 instead of 2,
    // so row 3 is selected.
    QModelIndex next = indexAtVisualRow(firstRow);
    if (next.isValid() && level(next) != firstLevel && firstRow > 0)
        next = indexAtVisualRow(firstRow - 1);
    if (next.isValid())
        selectionModel()->select(next, QItemSelectionModel::ClearAndSelect |
                                           QItemSelectionModel::Rows);
    else
        selectionModel()->clearSelection();
}

void ScriptsOutlineView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Delete ||
        (event->key() == Qt::Key_Backspace && event->modifiers() & Qt::ControlModifier)) {
        removeSelected();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

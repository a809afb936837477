/*
 * Presents the script groups of a ScriptManager and the nodes below them as a one-column Qt item
 * model. An index carries a pointer to its node, and row counts, parents and data are read from
 * the node itself, so only the top-level groups are listed here. watch() connects a node before an
 * index for it is handed out by index(), and turns its paired signals into the model's begin and
 * end calls.
 */
#include "shell/ScriptTreeModel.h"

#include "shell/Script.h"
#include "shell/ScriptGroup.h"
#include "shell/ScriptManager.h"

ScriptTreeModel::ScriptTreeModel(ScriptManager *manager, QObject *parent)
    : QAbstractItemModel(parent), m_manager(manager)
{
    readGroups();
    connect(manager, &ScriptManager::scriptGroupsAboutToChange, this,
            &ScriptTreeModel::beginResetModel);
    connect(manager, &ScriptManager::scriptGroupsChanged, this, [this] {
        // The groups are read before endResetModel(), because views query the model again as soon
        // as that signals the end.
        readGroups();
        endResetModel();
    });
}

void ScriptTreeModel::readGroups()
{
    m_groups = m_manager->scriptGroups();
    for (ScriptGroup *group : m_groups)
        watch(group);
}

// Connects a node once; a second set of connections would announce each change twice. It is const
// because index() calls it, so the const_cast supplies the model that the connections change.
void ScriptTreeModel::watch(ScriptTreeNode *node) const
{
    if (!node || m_watched.contains(node))
        return;
    node->countOfChildren(); // a first use may fill the node; that is no change to announce
    m_watched.insert(node);
    auto *self = const_cast<ScriptTreeModel *>(this);
    // The pointer serves only as a key here. Removing it lets a later node at the same address be
    // watched in its turn.
    connect(node, &QObject::destroyed, self, [self, node] { self->m_watched.remove(node); });
    // Rows are passed on as they come, so the node must give an inclusive range, as Qt expects,
    // and emit this before it changes its children.
    connect(node, &ScriptTreeNode::childrenAboutToBeInserted, self,
            [self](ScriptTreeNode *n, int first, int last) {
                self->beginInsertRows(self->indexForNode(n), first, last);
            });
    connect(node, &ScriptTreeNode::childrenInserted, self, &ScriptTreeModel::endInsertRows);
    connect(node, &ScriptTreeNode::childrenAboutToBeRemoved, self,
            [self](ScriptTreeNode *n, int first, int last) {
                self->beginRemoveRows(self->indexForNode(n), first, last);
            });
    connect(node, &ScriptTreeNode::childrenRemoved, self, &ScriptTreeModel::endRemoveRows);
    connect(node, &ScriptTreeNode::childrenAboutToBeReset, self,
            &ScriptTreeModel::beginResetModel);
    connect(node, &ScriptTreeNode::childrenReset, self, &ScriptTreeModel::endResetModel);
    connect(node, &ScriptTreeNode::childChanged, self, [self](ScriptTreeNode *n, int row) {
        const QModelIndex changed = self->index(row, 0, self->indexForNode(n));
        emit self->dataChanged(changed, changed);
    });
}

ScriptTreeNode *ScriptTreeModel::nodeForIndex(const QModelIndex &index)
{
    return index.isValid() ? static_cast<ScriptTreeNode *>(index.internalPointer()) : nullptr;
}

// Finds the row by searching, first among the groups and then in the parent node. A node found in
// neither gives an invalid index.
QModelIndex ScriptTreeModel::indexForNode(ScriptTreeNode *node) const
{
    if (!node)
        return {};
    for (int row = 0; row < m_groups.size(); ++row)
        if (m_groups[row] == node)
            return createIndex(row, 0, node);
    ScriptTreeNode *parent = node->parentNode();
    const int row = parent ? parent->indexOfChild(node) : -1;
    return row < 0 ? QModelIndex() : createIndex(row, 0, node);
}

QModelIndex ScriptTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    ScriptTreeNode *child = nullptr;
    if (!parent.isValid())
        child = row < m_groups.size() ? m_groups[row] : nullptr;
    else
        child = nodeForIndex(parent)->objectInChildrenAtIndex(row);
    if (!child)
        return {};
    // A view learns of a node through its index, so watching it here means that later changes
    // below it are announced.
    watch(child);
    return createIndex(row, 0, child);
}

QModelIndex ScriptTreeModel::parent(const QModelIndex &child) const
{
    ScriptTreeNode *node = nodeForIndex(child);
    return node ? indexForNode(node->parentNode()) : QModelIndex();
}

int ScriptTreeModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_groups.size());
    // By Qt's convention only column 0 has children.
    return parent.column() == 0 ? nodeForIndex(parent)->countOfChildren() : 0;
}

int ScriptTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant ScriptTreeModel::data(const QModelIndex &index, int role) const
{
    ScriptTreeNode *node = nodeForIndex(index);
    if (!node)
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return node->name();
    // Only scripts have a tool tip; for other nodes the cast gives null and the result is empty.
    if (role == Qt::ToolTipRole)
        if (auto *script = qobject_cast<Script *>(node))
            return script->description();
    return {};
}

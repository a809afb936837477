/*
 * Shows a grammar's structures and their children as a tree for Qt views, filled level by level as
 * rows are opened, and carries out deletion and drag and drop. Each row is an Item that holds its
 * node and points to its parent, and m_items finds the item for a node. The grammar itself stays
 * the source of truth: edits are made there, and refresh() then compares the fetched levels with
 * it and emits the row signals for the differences. A drag carries only a token and a flag, while
 * its nodes wait in m_dragNodes for the drop.
 */
#include "grammar/GrammarOutlineModel.h"

#include <QFont>
#include <QCoreApplication>
#include <QIcon>
#include <QMimeData>
#include <QRandomGenerator>

#include <algorithm>

#include "grammar/GrammarArray.h"
#include "grammar/StructureElementNode.h"
#include "grammar/StructureNode.h"
#include "structure.h"
#include "trace.h"

static const char kSource[] = "ui/grammar/GrammarOutlineModel";

const QString StructureDataType = QStringLiteral("StructureDataType");
const QString StructureElementDataType = QStringLiteral("StructureElementDataType");

namespace {

// Names this process's drags, so that a drop from another process is refused.
const QByteArray &processToken()
{
    // Built once, so that mimeData() and dragIsOurs() compare the same bytes. The random part
    // tells apart two processes that were given the same process id.
    static const QByteArray token =
        QByteArray::number(QCoreApplication::applicationPid()) + '-' +
        QByteArray::number(QRandomGenerator::system()->generate64());
    return token;
}

} // namespace

// The top level is filled at once and without insert signals, as no view can be attached yet.
// Marking the root fetched keeps fetchMore() away from it and lets sync() work on it.
GrammarOutlineModel::GrammarOutlineModel(GrammarArray *array, QObject *parent)
    : QAbstractItemModel(parent), m_array(array)
{
    m_root.fetched = true;
    for (NodeRef<GrammarNode> &node : engineChildren(&m_root))
        m_root.children.push_back(makeItem(std::move(node), &m_root));
    renumber(&m_root);
    connect(array, &GrammarArray::countChanged, this, &GrammarOutlineModel::refresh);
}

// Nodes are shared and can outlive the model, so their connections are cut before the items go.
GrammarOutlineModel::~GrammarOutlineModel()
{
    for (auto &child : m_root.children)
        forget(child.get());
}

// The new item's row is not set here; the caller must put it into the parent's children and then
// call renumber().
std::unique_ptr<GrammarOutlineModel::Item> GrammarOutlineModel::makeItem(NodeRef<GrammarNode> node,
                                                                      Item *parent)
{
    auto item = std::make_unique<Item>();
    item->node = std::move(node);
    item->parent = parent;
    if (GrammarNode *n = item->node.get()) {
        if (!m_items.contains(n)) // else a moved row: its old item is forgotten next
            connect(n, &GrammarNode::changed, this,
                    [this, n](const QString &key) { nodeChanged(n, key); });
        // Replaces an older entry for the same node, so the newest item answers indexForNode().
        m_items.insert(n, item.get());
    }
    return item;
}

void GrammarOutlineModel::forget(Item *item)
{
    for (auto &child : item->children)
        forget(child.get());
    if (GrammarNode *n = item->node.get()) {
        // When a node moves to another structure whose level is synced first, the entry already
        // points to the new item. Forgetting the old one must then leave both the entry and the
        // connection in place.
        if (m_items.value(n) == item) {
            m_items.remove(n);
            disconnect(n, nullptr, this, nullptr);
        }
    }
}

// indexOf() builds indexes from the stored row, so this must follow each change to children and
// come before the end signal, upon which views ask for indexes again.
void GrammarOutlineModel::renumber(Item *item)
{
    for (size_t i = 0; i < item->children.size(); ++i)
        item->children[i]->row = int(i);
}

// Reads the current children from the grammar, not from the items. Indexes that yield no node are
// left out, and a node that is not a structure gives an empty list.
std::vector<NodeRef<GrammarNode>> GrammarOutlineModel::engineChildren(const Item *item) const
{
    std::vector<NodeRef<GrammarNode>> nodes;
    if (item == &m_root) {
        const int count = m_array->count();
        nodes.reserve(count);
        for (int i = 0; i < count; ++i)
            if (NodeRef<StructureNode> node = m_array->objectAtIndex(i))
                nodes.push_back(node);
    } else if (auto *structure = qobject_cast<StructureNode *>(item->node.get())) {
        const int count = structure->countOfChildren();
        nodes.reserve(count);
        for (int i = 0; i < count; ++i)
            if (NodeRef<GrammarNode> node = structure->objectInChildrenAtIndex(i))
                nodes.push_back(node);
    }
    return nodes;
}

// An invalid index stands for the hidden root, as Qt's models have it. The const_cast lets const
// methods and the editing ones share this lookup.
GrammarOutlineModel::Item *GrammarOutlineModel::itemFor(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Item *>(index.internalPointer()) : const_cast<Item *>(&m_root);
}

// Both the root and a null item give an invalid index, so indexForNode() reports a node without a
// row that way.
QModelIndex GrammarOutlineModel::indexOf(Item *item) const
{
    return item == &m_root || !item ? QModelIndex() : createIndex(item->row, 0, item);
}

QModelIndex GrammarOutlineModel::index(int row, int column, const QModelIndex &parent) const
{
    Item *item = itemFor(parent);
    if (column != 0 || row < 0 || row >= int(item->children.size()))
        return {};
    return createIndex(row, 0, item->children[row].get());
}

QModelIndex GrammarOutlineModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    return indexOf(itemFor(child)->parent);
}

int GrammarOutlineModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    return int(itemFor(parent)->children.size());
}

int GrammarOutlineModel::columnCount(const QModelIndex &) const
{
    return 1;
}

// Before a level is fetched the node's own count decides, so a view can draw the expander without
// any child items being made.
bool GrammarOutlineModel::hasChildren(const QModelIndex &parent) const
{
    const Item *item = itemFor(parent);
    if (item->fetched)
        return !item->children.empty();
    return item->node && item->node->countOfChildren() > 0;
}

bool GrammarOutlineModel::canFetchMore(const QModelIndex &parent) const
{
    const Item *item = itemFor(parent);
    return !item->fetched && item->node && item->node->countOfChildren() > 0;
}

void GrammarOutlineModel::fetchMore(const QModelIndex &parent)
{
    Item *item = itemFor(parent);
    if (item->fetched)
        return;
    std::vector<NodeRef<GrammarNode>> nodes = engineChildren(item);
    // Set before the row signals, so that a view asking again while it handles them finds nothing
    // more to fetch.
    item->fetched = true;
    // An empty level must not reach beginInsertRows(), whose last row would be -1.
    if (nodes.empty())
        return;
    beginInsertRows(parent, 0, int(nodes.size()) - 1);
    for (NodeRef<GrammarNode> &node : nodes)
        item->children.push_back(makeItem(std::move(node), item));
    renumber(item);
    endInsertRows();
}

QVariant GrammarOutlineModel::data(const QModelIndex &index, int role) const
{
    const GrammarNode *node = nodeForIndex(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return node->name();
    case Qt::DecorationRole:
        return node->value(QStringLiteral("icon"));
    case Qt::FontRole:
        if (isStartStructure(index)) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::ForegroundRole:
        return node->textColor();
    default:
        return {};
    }
}

bool GrammarOutlineModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    GrammarNode *node = nodeForIndex(index);
    // An unchanged name counts as no edit, so closing the editor without typing writes nothing to
    // the grammar.
    if (!node || role != Qt::EditRole || value.toString() == node->name())
        return false;
    node->setName(value.toString());
    emit dataChanged(index, index);
    // setName() returns nothing, so the name is read back to learn whether it was taken. The
    // signal above goes out in either case, and the row then shows the name the node really has.
    return node->name() == value.toString();
}

// The empty area accepts drops for the top level, and structure rows accept them for their
// children. Other rows refuse a drop onto themselves.
Qt::ItemFlags GrammarOutlineModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable |
                      Qt::ItemIsDragEnabled;
    if (qobject_cast<StructureNode *>(nodeForIndex(index)))
        f |= Qt::ItemIsDropEnabled;
    return f;
}

GrammarNode *GrammarOutlineModel::nodeForIndex(const QModelIndex &index) const
{
    return index.isValid() ? itemFor(index)->node.get() : nullptr;
}

// A structure's row gives that structure, nested or not; another row gives the structure around
// it, or null if there is none.
StructureNode *GrammarOutlineModel::structureForIndex(const QModelIndex &index) const
{
    GrammarNode *node = nodeForIndex(index);
    if (auto *structure = qobject_cast<StructureNode *>(node))
        return structure;
    return index.isValid() ? qobject_cast<StructureNode *>(nodeForIndex(index.parent())) : nullptr;
}

QModelIndex GrammarOutlineModel::indexForNode(const GrammarNode *node) const
{
    return indexOf(m_items.value(node));
}

// Lists the row numbers from the top level down: the third child of the first structure is {0, 2}.
// Lists compare element by element, so sorting by path gives the order on screen, {0} before {0,
// 2} before {1}.
QList<int> GrammarOutlineModel::pathForIndex(const QModelIndex &index) const
{
    QList<int> path;
    for (QModelIndex i = index; i.isValid(); i = i.parent())
        path.prepend(i.row());
    return path;
}

QModelIndex GrammarOutlineModel::indexForPath(const QList<int> &path)
{
    QModelIndex index;
    for (int row : path) {
        // Levels that were never opened are fetched on the way down, which is why this method is
        // not const.
        if (canFetchMore(index))
            fetchMore(index);
        index = this->index(row, 0, index);
        // An invalid index means the root, so going on would look up the remaining rows at the top
        // level.
        if (!index.isValid())
            break;
    }
    return index;
}

// Only the top-level row counts; the same structure nested inside another is not marked and can be
// removed there.
bool GrammarOutlineModel::isStartStructure(const QModelIndex &index) const
{
    auto *structure = qobject_cast<StructureNode *>(nodeForIndex(index));
    return structure && !index.parent().isValid() &&
           structure->value(QStringLiteral("isStartStructure")).toBool();
}

// ---- Keeping in line with the engine ------------------------------------------------------

void GrammarOutlineModel::nodeChanged(GrammarNode *node, const QString &key)
{
    // These two keys can change which rows exist or where they are, so the tree is compared anew.
    // Any other key only repaints the node's row.
    if (key == QLatin1String("children") || key == QLatin1String("parentName")) {
        refresh();
        return;
    }
    const QModelIndex index = indexForNode(node);
    if (index.isValid())
        emit dataChanged(index, index);
}

void GrammarOutlineModel::refresh()
{
    // sync() emits signals while it walks the children vectors. A nested run started from one of
    // them would change those vectors under its loops, so it is turned away.
    if (m_refreshing)
        return;
    m_refreshing = true;
    sync(&m_root);
    m_refreshing = false;
}

// Brings one fetched level in line in steps: drop rows that are gone, then move or insert until
// each position matches, then descend. With rows A B C and a grammar holding C A D, B is removed,
// C moves from row 1 to row 0, A already fits, and D is inserted at row 2.
void GrammarOutlineModel::sync(Item *item)
{
    if (!item->fetched) {
        if (item->node && item->node->countOfChildren() == 0)
            item->fetched = true; // nothing to fetch; a later insert shows as rows
        return;
    }
    const QModelIndex parentIndex = indexOf(item);
    std::vector<NodeRef<GrammarNode>> fresh = engineChildren(item);
    QSet<const GrammarNode *> freshSet;
    for (const auto &node : fresh)
        freshSet.insert(node.get());
    auto &children = item->children;
    // Runs from the last row up, so that erasing row i leaves the rows still to be checked where
    // they are.
    for (int i = int(children.size()) - 1; i >= 0; --i) {
        if (freshSet.contains(children[i]->node.get()))
            continue;
        beginRemoveRows(parentIndex, i, i);
        forget(children[i].get());
        children.erase(children.begin() + i);
        renumber(item);
        endRemoveRows();
    }
    for (int i = 0; i < int(fresh.size()); ++i) {
        if (i < int(children.size()) && children[i]->node == fresh[i])
            continue;
        int from = -1;
        // Rows before i already match, so the search starts behind i. The move therefore always
        // goes upwards, and i is both the destination Qt expects and the row's final place.
        for (int j = i + 1; j < int(children.size()); ++j)
            if (children[j]->node == fresh[i]) {
                from = j;
                break;
            }
        if (from >= 0) {
            beginMoveRows(parentIndex, from, from, parentIndex, i);
            std::unique_ptr<Item> moved = std::move(children[from]);
            children.erase(children.begin() + from);
            children.insert(children.begin() + i, std::move(moved));
            renumber(item);
            endMoveRows();
        } else {
            beginInsertRows(parentIndex, i, i);
            children.insert(children.begin() + i, makeItem(fresh[i], item));
            renumber(item);
            endInsertRows();
        }
    }
    if (int(children.size()) > int(fresh.size())) { // a node listed twice before
        beginRemoveRows(parentIndex, int(fresh.size()), int(children.size()) - 1);
        for (size_t i = fresh.size(); i < children.size(); ++i)
            forget(children[i].get());
        children.resize(fresh.size());
        endRemoveRows();
    }
    // The children are visited even when this level did not change, as a difference may lie
    // deeper.
    for (auto &child : children)
        sync(child.get());
    if (item != &m_root && !children.empty())
        emit dataChanged(parentIndex, parentIndex);
}

// Removes the given rows and returns how many were kept because they are the start structure.
int GrammarOutlineModel::removeNodes(const QModelIndexList &rows)
{
    if (rows.isEmpty())
        return 0;
    GrammarNode::grammarAboutToChange(m_array->hGrammar());
    int keptStart = 0;
    QModelIndexList sorted = rows;
    std::sort(sorted.begin(), sorted.end(), [this](const QModelIndex &a, const QModelIndex &b) {
        return pathForIndex(a) < pathForIndex(b);
    });
    m_array->disableUpdates();
    // Goes from the last path to the first, so children are taken out before their structure: {0},
    // {0, 2} and {1} are handled as {1}, {0, 2}, {0}.
    for (auto i = sorted.crbegin(); i != sorted.crend(); ++i) {
        if (isStartStructure(*i)) {
            ++keptStart;
            continue;
        }
        // The reference keeps the node alive while it is taken out of whatever holds it.
        if (NodeRef<GrammarNode> node{nodeForIndex(*i)})
            node->removeObjectFromEnclosing();
    }
    m_array->enableUpdates(true);
    // The indexes in sorted carry raw item pointers, so the items are brought in line only after
    // the loop is done with them.
    refresh();
    return keptStart;
}

// ---- Drag and drop -------------------------------------------------------------------------

Qt::DropActions GrammarOutlineModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions GrammarOutlineModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

QStringList GrammarOutlineModel::mimeTypes() const
{
    return {StructureDataType, StructureElementDataType};
}

// Keeps the nodes in the model and hands out only the token and the flag, so the data means
// nothing outside this process. Sorting by path makes a drop keep the order on screen, whatever
// order the rows were selected in.
QMimeData *GrammarOutlineModel::mimeData(const QModelIndexList &indexes) const
{
    m_dragNodes.clear();
    QModelIndexList sorted = indexes;
    std::sort(sorted.begin(), sorted.end(), [this](const QModelIndex &a, const QModelIndex &b) {
        return pathForIndex(a) < pathForIndex(b);
    });
    bool elements = false;
    for (const QModelIndex &index : sorted)
        if (GrammarNode *node = nodeForIndex(index)) {
            m_dragNodes.emplace_back(node);
            // One node that is not a structure is enough to set the flag, so a mixed drag is
            // refused at the top level.
            elements |= !qobject_cast<StructureNode *>(node);
        }
    auto *data = new QMimeData;
    data->setData(StructureDataType, processToken());
    data->setData(StructureElementDataType, elements ? QByteArray("1") : QByteArray("0"));
    return data;
}

bool GrammarOutlineModel::dragIsOurs(const QMimeData *data) const
{
    // The list is emptied by a drop, so the token alone does not suffice.
    return data && data->data(StructureDataType) == processToken() && !m_dragNodes.empty();
}

bool GrammarOutlineModel::canDropMimeData(const QMimeData *data, Qt::DropAction action, int,
                                          int, const QModelIndex &parent) const
{
    if (!dragIsOurs(data) || (action != Qt::MoveAction && action != Qt::CopyAction))
        return false;
    const bool elements = data->data(StructureElementDataType) == "1";
    if (!parent.isValid()) {
        if (elements)
            return false;
        // Only top-level structures change places at the top level; copies of any structure.
        return action == Qt::CopyAction ||
               std::all_of(m_dragNodes.begin(), m_dragNodes.end(), [this](const auto &node) {
                   const QModelIndex index = indexForNode(node.get());
                   return index.isValid() && !index.parent().isValid();
               });
    }
    auto *target = qobject_cast<StructureNode *>(nodeForIndex(parent));
    if (!target)
        return false;
    for (const auto &node : m_dragNodes) {
        // Walks from the target up to the top level and refuses a drop of a node onto itself or
        // into its own rows.
        for (QModelIndex up = parent; up.isValid(); up = up.parent())
            if (nodeForIndex(up) == node.get())
                return false;
        if (auto *structure = qobject_cast<StructureNode *>(node.get())) {
            if (!structure->referencingElement())
                return false; // a top-level structure is no element of another
            bool ancestor = false;
            // A failed query refuses the drop just as a found ancestor does, since a structure
            // must not come to contain itself.
            if (StructureQueryIsAncestor(structure->handle(), target->handle(), &ancestor) !=
                    RC_SUCCESS ||
                ancestor)
                return false;
        }
    }
    return true;
}

// Returns the index at which the node ends up in target, or -1 if it was not moved. A node at the
// top level has no source structure and gives -1.
int GrammarOutlineModel::moveInto(GrammarNode *node, StructureNode *target, int index)
{
    const QModelIndex from = indexForNode(node);
    StructureNode *source = from.isValid() ? structureForIndex(from.parent()) : nullptr;
    const int oldIndex = source ? source->indexOfObject(node) : -1;
    if (oldIndex < 0)
        return -1;
    // Taking the element out shifts the later ones up by one. Moving B to the end of A B C D asks
    // for index 4; after the deletion A C D is left, and B belongs at 3.
    if (source == target && oldIndex < index)
        --index;
    // The element is held across the move and keeps its node, so the row moves with it.
    auto *structure = qobject_cast<StructureNode *>(node);
    auto *elementNode = qobject_cast<StructureElementNode *>(node);
    // A nested structure is moved by way of the element that refers to it, any other node by its
    // own element.
    STRUCTURE_ELEMENT *element = structure ? structure->referencingElement()
                                           : elementNode ? elementNode->handle() : nullptr;
    STRUCTURE_ELEMENT *held = nullptr;
    if (!element || StructureElementCreateReference(&held, element) != RC_SUCCESS)
        return -1;
    if (!structure && StructureElementSetParent(held, nullptr, false) != RC_SUCCESS)
        TRACE_RC(RC_INCONSISTENT_STATE);
    RC rc = StructureDeleteElementAtIndex(source->handle(), oldIndex);
    if (rc == RC_SUCCESS)
        rc = StructureInsertElementAtIndex(target->handle(), held, index);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    // Gives back the reference taken above, whether the move succeeded or not.
    if (StructureElementDestroy(held) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(held, "StructureElementDestroy");
    return rc == RC_SUCCESS ? index : -1;
}

bool GrammarOutlineModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row,
                                       int column, const QModelIndex &parent)
{
    // The code below relies on this check: a valid parent is then a structure, so a null target
    // can only mean the top level.
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    GrammarNode::grammarAboutToChange(m_array->hGrammar());
    auto *target = qobject_cast<StructureNode *>(nodeForIndex(parent));
    // A negative row means a drop onto the item itself, not between rows, and places the nodes at
    // the end.
    int index = row >= 0 ? row : (target ? target->countOfChildren() : m_array->count());
    std::vector<NodeRef<GrammarNode>> dragged = std::move(m_dragNodes);
    // From here on dragIsOurs() refuses the same data.
    m_dragNodes.clear();
    QList<NodeRef<GrammarNode>> placed;
    m_array->disableUpdates();
    if (action == Qt::CopyAction) {
        // All copies go in at the same index, last one first, each pushing the earlier ones down.
        // For A and B at index 2, B lands at 2, then A takes 2 and B moves to 3. Prepending keeps
        // placed in the order A, B.
        for (auto i = dragged.rbegin(); i != dragged.rend(); ++i) {
            NodeRef<GrammarNode> copy = (*i)->clone();
            if (!copy)
                continue;
            if (target)
                target->insertObject(copy.get(), index);
            else
                m_array->insertObject(copy.get(), index);
            placed.prepend(copy);
        }
    } else {
        for (const auto &node : dragged) {
            if (target) {
                const int at = moveInto(node.get(), target, index);
                // The next node goes right behind this one; after a failed move the index stays as
                // it was.
                if (at >= 0)
                    index = at + 1;
            } else if (auto *structure = qobject_cast<StructureNode *>(node.get())) {
                const int oldIndex = indexForNode(node.get()).row();
                HSTRUCTURE held = nullptr;
                // The reference keeps the structure alive between its deletion from the grammar
                // and its insertion.
                if (StructureCreateReference(&held, structure->handle()) != RC_SUCCESS)
                    continue;
                // The same shift as in moveInto(): for A B C D with A dropped before D, index 3
                // becomes 2, which gives B C A D, and the next index is 3.
                const int at = oldIndex < index ? index - 1 : index;
                if (GrammarDeleteNodeAtIndex(m_array->hGrammar(), oldIndex) == RC_SUCCESS &&
                    GrammarInsertNodeAtIndex(m_array->hGrammar(), held, at) == RC_SUCCESS)
                    index = at + 1;
                else
                    TRACE_RC(RC_INCONSISTENT_STATE);
                if (StructureDestroy(held) != RC_SUCCESS)
                    TRACE_DESTROY_FAILED(held, "StructureDestroy");
            }
            placed.append(node);
        }
    }
    m_array->enableUpdates(true);
    refresh();
    // A collapsed target shows its rows now, the placed ones among them.
    const QModelIndex targetRow = indexForNode(target);
    // A drop at the top level has no target and so an invalid index, which means the root; that is
    // always fetched, and nothing happens here.
    if (canFetchMore(targetRow))
        fetchMore(targetRow);
    // Only nodes that have a row now are reported. The pointers are kept alive by placed during
    // the signal, so a receiver that needs them longer must hold its own reference.
    QList<GrammarNode *> nodes;
    for (const auto &node : placed)
        if (indexForNode(node.get()).isValid())
            nodes.append(node.get());
    emit dropped(nodes);
    return true;
}

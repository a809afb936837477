// GrammarOutlineModel: the grammar outline's item model over a GrammarArray. Rows are made
// when a structure is first expanded; each fetched row keeps a shadow list of its child nodes,
// which refresh() compares with the engine after a change, turning the difference into exact
// row removals, moves and inserts. Also the drag source and drop target of the outline:
// structures and elements move (Ctrl copies) under the rules of the outline.
#pragma once
#include <QAbstractItemModel>
#include <QHash>

#include <memory>
#include <vector>

#include "grammar/GrammarNode.h"

class GrammarArray;
class StructureNode;

extern const QString StructureDataType;        // the drag type of every outline drag
extern const QString StructureElementDataType; // also present when elements are dragged

class GrammarOutlineModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit GrammarOutlineModel(GrammarArray *array, QObject *parent = nullptr);
    ~GrammarOutlineModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

    GrammarNode *nodeForIndex(const QModelIndex &index) const;
    // The row's enclosing structure (for a structure row: itself).
    StructureNode *structureForIndex(const QModelIndex &index) const;
    QModelIndex indexForNode(const GrammarNode *node) const;
    // The path of a row: its row in each level, outermost first; and back (fetching rows).
    QList<int> pathForIndex(const QModelIndex &index) const;
    QModelIndex indexForPath(const QList<int> &path);
    bool isStartStructure(const QModelIndex &index) const;

    // Removes the rows (the start structure excepted) with one notice; the number of start
    // structure rows that were kept.
    int removeNodes(const QModelIndexList &rows);
    // Brings the rows in line with the engine.
    void refresh();

signals:
    // The nodes of a drop, to be selected.
    void dropped(const QList<GrammarNode *> &nodes);

private:
    struct Item {
        NodeRef<GrammarNode> node;
        Item *parent = nullptr;
        int row = 0;
        bool fetched = false;
        std::vector<std::unique_ptr<Item>> children;
    };

    Item *itemFor(const QModelIndex &index) const;
    QModelIndex indexOf(Item *item) const;
    std::vector<NodeRef<GrammarNode>> engineChildren(const Item *item) const;
    std::unique_ptr<Item> makeItem(NodeRef<GrammarNode> node, Item *parent);
    void forget(Item *item);
    void sync(Item *item);
    void renumber(Item *item);
    void nodeChanged(GrammarNode *node, const QString &key);
    bool dragIsOurs(const QMimeData *data) const;
    // Moves node to index of target; the index it took, or -1.
    int moveInto(GrammarNode *node, StructureNode *target, int index);

    GrammarArray *m_array;
    Item m_root;
    QHash<const GrammarNode *, Item *> m_items;
    mutable std::vector<NodeRef<GrammarNode>> m_dragNodes;
    bool m_refreshing = false;
};

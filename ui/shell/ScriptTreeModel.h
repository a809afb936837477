// ScriptTreeModel: the script groups of the script manager as an item model: groups at the
// top, their categories below, scripts below those.
//
// Follows the nodes' announcements of their children (row inserts, removes, resets) and the
// manager's "scriptGroups". An index points at its node; a node is held by its parent.
#pragma once
#include <QAbstractItemModel>
#include <QList>
#include <QSet>

class ScriptGroup;
class ScriptManager;
class ScriptTreeNode;

class ScriptTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit ScriptTreeModel(ScriptManager *manager, QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    static ScriptTreeNode *nodeForIndex(const QModelIndex &index);
    QModelIndex indexForNode(ScriptTreeNode *node) const;

private:
    void watch(ScriptTreeNode *node) const;
    void readGroups();

    ScriptManager *m_manager;
    QList<ScriptGroup *> m_groups;
    mutable QSet<ScriptTreeNode *> m_watched;
};

// GrammarOutlineView: the grammar document's outline of structures and elements. Its context
// menu appends elements of each kind ("Append") and removes the selection ("Remove"); Ctrl+
// Backspace removes too. Rows are dragged to move them, with Ctrl to copy.
#pragma once
#include <QPointer>
#include <QTreeView>

#include "grammar/NodeRef.h"

class GrammarDocument;
class GrammarOutlineModel;
class StructureNode;
class StructureElementNode;
class QMenu;

class GrammarOutlineView : public QTreeView {
    Q_OBJECT
public:
    GrammarOutlineView(GrammarDocument *document, QWidget *parent = nullptr);

    GrammarOutlineModel *outlineModel() const { return m_model; }

    bool nodeIsSelected() const;
    bool nonStartStructureIsSelected() const;
    bool structureElementIsSelected() const;

    // The menus for a row (made new each time; the caller owns them); null below row 0 or,
    // for the append menu, with more than one row selected.
    QMenu *defaultMenuForRow(const QModelIndex &row);
    QMenu *appendMenuForRow(const QModelIndex &row);
    // "Insert": elements before a nested structure row; null for any other row.
    QMenu *insertMenuForRow(const QModelIndex &row);

    // Appends an element of kind to the structure of the last menu's row: after the clicked
    // element, or at the clicked structure's end; name is the referenced structure (offset,
    // structure reference) or the data type (custom).
    void appendElementOfType(int kind, const QString &name = QString(), void *script = nullptr);
    // A new element of kind (binary, number, string, structure reference, ...) or structure
    // before the structure of the last menu's row, in the structure that holds it.
    void insertStructureElement(int kind);
    void insertStructure();
    void addEmptyStructure();
    void removeSelected();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    StructureNode *currentStructureForRow(const QModelIndex &row);
    QModelIndexList selectedRows() const;
    // Selects row alone and makes it the current row.
    void selectAlone(const QModelIndex &row);
    void insertBeforeClickedStructure(int kind);

    GrammarDocument *m_document;
    GrammarOutlineModel *m_model;
    QPersistentModelIndex m_structureRow; // the structure the last menu acts on
    NodeRef<StructureNode> m_clickedStructure;
    NodeRef<StructureElementNode> m_clickedElement;
};

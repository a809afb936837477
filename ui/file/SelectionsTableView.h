// The table of a document's selections under its hex view. Each column's format (0 hex,
// 1 decimal, 2 octal) is kept in the settings "SelectionStartColumn", "SelectionEndColumn" and
// "SelectionLengthColumn"; a context click offers Hex, Decimal and Octal for the column under
// it and, in the submenu "All columns", for all three.
#pragma once
#include <QTableView>

class QMenu;
class SelectionController;
class SelectionsTableModel;

class SelectionsTableView : public QTableView {
    Q_OBJECT
public:
    static constexpr int kMaxVisibleRows = 5;

    explicit SelectionsTableView(QWidget *parent = nullptr);

    void setSelectionController(SelectionController *selection);
    SelectionsTableModel *selectionsModel() const { return m_model; }

    // Columns 1 start, 2 end, 3 length. A stored value other than 0, 1, 2 is ignored.
    void setFormatForColumnFromDefault(int column, int value);
    // Shows the column in format and stores the format under the column's settings key.
    void setFormat(int format, int column);
    int formatOfColumn(int column) const;
    bool allColumnsHaveFormat(int format) const;
    int selectedColumn() const { return m_selectedColumn; }

    // The context menu for the column at logical index (-1: none), its items checked as the
    // formats are; the menu belongs to the caller.
    QMenu *menuForColumn(int logicalIndex);
    // The height that shows min(count, 5) rows and the header; 0 for no selection.
    int heightForRows(int count) const;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void fillMenu(QMenu *menu, bool allColumns);

    SelectionsTableModel *m_model;
    int m_selectedColumn = 0;
};

// ResultsOutlineView: the results pane's outline over a ResultsModel: six columns shown or
// hidden by their settings, a number format per number column (position hex, offset and
// length decimal at first; per outline, never stored), and the context menu with the hex-view
// connection, export and the display formats of the column clicked.
#pragma once
#include <QTreeView>

#include "file/ResultsModel.h"

class ResultsHeaderView;
class Settings;

class ResultsOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit ResultsOutlineView(Settings *settings, QWidget *parent = nullptr);

    void setResultsModel(ResultsModel *model);
    ResultsModel *resultsModel() const { return m_model; }
    ResultsHeaderView *resultsHeader() const { return m_header; }

    bool connectedToHexView() const { return m_connected; }
    // Toggles the connection and stores it under "ConnectResultViewToHexView".
    void connectToHexView();

    // The context menu for a click in column (-1: outside every column).
    QMenu *createMenu(int column, QWidget *parent);
    // Room for the number columns' and the names' texts and the start of the values.
    QSize sizeHint() const override;

signals:
    // 1 text, 2 XML.
    void exportRequested(int format);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Until the user sizes a column, the number columns and the element's name fit their
    // texts and headings; the value always takes the rest, or keeps a little room, the
    // pane then scrolling sideways.
    void fitColumnsToContents();
    // A shown column's measured text with its padding, the tree's indentation and the
    // name's icon; 0 for a hidden one.
    int contentWidth(int column) const;
    // What the value keeps on screen at least.
    int valueRoom() const;
    // The widest texts of the columns, read again when the results or a format change.
    void measureTexts();
    void updateColumnHiddenStatus(int column);
    void settingChanged(const QString &key);
    void addFormatMenu(QMenu *menu, int column);

    Settings *m_settings;
    ResultsHeaderView *m_header;
    ResultsModel *m_model = nullptr;
    bool m_connected;
    QList<int> m_textWidths;
    bool m_fittingColumns = false;
    bool m_columnsSizedByUser = false;
};

// DataPanel: the data inspector's window: the table of its controller (values editable in
// place, colour rows as swatches) over the "DecodeOnlySelectedData" check box.
#pragma once
#include <QWidget>

#include "file/DataPanelController.h"

class QCheckBox;
class QTableView;

class DataPanel : public QWidget {
    Q_OBJECT
public:
    explicit DataPanel(SelectionSource *source, QWidget *parent = nullptr);

    DataPanelController &controller() { return m_controller; }
    QTableView *table() const { return m_table; }
    QCheckBox *decodeOnlySelectedDataBox() const { return m_decodeOnlySelected; }

private:
    DataPanelController m_controller;
    QTableView *m_table;
    QCheckBox *m_decodeOnlySelected;
};

// ChecksumPanel: the checksum panel's window, a thin view of its controller: the selected-byte
// text over a two-column table of names and values. It follows the selection while shown.
#pragma once
#include <QWidget>

#include "file/ChecksumPanelController.h"

class QLabel;
class QTreeWidget;

class ChecksumPanel : public QWidget {
    Q_OBJECT
public:
    explicit ChecksumPanel(SelectionSource *source, QWidget *parent = nullptr);

    ChecksumPanelController &controller() { return m_controller; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void showValues();

    ChecksumPanelController m_controller;
    QLabel *m_text;
    QTreeWidget *m_table;
};

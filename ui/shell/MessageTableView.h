// MessageTableView: the table of a message log. Its context menu switches the position
// column between hexadecimal and decimal; Copy goes to the controller.
#pragma once
#include <QTableView>

class MessageDialogController;
class QMenu;

class MessageTableView : public QTableView {
    Q_OBJECT
public:
    explicit MessageTableView(MessageDialogController *controller, QWidget *parent = nullptr);

    void displayHex();
    void displayDecimal();
    // The menu titled "Messages table view context menu", owned by the caller.
    QMenu *menuForEvent();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    MessageDialogController *m_controller;
};

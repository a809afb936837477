/*
 * Shows the log rows and forwards user commands to the controller instead of acting on the model
 * itself. The controller pointer is not owned and is used without a check, so it must stay valid
 * while the view takes input.
 */
#include "shell/MessageTableView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

#include "shell/MessageDialogController.h"

MessageTableView::MessageTableView(MessageDialogController *controller, QWidget *parent)
    : QTableView(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("MessageTableView"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(true);
    setWordWrap(false);
    verticalHeader()->hide();
    // Fixed rows are never measured by content, which keeps long logs cheap; a font height of 16
    // gives rows of 20.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setStretchLastSection(true);
}

void MessageTableView::displayHex()
{
    m_controller->setFilePosFormat(0);
}

void MessageTableView::displayDecimal()
{
    m_controller->setFilePosFormat(1);
}

QMenu *MessageTableView::menuForEvent()
{
    auto *menu = new QMenu(tr("Messages table view context menu"), this);
    menu->addAction(tr("Display file pos Hex"), this, &MessageTableView::displayHex);
    menu->addAction(tr("Display file pos Decimal"), this, &MessageTableView::displayDecimal);
    return menu;
}

void MessageTableView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = menuForEvent();
    // popup() returns at once, so the menu deletes itself on closing; otherwise one would pile up
    // under the view per right click.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void MessageTableView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        m_controller->copy();
        // Returning here keeps the base class from running its own copy, which would put just the
        // current cell on the clipboard.
        return;
    }
    QTableView::keyPressEvent(event);
}

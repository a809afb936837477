/*
 * Widens a message box until its title fits, measured in bold.
 */
#include "shell/TitleRoom.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSpacerItem>

void makeRoomForTitle(QMessageBox &box)
{
    QString shown = box.windowTitle();
    if (!QGuiApplication::applicationDisplayName().isEmpty())
        shown += QStringLiteral(" — ") + QGuiApplication::applicationDisplayName();
    QFont bold = box.font();
    bold.setBold(true);
    // The frame's icon and buttons, and the spacing around them.
    constexpr int kFrameRoom = 200;
    // An empty row across all columns sets the minimum width: a 300-pixel title asks for 500.
    // Without a grid layout nothing changes.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(QFontMetrics(bold).horizontalAdvance(shown) + kFrameRoom, 0),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

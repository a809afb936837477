// Room in a message box for the title the window manager shows: Qt adds the program's name
// to the window title ("Apply installed grammar? — Quilvar Pro"), and the frame's icon and
// buttons stand beside it, so a box as narrow as its text has its title cut.
#pragma once

class QMessageBox;

void makeRoomForTitle(QMessageBox &box);

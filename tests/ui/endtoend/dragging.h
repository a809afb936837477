// Drags onto the program's windows from a drag source of the test's own (dragsource.cpp),
// made with the mouse through xdotool as a hand makes them.
#pragma once
#include <QPoint>
#include <QProcess>
#include <QStringList>

#include <chrono>

#include "endtoend.h"
#include "waituntil.h"

// A drag source of the test's own, ended with the test.
class DragSource {
public:
    // Drags the files (and links, "scheme://…") named.
    explicit DragSource(const QStringList &items)
    {
        m_process.start(QStringLiteral(QUILVAR_DRAG_SOURCE), items);
    }
    ~DragSource()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

// The centre of a window on the screen, from xdotool's geometry.
inline QPoint windowCentre(const QString &window)
{
    QPoint centre(-1, -1);
    int width = 0, height = 0;
    for (const QString &line :
         xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
             .split(u'\n')) {
        const QString key = line.section(u'=', 0, 0), value = line.section(u'=', 1);
        if (key == QLatin1String("X"))
            centre.setX(value.toInt());
        else if (key == QLatin1String("Y"))
            centre.setY(value.toInt());
        else if (key == QLatin1String("WIDTH"))
            width = value.toInt();
        else if (key == QLatin1String("HEIGHT"))
            height = value.toInt();
    }
    return centre + QPoint(width / 2, height / 2);
}

// Presses the mouse on the source's window, moves it in steps to the target and lets go once
// the target said it takes the drop: a drag as a hand makes it. False when it never said so.
inline bool dragWithTheMouse(DragSource &source, QPoint from, QPoint to)
{
    auto moveTo = [](QPoint point) {
        xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
    };
    moveTo(from);
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int step = 1; step <= 8; step++)
        moveTo(from + (to - from) * step / 8);
    int moves = 0;
    const bool accepted = waitUntil(
        [&] {
            moveTo(to + QPoint(moves++ % 2, 0)); // the target answers each new position
            return source.process().readAllStandardOutput().contains("copy");
        },
        std::chrono::seconds(60));
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    return accepted;
}


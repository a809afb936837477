/*
 * Paints the outline's row icons at run time instead of loading image files. A lookup takes a
 * kind's name to a colour and letter, paints them as pixmaps and keeps the finished icon for later
 * calls.
 */
#include "grammar/GrammarIcons.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace GrammarIcons {

namespace {

struct Tile {
    QColor color;
    QChar letter;
};

// The half-pixel inset puts the one-pixel outline on pixel centres, so it stays sharp and inside
// the pixmap. All measures scale with size: 16 gives a letter of 11 pixels and a corner radius of
// 3.2, 32 gives 22 and 6.4.
QPixmap draw(const Tile &tile, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(tile.color.darker(140));
    painter.setBrush(tile.color);
    painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 5.0, size / 5.0);
    QFont font;
    font.setBold(true);
    font.setPixelSize(size * 11 / 16);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(tile.letter));
    return pixmap;
}

} // namespace

QIcon named(const QString &name)
{
    static const QHash<QString, Tile> tiles = {
        {QStringLiteral("Structure"), {QColor(0x3a, 0x6e, 0xa5), QLatin1Char('S')}},
        {QStringLiteral("StructureElementBinary"), {QColor(0x6b, 0x6b, 0x6b), QLatin1Char('B')}},
        {QStringLiteral("StructureElementNumber"), {QColor(0x2e, 0x8b, 0x57), QLatin1Char('N')}},
        {QStringLiteral("StructureElementString"), {QColor(0xb8, 0x6e, 0x00), QLatin1Char('T')}},
        {QStringLiteral("StructureElementOffset"), {QColor(0x8b, 0x3a, 0x8b), QLatin1Char('O')}},
        {QStringLiteral("StructureElementStructRef"), {QColor(0x1e, 0x90, 0xb0), QLatin1Char('R')}},
        {QStringLiteral("StructureElementScript"), {QColor(0xb0, 0x30, 0x30), QLatin1Char('$')}},
        {QStringLiteral("StructureElementCustom"), {QColor(0x55, 0x6b, 0x2f), QLatin1Char('C')}},
    };
    // Needs a running GUI application, since pixmaps are painted here. An unknown name is cached
    // under its own key as well, so its grey tile is also painted once.
    static QHash<QString, QIcon> drawn;
    auto found = drawn.constFind(name);
    if (found != drawn.constEnd())
        return *found;
    const Tile tile = tiles.value(name, {QColor(0x90, 0x90, 0x90), QLatin1Char('E')});
    QIcon icon;
    for (int size : {16, 32})
        icon.addPixmap(draw(tile, size));
    drawn.insert(name, icon);
    return icon;
}

} // namespace GrammarIcons

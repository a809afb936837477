// CodepageList: the code pages as users know them, for every chooser and list of code pages.
//
// One entry per converter: it keeps the engine's name of the code page (what is stored and
// handed to the engine) and shows the preferred MIME name where ICU knows one ("ISO-8859-1"
// for "ISO_8859-1:1987"), else the engine's name; entries that would show alike show the
// engine's name beside it. The code pages most files use come first, in a fixed order, then
// the others sorted by what they show.
#pragma once
#include <QList>
#include <QString>

class QComboBox;

struct Codepage {
    QString name;  // the engine's name
    QString title; // what a user sees
};

namespace CodepageList
{

// Every code page of the shared string factory (installed tables included), in display order.
QList<Codepage> codepages();
// What a chooser or a label shows for name (an engine name or another of its converter's
// names); name itself for a code page the factory does not list.
QString title(const QString &name);
// Fills chooser with every code page (text: title, item data: name) and selects name.
void fill(QComboBox *chooser, const QString &name);
// Selects the item of name in chooser, or of another name of its converter; false when there
// is none.
bool select(QComboBox *chooser, const QString &name);

} // namespace CodepageList

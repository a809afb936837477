// GrammarIcons: the named images of the grammar outline's rows ("Structure",
// "StructureElementNumber", ...), drawn once each: a rounded tile in the kind's colour with
// the kind's letter.
#pragma once
#include <QIcon>
#include <QString>

namespace GrammarIcons {

// The image named name; a grey tile for a name without its own.
QIcon named(const QString &name);

} // namespace GrammarIcons

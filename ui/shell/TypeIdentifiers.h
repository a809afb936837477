// TypeIdentifiers: the small registry of the type identifiers grammars use, with their MIME
// types and file-name extensions ("public.png" <-> "image/png" <-> "png").
//
// An extension the table does not hold is looked up in the desktop's MIME database; a MIME
// type the table knows gives its identifier. Anything else gets a dynamic identifier
// ("dyn.ext.<extension>"). Extensions compare without regard to case, as file names do.
#pragma once
#include <QString>
#include <QStringList>

namespace TypeIdentifiers {

struct Type {
    QString identifier;
    QString mimeType;
    QStringList extensions; // the preferred one first
};

// The identifier for a file-name extension; a null string for an empty extension.
QString identifierForExtension(const QString &extension);

// The table's entry of identifier; null when the table does not hold it.
const Type *typeForIdentifier(const QString &identifier);

// True for the dynamic identifiers made for unknown extensions.
bool isDynamic(const QString &identifier);

} // namespace TypeIdentifiers

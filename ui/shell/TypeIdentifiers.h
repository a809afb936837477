// TypeIdentifiers: the small registry of the type identifiers grammars use, with their MIME
// types and file-name extensions ("public.png" <-> "image/png" <-> "png").
//
// A file is identified by its content, as the desktop's MIME database reads it, when that
// gives a MIME type the table knows; else by its extension. An extension the table does not
// hold is looked up in the MIME database too; anything else gets a dynamic identifier
// ("dyn.ext.<extension>"). Extensions compare without regard to case, as file names do.
#pragma once
#include <QString>
#include <QStringList>

namespace TypeIdentifiers {

struct Type {
    QString identifier;
    QString mimeType;
    QStringList extensions; // the preferred one first
    QStringList contentTypes = {}; // further MIME types the database gives such content
};

// The identifier of the file at path: by its content when the MIME database names a type of
// the table, else by its extension. Only a regular file is read; a named pipe or device is
// never opened.
QString identifierForFile(const QString &path);

// The identifier for a file-name extension; a null string for an empty extension.
QString identifierForExtension(const QString &extension);

// The table's entry of identifier; null when the table does not hold it.
const Type *typeForIdentifier(const QString &identifier);

// True for the dynamic identifiers made for unknown extensions.
bool isDynamic(const QString &identifier);

} // namespace TypeIdentifiers

// TypeIdentifiers: the type identifiers that grammars name ("public.png"), with their
// file-name extension and MIME type. A table of the known identifiers first, then the MIME
// database; a tag that neither knows gets a dynamic identifier ("dyn.<class>.<tag>"). The
// four-character type of the classic systems is always empty here.
#pragma once
#include <QString>

namespace TypeIdentifiers {

enum class TagClass { FilenameExtension, MimeType, OSType };

// The preferred identifier of a tag; a "dyn." identifier when no known type has the tag,
// an empty string for an empty tag.
QString preferredIdentifierForTag(TagClass tagClass, const QString &tag);
// The preferred tag of an identifier; empty when the identifier has none of that class.
QString preferredTagForIdentifier(const QString &identifier, TagClass tagClass);
bool isDynamic(const QString &identifier);

} // namespace TypeIdentifiers

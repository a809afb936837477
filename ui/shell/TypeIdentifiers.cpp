/*
 * Maps files, extensions and identifiers to entries of one fixed table, with the desktop's MIME
 * database as go-between. For a file, the content is tried first: the database names a MIME type,
 * which is matched against the table along with its aliases and ancestors. Without a match, the
 * file name's suffix goes to the extension lookup, which tries the table, then the database, and
 * finally builds a dynamic identifier. The lookups share no state but the constant table.
 */
#include "shell/TypeIdentifiers.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <fcntl.h>
#include <unistd.h>

#include "fileutil.h"

namespace TypeIdentifiers {

namespace {

// Built on the first call and not changed afterwards, so the pointers the lookups return into it
// stay valid until the program's static objects are destroyed. The lookups scan from the top and
// take the first match, so order would matter if two entries shared an extension or MIME type.
const QList<Type> &table()
{
    static const QList<Type> types = {
        {QStringLiteral("public.png"), QStringLiteral("image/png"), {QStringLiteral("png")}},
        {QStringLiteral("public.jpeg"), QStringLiteral("image/jpeg"),
         {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe")}},
        {QStringLiteral("com.compuserve.gif"), QStringLiteral("image/gif"), {QStringLiteral("gif")}},
        {QStringLiteral("com.microsoft.bmp"), QStringLiteral("image/bmp"), {QStringLiteral("bmp")}},
        {QStringLiteral("public.tiff"), QStringLiteral("image/tiff"),
         {QStringLiteral("tiff"), QStringLiteral("tif")}},
        {QStringLiteral("com.microsoft.ico"), QStringLiteral("image/vnd.microsoft.icon"),
         {QStringLiteral("ico")}},
        {QStringLiteral("com.microsoft.waveform-audio"), QStringLiteral("audio/x-wav"),
         {QStringLiteral("wav"), QStringLiteral("wave")}},
        {QStringLiteral("public.aiff-audio"), QStringLiteral("audio/x-aiff"),
         {QStringLiteral("aiff"), QStringLiteral("aif")}},
        {QStringLiteral("public.mp3"), QStringLiteral("audio/mpeg"), {QStringLiteral("mp3")}},
        {QStringLiteral("public.mpeg-4"), QStringLiteral("video/mp4"), {QStringLiteral("mp4")}},
        {QStringLiteral("com.apple.quicktime-movie"), QStringLiteral("video/quicktime"),
         {QStringLiteral("mov")}},
        {QStringLiteral("public.avi"), QStringLiteral("video/x-msvideo"), {QStringLiteral("avi")}},
        {QStringLiteral("com.adobe.pdf"), QStringLiteral("application/pdf"), {QStringLiteral("pdf")}},
        {QStringLiteral("public.zip-archive"), QStringLiteral("application/zip"),
         {QStringLiteral("zip")}},
        {QStringLiteral("org.gnu.gnu-zip-archive"), QStringLiteral("application/gzip"),
         {QStringLiteral("gz"), QStringLiteral("gzip")}},
        {QStringLiteral("public.tar-archive"), QStringLiteral("application/x-tar"),
         {QStringLiteral("tar")}},
        {QStringLiteral("public.xml"), QStringLiteral("application/xml"), {QStringLiteral("xml")}},
        {QStringLiteral("public.plain-text"), QStringLiteral("text/plain"), {QStringLiteral("txt")}},
        {QStringLiteral("com.microsoft.windows-executable"),
         QStringLiteral("application/x-msdownload"), {QStringLiteral("exe"), QStringLiteral("dll")},
         {QStringLiteral("application/x-ms-dos-executable"), QStringLiteral("application/x-dosexec"),
          QStringLiteral("application/vnd.microsoft.portable-executable")}},
        {QStringLiteral("public.elf-executable"), QStringLiteral("application/x-executable"),
         {QStringLiteral("elf"), QStringLiteral("so")},
         {QStringLiteral("application/x-sharedlib"), QStringLiteral("application/x-pie-executable"),
          QStringLiteral("application/x-object"), QStringLiteral("application/x-core")}},
        {QStringLiteral("org.sqlite.sqlite3"), QStringLiteral("application/vnd.sqlite3"),
         {QStringLiteral("sqlite"), QStringLiteral("sqlite3"), QStringLiteral("db")}},
        {QStringLiteral("com.sun.java-class"), QStringLiteral("application/x-java"),
         {QStringLiteral("class")}},
        {QStringLiteral("com.apple.mach-o-binary"), QStringLiteral("application/x-mach-binary"),
         {QStringLiteral("o")}},
        {QStringLiteral("public.font"), QStringLiteral("font/ttf"), {QStringLiteral("ttf")}},
    };
    return types;
}

// Expects the extension without its dot: "JPG" finds public.jpeg, ".jpg" finds nothing.
const Type *typeForExtension(const QString &extension)
{
    for (const Type &type : table())
        if (type.extensions.contains(extension, Qt::CaseInsensitive))
            return &type;
    return nullptr;
}

// Compares exactly, including case. The further content types count as much as the main one, so
// application/x-sharedlib finds public.elf-executable.
const Type *typeForMimeType(const QString &mimeType)
{
    for (const Type &type : table())
        if (type.mimeType == mimeType || type.contentTypes.contains(mimeType))
            return &type;
    return nullptr;
}

// The table's type of mime or its aliases or, by content, of its nearest ancestor the table
// knows. By content, plain text is no answer: it says nothing of a file's format. Null for none.
const Type *typeForMime(const QMimeType &mime, bool byContent)
{
    // The default type is application/octet-stream, the database's answer for data or names it
    // does not recognise.
    if (!mime.isValid() || mime.isDefault())
        return nullptr;
    // The order decides the result: the type's own name comes first, then its aliases, then its
    // ancestors, and the first one in the table wins.
    QStringList names = QStringList(mime.name()) + mime.aliases();
    if (byContent) {
        names += mime.allAncestors();
        // Text formats commonly descend from text/plain, so keeping it would turn them into
        // public.plain-text before their extension was looked at. A real "notes.txt" still gets
        // that identifier, through its extension.
        names.removeAll(QStringLiteral("text/plain"));
    }
    for (const QString &name : names)
        if (const Type *type = typeForMimeType(name))
            return type;
    return nullptr;
}

// The table's type of the content of the regular file at path; null for none.
const Type *typeForContent(const QString &path)
{
    // O_NOCTTY keeps an opened terminal from becoming the process's controlling terminal.
    const int fd = FileOpenRegular(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY, nullptr);
    if (fd < 0)
        return nullptr;
    QFile file;
    // Once open succeeds, QFile owns the descriptor and closes it on leaving the function; after a
    // failure it must be closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    // The database gets only the open device, not the path, so a misleading file name cannot
    // influence this result.
    return typeForMime(QMimeDatabase().mimeTypeForData(&file), true);
}

} // namespace

QString identifierForExtension(const QString &extension)
{
    if (extension.isEmpty())
        return QString();
    if (const Type *type = typeForExtension(extension))
        return type->identifier;
    // The made-up name "x.<extension>" is enough because MatchExtension looks at the name alone;
    // no such file need exist.
    const QMimeType mime =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    // Ancestors are left out here: an extension whose type merely derives from application/zip
    // becomes a dynamic identifier, not public.zip-archive.
    if (const Type *type = typeForMime(mime, false))
        return type->identifier;
    // Lower-casing gives "FOO" and "foo" the same identifier, dyn.ext.foo.
    return QStringLiteral("dyn.ext.") + extension.toLower();
}

QString identifierForFile(const QString &path)
{
    if (const Type *type = typeForContent(path))
        return type->identifier;
    // Only the part after the last dot counts, so "a.tar.gz" is looked up as "gz". A name without
    // a dot gives an empty suffix and so a null string.
    return identifierForExtension(QFileInfo(path).suffix());
}

// The comparison is case-sensitive, and dynamic identifiers give null since they are not in the
// table.
const Type *typeForIdentifier(const QString &identifier)
{
    for (const Type &type : table())
        if (type.identifier == identifier)
            return &type;
    return nullptr;
}

bool isDynamic(const QString &identifier)
{
    return identifier.startsWith(QLatin1String("dyn."));
}

} // namespace TypeIdentifiers

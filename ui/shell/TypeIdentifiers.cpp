#include "shell/TypeIdentifiers.h"

#include <QMimeDatabase>
#include <QUrl>

namespace TypeIdentifiers {

namespace {

struct KnownType {
    const char *identifier;
    const char *extension;
    const char *mimeType;
};

// The identifiers the shipped and the catalogue's grammars use.
const KnownType kKnownTypes[] = {
    {"public.png", "png", "image/png"},
    {"public.jpeg", "jpg", "image/jpeg"},
    {"com.compuserve.gif", "gif", "image/gif"},
    {"com.microsoft.bmp", "bmp", "image/bmp"},
    {"public.tiff", "tiff", "image/tiff"},
    {"com.microsoft.ico", "ico", "image/vnd.microsoft.icon"},
    {"public.zip-archive", "zip", "application/zip"},
    {"org.gnu.gnu-zip-archive", "gz", "application/gzip"},
    {"public.tar-archive", "tar", "application/x-tar"},
    {"com.adobe.pdf", "pdf", "application/pdf"},
    {"public.elf-executable", "elf", "application/x-executable"},
    {"com.microsoft.windows-executable", "exe", "application/x-msdownload"},
    {"com.microsoft.waveform-audio", "wav", "audio/wav"},
    {"public.mp3", "mp3", "audio/mpeg"},
    {"public.aiff-audio", "aiff", "audio/aiff"},
    {"public.mpeg-4", "mp4", "video/mp4"},
    {"com.apple.quicktime-movie", "mov", "video/quicktime"},
    {"public.avi", "avi", "video/x-msvideo"},
    {"public.plain-text", "txt", "text/plain"},
    {"public.xml", "xml", "application/xml"},
    {"public.html", "html", "text/html"},
    {"com.apple.property-list", "plist", "application/x-plist"},
    {"public.data", "", "application/octet-stream"},
};

const char *tagOf(const KnownType &type, TagClass tagClass)
{
    switch (tagClass) {
    case TagClass::FilenameExtension:
        return type.extension;
    case TagClass::MimeType:
        return type.mimeType;
    case TagClass::OSType:
        break;
    }
    return "";
}

QString classLetter(TagClass tagClass)
{
    switch (tagClass) {
    case TagClass::FilenameExtension:
        return QStringLiteral("e");
    case TagClass::MimeType:
        return QStringLiteral("m");
    case TagClass::OSType:
        break;
    }
    return QStringLiteral("o");
}

QString dynamicIdentifier(TagClass tagClass, const QString &tag)
{
    return QStringLiteral("dyn.") + classLetter(tagClass) + QLatin1Char('.') +
           QString::fromLatin1(QUrl::toPercentEncoding(tag));
}

// The MIME database's type for an extension, when it knows one.
QString mimeTypeOfExtension(const QString &extension)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension,
                                                           QMimeDatabase::MatchExtension);
    return type.isDefault() ? QString() : type.name();
}

} // namespace

bool isDynamic(const QString &identifier)
{
    return identifier.startsWith(QLatin1String("dyn."));
}

QString preferredIdentifierForTag(TagClass tagClass, const QString &tag)
{
    if (tag.isEmpty())
        return QString();
    for (const KnownType &type : kKnownTypes)
        if (*tagOf(type, tagClass) && tag.compare(QLatin1String(tagOf(type, tagClass)),
                                                  Qt::CaseInsensitive) == 0)
            return QLatin1String(type.identifier);
    // A MIME type that the database calls by another name (an alias, or an extension's).
    QString mime;
    if (tagClass == TagClass::FilenameExtension)
        mime = mimeTypeOfExtension(tag);
    else if (tagClass == TagClass::MimeType)
        mime = QMimeDatabase().mimeTypeForName(tag).name();
    if (!mime.isEmpty() && mime != tag)
        for (const KnownType &type : kKnownTypes)
            if (QMimeDatabase().mimeTypeForName(QLatin1String(type.mimeType)).name() == mime)
                return QLatin1String(type.identifier);
    return dynamicIdentifier(tagClass, tag);
}

QString preferredTagForIdentifier(const QString &identifier, TagClass tagClass)
{
    for (const KnownType &type : kKnownTypes)
        if (identifier == QLatin1String(type.identifier))
            return QLatin1String(tagOf(type, tagClass));
    const QString prefix = QStringLiteral("dyn.") + classLetter(tagClass) + QLatin1Char('.');
    if (identifier.startsWith(prefix))
        return QUrl::fromPercentEncoding(identifier.mid(prefix.size()).toLatin1());
    return QString();
}

} // namespace TypeIdentifiers

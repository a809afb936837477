#include "shell/TypeIdentifiers.h"

#include <QMimeDatabase>

namespace TypeIdentifiers {

namespace {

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
         QStringLiteral("application/x-msdownload"), {QStringLiteral("exe"), QStringLiteral("dll")}},
        {QStringLiteral("public.elf-executable"), QStringLiteral("application/x-executable"),
         {QStringLiteral("elf"), QStringLiteral("so")}},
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

const Type *typeForExtension(const QString &extension)
{
    for (const Type &type : table())
        if (type.extensions.contains(extension, Qt::CaseInsensitive))
            return &type;
    return nullptr;
}

const Type *typeForMimeType(const QString &mimeType)
{
    for (const Type &type : table())
        if (type.mimeType == mimeType)
            return &type;
    return nullptr;
}

} // namespace

QString identifierForExtension(const QString &extension)
{
    if (extension.isEmpty())
        return QString();
    if (const Type *type = typeForExtension(extension))
        return type->identifier;
    const QMimeType mime =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    if (mime.isValid() && !mime.isDefault())
        for (const QString &name : QStringList(mime.name()) + mime.aliases())
            if (const Type *type = typeForMimeType(name))
                return type->identifier;
    return QStringLiteral("dyn.ext.") + extension.toLower();
}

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

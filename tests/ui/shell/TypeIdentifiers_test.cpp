// The type identifiers of grammars: the table, the MIME database behind it, and dynamic
// identifiers for tags nobody claims.
#include <gtest/gtest.h>

#include "shell/TypeIdentifiers.h"

using TypeIdentifiers::TagClass;

TEST(TypeIdentifiers, TagsAndIdentifiers)
{
    const struct { TagClass tagClass; const char *tag, *identifier; } kCases[] = {
        {TagClass::FilenameExtension, "png", "public.png"},
        {TagClass::FilenameExtension, "PNG", "public.png"},
        {TagClass::MimeType, "image/png", "public.png"},
        {TagClass::FilenameExtension, "jpeg", "public.jpeg"}, // the MIME database's alias
        {TagClass::MimeType, "application/x-zip-compressed", "public.zip-archive"},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(TypeIdentifiers::preferredIdentifierForTag(c.tagClass, QLatin1String(c.tag)),
                  QLatin1String(c.identifier)) << c.tag;
    EXPECT_EQ(TypeIdentifiers::preferredTagForIdentifier(QStringLiteral("public.png"),
                                                         TagClass::MimeType),
              QStringLiteral("image/png"));
    EXPECT_TRUE(TypeIdentifiers::preferredTagForIdentifier(QStringLiteral("public.png"),
                                                           TagClass::OSType).isEmpty());
    const QString dynamic =
        TypeIdentifiers::preferredIdentifierForTag(TagClass::FilenameExtension, QStringLiteral("qqz"));
    EXPECT_TRUE(TypeIdentifiers::isDynamic(dynamic));
    EXPECT_EQ(TypeIdentifiers::preferredTagForIdentifier(dynamic, TagClass::FilenameExtension),
              QStringLiteral("qqz"));
    EXPECT_TRUE(TypeIdentifiers::preferredTagForIdentifier(QStringLiteral("org.unknown"),
                                                           TagClass::FilenameExtension).isEmpty());
    EXPECT_TRUE(TypeIdentifiers::preferredIdentifierForTag(TagClass::MimeType, QString()).isEmpty());
}

// The type identifiers of grammars as the grammar editor uses them: extensions to
// identifiers (the table, then the MIME database), an identifier's tags, dynamic identifiers.
#include <gtest/gtest.h>

#include "shell/TypeIdentifiers.h"

TEST(TypeIdentifiers, ExtensionsAndIdentifiers)
{
    const struct { const char *extension, *identifier; } kCases[] = {
        {"png", "public.png"}, {"PNG", "public.png"}, {"jpeg", "public.jpeg"},
        {"gif", "com.compuserve.gif"}, {"so", "public.elf-executable"},
        {"db", "org.sqlite.sqlite3"}, {"class", "com.sun.java-class"}, {"qqz", "dyn.ext.qqz"},
        {"", ""}};
    for (const auto &c : kCases)
        EXPECT_EQ(TypeIdentifiers::identifierForExtension(QLatin1String(c.extension)),
                  QLatin1String(c.identifier)) << c.extension;
    const TypeIdentifiers::Type *png = TypeIdentifiers::typeForIdentifier(QStringLiteral("public.png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(png->extensions.value(0), QStringLiteral("png"));
    EXPECT_EQ(TypeIdentifiers::typeForIdentifier(QStringLiteral("org.unknown")), nullptr);
    EXPECT_TRUE(TypeIdentifiers::isDynamic(QStringLiteral("dyn.ext.qqz")));
}

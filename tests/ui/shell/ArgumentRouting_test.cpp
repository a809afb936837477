/*
 * Checks how a start argument is sorted into a path to open, a link or a refusal, by running a
 * table of arguments through the router, and how relative paths are made absolute.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "shell/ArgumentRouting.h"

TEST(ArgumentRouting, RoutesEachKindOfArgument)
{
    // The text is the decoded local path for a file URL ("%20" becomes a blank) and the argument
    // unchanged in the other rows. A file URL without an absolute path is refused, although its
    // scheme is well formed.
    const struct {
        const char *argument;
        RoutedArgument::Kind kind;
        const char *text;
    } cases[] = {
        {"/tmp/a.bin", RoutedArgument::OpenPath, "/tmp/a.bin"},
        {"file:///tmp/a%20b.bin", RoutedArgument::OpenPath, "/tmp/a b.bin"},
        {"grammar://example.org/png.grammar", RoutedArgument::Link,
         "grammar://example.org/png.grammar"},
        {"Grammar:x", RoutedArgument::Link, "Grammar:x"},
        {"quilvarscript:x.lua", RoutedArgument::Link, "quilvarscript:x.lua"},
        {"x-y.z+w:1", RoutedArgument::Link, "x-y.z+w:1"},
        {"ftp://example.invalid/x", RoutedArgument::Link, "ftp://example.invalid/x"},
        {"relative.bin", RoutedArgument::Refused, "relative.bin"},
        {"1abc:x", RoutedArgument::Refused, "1abc:x"},    // a scheme starts with a letter
        {":x", RoutedArgument::Refused, ":x"},
        {"a b:c", RoutedArgument::Refused, "a b:c"},      // no blank in a scheme
        {"file:relative", RoutedArgument::Refused, "file:relative"},
        {"", RoutedArgument::Refused, ""},
    };
    for (const auto &c : cases) {
        const RoutedArgument routed = ArgumentRouting::route(QString::fromUtf8(c.argument));
        EXPECT_EQ(routed.kind, c.kind) << c.argument;
        EXPECT_EQ(routed.text, QString::fromUtf8(c.text)) << c.argument;
    }
}

TEST(ArgumentRouting, SchemeKeepsItsLetterCase)
{
    EXPECT_EQ(ArgumentRouting::rawScheme(QStringLiteral("GRAMMAR:x")), QStringLiteral("GRAMMAR"));
    // The comparison holds for a null string and an empty one alike.
    EXPECT_EQ(ArgumentRouting::rawScheme(QStringLiteral("/no/scheme")), QString());
}

TEST(ArgumentRouting, StartArgumentsBecomeAbsolute)
{
    // Only "a.bin" changes, being neither absolute nor a link. route() refuses a bare relative
    // name, while the absolute form is a path it opens.
    const QStringList absolute = ArgumentRouting::absoluteArguments(
        {QStringLiteral("a.bin"), QStringLiteral("/b"), QStringLiteral("grammar:c")});
    EXPECT_EQ(absolute, (QStringList{QDir::current().absoluteFilePath(QStringLiteral("a.bin")),
                                     QStringLiteral("/b"), QStringLiteral("grammar:c")}));
}

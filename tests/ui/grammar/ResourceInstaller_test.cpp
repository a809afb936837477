// The resource installer's folders and the destinations it accepts, without the network:
// each link maps to a file inside its folder, or is refused.
#include "grammar/ResourceInstaller.h"
#include "librarytest.h"

namespace {

// Checks how a link is turned into a local file and a download address, and how the installer's
// folders are named and made. Each row of the table runs as a test of its own, comparing both
// results for one link. The two are independent: a refused link has an empty destination but still
// a download address, so refused rows fill in that column too. The last test works on the real
// folders below the test's own locations.
struct DestinationCase {
    const char *name, *url, *folder, *file; // folder: "grammar", "script" or "" (refused)
    const char *download;
};

// The first row shows what is kept: the scheme becomes https and the port 8443 stays, while query
// and fragment are dropped. A link with its own scheme must name a file of the matching extension,
// whereas an https address is sorted by extension alone, in exact case. The encoded rows matter
// because ..%2Fx.grammar decodes to ../x.grammar, which would climb out of the folder.
const DestinationCase kDestinations[] = {
    {"grammar_link", "grammar://h.example:8443/x/png.grammar?q=1#f", "grammar", "png.grammar",
     "https://h.example:8443/x/png.grammar"},
    {"script_link", "quilvarscript://h.example/s/tool.script", "script", "tool.script",
     "https://h.example/s/tool.script"},
    {"online_grammar_address", "https://h.example/g/gif.grammar", "grammar", "gif.grammar",
     "https://h.example/g/gif.grammar"},
    {"online_script_address", "https://h.example/s/x.script", "script", "x.script", "https://h.example/s/x.script"},
    {"grammar_link_naming_a_script", "grammar://h.example/x.script", "", "", "https://h.example/x.script"},
    {"other_scheme_and_extension", "https://h.example/x.txt", "", "", "https://h.example/x.txt"},
    {"encoded_slash", "grammar://h.example/..%2Fx.grammar", "", "", "https://h.example/..%2Fx.grammar"},
    {"encoded_backslash", "grammar://h.example/..%5Cx.grammar", "", "", "https://h.example/..%5Cx.grammar"},
    {"dot_dot", "grammar://h.example/a/%2e%2e", "", "", "https://h.example/a/.."},
    {"nul", "grammar://h.example/x.grammar%00", "", "", "https://h.example/x.grammar%00"},
    {"extension_only", "grammar://h.example/.grammar", "", "", "https://h.example/.grammar"},
    {"no_file", "grammar://h.example/", "", "", "https://h.example/"},
    {"capital_extension", "grammar://h.example/x.Grammar", "", "", "https://h.example/x.Grammar"},
};

class InstallerDestinations : public LibraryTest, public testing::WithParamInterface<DestinationCase> {};

TEST_P(InstallerDestinations, StayInsideTheirFolder)
{
    const DestinationCase &c = GetParam();
    const QUrl url(QString::fromUtf8(c.url));
    // An empty folder in the row gives a null string here, which turns the expectation below into
    // an empty destination, meaning refused.
    const QString folder = QString(c.folder) == "grammar"  ? ResourceInstaller::grammarFolder()
                           : QString(c.folder) == "script" ? ResourceInstaller::scriptFolder()
                                                           : QString();
    EXPECT_EQ(ResourceInstaller::destinationForUrl(url),
              folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QString(c.file));
    // Full encoding keeps sequences such as %2F, %5C and %00 visible, so the comparison sees them
    // as they would be sent.
    EXPECT_EQ(ResourceInstaller::downloadAddressForUrl(url).toString(QUrl::FullyEncoded), QString(c.download));
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique,
// so new rows have to keep to that.
INSTANTIATE_TEST_SUITE_P(ResourceInstaller, InstallerDestinations, testing::ValuesIn(kDestinations),
                         [](const auto &i) { return std::string(i.param.name); });

using ResourceFolders = LibraryTest;

TEST_F(ResourceFolders, NamedAfterTheProgramAndMadeOnDemand)
{
    EXPECT_TRUE(ResourceInstaller::grammarFolder().endsWith("/quilvar-pro/Grammars"));
    EXPECT_TRUE(ResourceInstaller::scriptFolder().endsWith("/quilvar-pro/Scripts"));
    EXPECT_TRUE(ResourceInstaller::encodingFolder().endsWith("/quilvar-pro/Encodings"));
    EXPECT_TRUE(ResourceInstaller::alternateGrammarFolder().endsWith("/Quilvar/Grammars"));
    EXPECT_EQ(ResourceInstaller::folderForScheme("http", "bin"), QString());
    // The folder is removed first, so that its existence afterwards can only come from the call
    // under test.
    ASSERT_TRUE(QDir(ResourceInstaller::grammarFolder()).removeRecursively());
    EXPECT_TRUE(ResourceInstaller::ensureGrammarFolderExists());
    EXPECT_TRUE(QFileInfo(ResourceInstaller::grammarFolder()).isDir());
    ASSERT_TRUE(QDir(ResourceInstaller::grammarFolder()).removeRecursively());
    // A plain file now holds the folder's name, so the directory cannot be made and the call must
    // report false. The folder had to go first to free the name.
    writeFile(ResourceInstaller::grammarFolder(), "a plain file");
    EXPECT_FALSE(ResourceInstaller::ensureGrammarFolderExists());
    // Removes the blocking file again, so the path is free for a folder.
    QFile::remove(ResourceInstaller::grammarFolder());
}

} // namespace

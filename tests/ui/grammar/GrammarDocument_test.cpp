// The grammar document: reading, the version table, new grammars, selection, saving (checked
// with xmllint against the shipped schema), scripts, mail, templates and GraphViz export.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include "elementscript.h"
#include "grammar/BinaryTemplateHeader.h"
#include "grammar/GrammarDocument.h"
#include "waituntil.h"
#include "grammar/StructureElementNode.h"
#include "grammar/StructureNode.h"
#include "grammartest.h"
#include "scripts.h"
#include "shell/EngineString.h"
#include "shell/AppFolders.h"
#include "structure.h"
#include "uitest.h"

namespace {

// The path is pasted together from string literals at compile time, so QUILVAR_TEST_DATA has to be
// a quoted literal naming a folder that holds grammars/. "png.grammar" gives that folder followed
// by /grammars/png.grammar.
QString dataFile(const char *name)
{
    return QStringLiteral(QUILVAR_TEST_DATA "/grammars/") + QLatin1String(name);
}

// The engine's query function is passed in, so one helper reads the name, description, author,
// e-mail, UTI or extension. The result is compared as a QString; a query that fails is reported
// here and the calling test goes on.
QString grammarText(GRAMMAR *grammar, RC (*query)(GRAMMAR *, HSTRING *))
{
    // The handle starts as null so that a query which sets nothing does not leave an uninitialised
    // pointer for the conversion below.
    HSTRING text = nullptr;
    EXPECT_EQ(query(grammar, &text), 0);
    return EngineString::toQString(text);
}

// Runs an external tool to its end and hands back its exit code. A crashed tool gives -1, which
// cannot be taken for the 0 that the callers expect.
int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    // Standard output is collected only for callers that pass a buffer; the others judge by the
    // exit code alone.
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Services with a recording mail program and the user's card.
struct RecordedServices {
    // This member initialiser runs before the constructor body, so the copy holds the services as
    // they were before the recording ones replace them.
    GrammarDocument::Services saved = GrammarDocument::services();
    QList<QUrl> opened;
    int beeps = 0;
    RecordedServices()
    {
        auto &s = GrammarDocument::services();
        // The services are shared by all documents, and these lambdas capture this object, so it
        // must outlive every document call that may reach them. Returning true tells the document
        // that the mail program started.
        s.startMailProgram = [this](const QStringList &arguments) {
            opened.append(QUrl(arguments.value(0)));
            return true;
        };
        s.beep = [this] { ++beeps; };
        s.ownEmailAddresses = [] { return QStringList{QStringLiteral("me@here.invalid")}; };
        s.fullUserName = [] { return QStringLiteral("Test User"); };
    }
    // Puts the former services back. Without it later tests would call lambdas whose captured
    // object is gone.
    ~RecordedServices() { GrammarDocument::services() = saved; }
};

// A grammar of tests/data copied into a fresh folder and opened there.
struct CopiedGrammar {
    // The order of the members matters: path is built from folder, so folder comes first, and
    // document comes last so that it is destroyed before the folder is deleted.
    QTemporaryDir folder;
    QString path;
    GrammarDocument document;
    explicit CopiedGrammar(const char *name) : path(folder.filePath(QLatin1String(name)))
    {
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // copy or read is recorded and the test carries on to its own checks.
        EXPECT_TRUE(QFile::copy(dataFile(name), path));
        EXPECT_EQ(document.readFromPath(path), 0);
    }
    NodeRef<StructureNode> first() { return document.grammarArray()->objectAtIndex(0); }
};

// Save errors are answered silently while it lives.
struct SilentErrors {
    // Keeps the prompt that was installed before, for the destructor to restore. Tests open a
    // small block around the failing save, so that errors elsewhere are still shown in the usual
    // way.
    std::function<void(DorvaneDocument &, const QString &)> saved =
        DorvaneDocument::prompts().showError;
    SilentErrors() { DorvaneDocument::prompts().showError = [](DorvaneDocument &, const QString &) {}; }
    ~SilentErrors() { DorvaneDocument::prompts().showError = saved; }
};

} // namespace

TEST(GrammarDocumentVersion, NewerVersionsWarn)
{
    // The parts of a version are compared as numbers, against 1.24. So "1.3" is older, since 3 is
    // less than 24, though as a decimal fraction it would be larger. An extra part counts only
    // when it is above zero: "1.24.1" warns and "1.24.0" does not. An empty version never warns.
    const struct { const char *version; bool warns; } kCases[] = {
        {"1.25", true}, {"2", true}, {"1.24.1", true},
        {"1.24", false}, {"1.3", false}, {"1.24.0", false}, {"", false}};
    for (const auto &c : kCases)
        EXPECT_EQ(GrammarDocument::versionIsNewer(QLatin1String(c.version)), c.warns) << c.version;
}

TEST(GrammarDocument, ReadsAGrammarFileUnmodified)
{
    GrammarDocument document;
    ASSERT_EQ(document.readFromPath(dataFile("png.grammar")), 0);
    EXPECT_EQ(grammarText(document.grammar(), GrammarQueryName), QStringLiteral("PNG"));
    // Reading builds the whole node tree, and none of that may count as an edit, or each opened
    // file would ask to be saved on closing.
    EXPECT_FALSE(document.isModified());
    EXPECT_FALSE(document.isNewDocument());
    // A new grammar has one structure, so more than one shows that those of the file were loaded
    // in its place.
    EXPECT_GT(document.grammarArray()->count(), 1);
    EXPECT_EQ(document.versionRead(), QStringLiteral("1.24"));
    EXPECT_FALSE(document.takeVersionWarning());
}

TEST(GrammarDocument, NewerFileAsksOnce)
{
    QTemporaryDir folder;
    GrammarDocument document;
    ASSERT_EQ(document.readFromPath(writeNewerGrammar(folder.path())), 0);
    // Taking the warning also clears it: the first call gives true, the second false, so the user
    // is asked once for each reading.
    EXPECT_TRUE(document.takeVersionWarning());
    EXPECT_FALSE(document.takeVersionWarning());
}

TEST(GrammarDocument, EmptyFileFailsAndRefusesToSave)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("empty.grammar"));
    // Opening for writing is enough to create a file of zero bytes; the temporary QFile closes it
    // at the end of the statement.
    QFile(path).open(QIODevice::WriteOnly);
    GrammarDocument document;
    EXPECT_NE(document.readFromPath(path), 0);
    EXPECT_EQ(document.errorDescription(), QStringLiteral("Grammar couldn't be read"));
    EXPECT_EQ(document.errorReason(), QStringLiteral("The file is empty."));
    EXPECT_TRUE(document.hadErrorWhileReading());
    EXPECT_EQ(document.grammar(), nullptr); // the old grammar let go, no dangling handle
    {
        SilentErrors silent;
        // A document whose reading failed has no grammar to write, so saving returns false and
        // must not leave an output file behind. The prompt is silenced because the refusal is
        // reported through showError.
        EXPECT_FALSE(document.saveToPath(folder.filePath(QStringLiteral("out.grammar"))));
    }
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("out.grammar"))));
}

TEST(GrammarDocument, FileExtensionNamesTheGrammar)
{
    GrammarDocument document;
    // Everything in the new grammar is derived from the extension: "png" is put in capitals for
    // "PNG grammar", "Grammar for PNG files" and the structure "PNG file", and is looked up for
    // its UTI.
    document.setFileExtension(QStringLiteral("png"));
    GRAMMAR *grammar = document.grammar();
    EXPECT_EQ(grammarText(grammar, GrammarQueryName), QStringLiteral("PNG grammar"));
    EXPECT_EQ(grammarText(grammar, GrammarQueryDescription), QStringLiteral("Grammar for PNG files"));
    EXPECT_EQ(grammarText(grammar, GrammarQueryUTI), QStringLiteral("public.png"));
    EXPECT_EQ(document.structureNames(), QStringList{QStringLiteral("PNG file")});
    GrammarDocument unknown;
    // An extension that has no known type is still stored as given, and the UTI stays empty
    // instead of being made up.
    unknown.setFileExtension(QStringLiteral("qqz"));
    EXPECT_EQ(grammarText(unknown.grammar(), GrammarQueryFileExtension), QStringLiteral("qqz"));
    EXPECT_TRUE(grammarText(unknown.grammar(), GrammarQueryUTI).isEmpty());
}

TEST(GrammarDocument, NewGrammarAndSelection)
{
    // Declared before the document, so that the recorded user card is in place when the document
    // fills in author and e-mail, and is taken away only after the document is gone.
    RecordedServices services;
    GrammarDocument document;
    EXPECT_TRUE(document.isNewDocument());
    EXPECT_EQ(grammarText(document.grammar(), GrammarQueryName), QStringLiteral("New grammar"));
    EXPECT_EQ(document.structureNames(), QStringList{QStringLiteral("Unnamed")});
    // Author and e-mail of a new grammar come from the fullUserName and ownEmailAddresses
    // services, here the fixed values set by RecordedServices.
    EXPECT_EQ(grammarText(document.grammar(), GrammarQueryAuthor), QStringLiteral("Test User"));
    EXPECT_EQ(grammarText(document.grammar(), GrammarQueryEmail), QStringLiteral("me@here.invalid"));
    EXPECT_EQ(document.displayName(), QStringLiteral("Unnamed"));

    NodeRef<StructureNode> start = document.grammarArray()->objectAtIndex(0);
    const int kinds[] = {ELEMENT_NUMBER, ELEMENT_STRING, ELEMENT_BINARY};
    for (int kind : kinds)
        start->appendStructureElementOfType(kind);
    // The first number is the structure, the second its element. The binary element was appended
    // last, so an index of 5, past the end, must land on it.
    document.selectIndexPath({0, 5}); // clamped to the last element
    ASSERT_TRUE(document.currentStructureElementNode());
    EXPECT_EQ(document.currentStructureElementNode()->type(), ELEMENT_BINARY);
    EXPECT_EQ(document.selectedTab(), GrammarDocument::ElementTab);
    EXPECT_EQ(document.selectedElementTab(), 0);
    EXPECT_EQ(document.currentHelpAnchor(), QStringLiteral("Quilvar_GrammarBinaryElement"));
    // The binary element above uses element tab 0; this table goes through the kinds that have
    // tabs 1 to 6.
    const struct { int kind, tab; } kTabs[] = {
        {ELEMENT_NUMBER, 1}, {ELEMENT_OFFSET, 2}, {ELEMENT_STRING, 3}, {ELEMENT_STRUCTURE_REF, 4},
        {ELEMENT_GRAMMAR_REF, 5}, {ELEMENT_SCRIPT, 6}};
    for (const auto &t : kTabs) {
        start->appendStructureElementOfType(t.kind);
        // Elements are appended at the end, so the last child is always the one just added,
        // whatever the earlier rounds left in the structure.
        document.selectIndexPath({0, start->countOfChildren() - 1});
        EXPECT_EQ(document.selectedElementTab(), t.tab) << t.kind;
    }
    // A path with a single index names the structure itself, which must bring back the structure
    // tab after the element tab was shown.
    document.selectIndexPath({0});
    EXPECT_EQ(document.selectedTab(), GrammarDocument::StructureTab);
    EXPECT_EQ(document.currentStructureNode(), start.get());

    // The returned number is the position of the new structure and serves as index into
    // structureNames() below. Two structures added in a row must not share a name, since
    // structures are referred to by name.
    const int first = document.addEmptyStructure();
    const int second = document.addEmptyStructure();
    ASSERT_GE(first, 0);
    const QStringList names = document.structureNames();
    EXPECT_NE(names[first], names[second]);
    EXPECT_TRUE(names[first].contains(QStringLiteral("new structure"))) << names.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(document.isModified());
}

TEST(GrammarDocument, SavesReadsBackAndValidates)
{
    RecordedServices services;
    CopiedGrammar copied("wav.grammar");
    GrammarDocument &document = copied.document;
    const QString &path = copied.path;
    NodeRef<StructureNode> first = copied.first();
    first->appendStructureElementOfType(ELEMENT_NUMBER);
    EXPECT_TRUE(document.isModified());
    // The appended element is fetched again through its parent as a plain GrammarNode, because
    // name and values are set through the general node interface.
    NodeRef<GrammarNode> added = first->objectInChildrenAtIndex(first->countOfChildren() - 1);
    added->setName(QStringLiteral("appendedNumber"));
    // The length is set by key and as text; setValue reports whether the node took it. The same
    // text is looked for in the saved file further down.
    ASSERT_TRUE(added->setValue(QStringLiteral("length"), QStringLiteral("4")));
    // Saves over the copy that was read, never over the shared test data, and must clear the
    // modified flag.
    ASSERT_TRUE(document.saveToPath(path));
    EXPECT_FALSE(document.isModified());

    const QString schema = AppFolders::shareFolder() + QStringLiteral("/grammar.xsd");
    // With --noout xmllint prints no document, so its exit code alone tells the result: 0 means
    // that the saved file is well formed and fits the schema.
    EXPECT_EQ(run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--schema"),
                                            schema, path}), 0);
    QByteArray found;
    // The saved value is read by a tool of its own and not by the document's reader, so an error
    // made alike in writing and reading would still show. xmllint ends its output with a newline,
    // hence the trimming.
    EXPECT_EQ(run(QStringLiteral("xmllint"),
                  {QStringLiteral("--xpath"),
                   QStringLiteral("string(//number[@name='appendedNumber']/@length)"), path},
                  &found), 0);
    EXPECT_EQ(found.trimmed(), "4");
    GrammarDocument again;
    // A second document reads the file back. Its first structure must have as many children as the
    // one in memory, so saving neither dropped nor doubled an element.
    ASSERT_EQ(again.readFromPath(path), 0);
    EXPECT_EQ(again.grammarArray()->objectAtIndex(0)->countOfChildren(), first->countOfChildren());
}

TEST(GrammarDocument, FailedWriteKeepsTheFileAndTheNotices)
{
    RecordedServices services;
    CopiedGrammar g("zip.grammar");
    NodeRef<StructureNode> first = g.first();
    // U+0001 is not a legal character in XML 1.0, so a structure of this name cannot be written
    // and the save has to fail. It is a way to force a failure without touching the disk's
    // permissions.
    first->setName(QString(QChar(1)) + QStringLiteral("bad"));
    {
        SilentErrors silent;
        EXPECT_FALSE(g.document.saveToPath(g.path));
    }
    // cmp exits with 0 only when both files have the same bytes: after the failed save the file on
    // disk is still the original zip.grammar.
    EXPECT_EQ(run(QStringLiteral("cmp"), {g.path, dataFile("zip.grammar")}), 0);
    // A legal name makes the same document savable again, which shows that a failed save leaves it
    // in a usable state.
    first->setName(QStringLiteral("good"));
    EXPECT_TRUE(g.document.isModified());
    ASSERT_TRUE(g.document.saveToPath(g.path));
    EXPECT_FALSE(g.document.isModified());
    first->setName(QStringLiteral("better"));
    EXPECT_TRUE(g.document.isModified()); // the change callback still marks edits
}

TEST(GrammarDocument, MailBuildsOneMailboxOnly)
{
    RecordedServices services;
    GrammarDocument document;
    EngineString address = EngineString::fromQString(QStringLiteral("author@example.invalid"));
    // The address is set straight on the engine's grammar, not through a node, so the document
    // must look it up each time it is asked.
    ASSERT_EQ(GrammarSetEmail(document.grammar(), address.handle()), 0);
    EXPECT_TRUE(document.emailAuthorEnabled());
    ASSERT_TRUE(document.emailGrammarAuthor());
    ASSERT_EQ(services.opened.size(), 1);
    const QUrl mail = services.opened.first();
    EXPECT_EQ(mail.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(mail.path(), QStringLiteral("author@example.invalid"));
    // The address stands in the path of the mailto URL; the query adds two items to it and no
    // more.
    EXPECT_EQ(QUrlQuery(mail).queryItems().size(), 2);

    // In a mailto URL a question mark starts the header fields and an ampersand separates them.
    // Put in unchanged, this address would add attach and bcc fields, so the document must refuse
    // it: nothing is opened and it beeps once.
    EngineString hostile = EngineString::fromQString(QStringLiteral("a@b?attach=/etc/passwd&bcc=c"));
    ASSERT_EQ(GrammarSetEmail(document.grammar(), hostile.handle()), 0);
    EXPECT_FALSE(document.emailGrammarAuthor());
    EXPECT_EQ(services.opened.size(), 1);
    EXPECT_EQ(services.beeps, 1);
    EXPECT_FALSE(document.publish()); // no maker address set: beeps
    // The counter runs on through the whole test: one beep from the refused address and one from
    // publish().
    EXPECT_EQ(services.beeps, 2);

    EngineString own = EngineString::fromQString(QStringLiteral("me@here.invalid"));
    // The stubbed services give the same address as the user's own, and writing to oneself is not
    // offered.
    ASSERT_EQ(GrammarSetEmail(document.grammar(), own.handle()), 0);
    EXPECT_FALSE(document.emailAuthorEnabled());
}

TEST(GrammarDocument, GrammarScriptsRunAndOthersDoNot)
{
    GrammarDocument document;
    // The script renames the first structure, so its effect, or the lack of it, can be read from
    // structureNames().
    SCRIPT *script = luaGrammarScript(QStringLiteral(
        "function processGrammar(grammar)\n"
        "  grammar:getStructureByIndex(0):setName(\"renamed by script\")\n"
        "end\n"));
    // The same script is run twice and only the type differs. Run as a file script it must leave
    // the structure as "Unnamed"; run as a grammar script below it renames it.
    document.runScript(script, SCRIPT_TYPE_FILE);
    // runScript may return before the script has ended, so the names are looked at only once
    // scriptRuns() is false. A script still running after 60 seconds fails the test.
    ASSERT_TRUE(waitUntil([&] { return !document.scriptRuns(); }, std::chrono::seconds(60)));
    EXPECT_EQ(document.structureNames(), QStringList{QStringLiteral("Unnamed")});
    document.runScript(script, SCRIPT_TYPE_GRAMMAR);
    ASSERT_TRUE(waitUntil([&] { return !document.scriptRuns(); }, std::chrono::seconds(60)));
    EXPECT_EQ(document.structureNames().value(0), QStringLiteral("renamed by script"))
        << document.messages().join(QLatin1Char('\n')).toStdString();
    // The script belongs to the test, which frees it only after the second run has ended.
    ScriptDestroy(script);
}

TEST(BinaryTemplateHeader, ReadsTheHeaderKeys)
{
    // A nullptr means that the key must come out empty. "Authors" counts like "Author", a file
    // name is cut at the next colon, so "image.png:extra" gives "image.png", and a File line that
    // follows both an author and a purpose is not taken.
    const struct { const char *name, *text, *author, *purpose, *file; } kCases[] = {
        {"author", "//   Author: A. Writer\n", "A. Writer", nullptr, nullptr},
        {"authors", "// Authors: Two People\n", "Two People", nullptr, nullptr},
        {"file_extra_colon", "// File: image.png:extra\n", nullptr, nullptr, "image.png"},
        {"file_after_author_and_purpose",
         "// Author: A\n// Purpose: Reads B\n// File: late.bin\n", "A", "Reads B", nullptr},
        {"no_keys", "struct HEADER { int x; };\n", nullptr, nullptr, nullptr},
    };
    for (const auto &c : kCases) {
        const BinaryTemplateHeader h = BinaryTemplateHeader::parse(QLatin1String(c.text));
        EXPECT_EQ(h.author, c.author ? QLatin1String(c.author) : QString()) << c.name;
        EXPECT_EQ(h.purpose, c.purpose ? QLatin1String(c.purpose) : QString()) << c.name;
        EXPECT_EQ(h.file, c.file ? QLatin1String(c.file) : QString()) << c.name;
    }
}

TEST(GrammarDocument, TemplateOpensAsUntitledGrammar)
{
    RecordedServices services;
    QTemporaryDir folder;
    // The extension is written in capitals on purpose: the file must be recognised as a template
    // all the same.
    const QString path = folder.filePath(QStringLiteral("Header.BT"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("// Purpose: test header\nstruct { uchar magic[4]; } h;\n");
    // Closing flushes QFile's buffer; without it the document could read an empty or cut-off
    // template.
    file.close();
    GrammarDocument document;
    ASSERT_EQ(document.readFromPath(path), 0);
    // The new grammar is not tied to the template's path, so saving it cannot overwrite the
    // template.
    EXPECT_TRUE(document.filePath().isEmpty());
    // The template has no Author line, so the author falls back to the user's name. The
    // description comes from the Purpose line and the structure's name from the file name without
    // its extension.
    EXPECT_EQ(grammarText(document.grammar(), GrammarQueryAuthor), QStringLiteral("Test User"));
    EXPECT_EQ(grammarText(document.grammar(), GrammarQueryDescription), QStringLiteral("test header"));
    EXPECT_EQ(document.structureNames(), QStringList{QStringLiteral("Header")});
    // The template is not translated into elements. The structure gets a ParseFile element that
    // carries the template's source in its script value, which is why the field name "magic" is
    // found there.
    NodeRef<GrammarNode> element = document.grammarArray()->objectAtIndex(0)->objectInChildrenAtIndex(0);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->name(), QStringLiteral("ParseFile"));
    EXPECT_TRUE(element->value(QStringLiteral("script")).toString().contains(QStringLiteral("magic")));

    const QString empty = folder.filePath(QStringLiteral("empty.bt"));
    QFile(empty).open(QIODevice::WriteOnly);
    GrammarDocument failed;
    EXPECT_NE(failed.readFromPath(empty), 0);
    EXPECT_EQ(failed.errorReason(), QStringLiteral("The file is empty."));

    const QString unreadable = folder.filePath(QStringLiteral("locked.bt"));
    QFile locked(unreadable);
    ASSERT_TRUE(locked.open(QIODevice::WriteOnly));
    locked.write("// Author: x\n");
    locked.close();
    // Only the owner's right to write is left, so that an ordinary user cannot open the file for
    // reading. Whether this holds for the current user is tried out below before anything is
    // expected.
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    GrammarDocument refused;
    if (!QFile(unreadable).open(QIODevice::ReadOnly)) { // root reads everything
        EXPECT_NE(refused.readFromPath(unreadable), 0);
        EXPECT_EQ(refused.errorDescription(), QStringLiteral("Grammar couldn't be read"));
        EXPECT_FALSE(refused.errorReason().isEmpty());
    }
}

TEST(GrammarDocument, GraphVizExportRendersWithDot)
{
    QTemporaryDir folder;
    // Each grammar gets a document of its own, and its .dot file is handed to GraphViz, which
    // exits with 0 only if it can parse the text and draw it.
    for (const char *name : {"png.grammar", "elf64.grammar", "zip.grammar"}) {
        GrammarDocument document;
        ASSERT_EQ(document.readFromPath(dataFile(name)), 0);
        const QString dot = folder.filePath(QLatin1String(name) + QStringLiteral(".dot"));
        ASSERT_EQ(document.exportToGraphViz(dot), 0) << name;
        EXPECT_EQ(run(QStringLiteral("dot"), {QStringLiteral("-Tsvg"), QStringLiteral("-o"),
                                            dot + QStringLiteral(".svg"), dot}), 0) << name;
    }
    GrammarDocument document;
    // The export does not create missing folders: it must return an error and leave a reason that
    // can be shown.
    ASSERT_EQ(document.exportToGraphViz(folder.filePath(QStringLiteral("missing/dir/x.dot"))) != 0,
              true);
    EXPECT_FALSE(document.errorReason().isEmpty());
}

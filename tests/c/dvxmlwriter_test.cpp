// The XML writer: exact output over memory and file streams, escaping and refused text, the
// life of a writer (end, close, destroy in every state) and stream ownership.
#include <climits>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include "dvxmlwriter.h"
#include "gio.h"
#include "ownedstring.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace {

// Drives the writer through its C calls and compares the bytes it leaves in a stream with literal
// text, with the output of libxml2's own text writer and with what libxml2's parser reads back.
// Tests of content hand a body to writeDocument, which opens a writer over a fresh memory stream,
// starts the document, runs the body, ends, destroys and only then reads the bytes. Tests of a
// writer's life make those calls themselves, in other orders. The stream has to outlive the
// writer, which buffers output and may still write when it is closed or destroyed.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A memory stream open for writing, with its bytes as text.
class MemoryStream {
public:
    // Leaving out GIO_OPEN_WRITE gives a stream whose writes fail. The checks are EXPECT because a
    // gtest ASSERT returns from the function, which does not compile in a constructor, nor in
    // helpers that return a value.
    explicit MemoryStream(unsigned flags = GIO_OPEN_READ | GIO_OPEN_WRITE)
    {
        EXPECT_EQ(GioCreateMem(&gio), 0);
        EXPECT_EQ(GioOpen(gio, flags, nullptr), 0);
    }
    ~MemoryStream() { EXPECT_EQ(GioDestroy(gio), 0); }
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;

    // Copies the bytes by pointer and count, without relying on a terminating zero. The buffer
    // still belongs to the stream and is not freed here.
    std::string text() const
    {
        BYTEBUFFER *buffer = nullptr;
        EXPECT_EQ(GioQueryMemBufferRef(gio, &buffer), 0);
        return std::string(reinterpret_cast<const char *>(buffer->pEntries), buffer->cUsedEntries);
    }
    // Tries to open the stream again: one that is open refuses with RC_INVALID_CONTEXT. On a
    // closed stream the attempt succeeds and leaves it open, so a second call would then give
    // true.
    bool isOpen() const { return GioOpen(gio, GIO_OPEN_WRITE, nullptr) == RC_INVALID_CONTEXT; }

    GIO *gio = nullptr;
};

using Body = std::function<void(XMLWRITER *)>;

// A new writer opened over the stream.
XMLWRITER *openWriter(GIO *stream, bool closeStream)
{
    XMLWRITER *writer = nullptr;
    EXPECT_EQ(XmlWriterCreate(&writer), 0);
    EXPECT_EQ(XmlWriterOpen(writer, stream, closeStream), 0);
    return writer;
}

// Writes a document (declaration, body, end) into a memory stream and hands its text out.
std::string writeDocument(const Body &body)
{
    MemoryStream stream;
    XMLWRITER *writer = openWriter(stream.gio, false);
    EXPECT_EQ(XmlWriterStartDocument(writer), 0);
    // An ASSERT that fails inside the body returns from the body alone, so the document is still
    // ended and the writer destroyed.
    body(writer);
    // Closes whatever elements the body left open; many bodies start an element and never end it.
    EXPECT_EQ(XmlWriterEndDocument(writer), 0);
    EXPECT_EQ(XmlWriterDestroy(writer), 0);
    return stream.text();
}

void writeSample(XMLWRITER *writer)
{
    OwnedString text("inner text");
    EXPECT_EQ(XmlWriterStartElement(writer, "a"), 0);
    EXPECT_EQ(XmlWriterWriteBoolAttribute(writer, "x", true), 0);
    EXPECT_EQ(XmlWriterWriteBoolAttribute(writer, "y", false), 0);
    EXPECT_EQ(XmlWriterWriteIntAttribute(writer, "n", -5), 0);
    EXPECT_EQ(XmlWriterStartElement(writer, "b"), 0);
    EXPECT_EQ(XmlWriterWriteString(writer, text.get()), 0);
    EXPECT_EQ(XmlWriterEndElement(writer), 0);
    EXPECT_EQ(XmlWriterStartElement(writer, "c"), 0);
    EXPECT_EQ(XmlWriterStartElement(writer, "d"), 0);
    EXPECT_EQ(XmlWriterEndElement(writer), 0);
    EXPECT_EQ(XmlWriterEndElement(writer), 0);
    EXPECT_EQ(XmlWriterEndElement(writer), 0);
}

// Text keeps b on one line, while c, which holds only an element, puts its child and its end tag
// on lines of their own, four spaces per level. Without content, d collapses to an empty tag.
const std::string kSampleOutput = std::string(kDeclaration) +
                                  "<a x=\"yes\" y=\"no\" n=\"-5\">\n"
                                  "    <b>inner text</b>\n"
                                  "    <c>\n"
                                  "        <d/>\n"
                                  "    </c>\n"
                                  "</a>\n";

TEST(XmlWriter, WritesDeclarationIndentAndBooleansToMemory)
{
    EXPECT_EQ(writeDocument(writeSample), kSampleOutput);
}

TEST(XmlWriter, WritesTheSameBytesToAFileAndClosesIt)
{
    TempFolder folder;
    const std::string path = folder.file("out.xml");
    GIO *file = nullptr;
    ASSERT_EQ(GioCreateFile(&file), 0);
    ASSERT_EQ(GioOpenFile(file, GIO_OPEN_WRITE | GIO_OPEN_CREATE, path.c_str()), 0);
    XMLWRITER *writer = openWriter(file, true);
    ASSERT_EQ(XmlWriterStartDocument(writer), 0);
    writeSample(writer);
    EXPECT_EQ(XmlWriterDestroy(writer), 0); // ends the document, flushes, closes the file
    // Opening the same handle again works only once the writer has closed it. GIO_OPEN_CREATE is
    // left out, and the file must still hold the whole document afterwards.
    EXPECT_EQ(GioOpenFile(file, GIO_OPEN_WRITE, path.c_str()), 0) << "file left open";
    EXPECT_EQ(GioDestroy(file), 0);
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), kSampleOutput);
}

TEST(XmlWriter, WritesNumbersInFull)
{
    struct Case {
        const char *name;
        Body body;
        const char *attribute;
    };
    // The minimum values have no positive counterpart in their type: negating -2147483648
    // overflows 32 bits, so the digits cannot come from a plain negated value.
    const Case cases[] = {
        {"int minimum", [](XMLWRITER *w) { XmlWriterWriteIntAttribute(w, "v", INT32_MIN); },
         "v=\"-2147483648\""},
        {"int maximum", [](XMLWRITER *w) { XmlWriterWriteIntAttribute(w, "v", INT32_MAX); },
         "v=\"2147483647\""},
        {"long minimum",
         [](XMLWRITER *w) { XmlWriterWriteLongIntAttribute(w, "v", INT64_MIN); },
         "v=\"-9223372036854775808\""},
        {"long maximum",
         [](XMLWRITER *w) { XmlWriterWriteLongIntAttribute(w, "v", INT64_MAX); },
         "v=\"9223372036854775807\""},
        {"format", [](XMLWRITER *w) { XmlWriterWriteFormatAttribute(w, "v", "0x%llX", 255ULL); },
         "v=\"0xFF\""},
    };
    for (const Case &c : cases) {
        const std::string out = writeDocument([&](XMLWRITER *w) {
            EXPECT_EQ(XmlWriterStartElement(w, "e"), 0);
            c.body(w);
        });
        EXPECT_EQ(out, std::string(kDeclaration) + "<e " + c.attribute + "/>\n") << c.name;
    }
}

TEST(XmlWriter, CutsAFormattedValueAt1023Bytes)
{
    const std::string value(2000, 'z');
    const std::string out = writeDocument([&](XMLWRITER *w) {
        EXPECT_EQ(XmlWriterStartElement(w, "e"), 0);
        // The cut is not an error: 2000 bytes go in, the call returns 0 and 1023 come out, with
        // the closing quote still in place.
        EXPECT_EQ(XmlWriterWriteFormatAttribute(w, "v", "%s", value.c_str()), 0);
    });
    EXPECT_EQ(out, std::string(kDeclaration) + "<e v=\"" + value.substr(0, 1023) + "\"/>\n");
}

TEST(XmlWriter, EscapesTextAttributesAndComments)
{
    struct Case {
        const char *name;
        const char *text;
        // Line feeds and tabs stay as they are, but a carriage return becomes a reference, because
        // a parser turns a bare one into a line feed.
        const char *asContent;   // <e>...</e>
        // Line feed and tab are references here too, as a parser would replace the bare characters
        // with spaces. The apostrophe needs no escape, since values stand in double quotes.
        const char *asAttribute; // <e v="..."/>
        // References mean nothing inside a comment, so markup stays raw. XML forbids two hyphens
        // in a row and a hyphen right before the end, so a space follows the hyphen in those
        // places: b---c becomes b- - -c, and end- gains a space at its end.
        const char *asComment;   // <!--...-->
    };
    const Case cases[] = {
        {"markup", "<a & b>", "&lt;a &amp; b&gt;", "&lt;a &amp; b&gt;", "<a & b>"},
        {"quotes", "say \"hi\" 'x'", "say &quot;hi&quot; 'x'", "say &quot;hi&quot; 'x'",
         "say \"hi\" 'x'"},
        {"line ends and tab", "a\nb\tc\rd", "a\nb\tc&#13;d", "a&#10;b&#9;c&#13;d", "a\nb\tc\rd"},
        {"double hyphen", "a--b---c", "a--b---c", "a--b---c", "a- -b- - -c"},
        {"trailing hyphen", "end-", "end-", "end-", "end- "},
        {"non-ASCII", "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC", "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC",
         "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC", "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC"},
        {"empty", "", "", "", ""},
    };
    for (const Case &c : cases) {
        OwnedString text(c.text);
        const std::string content = writeDocument([&](XMLWRITER *w) {
            EXPECT_EQ(XmlWriterStartElement(w, "e"), 0);
            EXPECT_EQ(XmlWriterWriteString(w, text.get()), 0);
        });
        // Writing an empty string still counts as content: the start tag is closed, giving a
        // separate end tag instead of the short form.
        const std::string expectedContent =
            *c.asContent ? std::string("<e>") + c.asContent + "</e>\n" : "<e></e>\n";
        EXPECT_EQ(content, kDeclaration + expectedContent) << c.name;
        const std::string attribute = writeDocument([&](XMLWRITER *w) {
            EXPECT_EQ(XmlWriterStartElement(w, "e"), 0);
            EXPECT_EQ(XmlWriterWriteStringAttribute(w, "v", text.get()), 0);
        });
        EXPECT_EQ(attribute, std::string(kDeclaration) + "<e v=\"" + c.asAttribute + "\"/>\n")
            << c.name;
        const std::string comment = writeDocument(
            [&](XMLWRITER *w) { EXPECT_EQ(XmlWriterWriteComment(w, text.get()), 0); });
        EXPECT_EQ(comment, std::string(kDeclaration) + "<!--" + c.asComment + "-->\n") << c.name;
    }
}

TEST(XmlWriter, RefusesCharactersXmlCannotHold)
{
    struct Case {
        const char *name;
        std::string text;
        const char *message;
    };
    // The message names the code point, not the bytes: EF BF BE is the UTF-8 form of U+FFFE. The
    // bad character stands first, last or in the middle, so the whole text has to be checked.
    const Case cases[] = {
        {"start of heading", "a\x01z", "Character U+0001 cannot be written in XML"},
        {"escape", "\x1B[0m", "Character U+001B cannot be written in XML"},
        {"U+FFFE", "a\xEF\xBF\xBE", "Character U+FFFE cannot be written in XML"},
        {"U+FFFF", "\xEF\xBF\xBFz", "Character U+FFFF cannot be written in XML"},
    };
    using Write = RC (*)(XMLWRITER *, HSTRING);
    // A lambda without captures converts to a plain function pointer, which lets the attribute
    // call, with its extra name, share the type of the other two.
    const Write writes[] = {
        XmlWriterWriteString,
        XmlWriterWriteComment,
        [](XMLWRITER *w, HSTRING s) { return XmlWriterWriteStringAttribute(w, "v", s); },
    };
    for (const Case &c : cases) {
        OwnedString text(c.text);
        for (Write write : writes) {
            TraceCapture trace;
            const std::string out = writeDocument([&](XMLWRITER *w) {
                EXPECT_EQ(XmlWriterStartElement(w, "e"), 0);
                EXPECT_EQ(write(w, text.get()), RC_XML_WRITE) << c.name;
            });
            EXPECT_TRUE(trace.contains(c.message)) << c.name;
            // Nothing of the refused text may remain, neither the valid letter before the
            // character nor an opened attribute or comment. The writer also has to stay usable, as
            // writeDocument expects its end and destroy calls to succeed.
            EXPECT_EQ(out, std::string(kDeclaration) + "<e/>\n") << c.name;
        }
    }
    TraceCapture trace;
    writeDocument([](XMLWRITER *w) {
        EXPECT_EQ(XmlWriterStartElement(w, "e"), 0);
        EXPECT_EQ(XmlWriterWriteAttribute(w, "v", "bell\a"), RC_XML_WRITE);
    });
    EXPECT_TRUE(trace.contains("Character U+0007 cannot be written in XML"));
}

TEST(XmlWriter, RefusesNullStrings)
{
    TraceCapture trace;
    writeDocument([](XMLWRITER *w) {
        EXPECT_EQ(XmlWriterStartElement(w, "e"), 0);
        EXPECT_EQ(XmlWriterWriteStringAttribute(w, "v", nullptr), RC_INVALID_PARAMETER);
        EXPECT_EQ(XmlWriterWriteString(w, nullptr), RC_INVALID_PARAMETER);
        EXPECT_EQ(XmlWriterWriteComment(w, nullptr), RC_INVALID_PARAMETER);
    });
    EXPECT_TRUE(trace.contains("Encountered error 'Invalid Parameter' ('11')"));
}

TEST(XmlWriter, EndsADocumentOnlyOnce)
{
    MemoryStream stream;
    XMLWRITER *writer = openWriter(stream.gio, false);
    // An end before the start is accepted and writes nothing; the start after it still works.
    EXPECT_EQ(XmlWriterEndDocument(writer), 0) << "before start";
    ASSERT_EQ(XmlWriterStartDocument(writer), 0);
    ASSERT_EQ(XmlWriterStartElement(writer, "e"), 0);
    EXPECT_EQ(XmlWriterEndDocument(writer), 0);
    EXPECT_EQ(XmlWriterEndDocument(writer), 0) << "second end";
    EXPECT_EQ(XmlWriterClose(writer), 0);
    EXPECT_EQ(stream.text(), std::string(kDeclaration) + "<e/>\n");
    EXPECT_EQ(XmlWriterDestroy(writer), 0);
}

TEST(XmlWriter, CloseEndsTheDocumentAndKeepsACallersStreamOpen)
{
    MemoryStream stream;
    XMLWRITER *writer = openWriter(stream.gio, false);
    ASSERT_EQ(XmlWriterStartDocument(writer), 0);
    ASSERT_EQ(XmlWriterStartElement(writer, "a"), 0);
    ASSERT_EQ(XmlWriterStartElement(writer, "b"), 0);
    // Ends both open elements, innermost first, and gets the buffered text into the stream without
    // a separate end call.
    EXPECT_EQ(XmlWriterClose(writer), 0);
    EXPECT_EQ(stream.text(), std::string(kDeclaration) + "<a>\n    <b/>\n</a>\n");
    EXPECT_TRUE(stream.isOpen());
    EXPECT_EQ(XmlWriterClose(writer), 0) << "second close";
    EXPECT_EQ(XmlWriterDestroy(writer), 0);
    EXPECT_TRUE(stream.isOpen());
}

TEST(XmlWriter, ClosesTheStreamWhenAskedTo)
{
    MemoryStream stream;
    XMLWRITER *writer = openWriter(stream.gio, true);
    EXPECT_EQ(XmlWriterClose(writer), 0);
    // Asked only once, because isOpen itself reopens a closed stream.
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(XmlWriterDestroy(writer), 0);
}

TEST(XmlWriter, ClosesAndDestroysAWriterNeverOpened)
{
    XMLWRITER *writer = nullptr;
    ASSERT_EQ(XmlWriterCreate(&writer), 0);
    EXPECT_EQ(XmlWriterClose(writer), 0);
    EXPECT_EQ(XmlWriterDestroy(writer), 0);
}

TEST(XmlWriter, RefusesToOpenWithoutAWriter)
{
    MemoryStream stream;
    TraceCapture trace;
    EXPECT_EQ(XmlWriterOpen(nullptr, stream.gio, false), RC_INVALID_PARAMETER);
    EXPECT_TRUE(trace.contains("Encountered error 'Invalid Parameter' ('11')"));
}

TEST(XmlWriter, ReportsAStreamThatCannotBeWrittenAtClose)
{
    MemoryStream stream(GIO_OPEN_READ); // writes fail
    XMLWRITER *writer = openWriter(stream.gio, false);
    TraceCapture trace;
    testing::internal::CaptureStderr();
    ASSERT_EQ(XmlWriterStartDocument(writer), 0); // still buffered
    ASSERT_EQ(XmlWriterStartElement(writer, "e"), 0);
    // Destroying ends the document and flushes the buffer. Only then do the bytes have to reach
    // the stream, so the failure appears here and not in the calls above.
    EXPECT_EQ(XmlWriterDestroy(writer), RC_XML_WRITE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // the library's message is traced
    EXPECT_TRUE(trace.contains("testXmlwriterFilename: Error at xmlTextWriterEndDocument"));
    EXPECT_TRUE(trace.contains("XML library: flush error"));
    EXPECT_EQ(stream.text(), "");
}

// Random text from pieces that need escaping, line breaks, tabs and multi-byte characters.
std::string randomText(std::mt19937 &rng)
{
    // None of these holds a character the writer refuses, so every write of such text is expected
    // to return 0. An ampersand that is already escaped has to be escaped again.
    static const char *const pieces[] = {"a", "Z", " ", "<", ">", "&", "\"", "'", "\t", "\n",
                                         "\r", "]]>", "-", "--", "\xC3\xB6", "\xE2\x82\xAC",
                                         "\xF0\x9F\x98\x80", "&amp;", "=", "0x1F"};
    std::string text;
    for (unsigned n = rng() % 12; n > 0; --n)
        text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    return text;
}

// Random documents written through the writer and through libxml2's indenting text writer
// come out byte for byte the same: layout, indentation after text and comments, escaping.
TEST(XmlWriter, WritesWhatLibxml2sTextWriterWrites)
{
    // A fixed seed, with plain remainders instead of library distributions, gives the same
    // documents on every platform, so a failing document number can be reproduced.
    std::mt19937 rng(1219);
    for (int document = 0; document < 300; ++document) {
        SCOPED_TRACE(testing::Message() << "document " << document);
        xmlBufferPtr expected = xmlBufferCreate();
        xmlTextWriterPtr reference = xmlNewTextWriterMemory(expected, 0);
        xmlTextWriterSetIndent(reference, 1);
        xmlTextWriterSetIndentString(reference, reinterpret_cast<const xmlChar *>("    "));
        xmlTextWriterStartDocument(reference, nullptr, "UTF-8", nullptr);
        auto xml = [](const std::string &text) {
            return reinterpret_cast<const xmlChar *>(text.c_str());
        };
        const std::string out = writeDocument([&](XMLWRITER *w) {
            int depth = 0;
            // Attributes are possible only until text, a comment or an end tag closes the start
            // tag. Once it is closed, picks 3 and 4 fall through to writing text.
            bool startTagOpen = false;
            for (int step = 0; step < 40; ++step) {
                const unsigned pick = rng() % 10;
                const std::string text = randomText(rng);
                OwnedString string(text.c_str());
                // Outside an element only a start is possible. Once the root has ended another one
                // follows, so the output can have several roots; it is compared here, not parsed.
                if (pick < 3 || depth == 0) {
                    const std::string name = "e" + std::to_string(rng() % 3);
                    ASSERT_EQ(XmlWriterStartElement(w, name.c_str()), 0);
                    xmlTextWriterStartElement(reference, xml(name));
                    ++depth;
                    startTagOpen = true;
                } else if (pick < 5 && startTagOpen) {
                    ASSERT_EQ(XmlWriterWriteAttribute(w, "v", text.c_str()), 0);
                    xmlTextWriterWriteAttribute(reference, xml("v"), xml(text));
                } else if (pick < 7) {
                    ASSERT_EQ(XmlWriterWriteString(w, string.get()), 0);
                    xmlTextWriterWriteString(reference, xml(text));
                    startTagOpen = false;
                } else if (pick < 8 && text.find("--") == std::string::npos &&
                           (text.empty() || text.back() != '-')) {
                    // Text with two hyphens in a row or one at the end is left out, as the writer
                    // changes it; such a pick ends the element instead.
                    ASSERT_EQ(XmlWriterWriteComment(w, string.get()), 0);
                    xmlTextWriterWriteComment(reference, xml(text));
                    startTagOpen = false;
                } else {
                    // Depth is at least 1 here, because 0 takes the first branch.
                    ASSERT_EQ(XmlWriterEndElement(w), 0);
                    xmlTextWriterEndElement(reference);
                    --depth;
                    startTagOpen = false;
                }
            }
        });
        xmlTextWriterEndDocument(reference);
        // Freeing the text writer flushes what it still holds into expected, which it does not own
        // and which is therefore read and freed afterwards.
        xmlFreeTextWriter(reference);
        EXPECT_EQ(out, std::string(reinterpret_cast<const char *>(xmlBufferContent(expected)),
                                   size_t(xmlBufferLength(expected))));
        xmlBufferFree(expected);
    }
}

// A document far larger than the writer's buffer reads back through libxml2's parser with
// every attribute value and text as written.
TEST(XmlWriter, LargeDocumentParsesBackToWhatWasWritten)
{
    std::mt19937 rng(20261219);
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i)
        texts.push_back(randomText(rng));
    const std::string out = writeDocument([&](XMLWRITER *w) {
        ASSERT_EQ(XmlWriterStartElement(w, "all"), 0);
        for (const std::string &text : texts) {
            OwnedString string(text.c_str());
            ASSERT_EQ(XmlWriterStartElement(w, "r"), 0);
            ASSERT_EQ(XmlWriterWriteAttribute(w, "v", text.c_str()), 0);
            ASSERT_EQ(XmlWriterWriteString(w, string.get()), 0);
            ASSERT_EQ(XmlWriterEndElement(w), 0);
        }
    });
    // Markup, indent and line end take 17 bytes a record, 340000 in all, so the texts have to
    // bring the size past 1048576.
    ASSERT_GT(out.size(), size_t(1) << 20);
    xmlDocPtr doc = xmlReadMemory(out.data(), int(out.size()), "large.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    size_t i = 0;
    for (xmlNodePtr r = xmlDocGetRootElement(doc)->children; r; r = r->next) {
        // The parser keeps the indentation between records as text nodes.
        if (r->type != XML_ELEMENT_NODE)
            continue;
        ASSERT_LT(i, texts.size());
        xmlChar *value = xmlGetProp(r, reinterpret_cast<const xmlChar *>("v"));
        xmlChar *content = xmlNodeGetContent(r);
        // Equal only if tabs and line ends were written as references wherever a parser would
        // change the bare characters.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(value)), texts[i]) << "record " << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(content)), texts[i]) << "record " << i;
        xmlFree(value);
        xmlFree(content);
        ++i;
    }
    // Records lost from the end would pass the loop unnoticed.
    EXPECT_EQ(i, texts.size());
    xmlFreeDoc(doc);
}

} // namespace

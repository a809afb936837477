// Strings and length expressions as one mapper run reads them: what the run keeps of a string
// element or a length expression is read again after the grammar changed, texts of several
// code pages in one file decode as Python decodes them (also over the pieces of an array and
// read again on another thread after the run), and a length expression gives each level of
// nesting its own value.
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include "difftest.h"
#include "mappertest.h"

namespace
{

class MapperStrings : public MapperTest
{
  protected:
    // The array over the file at path, as an opened file reads it.
    void openFile(const std::string &path)
    {
        TestArray file(path);
        ASSERT_EQ(ByteArrayCreateReference(&array, file.get()), 0);
    }

    // The text of the latest result of the element named name, in UTF-8.
    std::string textOf(const std::string &name)
    {
        VALUE *value = nullptr;
        bool found = false;
        EXPECT_EQ(ResultsFindValueByName(results, name.c_str(), &value, &found), 0);
        HSTRING text = nullptr;
        if (!found || !value || ValueQueryString(value, &text) != 0 || !text)
            return "<none>";
        return utf8(text);
    }
};

std::string fromHex(const std::string &hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string python(const std::string &script)
{
    FILE *pipe = popen(("/usr/bin/python3.11 -c '" + script + "'").c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    EXPECT_EQ(pipe ? pclose(pipe) : -1, 0);
    return output;
}

} // namespace

TEST_F(MapperStrings, ChangesBetweenRunsOfOneMapperAreRead)
{
    using Change = std::function<void(HSTRUCTURE, STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *)>;
    struct Case {
        const char *name;
        Change change;
    };
    const Case cases[] = {
        {"code_page",
         [](HSTRUCTURE, STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *s) {
             EXPECT_EQ(StructureElementStringSetEncoding(s, "windows-1252"), 0);
         }},
        {"structure_default_code_page",
         [](HSTRUCTURE record, STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *s) {
             EXPECT_EQ(StructureElementStringSetEncodingInherited(s, true), 0);
             EXPECT_EQ(StructureSetDefaultEncoding(record, "KOI8-R"), 0);
         }},
        {"two_byte_code_page",
         [](HSTRUCTURE, STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *s) {
             EXPECT_EQ(StructureElementStringSetEncoding(s, "UTF-16LE"), 0);
         }},
        {"string_type",
         [](HSTRUCTURE, STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *s) {
             EXPECT_EQ(StructureElementStringSetType(s, STRING_LENGTH_ZERO_TERMINATED), 0);
         }},
        {"string_length",
         [](HSTRUCTURE, STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *s) {
             EXPECT_EQ(StructureElementStringSetLength(s, 2, nullptr), 0);
         }},
        {"string_disabled",
         [](HSTRUCTURE, STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *s) {
             EXPECT_EQ(StructureElementSetDisabled(s, true), 0);
         }},
        {"length_of_another_variable",
         [](HSTRUCTURE record, STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *) {
             Text length("b + 1");
             EXPECT_EQ(StructureSetLength(record, 0, length, LENGTH_BYTE), 0);
         }},
        {"length_variable_renamed",
         [](HSTRUCTURE, STRUCTURE_ELEMENT *a, STRUCTURE_ELEMENT *) {
             Text name("z");
             EXPECT_EQ(StructureElementSetName(a, name), 0);
         }},
        {"length_variable_no_number",
         [](HSTRUCTURE, STRUCTURE_ELEMENT *a, STRUCTURE_ELEMENT *) {
             EXPECT_EQ(StructureElementSetType(a, ELEMENT_BINARY), 0);
             EXPECT_EQ(StructureElementSetLength(a, 1, nullptr, LENGTH_BYTE), 0);
         }},
    };
    // Records of 7 bytes, one more than their elements take.
    const std::vector<uint8_t> bytes = {4, 5, 0x80, 0xC1, 0x00, 0x41, 0xEE,
                                        4, 5, 0x80, 0xC1, 0x00, 0x41, 0xEE};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        structures.clear();
        HSTRUCTURE top = structure("Top");
        HSTRUCTURE record = structure("Rec");
        EXPECT_EQ(StructureSetRepeatMax(record, -1, nullptr), 0);
        Text length("a + 3");
        ASSERT_EQ(StructureSetLength(record, 0, length, LENGTH_BYTE), 0);
        reference(top, "r", record);
        STRUCTURE_ELEMENT *a = number(record, "a");
        number(record, "b");
        STRUCTURE_ELEMENT *s = element(record, ELEMENT_STRING, "s");
        ASSERT_EQ(StructureElementStringSetType(s, STRING_LENGTH_FIXED), 0);
        ASSERT_EQ(StructureElementStringSetLength(s, 4, nullptr), 0);
        ASSERT_EQ(StructureElementStringSetEncoding(s, "ISO-8859-1"), 0);
        setBytes(bytes);
        expectChangeIsRead([&] { c.change(record, a, s); });
    }
}

// Python encodes one text per code page into a file and decodes each element's bytes again;
// the elements of one grammar read them in one run, the same bytes in several code pages too.
TEST_F(MapperStrings, TextsOfSeveralCodePagesInOneFileDecodeAsPythonDecodes)
{
    const std::string script =
        "import sys\n"
        "cases=[(\"ISO-8859-1\",\"latin_1\",\"caf\\u00e9 \\u00bf\"),"
        "(\"windows-1252\",\"cp1252\",\"\\u20ac5 \\u2013 \\u201cq\\u201d\"),"
        "(\"KOI8-R\",\"koi8_r\",\"\\u041f\\u0440\\u0438\\u0432\\u0435\\u0442\"),"
        "(\"ISO-8859-7\",\"iso8859_7\",\"\\u03b1\\u03b2\\u03b3\"),"
        "(\"IBM437\",\"cp437\",\"\\u2591\\u2592\\u00e9\"),"
        "(\"Shift_JIS\",\"shift_jis\",\"\\u65e5\\u672c\\u8a9e\"),"
        "(\"UTF-16LE\",\"utf_16_le\",\"\\u00e9\\u4e2d\\U0001f600\"),"
        "(\"UTF-16BE\",\"utf_16_be\",\"\\u00e9\\u4e2d\"),"
        "(\"UTF-8\",\"utf_8\",\"\\u00e9\\u4e2d\\U0001f600\")]\n"
        "same=bytes([0x80,0xc1,0xe4,0x41])\n"
        "blocks=[(g,p,t.encode(p)) for g,p,t in cases]+[(g,p,same) for g,p in "
        "[(\"ISO-8859-1\",\"latin_1\"),(\"windows-1252\",\"cp1252\"),(\"KOI8-R\",\"koi8_r\")]]\n"
        "for g,p,b in blocks:\n"
        "  print(g,len(b),b.decode(p).encode(\"utf-8\").hex())\n"
        "data=b\"\".join(b for g,p,b in blocks)\n"
        "open(sys.argv[1],\"wb\").write(data)\n";
    const std::string path = folder.file("texts.bin");
    const std::string output = python(script + "' '" + path);
    std::istringstream lines(output);
    std::string encoding, hex, elements;
    size_t length = 0;
    std::vector<std::string> expected;
    while (lines >> encoding >> length >> hex) {
        const std::string id = std::to_string(expected.size() + 2);
        elements += "<string name=\"t" + std::to_string(expected.size()) + "\" id=\"" + id +
                    "\" type=\"fixed-length\" length=\"" + std::to_string(length) +
                    "\" encoding=\"" + encoding + "\"/>\n";
        expected.push_back(fromHex(hex));
    }
    ASSERT_EQ(expected.size(), 12u);
    readGrammar("<structure name=\"Texts\" id=\"1\">\n" + elements + "</structure>");
    openFile(path);
    ASSERT_EQ(mapArray(), 0);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(textOf("t" + std::to_string(i)), expected[i]) << "t" << i;
}

// The element name and UTF-8 text of every string result, from the last one back.
std::vector<std::string> stringResults(RESULTS *results)
{
    std::vector<std::string> texts;
    RESULT *result = nullptr;
    bool found = true;
    while (ResultsQueryPrev(results, result, &result, &found) == 0 && found) {
        RESULT_TYPE type = 0;
        HSTRING name = nullptr, text = nullptr;
        VALUE *value = nullptr;
        VALUE_TYPE kind = VALUE_NONE;
        EXPECT_EQ(ResultQueryType(result, &type), 0);
        if (type != RESULT_STRUCTURE_ELEMENT_TYPE || ResultQueryValue(result, &value) != 0 ||
            !value || ValueQueryType(value, &kind) != 0 || kind != VALUE_STRING)
            continue;
        EXPECT_EQ(ResultQueryName(result, &name), 0);
        EXPECT_EQ(ValueQueryString(value, &text), 0);
        texts.push_back(utf8(name) + " " + utf8(text));
    }
    return texts;
}

// Python writes records of texts in five code pages (zero- and delimiter-terminated ones, one
// whose length is read before it, fixed-length ones, two tested by their fixed values while the
// run reads, and a zero-terminated one cut by its structure's length) over 96 KiB, split into
// five files at bytes inside texts; the array is the five files one after the other. Every text
// decodes as Python decodes it, read in the run's thread after the run and in another thread.
TEST_F(MapperStrings, TextsOverPiecesOfAnArrayDecodeAsPythonDecodesInAnyThread)
{
    const std::string script =
        "import sys\n"
        "data=bytearray(); texts=[]\n"
        "mark=\"\\u041f\\u0440\".encode(\"koi8_r\"); sign=\"\\u20ac\\u2013x\".encode(\"cp1252\")\n"
        "for i in range(2500):\n"
        "  name=(\"\\u041f\\u0440\"*(i%5+1)).encode(\"koi8_r\")\n"
        "  text=(\"\\u65e5\\u672c\"*(i%7)+str(i)).encode(\"shift_jis\")\n"
        "  tag=(\"\\u20ac\"+chr(97+i%26)+\"\\u2013x\").encode(\"cp1252\")\n"
        "  wide=(\"\\u00e9\\u4e2d\"+str(i)).encode(\"utf_16_le\")\n"
        "  line=(\"l\\u20ac\"+str(i)).encode(\"cp1252\")\n"
        "  cut=\"\\u03b1\\u03b2\\u03b3\\u03b4\\u03b5\\u03b6\".encode(\"iso8859_7\")\n"
        "  data+=name+b\"\\0\"+bytes([len(text)])+text+tag+mark+sign\n"
        "  data+=wide+b\"\\0\\0\"+line+b\"\\r\\n\"+cut\n"
        "  texts+=[(\"name\",name,\"koi8_r\"),(\"text\",text,\"shift_jis\"),"
        "(\"tag\",tag,\"cp1252\"),(\"mark\",mark,\"koi8_r\"),(\"sign\",sign,\"cp1252\"),"
        "(\"wide\",wide,\"utf_16_le\"),(\"line\",line,\"cp1252\"),(\"cut\",cut,\"iso8859_7\")]\n"
        "assert len(data)>96*1024\n"
        "cuts=[0,20001,45002,65539,81003,len(data)]\n"
        "for n in range(5):\n"
        "  open(sys.argv[1]+str(n),\"wb\").write(data[cuts[n]:cuts[n+1]])\n"
        "for e,b,p in reversed(texts):\n"
        "  print(e,b.decode(p).encode(\"utf-8\").hex())\n";
    const std::string base = folder.file("piece");
    std::istringstream lines(python(script + "' '" + base));
    std::vector<std::string> expected;
    std::string element, hex;
    while (lines >> element >> hex)
        expected.push_back(element + " " + fromHex(hex));
    ASSERT_EQ(expected.size(), 20000u);
    readGrammar("<structure name=\"Texts\" id=\"1\">\n"
                "<structure name=\"Rec\" id=\"2\" repeatmax=\"unlimited\">\n"
                "<string name=\"name\" id=\"3\" type=\"zero-terminated\" encoding=\"KOI8-R\"/>\n"
                "<number name=\"len\" id=\"4\" length=\"1\"/>\n"
                "<string name=\"text\" id=\"5\" type=\"fixed-length\" length=\"len\" "
                "encoding=\"Shift_JIS\"/>\n"
                "<string name=\"tag\" id=\"6\" type=\"fixed-length\" length=\"4\" "
                "encoding=\"windows-1252\"/>\n"
                "<string name=\"mark\" id=\"9\" type=\"fixed-length\" length=\"2\" "
                "encoding=\"KOI8-R\" fixedval=\"\u041f\u0440\" mustmatch=\"yes\"/>\n"
                "<string name=\"sign\" id=\"10\" type=\"fixed-length\" length=\"3\" "
                "encoding=\"windows-1252\" fixedval=\"\u20ac\u2013x\" mustmatch=\"yes\"/>\n"
                "<string name=\"wide\" id=\"11\" type=\"zero-terminated\" encoding=\"UTF-16LE\"/>\n"
                "<string name=\"line\" id=\"12\" type=\"delimiter-terminated\" delimiter=\"0D0A\" "
                "encoding=\"windows-1252\"/>\n"
                "<structure name=\"Cut\" id=\"7\" length=\"6\">\n"
                "<string name=\"cut\" id=\"8\" type=\"zero-terminated\" encoding=\"ISO-8859-7\"/>\n"
                "</structure>\n</structure>\n</structure>");
    ASSERT_EQ(ByteArrayCreate(&array), 0);
    for (int n = 0; n < 5; ++n) {
        GIO *stream = nullptr;
        BYTESTORAGE *storage = nullptr;
        ASSERT_EQ(GioCreateFile(&stream), 0);
        ASSERT_EQ(GioOpenFile(stream, GIO_OPEN_READ, (base + std::to_string(n)).c_str()), 0);
        ASSERT_EQ(ByteStorageCreateFromFile(&storage, stream), 0);
        GioDestroy(stream);
        ASSERT_EQ(ByteArrayAppend(array, storage), 0);
        ByteStorageDestroy(storage);
    }
    ASSERT_EQ(mapArray(), 0);
    EXPECT_EQ(stringResults(results), expected);
    std::vector<std::string> elsewhere;
    std::thread([&] { elsewhere = stringResults(results); }).join();
    EXPECT_EQ(elsewhere, expected);
}

// A box holds its size and maybe a box: one length expression at two levels, each level with
// the size read at that level.
TEST_F(MapperStrings, OneLengthExpressionAtTwoLevelsTakesEachLevelsValue)
{
    readGrammar("<structure name=\"Box\" id=\"1\" length=\"size + 1\">\n"
                "<number name=\"size\" id=\"2\" length=\"1\"/>\n"
                "<structref name=\"inner\" id=\"3\" structure=\"id:1\" repeatmin=\"0\"/>\n"
                "</structure>");
    ASSERT_EQ(map({4, 1, 0xEE, 0xFF, 0xFF, 0x77}), 0);
    EXPECT_EQ(tree(), "Box[0]@0+5{size=4@0+1 inner[0]@1+2{size=1@1+1 ~@2+1} ~@3+2}");
}

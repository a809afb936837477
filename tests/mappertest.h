// Helpers for the structure mapper suites: a grammar built through the model, a byte array of
// inline bytes, a run of the mapper over it, and the results tree written out as text.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elementnumber.h"
#include "elementoffset.h"
#include "elementstring.h"
#include "elementstructref.h"
#include "grammartest.h"
#include "mappingroads.h"
#include "mask.h"
#include "recordinglog.h"
#include "structuremapper.h"
#include "structurereader.h"
#include "tempfolder.h"

// A results tree as text: structures "name[iteration]@start+length{...}", elements
// "name=value@start+length", masks "name=value", rests "~@start+length"; bytes, with ".bits" when
// a position or length is not whole bytes.
inline std::string place(uint64_t start, int64_t length)
{
    auto bytes = [](uint64_t bits) {
        return std::to_string(bits / 8) + (bits % 8 ? "." + std::to_string(bits % 8) : "");
    };
    return "@" + bytes(start) + "+" + bytes(static_cast<uint64_t>(length));
}

inline std::string valueText(VALUE *value)
{
    if (!value)
        return "";
    HSTRING text = nullptr;
    EXPECT_EQ(StringCreate(&text, nullptr), 0);
    EXPECT_EQ(ValueQueryStringRepresentation(value, text, NUMBER_DISPLAY_DECIMAL), 0);
    std::string result = utf8(text);
    StringDestroy(text);
    return result;
}

inline std::string resultText(RESULT *result)
{
    RESULT_TYPE type = 0;
    uint64_t start = 0;
    int64_t length = 0;
    HSTRING name = nullptr;
    EXPECT_EQ(ResultQueryType(result, &type), 0);
    EXPECT_EQ(ResultQueryStartBits(result, &start), 0);
    EXPECT_EQ(ResultQueryLengthBits(result, &length), 0);
    EXPECT_EQ(ResultQueryName(result, &name), 0);
    const std::string named = name ? utf8(name) : "";
    std::string text;
    if (type == RESULT_STRUCTURE_START_TYPE) {
        int32_t iteration = 0;
        EXPECT_EQ(ResultQueryStructure(result, nullptr, &iteration), 0);
        text = named + "[" + std::to_string(iteration) + "]" + place(start, length) + "{";
        int32_t count = 0;
        EXPECT_EQ(ResultQueryChildCount(result, &count), 0);
        for (int32_t i = 0; i < count; ++i) {
            RESULT *child = nullptr;
            EXPECT_EQ(ResultQueryChildByIndex(result, i, &child), 0);
            text += (i ? " " : "") + resultText(child);
        }
        return text + "}";
    }
    if (type == RESULT_STRUCTURE_END_TYPE)
        return "~" + place(start, length);
    if (type == RESULT_MASK_TYPE)
        return named;
    VALUE *value = nullptr;
    STRUCTURE_ELEMENT *holder = nullptr;
    EXPECT_EQ(ResultQueryStructureElement(result, &holder, &value, nullptr), 0);
    text = named + "=" + valueText(value) + place(start, length);
    int32_t masks = 0;
    EXPECT_EQ(ResultQueryChildCount(result, &masks), 0);
    for (int32_t i = 0; i < masks; ++i) {
        RESULT *mask = nullptr;
        EXPECT_EQ(ResultQueryChildByIndex(result, i, &mask), 0);
        text += " " + resultText(mask);
    }
    return text;
}

// The children of the root, one after the other.
inline std::string treeText(RESULTS *results)
{
    RESULT *root = nullptr;
    EXPECT_EQ(ResultsQueryRootResult(results, &root), 0);
    if (!root)
        return "<no root>";
    std::string text;
    int32_t count = 0;
    EXPECT_EQ(ResultQueryChildCount(root, &count), 0);
    for (int32_t i = 0; i < count; ++i) {
        RESULT *child = nullptr;
        EXPECT_EQ(ResultQueryChildByIndex(root, i, &child), 0);
        text += (i ? " " : "") + resultText(child);
    }
    return text;
}

// A mask of value named name under the number element.
inline void addMask(STRUCTURE_ELEMENT *number, const char *name, uint64_t value)
{
    MASK *mask = nullptr;
    ASSERT_EQ(MaskCreate(&mask), 0);
    Text named(name);
    EXPECT_EQ(MaskSetName(mask, named), 0);
    EXPECT_EQ(MaskSetValue(mask, value), 0);
    EXPECT_EQ(StructureElementNumberAddMask(number, mask), 0);
    MaskDestroy(mask);
}

// A grammar, a recording log and the structures and byte array of one test.
class MapperTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(LogSrcCreate(&source), 0);
        ASSERT_EQ(LogAttachSrc(recorder.log, source), 0);
    }
    void TearDown() override
    {
        if (results)
            ResultsDestroy(results);
        if (array)
            ByteArrayDestroy(array);
        while (!structures.empty()) /* newest first */
            structures.pop_back();
        LogSrcDestroy(source);
    }

    // A new structure of the grammar, the first one made being the start structure.
    HSTRUCTURE structure(const char *name)
    {
        structures.push_back(std::make_unique<Structure>(grammar, name));
        HSTRUCTURE made = *structures.back();
        if (structures.size() == 1) {
            EXPECT_EQ(GrammarSetStartNode(grammar, made), 0);
        }
        return made;
    }

    // An unsigned big-endian number element of bytes bytes.
    STRUCTURE_ELEMENT *number(HSTRUCTURE in, const char *name, int64_t bytes = 1)
    {
        Structure *holder = find(in);
        STRUCTURE_ELEMENT *element = holder->add(ELEMENT_NUMBER, name);
        EXPECT_EQ(StructureElementNumberSetLength(element, bytes, nullptr, LENGTH_BYTE), 0);
        return element;
    }

    STRUCTURE_ELEMENT *element(HSTRUCTURE in, STRUCTURE_ELEMENT_TYPE type, const char *name)
    {
        return find(in)->add(type, name);
    }

    // A structure reference to target.
    STRUCTURE_ELEMENT *reference(HSTRUCTURE in, const char *name, HSTRUCTURE target)
    {
        STRUCTURE_ELEMENT *made = element(in, ELEMENT_STRUCTURE_REF, name);
        EXPECT_EQ(StructureElementStructureRefSetStructure(made, target), 0);
        return made;
    }

    void setBytes(const std::vector<uint8_t> &bytes)
    {
        if (array)
            ByteArrayDestroy(array);
        ASSERT_EQ(ByteArrayCreate(&array), 0);
        if (!bytes.empty()) {
            ASSERT_EQ(ByteArrayInsertBytes(array, 0, bytes.data(), bytes.size()), 0);
        }
    }

    // Maps the bytes into fresh results; the messages of earlier runs are forgotten.
    RC map(const std::vector<uint8_t> &bytes, bool *failed = nullptr)
    {
        setBytes(bytes);
        return mapArray(failed);
    }

    // Without a progress callback the run is made on the other road too (debug messages
    // through or not, mappingroads.h), and every result, the outcome and the user's messages
    // must be the same.
    RC mapArray(bool *failed = nullptr, FNPROGRESS progress = nullptr, void *context = nullptr)
    {
        recorder.messages.clear();
        if (results)
            ResultsDestroy(results);
        EXPECT_EQ(ResultsCreate(&results), 0);
        bool runFailed = true;
        const RC rc = runMapper(source, results, &runFailed, progress, context);
        if (failed)
            *failed = runFailed;
        if (!progress)
            expectTheOtherRoadAlike(rc, runFailed);
        return rc;
    }

    RC runMapper(LOGSRC *logSource, RESULTS *into, bool *failed, FNPROGRESS progress = nullptr,
                 void *context = nullptr)
    {
        STRUCTURE_MAPPER *mapper = nullptr;
        RC rc = StructureMapperCreate(&mapper, STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, grammar,
                                      array, logSource);
        if (rc != 0)
            return rc;
        EXPECT_EQ(StructureMapperSetProgressCallback(mapper, progress, context), 0);
        rc = StructureMapperProcessFile(mapper, into, failed, nullptr);
        EXPECT_EQ(StructureMapperDestroy(mapper), 0);
        return rc;
    }

    void expectTheOtherRoadAlike(RC rc, bool runFailed)
    {
        const bool debug = RoadLog::letsDebugThrough(source);
        RoadLog other(!debug);
        RESULTS *otherResults = nullptr;
        ASSERT_EQ(ResultsCreate(&otherResults), 0);
        bool otherFailed = true;
        const RC otherRc = runMapper(other.source, otherResults, &otherFailed);
        SCOPED_TRACE(debug ? "read again without debug messages" : "read again with debug messages");
        EXPECT_EQ(otherRc, rc);
        EXPECT_EQ(otherFailed, runFailed);
        EXPECT_EQ(ResultsInFull(otherResults), ResultsInFull(results));
        EXPECT_EQ(other.userMessages(), RoadLog::UserMessages(recorder.messages));
        ResultsDestroy(otherResults);
    }

    // Reads a grammar file holding the given structures (the one with id 1 starts) into the
    // test's grammar, as a user's grammar file is read from disk.
    void readGrammar(const std::string &structures)
    {
        const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">\n"
                                 "<grammar name=\"Test\" start=\"id:1\">\n" +
                                 structures + "\n</grammar>\n</gfmt>\n";
        Text path(folder.write("test.grammar", text).c_str());
        RecordingLog reading;
        char version[21] = {};
        ASSERT_EQ(GrammarReadFromFile(grammar, version, path, reading.log, false), 0);
        for (const Message &m : reading.messages)
            ADD_FAILURE() << "grammar read: " << m.text;
    }

    std::string tree() { return treeText(results); }

    // The tree of a run of mapper (kept by the caller) over the test's array.
    std::string runWith(STRUCTURE_MAPPER *mapper)
    {
        if (results)
            ResultsDestroy(results);
        EXPECT_EQ(ResultsCreate(&results), 0);
        bool failed = true;
        EXPECT_EQ(StructureMapperProcessFile(mapper, results, &failed, nullptr), 0);
        return tree();
    }

    // Runs one mapper over the array twice with change between the runs: the second run reads
    // as a new mapper does, and otherwise than the first.
    void expectChangeIsRead(const std::function<void()> &change)
    {
        STRUCTURE_MAPPER *mapper = nullptr;
        ASSERT_EQ(StructureMapperCreate(&mapper, STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, grammar,
                                        array, source),
                  0);
        const std::string before = runWith(mapper);
        change();
        const std::string again = runWith(mapper);
        EXPECT_EQ(StructureMapperDestroy(mapper), 0);
        ASSERT_EQ(mapArray(), 0);
        EXPECT_EQ(again, tree()) << "a new mapper reads it so";
        EXPECT_NE(again, before);
    }

    std::vector<std::string> texts(LOG_SEVERITY severity) const
    {
        std::vector<std::string> found;
        for (const Message &m : recorder.messages)
            if (m.severity == severity)
                found.push_back(m.text);
        return found;
    }

    bool logged(const std::string &text) const
    {
        return hasMessage(recorder.messages, "MAP", text);
    }

    TempFolder folder;
    RecordingLog recorder;
    LOGSRC *source = nullptr;
    Grammar grammar;
    std::vector<std::unique_ptr<Structure>> structures;
    BYTEARRAY *array = nullptr;
    RESULTS *results = nullptr;

  private:
    Structure *find(HSTRUCTURE in)
    {
        for (auto &s : structures)
            if (HSTRUCTURE(*s) == in)
                return s.get();
        ADD_FAILURE() << "structure not made by the test";
        return nullptr;
    }
};

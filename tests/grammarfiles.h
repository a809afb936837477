// Grammar files for the reader and writer suites: a grammar read from text, the text a grammar
// is written as, and what xmllint says about a file against the grammar schema.
#pragma once
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "grammartest.h"
#include "structurereader.h"
#include "structurewriter.h"

// The grammar that reading text gives, released at the end of the scope; rc is the read's.
class ReadGrammar {
public:
    explicit ReadGrammar(const std::string &text)
    {
        GIO *input = nullptr;
        EXPECT_EQ(GioCreateMem(&input), 0);
        EXPECT_EQ(GioSetMemData(input, text.data(), text.size()), 0);
        EXPECT_EQ(GioOpen(input, GIO_OPEN_READ | GIO_OPEN_APPEND, nullptr), 0);
        EXPECT_EQ(GioSeek(input, 0, GIO_SEEK_SET), 0);
        rc = GrammarRead(m_grammar, version, input, nullptr);
        GioDestroy(input);
    }
    operator GRAMMAR *() const { return m_grammar; }
    RC rc = 0;
    char version[20] = {};

private:
    Grammar m_grammar;
};

// The text GrammarWrite gives for grammar with version "1.24" (expected to succeed).
inline std::string WrittenGrammar(GRAMMAR *grammar, bool idMode)
{
    GIO *stream = nullptr;
    EXPECT_EQ(GioCreateMem(&stream), 0);
    EXPECT_EQ(GioOpen(stream, GIO_OPEN_WRITE | GIO_OPEN_CREATE, nullptr), 0);
    EXPECT_EQ(GrammarWrite(grammar, "1.24", stream, idMode, false), 0);
    BYTEBUFFER *buffer = nullptr;
    EXPECT_EQ(GioQueryMemBufferRef(stream, &buffer), 0);
    std::string text(reinterpret_cast<const char *>(buffer->pEntries), buffer->cUsedEntries);
    GioDestroy(stream);
    return text;
}

// What xmllint says about the file at path against the grammar schema ("" when it passes).
inline std::string SchemaMessages(const std::string &path)
{
    const std::string command = std::string(QUILVAR_XMLLINT) + " --noout --nonet --schema '" +
                                QUILVAR_GRAMMAR_SCHEMA_FILE + "' '" + path + "' 2>&1";
    std::string messages;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "<xmllint did not start>";
    char line[1024];
    while (fgets(line, sizeof line, pipe))
        if (std::string(line).find(" validates") == std::string::npos)
            messages += line;
    pclose(pipe);
    return messages;
}

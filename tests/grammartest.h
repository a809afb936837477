// Helpers for the structure and grammar suites: a grammar released at the end of a test, its
// structures, and a log of the notices its observers receive.
#pragma once
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dvgrammar.h"
#include "elementtest.h"
#include "structure.h"

// (will change, kind, flags) of every grammar notice; refuse makes will-change notices fail.
struct GrammarNotices {
    std::vector<std::tuple<bool, int, uint64_t>> entries;
    std::vector<void *> data;
    RC refuse = 0;

    static RC record(GRAMMAR *, GRAMMAR_CHANGE_DATA *change, void *context)
    {
        auto *self = static_cast<GrammarNotices *>(context);
        self->entries.emplace_back(change->willChange, change->kind, change->flags);
        self->data.push_back(change->data);
        return change->willChange ? self->refuse : 0;
    }
};

using Notice = std::tuple<bool, int, uint64_t>;

class Grammar {
public:
    Grammar() { EXPECT_EQ(GrammarCreate(&m_grammar, nullptr, 0), 0); }
    ~Grammar()
    {
        if (m_grammar)
            GrammarDestroy(m_grammar);
    }
    Grammar(const Grammar &) = delete;
    Grammar &operator=(const Grammar &) = delete;
    operator GRAMMAR *() const { return m_grammar; }
    GRAMMAR *release() { return std::exchange(m_grammar, nullptr); }

    // Starts recording every notice.
    GrammarNotices &watch()
    {
        EXPECT_EQ(GrammarAddChangedCallback(m_grammar, GrammarNotices::record, &m_notices), 0);
        return m_notices;
    }

private:
    GRAMMAR *m_grammar = nullptr;
    GrammarNotices m_notices;
};

// The names of a structure's elements in order.
inline std::vector<std::string> ElementNames(HSTRUCTURE structure)
{
    std::vector<std::string> result;
    int32_t count = 0;
    EXPECT_EQ(StructureQueryElementCount(structure, &count), 0);
    for (int32_t i = 0; i < count; ++i) {
        STRUCTURE_ELEMENT *element = nullptr;
        HSTRING name = nullptr;
        EXPECT_EQ(StructureQueryElementByIndex(structure, i, &element), 0);
        EXPECT_EQ(StructureElementQueryName(element, &name), 0);
        result.push_back(utf8(name));
    }
    return result;
}

// A structure of a grammar with one reference, dropped at the end of the scope.
class Structure {
public:
    explicit Structure(GRAMMAR *grammar, const char *name = nullptr)
    {
        EXPECT_EQ(StructureCreate(&m_structure, grammar), 0);
        if (name) {
            Text text(name);
            EXPECT_EQ(StructureSetName(m_structure, text), 0);
        }
    }
    ~Structure()
    {
        if (m_structure) {
            EXPECT_EQ(StructureDestroy(m_structure), 0);
        }
    }
    Structure(const Structure &) = delete;
    Structure &operator=(const Structure &) = delete;
    operator HSTRUCTURE() const { return m_structure; }

    // Appends a new element of type and name; hands back the element (borrowed).
    STRUCTURE_ELEMENT *add(STRUCTURE_ELEMENT_TYPE type, const char *name)
    {
        Element element(type, name);
        EXPECT_EQ(StructureAppendElement(m_structure, element, nullptr), 0);
        return element;
    }

    // The names of the elements in order.
    std::vector<std::string> names() const { return ElementNames(m_structure); }

    STRUCTURE_ELEMENT *at(int32_t index) const
    {
        STRUCTURE_ELEMENT *element = nullptr;
        EXPECT_EQ(StructureQueryElementByIndex(m_structure, index, &element), 0);
        return element;
    }

private:
    HSTRUCTURE m_structure = nullptr;
};

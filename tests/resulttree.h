// A results tree built by a test through the results interface, with the structures, elements,
// masks and values it names and an optional byte array; everything is released at the end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytearray.h"
#include "dvgrammar.h"
#include "elementnumber.h"
#include "elementstring.h"
#include "mask.h"
#include "results.h"
#include "structure.h"

// Builds results by calling the real interface and keeps every helper object it makes until the
// end. Definitions and values come from the factory methods, which record each handle in a list;
// start, startOf, add, addMask and end then put them into results in the order the test calls
// them. Handles returned to a test stay owned by the tree, so the test must not destroy them.
// Failed calls are reported as test failures but do not stop the building.
class ResultTree {
public:
    ResultTree()
    {
        EXPECT_EQ(ResultsCreate(&results), 0);
        EXPECT_EQ(ResultsQueryRootResult(results, &root), 0);
        EXPECT_EQ(GrammarCreate(&m_grammar, nullptr, 0), 0);
    }
    ~ResultTree()
    {
        // The results go first, while the values, masks, elements and structures they were built
        // from still exist. The strings follow the objects they name, the grammar follows the
        // structures created in it, and the byte array given to the results comes last.
        EXPECT_EQ(ResultsDestroy(results), 0);
        for (VALUE *v : m_values)
            EXPECT_EQ(ValueDestroy(v), 0);
        for (MASK *m : m_masks)
            EXPECT_EQ(MaskDestroy(m), 0);
        for (STRUCTURE_ELEMENT *e : m_elements)
            EXPECT_EQ(StructureElementDestroy(e), 0);
        for (HSTRUCTURE s : m_structures)
            EXPECT_EQ(StructureDestroy(s), 0);
        for (HSTRING s : m_strings)
            StringDestroy(s);
        GrammarDestroy(m_grammar);
        if (m_array) {
            EXPECT_EQ(ByteArrayDestroy(m_array), 0);
        }
    }
    ResultTree(const ResultTree &) = delete;
    ResultTree &operator=(const ResultTree &) = delete;

    // ---- Definitions (owned by the tree) ----

    HSTRING text(const std::string &utf8)
    {
        // The string is kept until the destructor, so callers can pass the handle straight to a
        // setter without releasing it.
        HSTRING s = nullptr;
        EXPECT_EQ(StringCreateFromUtf8String(&s, nullptr, utf8.c_str()), 0);
        m_strings.push_back(s);
        return s;
    }
    HSTRUCTURE structure(const char *name)
    {
        HSTRUCTURE s = nullptr;
        EXPECT_EQ(StructureCreate(&s, m_grammar), 0);
        // A null name skips the setter, which leaves the structure unnamed rather than named with
        // an empty text.
        if (name) {
            EXPECT_EQ(StructureSetName(s, text(name)), 0);
        }
        m_structures.push_back(s);
        return s;
    }
    STRUCTURE_ELEMENT *element(STRUCTURE_ELEMENT_TYPE type, const char *name)
    {
        STRUCTURE_ELEMENT *e = nullptr;
        EXPECT_EQ(StructureElementCreate(&e, type, name ? text(name) : nullptr, true), 0);
        m_elements.push_back(e);
        return e;
    }
    // A number element; without display, none is set (the kind's default is let go).
    STRUCTURE_ELEMENT *number(const char *name, NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NOT_SET)
    {
        STRUCTURE_ELEMENT *e = element(ELEMENT_NUMBER, name);
        if (display != NUMBER_DISPLAY_NOT_SET) {
            EXPECT_EQ(StructureElementNumberSetDisplay(e, display), 0);
        } else {
            // NUMBER_DISPLAY_NOT_SET is not passed to the display setter; marking the display as
            // inherited is what leaves the element without one of its own.
            EXPECT_EQ(StructureElementNumberSetDisplayInherited(e, true), 0); // no display set
        }
        return e;
    }
    MASK *mask(const char *name, uint64_t bits)
    {
        MASK *m = nullptr;
        EXPECT_EQ(MaskCreate(&m), 0);
        if (name) {
            EXPECT_EQ(MaskSetName(m, text(name)), 0);
        }
        EXPECT_EQ(MaskSetValue(m, bits), 0);
        m_masks.push_back(m);
        return m;
    }

    // ---- Values (owned by the tree) ----

    VALUE *value()
    {
        VALUE *v = nullptr;
        EXPECT_EQ(ValueCreate(&v), 0);
        m_values.push_back(v);
        return v;
    }
    VALUE *unsignedValue(uint64_t number, const char *name = nullptr)
    {
        VALUE *v = value();
        EXPECT_EQ(ValueSetNumberUnsigned(v, number), 0);
        if (name) {
            EXPECT_EQ(ValueSetName(v, text(name)), 0);
        }
        return v;
    }
    VALUE *signedValue(int64_t number)
    {
        VALUE *v = value();
        EXPECT_EQ(ValueSetNumberSigned(v, number), 0);
        return v;
    }
    VALUE *floatValue(double number)
    {
        VALUE *v = value();
        EXPECT_EQ(ValueSetNumberFloat(v, number), 0);
        return v;
    }
    VALUE *booleanValue(bool flag)
    {
        VALUE *v = value();
        EXPECT_EQ(ValueSetBoolean(v, flag), 0);
        return v;
    }
    VALUE *stringValue(const std::string &utf8)
    {
        VALUE *v = value();
        EXPECT_EQ(ValueSetString(v, text(utf8)), 0);
        return v;
    }
    VALUE *binaryValue(const std::vector<uint8_t> &bytes)
    {
        VALUE *v = value();
        // The length is given in bits, so three bytes are passed as 24.
        EXPECT_EQ(ValueSetData(v, bytes.data(), bytes.size() * 8, 0), 0);
        return v;
    }

    // ---- Results ----

    // A structure start named by the adder, without a structure.
    RESULT *start(const char *name, uint64_t bit = 0, int32_t iteration = 0, bool linked = true)
    {
        RESULT *r = nullptr;
        EXPECT_EQ(ResultsAddStructureStart(results, nullptr, nullptr, bit, iteration,
                                           name ? text(name) : nullptr, linked, &r),
                  0);
        return r;
    }
    // The start of a structure; null when the structure kind is not linked in yet.
    RESULT *startOf(HSTRUCTURE s, uint64_t bit = 0)
    {
        // RC_NOT_IMPLEMENTED is accepted as well as success, and r then keeps its initial null
        // unless the call sets it. Callers have to check the result before using it.
        RESULT *r = nullptr;
        RC rc = ResultsAddStructureStart(results, nullptr, s, bit, 0, nullptr, true, &r);
        EXPECT_TRUE(rc == 0 || rc == RC_NOT_IMPLEMENTED);
        return r;
    }
    RESULT *add(STRUCTURE_ELEMENT *e, int64_t bits, VALUE *v, int32_t iteration = 0)
    {
        RESULT *r = nullptr;
        EXPECT_EQ(ResultsAddStructureElement(results, nullptr, e, bits, iteration, v, &r), 0);
        return r;
    }
    void addMask(MASK *m, VALUE *v) { EXPECT_EQ(ResultsAddStructureElementMask(results, nullptr, m, v), 0); }
    void end(uint64_t bit = 0) { EXPECT_EQ(ResultsAddStructureEnd(results, nullptr, bit, nullptr), 0); }

    // ---- Bytes ----

    void setBytes(std::vector<uint8_t> bytes)
    {
        // The array is filled before it is given to the results. The tree keeps the handle for
        // bytes() and for the destructor.
        EXPECT_EQ(ByteArrayCreate(&m_array), 0);
        EXPECT_EQ(ByteArrayInsertBytes(m_array, 0, bytes.data(), bytes.size()), 0);
        EXPECT_EQ(ResultsSetByteArray(results, m_array), 0);
    }
    // Reads the array's present content, so changes made through the results or the array show up.
    // It needs an earlier setBytes().
    std::vector<uint8_t> bytes()
    {
        BYTEARRAYLENGTH length = 0;
        EXPECT_EQ(ByteArrayQueryLength(m_array, &length), 0);
        // An empty array has no range to view, so the answer is given before a view is made.
        if (length == 0)
            return {};
        BYTEVIEW *view = nullptr;
        EXPECT_EQ(ByteViewCreate(&view, m_array), 0);
        const BYTE *data = nullptr;
        const BYTEARRAYRANGE all = {0, length};
        EXPECT_EQ(ByteViewAccess(view, &all, &data), 0);
        // The bytes are copied while the view is open, because data points into memory reached
        // through it and may not be used after ByteViewDestroy.
        std::vector<uint8_t> out(data, data + length);
        EXPECT_EQ(ByteViewDestroy(view), 0);
        return out;
    }
    BYTEARRAY *array() const { return m_array; }

    RESULTS *results = nullptr;
    // Queried once from the results and never released separately; it is of no use after they are
    // destroyed.
    RESULT *root = nullptr;

private:
    GRAMMAR *m_grammar = nullptr;
    BYTEARRAY *m_array = nullptr;
    std::vector<HSTRING> m_strings;
    std::vector<HSTRUCTURE> m_structures;
    std::vector<STRUCTURE_ELEMENT *> m_elements;
    std::vector<MASK *> m_masks;
    std::vector<VALUE *> m_values;
};

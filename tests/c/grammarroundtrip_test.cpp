// Grammar files read, written, read and written again: random grammars from a seeded generator
// and fixed cases it once found. Each must give the same text twice, the same grammar twice
// (by the model's comparisons and by every setting the queries show) and a file the schema
// takes.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elementbinary.h"
#include "elementcustom.h"
#include "elementgrammar.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementscript.h"
#include "elementstring.h"
#include "elementstructref.h"
#include "elementstructure.h"
#include "grammarfiles.h"
#include "grammartest.h"
#include "mask.h"
#include "structurereader.h"
#include "structurewriter.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace {

// ---- The generator ------------------------------------------------------------------------

std::string escaped(const std::string &text)
{
    // Works one character at a time, so the ampersand of an entity just written is not escaped
    // again: "a & b" becomes "a &amp;amp; b" only if the caller escapes twice. The apostrophe may
    // stay as it is because attribute() puts values in double quotes. A line break is left alone
    // too; inside an attribute an XML parser turns it into a space.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Element names indexed by Kind, so both lists must keep the same order.
const char *const kKinds[] = {"binary", "custom", "grammarref", "number", "offset",
                              "scriptelement", "string", "structref", "structure"};
// NESTED has to stay last: planElements excludes it at the deepest level by picking from the first
// eight kinds.
enum Kind { BINARY, CUSTOM, GRAMMARREF, NUMBER, OFFSET, SCRIPTELEMENT, STRING, STRUCTREF, NESTED };

// What the generator decides before it writes: structures, their elements, IDs and names, so
// that references may point forward.
struct Planned {
    Kind kind;
    std::string name;
    // Written as the id attribute and used by "id:" references. Scripts, structures and elements
    // draw from one counter, so a number stands for one object in the file.
    int id;
    std::vector<Planned> children; // a nested structure's elements
};

// Also used by write() as a temporary for a nested structure, with base -1, so that structure()
// can write both sorts.
struct PlannedStructure {
    std::string name;
    int id;
    int base = -1; // index of the top-level structure it extends
    std::vector<Planned> elements;
};

// Works in two passes. plan() settles structures, inheritance, names and IDs, then grammar()
// writes them as XML and draws the attributes on the way. All choices come from m_random, so a
// seed reported by a failing test gives the same grammar again with the same standard library;
// std::shuffle may order differently in another one. An object is meant for one grammar, since the
// plan and the counters are not reset.
class GrammarGenerator {
public:
    explicit GrammarGenerator(unsigned seed) : m_random(seed) {}

    std::string grammar()
    {
        // Must run first: the start structure and all references are picked from what it plans. It
        // makes at least one structure, so the pick below has something to choose from.
        plan();
        std::ostringstream out;
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">\n<grammar";
        attribute(out, "name", "G" + text());
        const PlannedStructure &start = m_structures[pick(m_structures.size())];
        // Names the start structure before any definition has been written, by name or by ID, so
        // the reader has to resolve a forward reference.
        attribute(out, "start", chance(2) ? start.name : "id:" + std::to_string(start.id));
        for (const char *name : {"author", "email", "fileextension", "uti"})
            if (chance(2))
                attribute(out, name, text());
        // Left out half of the time, so the reader's default is covered as well as both written
        // values.
        if (chance(2))
            attribute(out, "complete", chance(2) ? "yes" : "no");
        out << ">\n";
        description(out);
        if (!m_scripts.empty()) {
            out << "<scripts>\n";
            for (int id : m_scripts)
                script(out, id);
            out << "</scripts>\n";
        }
        // The loop variable is a member because structureAttributes() needs the position, to
        // choose building blocks from earlier structures only.
        for (m_current = 0; m_current < m_structures.size(); ++m_current)
            structure(out, m_structures[m_current], true);
        out << "</grammar>\n</gfmt>\n";
        return out.str();
    }

private:
    // Gives an index from 0 to count - 1. The count must not be 0, which is why callers test for
    // an empty list first.
    size_t pick(size_t count) { return m_random() % count; }
    // True in about one case out of the given number. Where a test reads chance(4) == false, the
    // branch is taken three times out of four.
    bool chance(unsigned in) { return m_random() % in == 0; }
    template <typename T, size_t N> const T &any(const T (&items)[N]) { return items[pick(N)]; }

    std::string text()
    {
        // The texts cover the characters that need escaping, a letter outside ASCII, an apostrophe
        // and a line break.
        static const char *const kTexts[] = {"plain", "a & b", "<tag>", "quote \"q\"", "two words",
                                             "ümlaut", "x'y", "line\nbreak"};
        return any(kTexts);
    }

    static void attribute(std::ostream &out, const std::string &name, const std::string &value)
    {
        // The leading space lets calls follow each other directly after the tag name. Escaping
        // happens here, so callers pass the raw text.
        out << " " << name << "=\"" << escaped(value) << "\"";
    }

    void description(std::ostream &out)
    {
        if (chance(3))
            out << "<description>" << escaped(text()) << "</description>\n";
    }

    void comment(std::ostream &out)
    {
        // Comments are written unescaped, as XML reads their characters literally. None of the
        // texts may contain a double hyphen, which XML forbids inside a comment; "a - b" goes as
        // near to it as is allowed.
        static const char *const kComments[] = {"a comment", " spaced ", "a - b", "<not a tag>"};
        if (chance(4))
            out << "<!--" << any(kComments) << "-->\n";
    }

    std::string colour()
    {
        // Six hexadecimal digits and the terminator need seven of the eight characters; the mask
        // to 24 bits keeps the number within six digits.
        char digits[8];
        snprintf(digits, sizeof digits, "%06X", static_cast<unsigned>(m_random() & 0xFFFFFF));
        // Black and white come up in two cases out of three, so colours that may equal a default
        // are tried often.
        return chance(3) ? std::string(digits) : std::string(chance(2) ? "000000" : "FFFFFF");
    }

    std::string count()
    {
        // Mixes plain numbers, a hexadecimal one, the word for no limit and expressions, because a
        // repeat count is kept both as a number and as a text.
        static const char *const kCounts[] = {"0", "1", "2", "5", "unlimited", "e1 + 1", "3 * 2", "0x10"};
        return any(kCounts);
    }

    std::string length()
    {
        static const char *const kLengths[] = {"1", "2", "4", "8", "remaining", "actual", "e1 * 2", "2 + 2", "0"};
        return any(kLengths);
    }

    std::string integer(bool negative)
    {
        // Includes hexadecimal, a leading zero and digits followed by letters, so the reader's
        // number parsing has to give the same value on both passes.
        static const char *const kIntegers[] = {"0", "1", "7", "255", "0x1F", "010", "65535", "12abc"};
        static const char *const kNegatives[] = {"-1", "-0x80", "-300"};
        // Negative numbers come only when the caller allows them, and then in about one case out
        // of three.
        return negative && chance(3) ? any(kNegatives) : any(kIntegers);
    }

    std::string typedValue(Kind kind, bool isFloat)
    {
        static const char *const kFloats[] = {"1.5", "-2.25e3", "0.1", "1e-7", "0x1.8p+1", "3"};
        // The byte texts include one with a space and one with an odd number of digits, "abc".
        static const char *const kBytes[] = {"CAFE", "00", "0d 0a", "abc", "FFEEDDCCBBAA"};
        switch (kind) {
        case BINARY: return any(kBytes);
        // The float flag matters for numbers alone. Strings and script elements reach the default
        // and take any text.
        case NUMBER: return isFloat ? any(kFloats) : integer(true);
        case OFFSET:
        case GRAMMARREF: return integer(true);
        default: return text();
        }
    }

    void fixedValues(std::ostream &out, Kind kind, bool isFloat)
    {
        // Values may stand in a surrounding list or directly in the element, and the reader has to
        // take both forms. With no values to write, the list is simply empty.
        const bool wrapped = chance(2);
        if (wrapped)
            out << "<fixedvalues>\n";
        // Writes none, one or two values; the loop counts down, so two named values would be "v2"
        // and "v1".
        for (size_t i = pick(3); i > 0; --i) {
            out << "<fixedvalue";
            if (chance(2))
                attribute(out, "name", "v" + std::to_string(i));
            // Takes the kind of the element, so that a binary gets bytes and a number gets a
            // number.
            attribute(out, "value", typedValue(kind, isFloat));
            out << ">";
            description(out);
            out << "</fixedvalue>\n";
        }
        if (wrapped)
            out << "</fixedvalues>\n";
    }

    // An ID of 0 stands for a script inside an element, which is written without an id attribute.
    // Scripts of the grammar have IDs from 1 up.
    void script(std::ostream &out, int id)
    {
        static const char *const kLanguages[] = {"Lua", "Python", "BinaryTemplate"};
        // A grammar keeps scripts of every type but Element, which is for elements.
        static const char *const kTypes[] = {"Generic",  "Grammar",   "File",   "ProcessResults",
                                             "DataType", "Selection", "Element"};
        static const char *const kSources[] = {"return a < b and c > d", "x = 1\nprint(x)",
                                               "struct { int a; } s;", "s = \"&quoted\""};
        out << "<script";
        attribute(out, "name", "script" + std::to_string(id));
        // For a script of the grammar the range is one shorter, which cuts off the last entry: 6
        // of the 7 types remain. "Element" must therefore stay at the end of the list.
        if (chance(2))
            attribute(out, "type", kTypes[pick(id > 0 ? std::size(kTypes) - 1 : std::size(kTypes))]);
        if (id > 0)
            attribute(out, "id", std::to_string(id));
        out << ">";
        if (chance(3))
            out << "<description>" << escaped(text()) << "</description>";
        out << "<source language=\"" << any(kLanguages) << "\">" << escaped(any(kSources)) << "</source></script>\n";
    }

    // A reference to a structure: a top-level one by name or ID, a nested one by ID.
    std::string structureReference()
    {
        if (!m_nestedIds.empty() && chance(4))
            return "id:" + std::to_string(m_nestedIds[pick(m_nestedIds.size())]);
        // May return a structure that has not been written yet, or the one being written, since
        // the whole plan exists before any output.
        const PlannedStructure &target = m_structures[pick(m_structures.size())];
        return chance(2) ? target.name : "id:" + std::to_string(target.id);
    }

    void plan()
    {
        // Up to three scripts, with the first IDs. The counter starts at 1, so none of them gets
        // the 0 that script() uses for elements.
        for (size_t i = 0; i < 3; ++i)
            if (chance(2))
                m_scripts.push_back(m_nextId++);
        const size_t count = 1 + pick(4);
        // All the structures exist with their IDs before inheritance and elements are planned, so
        // these steps can refer to any of them.
        for (size_t i = 0; i < count; ++i)
            m_structures.push_back({"S" + std::to_string(i), m_nextId++, -1, {}});
        // A structure extends one planned before it in a shuffled order: no cycles, some
        // bases stand further down in the file.
        std::vector<size_t> order(count);
        for (size_t i = 0; i < count; ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), m_random);
        // Bases are picked from earlier places in the shuffled order. With the order 2, 0, 1,
        // structure S0 can extend only S2, which stands further down in the file, and S1 can
        // extend S2 or S0; S2 comes first and extends none.
        for (size_t i = 1; i < count; ++i)
            if (chance(2))
                m_structures[order[i]].base = int(order[pick(i)]);
        // Follows the shuffled order, not the file order, so that a base has its elements before a
        // derived structure looks at them. The pointer to the base's elements stays valid because
        // m_structures no longer grows.
        for (size_t i = 0; i < count; ++i) {
            const int base = m_structures[order[i]].base;
            planElements(m_structures[order[i]].elements, 1, base >= 0 ? &m_structures[size_t(base)].elements : nullptr);
        }
    }

    // Own versions of some of the base's elements, in its order (a nested structure with own
    // versions of its elements in turn), then new elements.
    void planElements(std::vector<Planned> &elements, int depth, const std::vector<Planned> *base)
    {
        for (size_t i = 0; base && i < base->size(); ++i) {
            const Planned &inherited = (*base)[i];
            // About one inherited element in three gets a version of its own; the others are left
            // to inheritance and not written.
            if (!chance(3))
                continue;
            // Same kind and name as in the base, since these identify the element that is
            // overridden, but a new ID.
            Planned own = element(inherited.kind, inherited.name);
            if (inherited.kind == NESTED) {
                m_nestedIds.push_back(own.id);
                // Goes down into the base's nested structure, so overriding works at several
                // levels at once.
                planElements(own.children, depth + 1, &inherited.children);
            }
            elements.push_back(own);
        }
        // From none to six new elements, so empty structures occur too.
        for (size_t i = pick(7); i > 0; --i) {
            // New nested structures are allowed at depths 1 and 2. At depth 3 the pick covers
            // eight kinds and leaves out NESTED, which ends the recursion.
            const Kind kind = Kind(pick(depth < 3 ? 9 : 8));
            if (kind == NESTED) {
                // The name is put together before element() takes the ID, so both carry the same
                // number: the structure with ID 7 is called "N7". That makes new names unique
                // within the grammar.
                Planned nested = element(NESTED, "N" + std::to_string(m_nextId));
                m_nestedIds.push_back(nested.id);
                planElements(nested.children, depth + 1, nullptr);
                elements.push_back(nested);
            } else {
                elements.push_back(element(kind, "e" + std::to_string(m_nextId)));
            }
        }
    }

    Planned element(Kind kind, const std::string &name)
    {
        // The single place where an element gets its ID, which keeps the counter and the list of
        // numbers in step.
        Planned made{kind, name, m_nextId++, {}};
        if (kind == NUMBER)
            m_numberIds.push_back(made.id);
        return made;
    }

    void structure(std::ostream &out, const PlannedStructure &planned, bool topLevel)
    {
        comment(out);
        out << "<structure";
        attribute(out, "name", planned.name);
        attribute(out, "id", std::to_string(planned.id));
        // Nested structures come with base -1 and are written without extends; they derive by
        // having the name of a structure in the base.
        if (planned.base >= 0) {
            const PlannedStructure &base = m_structures[size_t(planned.base)];
            attribute(out, "extends", chance(2) ? base.name : "id:" + std::to_string(base.id));
        }
        structureAttributes(out, topLevel);
        out << ">\n";
        description(out);
        for (const Planned &element : planned.elements)
            write(out, element);
        out << "</structure>\n";
        // Entered after the end tag, so a relative-to attribute written inside this structure
        // cannot name the structure itself.
        m_written.push_back(planned.id);
    }

    void structureAttributes(std::ostream &out, bool topLevel)
    {
        static const char *const kEncodings[] = {"UTF-8", "ISO-8859-1", "UTF-16LE", "latin1", "windows-1252"};
        static const char *const kEndians[] = {"big", "little", "dynamic"};
        if (chance(3)) {
            // The unit is written only together with a length, as it has no meaning alone.
            attribute(out, "length", length());
            if (chance(2))
                attribute(out, "lengthunit", chance(2) ? "bit" : "byte");
        }
        if (chance(4))
            attribute(out, "lengthoffset", integer(true));
        if (chance(4))
            attribute(out, "alignment", any({"1", "2", "4", "0x10"}));
        // The numbers were collected from the whole plan, so the reference may point forward or
        // into another structure.
        if (!m_numberIds.empty() && chance(4))
            attribute(out, "repeat", "id:" + std::to_string(m_numberIds[pick(m_numberIds.size())]));
        if (chance(3))
            attribute(out, "repeatmin", count());
        if (chance(3))
            attribute(out, "repeatmax", count());
        if (chance(4))
            attribute(out, "order", chance(2) ? "variable" : "fixed");
        if (chance(4))
            attribute(out, "encoding", any(kEncodings));
        if (chance(4))
            attribute(out, "endian", any(kEndians));
        if (chance(4))
            attribute(out, "signed", chance(2) ? "yes" : "no");
        if (chance(5))
            attribute(out, "disabled", chance(2) ? "yes" : "no");
        if (chance(3))
            attribute(out, "debug", chance(2) ? "yes" : "no");
        // Limited to top-level structures; a nested one is written without the attribute.
        if (topLevel && chance(5))
            attribute(out, "floating", "yes");
        if (chance(4))
            attribute(out, "strokecolor", colour());
        if (chance(4))
            attribute(out, "fillcolor", colour());
        if (chance(4))
            attribute(out, "valueexpression", "e1 + 2");
        // A building block written further up, so that no structure is built of itself.
        if (m_current > 0 && chance(5)) {
            // While nested structures are written, m_current still names the top-level one around
            // them. With m_current 2, all of them choose between the structures 0 and 1.
            const PlannedStructure &block = m_structures[pick(m_current)];
            attribute(out, "consists-of", chance(2) ? block.name : "id:" + std::to_string(block.id));
        }
    }

    template <size_t N> const char *any(const char *const (&items)[N]) { return items[pick(N)]; }
    // For lists written in place. The list itself is gone after the full expression, but the
    // pointer returned is to a string literal, which lasts.
    const char *any(std::initializer_list<const char *> items) { return items.begin()[pick(items.size())]; }

    // Attributes shared by the element kinds apart from nested structures. Custom elements and
    // structure references are called without values and so get no limits and no fixed value.
    void commonAttributes(std::ostream &out, const Planned &planned, bool withValues, bool isFloat)
    {
        attribute(out, "name", planned.name);
        attribute(out, "id", std::to_string(planned.id));
        if (chance(4))
            attribute(out, "repeatmin", count());
        if (chance(4))
            attribute(out, "repeatmax", count());
        // Each flag is drawn by itself and may be written as "no", so an explicit default also
        // passes through the round trip.
        for (const char *flag : {"mustmatch", "disabled", "unused"})
            if (chance(5))
                attribute(out, flag, chance(2) ? "yes" : "no");
        if (chance(4))
            attribute(out, "strokecolor", colour());
        if (chance(4))
            attribute(out, "fillcolor", colour());
        // The values must fit the kind, and for numbers also the type, so the caller settles the
        // float flag before calling.
        if (withValues) {
            if (chance(4))
                attribute(out, "minval", typedValue(planned.kind, isFloat));
            if (chance(4))
                attribute(out, "maxval", typedValue(planned.kind, isFloat));
            if (chance(5))
                attribute(out, "fixedval", typedValue(planned.kind, isFloat));
        }
    }

    void lengthAttributes(std::ostream &out)
    {
        if (chance(2)) {
            attribute(out, "length", length());
            if (chance(3))
                attribute(out, "lengthunit", "bit");
        }
    }

    void processingScript(std::ostream &out)
    {
        // The ID 0 makes it an element's script, which may have the type "Element".
        if (chance(4))
            script(out, 0);
    }

    void write(std::ostream &out, const Planned &planned)
    {
        // A nested structure goes through structure(), which writes its own comment, tags and
        // attributes and records the ID. Returning here keeps all that from being done twice.
        if (planned.kind == NESTED) {
            structure(out, {planned.name, planned.id, -1, planned.children}, false);
            return;
        }
        comment(out);
        out << "<" << kKinds[planned.kind];
        bool isFloat = false;
        switch (planned.kind) {
        case BINARY:
            commonAttributes(out, planned, true, false);
            lengthAttributes(out);
            out << ">\n";
            description(out);
            fixedValues(out, BINARY, false);
            processingScript(out);
            break;
        case CUSTOM:
            commonAttributes(out, planned, false, false);
            lengthAttributes(out);
            // Refers to a script of the grammar by ID, so it needs at least one to have been
            // planned.
            if (!m_scripts.empty() && chance(2))
                attribute(out, "script", "id:" + std::to_string(m_scripts[pick(m_scripts.size())]));
            out << ">\n";
            description(out);
            break;
        case GRAMMARREF:
            commonAttributes(out, planned, true, false);
            for (const char *name : {"filename", "uti", "fileextension"})
                if (chance(2))
                    attribute(out, name, text());
            out << ">\n";
            description(out);
            break;
        case NUMBER:
            // Decided before anything is written, because the limits and the fixed values must be
            // floats as well.
            isFloat = chance(4);
            // A float always has its type written, whereas an integer names it in one case out of
            // three and otherwise relies on the default.
            if (isFloat || chance(3))
                attribute(out, "type", isFloat ? "float" : "integer");
            numberAttributes(out);
            commonAttributes(out, planned, true, isFloat);
            out << ">\n";
            description(out);
            fixedValues(out, NUMBER, isFloat);
            // Up to two masks with up to two fixed values each. The mask's values are drawn
            // without negative numbers.
            for (size_t i = pick(3); i > 0; --i) {
                out << "<mask";
                if (chance(2))
                    attribute(out, "name", "m" + std::to_string(i));
                attribute(out, "value", any({"0xF", "0xF0", "0x8000", "3"}));
                out << ">";
                description(out);
                for (size_t j = pick(3); j > 0; --j)
                    out << "<fixedvalue value=\"" << integer(false) << "\"/>";
                out << "</mask>\n";
            }
            processingScript(out);
            break;
        case OFFSET:
            commonAttributes(out, planned, true, false);
            offsetAttributes(out);
            out << ">\n";
            description(out);
            fixedValues(out, OFFSET, false);
            processingScript(out);
            break;
        case SCRIPTELEMENT:
            commonAttributes(out, planned, true, false);
            out << ">\n";
            description(out);
            fixedValues(out, SCRIPTELEMENT, false);
            // A processing script is written only after the element's own script. The reader tells
            // the two apart by their order, so one written alone would stand in the place of the
            // own script.
            if (chance(4) == false) {
                script(out, 0);
                processingScript(out);
            }
            break;
        case STRING:
            commonAttributes(out, planned, true, false);
            stringAttributes(out);
            out << ">\n";
            description(out);
            fixedValues(out, STRING, false);
            processingScript(out);
            break;
        case STRUCTREF:
            commonAttributes(out, planned, false, false);
            // One reference in four names no structure, so the reader and the writer must also
            // cope with an open one.
            if (chance(4) == false)
                attribute(out, "structure", structureReference());
            out << ">\n";
            description(out);
            processingScript(out);
            break;
        // Handled at the top of the method; the case is here so that the switch names all kinds.
        case NESTED:
            break;
        }
        out << "</" << kKinds[planned.kind] << ">\n";
        // Recorded once the element is complete, for later offsets that are measured relative to
        // it.
        m_written.push_back(planned.id);
    }

    void numberAttributes(std::ostream &out)
    {
        // Some lists here hold a spelling that differs in case, such as "TRUE" and "Hex", or an
        // unusual word, such as "middle". Whatever the reader makes of them must come back
        // unchanged after writing.
        if (chance(3))
            attribute(out, "signed", any({"yes", "no", "TRUE"}));
        if (chance(2)) {
            attribute(out, "length", any({"1", "2", "4", "8", "3", "remaining", "e1"}));
            if (chance(4))
                attribute(out, "lengthunit", "bit");
        }
        if (chance(3))
            attribute(out, "endian", any({"big", "little", "dynamic"}));
        if (chance(3))
            attribute(out, "display", any({"decimal", "exponent", "hex", "octal", "binary", "Hex"}));
        if (chance(4))
            attribute(out, "valueexpression", "e1 * 3");
        if (chance(3))
            attribute(out, "bytealignment", any({"no", "left", "right", "middle"}));
    }

    void offsetAttributes(std::ostream &out)
    {
        if (chance(2))
            attribute(out, "length", any({"1", "2", "4", "8", "actual"}));
        if (chance(3))
            attribute(out, "endian", any({"big", "little", "dynamic"}));
        if (chance(4) == false)
            attribute(out, "references", structureReference());
        // May name a number that stands further down, since the list is complete before writing
        // starts.
        if (!m_numberIds.empty() && chance(3))
            attribute(out, "referenced-size", "id:" + std::to_string(m_numberIds[pick(m_numberIds.size())]));
        // Chosen from what has already been written, so this link points backwards, unlike the
        // referenced size above.
        if (!m_written.empty() && chance(3))
            attribute(out, "relative-to", "id:" + std::to_string(m_written[pick(m_written.size())]));
        if (chance(3))
            attribute(out, "additional", any({"4", "-1", "e1 + 8", "remaining"}));
        if (chance(3))
            attribute(out, "display", any({"decimal", "hex", "octal", "binary"}));
        if (chance(4))
            attribute(out, "valueexpression", "e1 - 1");
        if (chance(3))
            attribute(out, "follownullreference", chance(2) ? "yes" : "no");
    }

    // Each attribute on its own, so that a derived string may set any one of them alone.
    void stringAttributes(std::ostream &out)
    {
        if (chance(2))
            attribute(out, "type", any({"fixed-length", "zero-terminated", "pascal", "delimiter-terminated", "other"}));
        if (chance(2))
            attribute(out, "length", any({"4", "remaining", "actual", "e1"}));
        // Covers one byte, two bytes with and without a space, and a text with an odd number of
        // digits.
        if (chance(2))
            attribute(out, "delimiter", any({"00", "0d 0a", "0d", "d0a", "FFFE"}));
        if (chance(3))
            attribute(out, "encoding", any({"UTF-8", "ISO-8859-1", "UTF-16BE", "macintosh"}));
    }

    // The sequence of draws is what a seed stands for: adding, removing or moving a call of pick()
    // or chance() changes the grammars of existing seeds.
    std::mt19937 m_random;
    size_t m_current = 0; // the top-level structure being written
    // Starts at 1, as 0 marks a script without an ID.
    int m_nextId = 1;
    // The first three lists are filled by plan() and may be used for forward references; m_written
    // grows during output and holds only what is finished.
    std::vector<int> m_scripts, m_numberIds, m_nestedIds, m_written;
    std::vector<PlannedStructure> m_structures;
};

// ---- What a grammar holds, as text ---------------------------------------------------------

std::string valueText(VALUE *value)
{
    // A dash stands for no value, so an absent limit differs from one that is present but empty.
    if (!value)
        return "-";
    VALUE_TYPE type = VALUE_NONE;
    HSTRING name = nullptr, description = nullptr;
    EXPECT_EQ(ValueQueryType(value, &type), 0);
    EXPECT_EQ(ValueQueryName(value, &name), 0);
    EXPECT_EQ(ValueQueryDescription(value, &description), 0);
    HSTRING text = nullptr;
    // The query writes into a string the caller provides, so this one is created and destroyed
    // here. The name and the description are only looked at.
    EXPECT_EQ(StringCreate(&text, nullptr), 0);
    const NUMBER_DISPLAY_TYPE display = type == VALUE_NUMBER_FLOAT ? NUMBER_DISPLAY_HEX : NUMBER_DISPLAY_DECIMAL;
    EXPECT_EQ(ValueQueryStringRepresentation(value, text, display), 0);
    // The type comes first, so a number 3 and a string "3" give different texts.
    std::string out = std::to_string(type) + ":" + utf8(text) + "/" + utf8(name) + "/" + utf8(description);
    StringDestroy(text);
    return out;
}

std::string scriptText(SCRIPT *script)
{
    if (!script)
        return "-";
    HSTRING name = nullptr, description = nullptr, source = nullptr;
    SCRIPT_LANGUAGE language = 0;
    SCRIPT_TYPE type = 0;
    int32_t id = 0;
    EXPECT_EQ(ScriptQueryName(script, &name), 0);
    EXPECT_EQ(ScriptQueryDescription(script, &description), 0);
    EXPECT_EQ(ScriptQuerySource(script, &source), 0);
    EXPECT_EQ(ScriptQueryLanguage(script, &language), 0);
    EXPECT_EQ(ScriptQueryType(script, &type), 0);
    // The unique ID goes into the text, so a script has to keep it through writing and reading.
    // Structures and elements are described without theirs, because those may be drawn anew.
    EXPECT_EQ(ScriptQueryUniqueID(script, &id), 0);
    return utf8(name) + "/" + std::to_string(type) + "/" + std::to_string(language) + "/" + std::to_string(id) +
           "/" + utf8(description) + "/" + utf8(source);
}

std::string colourText(const RGBCOLOR *colour)
{
    if (!colour)
        return "-";
    char text[96];
    // The %a format prints a floating-point number exactly, so two colours that differ in the last
    // bit do not look the same. A double takes up to 24 characters this way; three of them with
    // two commas and the terminator need 75 of the 96.
    snprintf(text, sizeof text, "%a,%a,%a", colour->red, colour->green, colour->blue);
    return text;
}

std::string expressionText(EXPEVAL *evaluator)
{
    // Stays null when there is no evaluator, so a missing expression is described by whatever
    // utf8() gives for null.
    HSTRING text = nullptr;
    if (evaluator) {
        EXPECT_EQ(ExpressionEvaluatorQueryExpression(evaluator, &text), 0);
    }
    return utf8(text);
}

// Referenced structures are described by name alone. An offset may refer to the very structure
// that contains it, so describing the target in full would not end.
std::string structureName(HSTRUCTURE structure)
{
    HSTRING name = nullptr;
    if (structure) {
        EXPECT_EQ(StructureQueryName(structure, &name), 0);
    }
    return structure ? utf8(name) : "-";
}

// Related elements are compared by name across grammars, since their handles and possibly their
// IDs differ.
std::string elementName(STRUCTURE_ELEMENT *element)
{
    HSTRING name = nullptr;
    if (element) {
        EXPECT_EQ(StructureElementQueryName(element, &name), 0);
    }
    return element ? utf8(name) : "-";
}

// Appends " key=value" to out.
template <typename T> void put(std::ostream &out, const char *key, const T &value)
{
    out << " " << key << "=" << value;
}

// Shows the number, the text and the unit together, so a length given as an expression is told
// apart from a plain one that happens to have the same number.
void describeLength(std::ostream &out, const char *key, int64_t length, HSTRING text, LENGTH_UNIT unit)
{
    out << " " << key << "=" << length << "/" << utf8(text) << "/" << unit;
}

// Declared ahead because the description is recursive: a structure describes its elements, an
// element its kind, and a nested structure element again a structure.
void describeStructure(std::ostream &out, HSTRUCTURE structure, int depth);

// Adds the settings that exist for one kind only; what all kinds share is written by
// describeElement() before this is called.
void describeKind(std::ostream &out, STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT_TYPE type, int depth)
{
    int64_t length = 0;
    HSTRING text = nullptr;
    LENGTH_UNIT unit = 0;
    HSTRUCTURE structure = nullptr;
    SCRIPT *script = nullptr;
    EXPEVAL *evaluator = nullptr;
    switch (type) {
    case ELEMENT_BINARY:
        EXPECT_EQ(StructureElementBinaryQueryLength(element, &length, &text, &unit), 0);
        describeLength(out, "length", length, text, unit);
        break;
    case ELEMENT_CUSTOM:
        EXPECT_EQ(StructureElementQueryLength(element, &length, &text, &unit), 0);
        describeLength(out, "length", length, text, unit);
        // The script's whole text is used, not just its name, so the link must lead to a script
        // with the same content.
        EXPECT_EQ(StructureElementCustomQueryScript(element, &script), 0);
        put(out, "script", scriptText(script));
        break;
    case ELEMENT_GRAMMAR_REF: {
        HSTRING file = nullptr, uti = nullptr, extension = nullptr;
        EXPECT_EQ(StructureElementGrammarRefQueryFileName(element, &file), 0);
        EXPECT_EQ(StructureElementGrammarRefQueryUTI(element, &uti), 0);
        EXPECT_EQ(StructureElementGrammarRefQueryFileExtension(element, &extension), 0);
        out << " grammar=" << utf8(file) << "/" << utf8(uti) << "/" << utf8(extension);
        break;
    }
    case ELEMENT_NUMBER: {
        NUMBER_TYPE numberType = 0;
        NUMBER_DISPLAY_TYPE display = 0;
        ENDIAN_TYPE endian = 0;
        SIGNED_TYPE signedType = 0;
        BYTE_ALIGNMENT alignment = 0;
        // The queries ask for the settings in force, so a value inherited from a base counts like
        // one the element sets itself.
        EXPECT_EQ(StructureElementNumberQueryType(element, &numberType), 0);
        EXPECT_EQ(StructureElementNumberQueryDisplay(element, &display), 0);
        EXPECT_EQ(StructureElementNumberQueryEndianess(element, &endian), 0);
        EXPECT_EQ(StructureElementNumberQuerySigned(element, &signedType), 0);
        EXPECT_EQ(StructureElementNumberQueryByteAlignment(element, &alignment), 0);
        EXPECT_EQ(StructureElementNumberQueryLength(element, &length, &text, nullptr, &unit), 0);
        EXPECT_EQ(StructureElementNumberQueryValue(element, &evaluator), 0);
        // No display and the decimal display are the same: the writer leaves decimal out.
        out << " number=" << numberType << "/" << std::max(display, NUMBER_DISPLAY_TYPE(NUMBER_DISPLAY_DECIMAL)) << "/" << endian << "/" << signedType << "/" << alignment;
        describeLength(out, "length", length, text, unit);
        put(out, "value", expressionText(evaluator));
        int32_t masks = 0;
        EXPECT_EQ(StructureElementNumberQueryMaskCount(element, &masks), 0);
        // Masks are listed by index, so their order is part of the comparison, as is the order of
        // the fixed values inside them.
        for (int32_t i = 0; i < masks; ++i) {
            MASK *mask = nullptr;
            HSTRING name = nullptr, description = nullptr;
            uint64_t bits = 0;
            int32_t values = 0;
            EXPECT_EQ(StructureElementNumberQueryMaskByIndex(element, i, &mask), 0);
            EXPECT_EQ(MaskQueryName(mask, &name), 0);
            EXPECT_EQ(MaskQueryDescription(mask, &description), 0);
            EXPECT_EQ(MaskQueryValue(mask, &bits), 0);
            EXPECT_EQ(MaskQueryFixedValueCount(mask, &values), 0);
            // Each mask gets a line of its own, indented below the element, so that
            // firstDifference() can point at a single mask.
            out << "\n" << std::string(depth * 2 + 2, ' ') << "mask " << utf8(name) << "/" << bits << "/"
                << utf8(description);
            for (int32_t j = 0; j < values; ++j) {
                VALUE *value = nullptr;
                EXPECT_EQ(MaskQueryFixedValueByIndex(mask, j, &value), 0);
                put(out, "fixed", valueText(value));
            }
        }
        break;
    }
    case ELEMENT_OFFSET: {
        NUMBER_DISPLAY_TYPE display = 0;
        ENDIAN_TYPE endian = 0;
        bool follow = false;
        STRUCTURE_ELEMENT *size = nullptr, *relative = nullptr;
        HSTRING referenced = nullptr;
        EXPECT_EQ(StructureElementOffsetQueryLength(element, &length, &text, nullptr, &unit), 0);
        EXPECT_EQ(StructureElementOffsetQueryDisplay(element, &display), 0);
        EXPECT_EQ(StructureElementOffsetQueryEndianess(element, &endian), 0);
        EXPECT_EQ(StructureElementOffsetQueryFollowNullReference(element, &follow), 0);
        // The structure and the referenced name are both queried, because a reference may have a
        // name without having found its structure.
        EXPECT_EQ(StructureElementOffsetQueryReferencedStructure(element, &structure), 0);
        EXPECT_EQ(StructureElementOffsetQueryReferencedName(element, &referenced), 0);
        EXPECT_EQ(StructureElementOffsetQueryReferencedSizeElement(element, &size), 0);
        EXPECT_EQ(StructureElementOffsetQueryRelativeToElement(element, &relative), 0);
        EXPECT_EQ(StructureElementOffsetQueryValue(element, &evaluator), 0);
        const LENGTH_DATA *additional = nullptr;
        EXPECT_EQ(StructureElementOffsetQueryAdditionalOffsetData(element, &additional, true), 0);
        describeLength(out, "length", length, text, unit);
        // An offset without a display of its own shows hexadecimal.
        out << " offset=" << (display ? display : NUMBER_DISPLAY_TYPE(NUMBER_DISPLAY_HEX)) << "/" << endian << "/" << follow << "/" << structureName(structure) << "/"
            << utf8(referenced) << "/" << elementName(size) << "/" << elementName(relative);
        // The pointer stays null when there is no additional offset; the key is then left out,
        // which also shows up as a difference.
        if (additional)
            describeLength(out, "additional", additional->length, additional->hExpression, additional->unit);
        put(out, "value", expressionText(evaluator));
        break;
    }
    case ELEMENT_SCRIPT:
        EXPECT_EQ(StructureElementScriptQueryScript(element, &script), 0);
        put(out, "main", scriptText(script));
        break;
    case ELEMENT_STRING: {
        STRING_LENGTH_TYPE stringType = 0;
        const char *encoding = nullptr;
        const BYTEBUFFER *delimiter = nullptr;
        EXPECT_EQ(StructureElementStringQueryType(element, &stringType), 0);
        EXPECT_EQ(StructureElementStringQueryLength(element, &length, &text, nullptr), 0);
        EXPECT_EQ(StructureElementStringQueryEncoding(element, &encoding), 0);
        EXPECT_EQ(StructureElementStringQueryDelimiter(element, &delimiter), 0);
        out << " string=" << stringType << "/" << (encoding ? encoding : "-") << "/";
        // Prints the delimiter as numbers, each followed by a dot: the bytes 0d 0a give "13.10.".
        // An absent or empty delimiter prints nothing.
        for (uint64_t i = 0; delimiter && i < delimiter->cUsedEntries; ++i)
            out << int(delimiter->pEntries[i]) << ".";
        // The string query yields no unit, so a constant 0 fills the place in the common format.
        describeLength(out, "length", length, text, 0);
        break;
    }
    case ELEMENT_STRUCTURE:
        EXPECT_EQ(StructureElementStructureQueryStructure(element, &structure), 0);
        // Ends the element's own line first, so the nested structure starts on a new line one
        // level deeper.
        out << "\n";
        // Only contained structures are followed. Containment has no cycles, so the recursion
        // comes to an end.
        if (structure)
            describeStructure(out, structure, depth + 1);
        break;
    case ELEMENT_STRUCTURE_REF:
        EXPECT_EQ(StructureElementStructureRefQueryStructure(element, &structure), 0);
        EXPECT_EQ(StructureElementStructureRefQueryName(element, &text), 0);
        // Shows the target found as well as the name stored, so a reference that keeps its name
        // but loses its target is noticed.
        out << " refers=" << structureName(structure) << "/" << utf8(text);
        break;
    default:
        // A new kind must be added to the switch; until then the test fails here instead of
        // comparing a description without its settings.
        ADD_FAILURE() << "element of kind " << type;
    }
}

void describeElement(std::ostream &out, STRUCTURE_ELEMENT *element, int depth)
{
    STRUCTURE_ELEMENT_TYPE type = 0;
    HSTRING name = nullptr, comment = nullptr, description = nullptr, minText = nullptr, maxText = nullptr;
    int64_t minimum = 0, maximum = 0;
    bool mustMatch = false, disabled = false, unused = false;
    const RGBCOLOR *stroke = nullptr, *fill = nullptr;
    VALUE *low = nullptr, *high = nullptr;
    SCRIPT *script = nullptr;
    int32_t fixed = 0;
    EXPECT_EQ(StructureElementQueryType(element, &type), 0);
    EXPECT_EQ(StructureElementQueryName(element, &name), 0);
    EXPECT_EQ(StructureElementQueryComment(element, &comment), 0);
    EXPECT_EQ(StructureElementQueryDescription(element, &description), 0);
    EXPECT_EQ(StructureElementQueryRepeatMin(element, &minimum, &minText, nullptr), 0);
    EXPECT_EQ(StructureElementQueryRepeatMax(element, &maximum, &maxText, nullptr), 0);
    EXPECT_EQ(StructureElementQueryMustMatch(element, &mustMatch), 0);
    EXPECT_EQ(StructureElementQueryDisabled(element, &disabled), 0);
    EXPECT_EQ(StructureElementQueryUnused(element, &unused), 0);
    EXPECT_EQ(StructureElementQueryStrokeColor(element, &stroke), 0);
    EXPECT_EQ(StructureElementQueryFillColor(element, &fill), 0);
    EXPECT_EQ(StructureElementQueryMinValue(element, &low), 0);
    EXPECT_EQ(StructureElementQueryMaxValue(element, &high), 0);
    EXPECT_EQ(StructureElementQueryScript(element, &script), 0);
    EXPECT_EQ(StructureElementQueryFixedValueCount(element, &fixed), 0);
    // Two spaces per level, which lets a reported line be traced to its structure.
    out << std::string(depth * 2, ' ') << "element " << type << " " << utf8(name);
    put(out, "comment", utf8(comment));
    put(out, "description", utf8(description));
    out << " repeat=" << minimum << "/" << utf8(minText) << ".." << maximum << "/" << utf8(maxText);
    // Three digits in the order must match, disabled, unused: an element that must match and is in
    // use and enabled shows "100".
    out << " flags=" << mustMatch << disabled << unused;
    put(out, "stroke", colourText(stroke));
    put(out, "fill", colourText(fill));
    put(out, "min", valueText(low));
    put(out, "max", valueText(high));
    put(out, "script", scriptText(script));
    // Fixed values are written in index order, so a change of order counts as a difference.
    for (int32_t i = 0; i < fixed; ++i) {
        VALUE *value = nullptr;
        EXPECT_EQ(StructureElementQueryFixedValue(element, i, &value), 0);
        put(out, "fixed", valueText(value));
    }
    // Comes last because masks and nested structures add lines of their own, and the shared
    // settings belong on the element's first line.
    describeKind(out, element, type, depth);
    out << "\n";
}

// Describes a structure on one line and its elements on the lines below. Other structures it
// depends on, as base, building block or repeat count, appear by name only.
void describeStructure(std::ostream &out, HSTRUCTURE structure, int depth)
{
    HSTRING comment = nullptr, description = nullptr, value = nullptr, lengthText = nullptr, minText = nullptr,
            maxText = nullptr;
    int64_t length = 0, alignment = 0, minimum = 0, maximum = 0;
    LENGTH_UNIT unit = 0;
    int32_t lengthOffset = 0, count = 0;
    ORDER_TYPE order = 0;
    const char *encoding = nullptr;
    ENDIAN_TYPE endian = 0;
    SIGNED_TYPE signedType = 0;
    bool disabled = false, debug = false, floating = false;
    const RGBCOLOR *stroke = nullptr, *fill = nullptr;
    HSTRUCTURE base = nullptr, block = nullptr;
    STRUCTURE_ELEMENT *repeat = nullptr;
    EXPECT_EQ(StructureQueryComment(structure, &comment), 0);
    EXPECT_EQ(StructureQueryDescription(structure, &description), 0);
    EXPECT_EQ(StructureQueryValue(structure, &value), 0);
    EXPECT_EQ(StructureQueryLength(structure, &length, &lengthText, nullptr, &unit), 0);
    EXPECT_EQ(StructureQueryAlignment(structure, &alignment), 0);
    EXPECT_EQ(StructureQueryLengthOffset(structure, &lengthOffset), 0);
    EXPECT_EQ(StructureQueryRepeatMin(structure, &minimum, &minText, nullptr), 0);
    EXPECT_EQ(StructureQueryRepeatMax(structure, &maximum, &maxText, nullptr), 0);
    EXPECT_EQ(StructureQueryOrder(structure, &order), 0);
    EXPECT_EQ(StructureQueryDefaultEncoding(structure, &encoding), 0);
    EXPECT_EQ(StructureQueryDefaultEndianess(structure, &endian), 0);
    EXPECT_EQ(StructureQueryDefaultSigned(structure, &signedType), 0);
    EXPECT_EQ(StructureQueryDisabled(structure, &disabled), 0);
    EXPECT_EQ(StructureQueryDebug(structure, &debug), 0);
    EXPECT_EQ(StructureQueryFloating(structure, &floating), 0);
    EXPECT_EQ(StructureQueryStrokeColor(structure, &stroke), 0);
    EXPECT_EQ(StructureQueryFillColor(structure, &fill), 0);
    EXPECT_EQ(StructureQueryParent(structure, &base), 0);
    EXPECT_EQ(StructureQueryBuildingBlock(structure, &block), 0);
    EXPECT_EQ(StructureQueryRepeatCountElement(structure, &repeat), 0);
    EXPECT_EQ(StructureQueryElementCount(structure, &count), 0);
    out << std::string(depth * 2, ' ') << "structure " << structureName(structure);
    put(out, "comment", utf8(comment));
    put(out, "description", utf8(description));
    put(out, "value", utf8(value));
    describeLength(out, "length", length, lengthText, unit);
    out << " layout=" << alignment << "/" << lengthOffset << "/" << order;
    out << " repeat=" << minimum << "/" << utf8(minText) << ".." << maximum << "/" << utf8(maxText) << "/"
        << elementName(repeat);
    out << " defaults=" << (encoding ? encoding : "-") << "/" << endian << "/" << signedType;
    // Digits for disabled, debug and floating in this order, so "010" is a structure with debug
    // alone.
    out << " flags=" << disabled << debug << floating;
    put(out, "stroke", colourText(stroke));
    put(out, "fill", colourText(fill));
    put(out, "base", structureName(base));
    put(out, "block", structureName(block));
    out << "\n";
    // Goes by index, so the position of an element counts too. For a derived structure the query
    // decides which elements belong to it.
    for (int32_t i = 0; i < count; ++i) {
        STRUCTURE_ELEMENT *element = nullptr;
        EXPECT_EQ(StructureQueryElementByIndex(structure, i, &element), 0);
        describeElement(out, element, depth + 1);
    }
}

// The text that expectLosslessRoundTrip() compares for the grammar read first and the one read
// back. It holds what the queries return and leaves out the unique IDs of structures and elements.
std::string describeGrammar(GRAMMAR *grammar)
{
    std::ostringstream out;
    HSTRING name = nullptr, author = nullptr, email = nullptr, extension = nullptr, uti = nullptr,
            description = nullptr;
    bool complete = false;
    HSTRUCTURE start = nullptr;
    EXPECT_EQ(GrammarQueryName(grammar, &name), 0);
    EXPECT_EQ(GrammarQueryAuthor(grammar, &author), 0);
    EXPECT_EQ(GrammarQueryEmail(grammar, &email), 0);
    EXPECT_EQ(GrammarQueryFileExtension(grammar, &extension), 0);
    EXPECT_EQ(GrammarQueryUTI(grammar, &uti), 0);
    EXPECT_EQ(GrammarQueryDescription(grammar, &description), 0);
    EXPECT_EQ(GrammarQueryComplete(grammar, &complete), 0);
    EXPECT_EQ(GrammarQueryStartNode(grammar, &start), 0);
    out << "grammar " << utf8(name) << "/" << utf8(author) << "/" << utf8(email) << "/" << utf8(extension) << "/"
        << utf8(uti) << "/" << utf8(description) << "/" << complete << " start=" << structureName(start) << "\n";
    DYNAMIC_ARRAY scripts = {};
    // Fills an array whose memory belongs to the caller; it is freed after the loop, while the
    // scripts in it remain the grammar's.
    EXPECT_EQ(GrammarQueryScriptArray(grammar, &scripts), 0);
    for (int32_t i = 0; i < scripts.cUsedEntries; ++i)
        out << "script " << scriptText(static_cast<SCRIPT **>(scripts.pEntries)[i]) << "\n";
    Free(scripts.pEntries);
    int32_t count = 0;
    EXPECT_EQ(GrammarQueryNodeCount(grammar, &count), 0);
    // Top-level structures are described in their order in the grammar, so writing must not
    // rearrange them.
    for (int32_t i = 0; i < count; ++i) {
        HSTRUCTURE structure = nullptr;
        EXPECT_EQ(GrammarQueryNodeByIndex(grammar, i, &structure), 0);
        describeStructure(out, structure, 0);
    }
    return out.str();
}

// ---- The round trip -------------------------------------------------------------------------

// The text with every unique ID replaced by the order of its first appearance: reading draws
// new unique IDs (written in ID mode, and in both modes for the targets of "id:" references),
// so two written files agree in what their IDs link, not in the numbers.
std::string renumbered(const std::string &text)
{
    // Matches both a definition, as in id="12", and a reference, as in id:12. The prefix is a
    // group of its own and is copied back unchanged; only the digits are looked up.
    static const std::regex kIds("(id=\"|id:)([0-9]+)");
    std::map<std::string, int> numbers;
    std::string out;
    // Marks the end of what has been copied so far, so each round adds the text between two
    // matches and then the new number.
    auto at = text.cbegin();
    for (std::sregex_iterator match(text.begin(), text.end(), kIds), end; match != end; ++match) {
        out.append(at, (*match)[0].first);
        // A number seen before keeps its place, because emplace() leaves an existing entry alone;
        // a new one gets the next place. The IDs 12, 30, 12 become 1, 2, 1, and so do 5, 8, 5,
        // which makes the two files equal.
        const auto found = numbers.emplace((*match)[2].str(), int(numbers.size()) + 1).first;
        out += (*match)[1].str() + std::to_string(found->second);
        at = (*match)[0].second;
    }
    // Copies the rest after the last match, or the whole text if there was none.
    out.append(at, text.cend());
    return out;
}

// The first line where two texts differ, with its number, for failure reports.
std::string firstDifference(const std::string &a, const std::string &b)
{
    std::istringstream first(a), second(b);
    std::string x, y;
    for (int line = 1;; ++line) {
        // Reads a line from both texts in each round, even when one has ended, so the line number
        // holds for both.
        const bool more = bool(std::getline(first, x)), other = bool(std::getline(second, y));
        if (!more && !other)
            return "no difference";
        // The lines alone are not enough: when a text has ended, its string keeps the last line
        // read. With "a, a" against "a", the second round compares "a" with "a", and only the end
        // of one text shows the difference.
        if (x != y || more != other)
            return "line " + std::to_string(line) + ":\n  " + (more ? x : "<end>") + "\n  " + (other ? y : "<end>");
    }
}

// Whether the model's comparisons can judge the element across two grammars: they compare the
// related elements of offsets by handle, so offsets with such links, and structures holding
// them, differ between any two grammars.
bool ComparableAcrossGrammars(STRUCTURE_ELEMENT *element);

// One element that cannot be judged rules out the whole structure, however deep it is nested,
// since comparing the structure would include it.
bool ComparableAcrossGrammars(HSTRUCTURE structure)
{
    int32_t count = 0;
    EXPECT_EQ(StructureQueryElementCount(structure, &count), 0);
    for (int32_t i = 0; i < count; ++i) {
        STRUCTURE_ELEMENT *element = nullptr;
        EXPECT_EQ(StructureQueryElementByIndex(structure, i, &element), 0);
        if (!ComparableAcrossGrammars(element))
            return false;
    }
    return true;
}

bool ComparableAcrossGrammars(STRUCTURE_ELEMENT *element)
{
    STRUCTURE_ELEMENT_TYPE type = 0;
    EXPECT_EQ(StructureElementQueryType(element, &type), 0);
    if (type == ELEMENT_OFFSET) {
        STRUCTURE_ELEMENT *size = nullptr, *relative = nullptr;
        EXPECT_EQ(StructureElementOffsetQueryReferencedSizeElement(element, &size), 0);
        EXPECT_EQ(StructureElementOffsetQueryRelativeToElement(element, &relative), 0);
        // An offset can be judged only if it has neither link; the same element in another grammar
        // has another handle.
        return !size && !relative;
    }
    HSTRUCTURE held = nullptr;
    if (type == ELEMENT_STRUCTURE) {
        EXPECT_EQ(StructureElementStructureQueryStructure(element, &held), 0);
    }
    // Elements without a contained structure can be judged. Structure references are not followed,
    // so the recursion stays within nesting and ends.
    return !held || ComparableAcrossGrammars(held);
}

// Which settings the element holds itself rather than inherits, for failure reports.
std::string ownSettings(STRUCTURE_ELEMENT *element)
{
    typedef RC (*INHERITED)(STRUCTURE_ELEMENT *, bool *);
    const struct {
        const char *name;
        INHERITED query;
        // A kind of 0 marks a setting that is asked for every element; otherwise the query is made
        // only for that kind, as the others do not have the setting.
        STRUCTURE_ELEMENT_TYPE kind;
    } settings[] = {
        {"repeatmin", StructureElementQueryRepeatMinInherited, 0},
        {"repeatmax", StructureElementQueryRepeatMaxInherited, 0},
        {"mustmatch", StructureElementQueryMustMatchInherited, 0},
        {"minval", StructureElementQueryMinValueInherited, 0},
        {"maxval", StructureElementQueryMaxValueInherited, 0},
        {"fixed", StructureElementQueryFixedValuesInherited, 0},
        {"length", StructureElementQueryLengthInherited, 0},
        {"signed", StructureElementNumberQuerySignedInherited, ELEMENT_NUMBER},
        {"endian", StructureElementNumberQueryEndianessInherited, ELEMENT_NUMBER},
        {"display", StructureElementNumberQueryDisplayInherited, ELEMENT_NUMBER},
        {"type", StructureElementNumberQueryTypeInherited, ELEMENT_NUMBER},
        {"stringtype", StructureElementStringQueryTypeInherited, ELEMENT_STRING},
        {"encoding", StructureElementStringQueryEncodingInherited, ELEMENT_STRING},
        {"delimiter", StructureElementStringQueryDelimiterInherited, ELEMENT_STRING},
        {"endian", StructureElementOffsetQueryEndianessInherited, ELEMENT_OFFSET},
        {"additional", StructureElementOffsetQueryAdditionalOffsetInherited, ELEMENT_OFFSET},
    };
    STRUCTURE_ELEMENT_TYPE type = 0;
    EXPECT_EQ(StructureElementQueryType(element, &type), 0);
    STRUCTURE_ELEMENT *base = nullptr;
    EXPECT_EQ(StructureElementQueryParent(element, &base), 0);
    // Builds a text such as "kind 3 derived owns: length signed", so a failed comparison shows at
    // once which side has a setting of its own.
    std::string own = "kind " + std::to_string(type) + (base ? " derived" : "") + " owns:";
    for (const auto &setting : settings) {
        // Starts as true, so a query that does not write the flag adds nothing to the list.
        bool inherited = true;
        // A query that returns an error for this kind is passed over. The text is a help for
        // reports and must not cause failures itself.
        if ((setting.kind == 0 || setting.kind == type) && setting.query(element, &inherited) == RC_SUCCESS &&
            !inherited)
            own += std::string(" ") + setting.name;
    }
    return own;
}

// The model's own comparisons of two structures and of their elements, both ways, wherever
// they can judge.
void expectSameStructures(HSTRUCTURE a, HSTRUCTURE b)
{
    // Compared both ways, because a comparison that looks only at the first object's own settings
    // could accept one direction and refuse the other.
    if (ComparableAcrossGrammars(a)) {
        EXPECT_EQ(CompareStructures(a, b), 0) << structureName(a);
        EXPECT_EQ(CompareStructures(b, a), 0) << structureName(a);
    }
    int32_t count = 0, other = 0;
    ASSERT_EQ(StructureQueryElementCount(a, &count), 0);
    ASSERT_EQ(StructureQueryElementCount(b, &other), 0);
    // Fatal, since the loop uses one count for both structures and would otherwise ask the second
    // for elements it does not have.
    ASSERT_EQ(count, other) << structureName(a);
    for (int32_t i = 0; i < count; ++i) {
        STRUCTURE_ELEMENT *x = nullptr, *y = nullptr;
        ASSERT_EQ(StructureQueryElementByIndex(a, i, &x), 0);
        ASSERT_EQ(StructureQueryElementByIndex(b, i, &y), 0);
        // Checked for each element again, so that a structure with one linked offset still has its
        // other elements compared.
        if (ComparableAcrossGrammars(x)) {
            EXPECT_EQ(CompareStructureElements(x, y), 0) << elementName(x) << ": " << ownSettings(x) << " / "
                                                         << ownSettings(y);
            EXPECT_EQ(CompareStructureElements(y, x), 0) << elementName(x) << ": " << ownSettings(x) << " / "
                                                         << ownSettings(y);
        }
        HSTRUCTURE nestedA = nullptr, nestedB = nullptr;
        STRUCTURE_ELEMENT_TYPE type = 0;
        ASSERT_EQ(StructureElementQueryType(x, &type), 0);
        if (type == ELEMENT_STRUCTURE) {
            ASSERT_EQ(StructureElementStructureQueryStructure(x, &nestedA), 0);
            ASSERT_EQ(StructureElementStructureQueryStructure(y, &nestedB), 0);
            // Nested structures are compared in their own right as well, so a report names the
            // innermost one that differs.
            if (nestedA && nestedB)
                expectSameStructures(nestedA, nestedB);
        }
    }
}

// read → write → read → write: the same text twice, every setting in force the same in the
// grammar read first and the one read back, and a written file the schema takes. The model's
// comparisons look at the settings an object holds itself, which the writer leaves out where
// they equal the default or the base (a white fill, repeat 1, must match no), so they judge
// the grammars read from the two written files.
void expectLosslessRoundTrip(const std::string &source, bool idMode)
{
    TraceCapture trace;
    ReadGrammar first(source);
    ASSERT_EQ(first.rc, 0) << source;
    // Written in the given mode, and so is the second file, so that the two texts can be compared.
    const std::string written = WrittenGrammar(first, idMode);
    ReadGrammar second(written);
    ASSERT_EQ(second.rc, 0) << written;
    const std::string rewritten = WrittenGrammar(second, idMode);
    // Compares inside ASSERT_TRUE rather than with ASSERT_EQ, so a failure prints the first line
    // that differs and not two whole files. IDs are renumbered on both sides, since reading may
    // have drawn new ones.
    ASSERT_TRUE(renumbered(rewritten) == renumbered(written))
        << firstDifference(renumbered(written), renumbered(rewritten)) << "\n--- source:\n" << source;
    // Equal texts alone would not show a setting that was lost at the first reading or writing and
    // then stayed lost. This compares the grammar from the source with the one read back.
    const std::string described = describeGrammar(first);
    ASSERT_TRUE(describeGrammar(second) == described)
        << firstDifference(described, describeGrammar(second)) << "\n--- written:\n" << written;
    // Read from the second written file, so that both grammars compared below come from the
    // writer's output.
    ReadGrammar third(rewritten);
    ASSERT_EQ(third.rc, 0);
    int32_t count = 0, other = 0;
    ASSERT_EQ(GrammarQueryNodeCount(second, &count), 0);
    ASSERT_EQ(GrammarQueryNodeCount(third, &other), 0);
    ASSERT_EQ(count, other);
    for (int32_t i = 0; i < count; ++i) {
        HSTRUCTURE a = nullptr, b = nullptr;
        ASSERT_EQ(GrammarQueryNodeByIndex(second, i, &a), 0);
        ASSERT_EQ(GrammarQueryNodeByIndex(third, i, &b), 0);
        expectSameStructures(a, b);
    }
    TempFolder folder;
    // An empty text means that the schema had nothing to object to. One of the written files is
    // enough, as the other equals it except for the IDs.
    EXPECT_EQ(SchemaMessages(folder.write("written.grammar", written)), "") << written;
}

// With eight batches of 40, the suite covers the seeds 0 to 319. Batches are separate tests, so
// they can be run or repeated one at a time.
const unsigned kSeedsPerBatch = 40;

// The parameter is a batch number, not a seed.
class GrammarRoundTripGenerated : public testing::TestWithParam<unsigned> {};

TEST_P(GrammarRoundTripGenerated, ReadWriteReadWriteIsLossless)
{
    // Batch 2, for example, runs the seeds 80 to 119.
    for (unsigned seed = GetParam() * kSeedsPerBatch; seed < (GetParam() + 1) * kSeedsPerBatch; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string source = GrammarGenerator(seed).grammar();
        // Odd seeds are written in ID mode and even ones in name mode, so each batch covers both.
        expectLosslessRoundTrip(source, seed % 2 == 1);
        // A fatal assertion inside expectLosslessRoundTrip() ends only that function, so the loop
        // has to look at the result itself.
        if (HasFatalFailure() || HasNonfatalFailure())
            return; // one seed's report is enough to work with
    }
}

// The upper end is excluded: the batches are 0 to 7.
INSTANTIATE_TEST_SUITE_P(Seeds, GrammarRoundTripGenerated, testing::Range(0u, 8u));

// Grammars the generator once broke, kept as they were found (small enough to read).
struct FixedCase {
    // Becomes part of the test's name, so it must be unique in the table and consist of letters,
    // digits and underscores.
    const char *name;
    const char *structures; // inside <grammar name="G" start="S">
};

// Each case must define a top-level structure called S, because the surrounding text names it as
// the start. Where a case is about a base that stands further down, S comes after the structure
// that extends it.
const FixedCase kFixedCases[] = {
    // An offset's decimal display, which is not an offset's own display, was not written.
    {"offset_decimal_display",
     "<structure name=\"S\"><offset name=\"o\" references=\"S\" display=\"decimal\"/></structure>"},
    // A string value read from a file was released twice when the grammar went.
    {"string_fixed_value",
     "<structure name=\"S\"><string name=\"s\" minval=\"a\"><fixedvalue value=\"x\"/></string></structure>"},
    // Fixed values of grammar references and script elements were read but not written.
    {"grammar_reference_fixed_value",
     "<structure name=\"S\"><grammarref name=\"g\" fixedval=\"-300\" maxval=\"8\"/></structure>"},
    {"script_element_fixed_values",
     "<structure name=\"S\"><scriptelement name=\"e\" maxval=\"z\"><fixedvalues><fixedvalue name=\"v\" "
     "value=\"a &amp; b\"><description>d</description></fixedvalue></fixedvalues></scriptelement></structure>"},
    // An offset's fixedval was read as signed, its fixedvalue children as unsigned.
    {"offset_fixedval_and_children",
     "<structure name=\"S\"><offset name=\"o\" references=\"S\" fixedval=\"0x1F\" minval=\"-1\">"
     "<fixedvalue value=\"7\"/></offset></structure>"},
    // Values of a number without a signedness of its own follow the structure's default.
    {"values_in_the_structure_signedness",
     "<structure name=\"S\" signed=\"yes\"><number name=\"n\" minval=\"-5\"><fixedvalue value=\"-1\"/>"
     "<mask value=\"0xF\"><fixedvalue value=\"3\"/></mask></number></structure>"},
    // A script element's processing script follows its own script.
    {"script_element_processing_script",
     "<structure name=\"S\"><scriptelement name=\"e\"><script name=\"main\"><source language=\"Lua\">"
     "run()</source></script><script name=\"check\" type=\"Element\"><source language=\"Python\">"
     "check()</source></script></scriptelement></structure>"},
    // A structure named before its definition (the start) and then referred to by its ID.
    {"named_first_then_by_id",
     "<structure name=\"S\" id=\"3\"/><structure name=\"T\"><offset name=\"o\" references=\"id:3\"/>"
     "<structref name=\"r\" structure=\"id:3\"/></structure>"},
    // An element derived from one with a white fill of its own is the same as its base.
    {"derived_from_own_white_fill",
     "<structure name=\"S\"><offset name=\"o\" fillcolor=\"FFFFFF\"/></structure>"
     "<structure name=\"T\" extends=\"S\"/>"},
    // A derived structure's own repeat count of 1 over its base's 6.
    {"derived_structure_repeat_one",
     "<structure name=\"S\" repeatmax=\"3 * 2\"/><structure name=\"T\" extends=\"S\" repeatmax=\"1\"/>"},
    // A derived offset inherits its base's referenced-size element.
    {"derived_offset_inherits_size",
     "<structure name=\"S\"><structure name=\"N\"><offset name=\"o\" referenced-size=\"id:9\"/></structure>"
     "</structure><structure name=\"T\" extends=\"S\"><number name=\"n\" id=\"9\"/></structure>"},
    // A structure whose base stands further down holds its own version of the base's second
    // element: it derives from the base's element when the base is linked at the end.
    {"late_base_own_second_element",
     "<structure name=\"T\" extends=\"S\"><offset name=\"b\" references=\"T\"/></structure>"
     "<structure name=\"S\"><string name=\"a\"/><offset name=\"b\" references=\"T\" strokecolor=\"FFFFFF\"/>"
     "</structure>"},
    // Derived elements whose base structure stands further down, linked at the end of the read:
    // an inherited float type, and a signedness of its own.
    {"late_base_float",
     "<structure name=\"T\" extends=\"S\"><number name=\"n\" minval=\"010\" signed=\"yes\"/></structure>"
     "<structure name=\"S\"><number name=\"n\" type=\"float\"/></structure>"},
    // Settings a derived element sets itself, equal to the default or differing from the base
    // only where the model's comparison does not look.
    {"derived_settings_of_their_own",
     "<structure name=\"S\" lengthoffset=\"1\"><custom name=\"c\"/><structref name=\"r\"/>"
     "<grammarref name=\"g\" repeatmin=\"16\"/><string name=\"s\" type=\"fixed-length\" length=\"actual\"/>"
     "<scriptelement name=\"e\"><script name=\"a\"><source>run()</source></script>"
     "<script name=\"b\"><source language=\"Lua\">check()</source></script></scriptelement></structure>"
     "<structure name=\"T\" extends=\"S\" lengthoffset=\"0\"><custom name=\"c\" length=\"1\"/>"
     "<structref name=\"r\" structure=\"T\"/><grammarref name=\"g\" repeatmin=\"1\"/>"
     "<string name=\"s\" type=\"fixed-length\"/></structure>"},
    // debug set to no inside a structure whose debug is yes.
    {"debug_no_under_yes",
     "<structure name=\"S\" debug=\"yes\"><structure name=\"N\" debug=\"no\"><number name=\"n\"/>"
     "</structure></structure>"},
    // A derived structure's nested structure that adds an element, and a derived string with
    // only a delimiter of its own: both were left out as equal to their bases.
    {"derived_nested_adds_element",
     "<structure name=\"S\"><structure name=\"Inner\"><number name=\"x\" length=\"1\"/></structure>"
     "</structure><structure name=\"T\" extends=\"S\"><structure name=\"Inner\">"
     "<number name=\"y\" length=\"2\"/></structure></structure>"},
    {"derived_string_own_delimiter",
     "<structure name=\"S\"><string name=\"s\" type=\"delimiter-terminated\" delimiter=\"00\"/>"
     "</structure><structure name=\"T\" extends=\"S\"><string name=\"s\" type=\"delimiter-terminated\" delimiter=\"0d0a\"/>"
     "</structure>"},
    // Byte alignment, and limits and must-match flags on kinds other than numbers.
    {"byte_alignment_and_limits",
     "<structure name=\"S\"><number name=\"n\" bytealignment=\"right\"/><binary name=\"b\" length=\"2\" "
     "minval=\"00\" maxval=\"FFFF\" mustmatch=\"yes\"/><string name=\"s\" type=\"zero-terminated\" "
     "unused=\"yes\" maxval=\"z\"/></structure>"},
};

// Takes a whole case as its parameter, so each entry of the table becomes a test of its own.
class GrammarRoundTripFixed : public testing::TestWithParam<FixedCase> {};

TEST_P(GrammarRoundTripFixed, ReadWriteReadWriteIsLossless)
{
    // Written without a version and with single structures, so a case holds no more than what it
    // is about.
    const std::string source = std::string("<?xml version=\"1.0\"?>\n<gfmt><grammar name=\"G\" start=\"S\">") +
                               GetParam().structures + "</grammar></gfmt>\n";
    // Each case runs in both modes, unlike the generated grammars, since references are written
    // differently in the two.
    for (bool idMode : {false, true}) {
        SCOPED_TRACE(idMode ? "ID mode" : "name mode");
        expectLosslessRoundTrip(source, idMode);
    }
}

INSTANTIATE_TEST_SUITE_P(Found, GrammarRoundTripFixed, testing::ValuesIn(kFixedCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// debug="no" inside a structure with debug="yes" stays no, read from the file and read back.
TEST(GrammarRoundTripDebug, NoOverYesSurvives)
{
    // Checks the value itself, which the round trip cannot: if "no" were read as "yes" both times,
    // the two descriptions would still agree.
    const std::string source = "<gfmt><grammar name=\"G\" start=\"S\"><structure name=\"S\" debug=\"yes\">"
                               "<structure name=\"N\" debug=\"no\"/></structure></grammar></gfmt>";
    ReadGrammar first(source);
    ASSERT_EQ(first.rc, 0);
    ReadGrammar second(WrittenGrammar(first, false));
    ASSERT_EQ(second.rc, 0);
    // The casts give the braced list one element type; the two objects convert to the pointer the
    // queries take.
    for (GRAMMAR *grammar : {static_cast<GRAMMAR *>(first), static_cast<GRAMMAR *>(second)}) {
        HSTRUCTURE outer = nullptr, inner = nullptr;
        STRUCTURE_ELEMENT *element = nullptr;
        // Starts as true, the opposite of what is expected for the inner structure, so the query
        // has to write the flag for the check to pass.
        bool debug = true;
        ASSERT_EQ(GrammarQueryNodeByIndex(grammar, 0, &outer), 0);
        ASSERT_EQ(StructureQueryElementByIndex(outer, 0, &element), 0);
        ASSERT_EQ(StructureElementStructureQueryStructure(element, &inner), 0);
        ASSERT_EQ(StructureQueryDebug(inner, &debug), 0);
        EXPECT_FALSE(debug);
        // The variable is false by now, so the outer structure's "yes" must again come from the
        // query.
        ASSERT_EQ(StructureQueryDebug(outer, &debug), 0);
        EXPECT_TRUE(debug);
    }
}

} // namespace

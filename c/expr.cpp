/*
** expr: tokens, the recursive parse over token ranges, the tree evaluator and the built-ins.
**
** A parse cuts the token list into statements, pairing parentheses on the way, and splits each
** range of tokens at its loosest operator: the first "=" (assignment, grouping to the right),
** else the binary "+" and "-", else "*" and "/", else "^" (each row grouping to the left and
** kept as one chain node, so a long row neither recurses nor nests the tree), else a leading
** sign, else a value, a call or a parenthesised range. Scans step over parenthesised parts
** whole, so each token is looked at a fixed number of times. Every parenthesis pair, sign,
** call argument, assigned value and operand is a nesting level, and no parse goes deeper than
** EXPR_MAX_DEPTH levels. Tokens refer to the text instead of copying names; lists are indexed
** by name; tree nodes keep their operands in one vector, which is the node array that owners'
** functions receive.
*/
#include "expr.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

static const char kSource[] = "c/expr";

// Each entry is its own heap object and is not moved, so address() stays valid until the list
// frees it. Parsed trees keep that pointer instead of the name. With external set, value is unused
// and the double belongs to whoever registered it, so it has to outlive the list's use.
struct _ExprValueEntry {
    std::string name;
    double value = 0;
    double *external = nullptr;
    ExprValueEntry *next = nullptr;

    double *address() { return external ? external : &value; }
};

/* A list, newest entry first, with an index by name (names are unique in a list). */
template <class Entry> struct NamedList {
    // Entries are linked through their next fields and belong to the list. Nothing frees them when
    // a list object is merely deleted, so freeEntries has to run first.
    Entry *first = nullptr;
    std::unordered_map<std::string_view, Entry *> index; /* views of the entries' names */
};

struct _ExprValList : NamedList<ExprValueEntry> {
};

namespace {

// A negative limit means that side is unchecked. An entry is callable when it has a function or a
// non-zero type; with both set, evaluation takes the function.
struct FunctionEntry {
    std::string name;
    ExprFuncType function = nullptr;
    int minArgs, maxArgs, minRefs, maxRefs;
    int type = 0;
    FunctionEntry *next = nullptr;
};

// The kinds from NODE_ADD to NODE_POWER do not occur as the kind of a node; they appear only in
// the operators of a NODE_CHAIN node. A parenthesised range or a leading "+" gets no node of its
// own.
enum NodeKind {
    NODE_STATEMENTS = 1,
    NODE_ADD,
    NODE_SUBTRACT,
    NODE_MULTIPLY,
    NODE_DIVIDE,
    NODE_POWER,
    NODE_NEGATE,
    NODE_NUMBER,
    NODE_VARIABLE,
    NODE_ASSIGN,
    NODE_FUNCTION,
    NODE_CHAIN /* operands joined left to right by binary operators (NODE_ADD to NODE_POWER) */
};

// The values start at 1 because singleByteToken uses 0 for "not a token".
enum TokenKind {
    TOKEN_OPEN = 1,
    TOKEN_CLOSE,
    TOKEN_IDENTIFIER,
    TOKEN_NUMBER,
    TOKEN_PLUS,
    TOKEN_MINUS,
    TOKEN_MULTIPLY,
    TOKEN_DIVIDE,
    TOKEN_AMPERSAND,
    TOKEN_SEMICOLON,
    TOKEN_COMMA,
    TOKEN_ASSIGN,
    TOKEN_POWER
};

// The order must match the rows of kBuiltins: exprFuncListInit numbers the rows from 1, so "mod"
// in the second row gets 2, which is F_MOD. A new built-in goes at the same place in both, and
// needs a case in mathBuiltin or controlBuiltin.
enum Builtin {
    F_ABS = 1, F_MOD, F_IPART, F_FPART, F_MIN, F_MAX, F_POW, F_SQRT,
    F_SIN, F_SINH, F_ASIN, F_COS, F_COSH, F_ACOS, F_TAN, F_TANH, F_ATAN, F_ATAN2,
    F_LOG, F_POW10, F_LN, F_EXP, F_LOGN, F_CEIL, F_FLOOR, F_RAND, F_RANDOM, F_RANDOMIZE,
    F_DEG, F_RAD, F_RECTTOPOLR, F_RECTTOPOLA, F_POLTORECTX, F_POLTORECTY, F_IF, F_SELECT,
    F_EQUAL, F_ABOVE, F_BELOW, F_AVG, F_CLIP, F_CLAMP, F_PNTCHANGE, F_POLY, F_AND, F_OR,
    F_NOT, F_FOR, F_MANY
};

const double kPi = 3.141592653589793;

// start and end are byte offsets in the text, end being the last byte of the token and not the one
// after it. name is set for identifiers only and views the parsed text, so tokens must not outlive
// that text; number is set for numbers only.
struct Token {
    int kind;
    int32_t start, end;
    double number;
    std::string_view name;
};

} // namespace

struct _ExprFuncList : NamedList<FunctionEntry> {
};

// Which fields count depends on kind: address for NODE_VARIABLE and NODE_ASSIGN, operators for
// NODE_CHAIN, and builtin, refs and function for NODE_FUNCTION. The pointers in address and refs
// lead into value lists or external doubles and are not owned, so a tree must not be evaluated
// after those lists are freed.
struct _ExprTreeNode {
    int kind = 0;
    int builtin = 0;
    double number = 0;
    double *address = nullptr;          /* variable, assignment target */
    std::vector<ExprTreeNode> children; /* statements, operands, value arguments */
    std::vector<int> operators;         /* of a chain: the one after each operand but the last */
    std::vector<double *> refs;         /* reference arguments */
    ExprFuncType function = nullptr;
};

// The context owns the tree but not the three lists, which several contexts can therefore share.
// parsed and failed are both 0 before a parse, and exactly one of them is 1 after it. breakCounter
// starts at 0, so the first node visited already asks the break callback.
struct _ExprContext {
    ExprFuncList *functions = nullptr;
    ExprValList *variables = nullptr;
    ExprValList *constants = nullptr;
    std::unique_ptr<ExprTreeNode> root;
    ExprBreakFuncType breakFunc = nullptr;
    void *userData = nullptr;
    int32_t parsed = 0;
    int32_t failed = 0;
    int32_t breakCount = EXPR_BREAK_COUNT;
    int32_t breakCounter = 0;
    int32_t errorStart = 0;
    int32_t errorEnd = 0;
};

namespace {

/* ---- lists ---- */

template <class Entry> Entry *findEntry(const NamedList<Entry> *list, std::string_view name)
{
    auto found = list->index.find(name);
    return found == list->index.end() ? nullptr : found->second;
}

template <class Entry> void freeEntries(NamedList<Entry> *list)
{
    // The index goes first because its keys view the names inside the entries about to be deleted.
    list->index.clear();
    while (list->first) {
        Entry *next = list->first->next;
        delete list->first;
        list->first = next;
    }
}

// The order of the tests fixes the code a caller sees: a null name gives the null pointer code,
// while an empty one reaches exprValidIdent and is a bad identifier. A name already present is
// refused, not replaced.
template <class List> int checkNewName(const List *list, const char *name)
{
    if (!list || !name)
        return EXPR_ERROR_NULLPOINTER;
    if (!exprValidIdent(name))
        return EXPR_ERROR_BADIDENTIFIER;
    if (findEntry(list, name))
        return EXPR_ERROR_ALREADYEXISTS;
    return 0;
}

void orderLimits(int &minimum, int &maximum)
{
    // Only two real limits are swapped. With 3 and -1 the negative value means "no maximum", and
    // swapping would turn that into an exact upper limit of 3.
    if (minimum >= 0 && maximum >= 0 && minimum > maximum)
        std::swap(minimum, maximum);
}

/* Names the new entry and puts it first; frees it when memory runs out. */
template <class List, class Entry> int prepend(List *list, const char *name, Entry *entry)
{
    if (!entry)
        return EXPR_ERROR_MEMORY;
    try {
        // The name is stored before it is indexed so that the key views the entry's own copy
        // rather than the caller's buffer.
        entry->name = name;
        list->index.emplace(entry->name, entry);
    } catch (const std::bad_alloc &) {
        delete entry;
        return EXPR_ERROR_MEMORY;
    }
    // Linking comes after the last step that can throw, so a failed insertion leaves the list as
    // it was. variable() relies on the new entry being first.
    entry->next = list->first;
    list->first = entry;
    return 0;
}

// A null function with type 0 is accepted here; a call to such an entry is then refused by the
// parser as an unknown function.
int addFunction(ExprFuncList *list, const char *name, ExprFuncType function, int type,
                int minArgs, int maxArgs, int minRefs, int maxRefs)
{
    int rc = checkNewName(list, name);
    if (rc != 0)
        return rc;
    orderLimits(minArgs, maxArgs);
    orderLimits(minRefs, maxRefs);
    return prepend(list, name,
                   new (std::nothrow)
                       FunctionEntry{{}, function, minArgs, maxArgs, minRefs, maxRefs, type});
}

int addValue(ExprValList *list, const char *name, double value, double *external)
{
    int rc = checkNewName(list, name);
    if (rc != 0)
        return rc;
    return prepend(list, name, new (std::nothrow) ExprValueEntry{{}, value, external});
}

/* The entry of a non-empty name, or null with the code in *rc. */
ExprValueEntry *lookUpValue(ExprValList *list, const char *name, int *rc)
{
    *rc = EXPR_ERROR_NULLPOINTER;
    if (!list || !name)
        return nullptr;
    // An empty name counts as not found, whereas a null one keeps the null pointer code set above.
    ExprValueEntry *entry = *name ? findEntry(list, name) : nullptr;
    *rc = entry ? 0 : EXPR_ERROR_NOTFOUND;
    return entry;
}

/* ---- tokens ---- */

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isHexDigit(unsigned char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A dot is allowed inside a name, so "a.b" is one identifier and not a member access. Digits are
// harmless here because word() tests for a letter or underscore before it starts a name.
bool isNameByte(unsigned char c)
{
    return isLetter(c) || isDigit(c) || c == '_' || c == '.';
}

int singleByteToken(unsigned char c)
{
    switch (c) {
    case '(': return TOKEN_OPEN;
    case ')': return TOKEN_CLOSE;
    case '*': return TOKEN_MULTIPLY;
    case '+': return TOKEN_PLUS;
    case ',': return TOKEN_COMMA;
    case '-': return TOKEN_MINUS;
    case '/': return TOKEN_DIVIDE;
    case ';': return TOKEN_SEMICOLON;
    case '=': return TOKEN_ASSIGN;
    case '^': return TOKEN_POWER;
    case '&': return TOKEN_AMPERSAND;
    default: return 0;
    }
}

/* The largest double below 2 to the power 63, the top of the signed 64-bit range in doubles. */
const double kLargestSignedDouble = 0x1.fffffffffffffp62;

/* A hex number saturates at the largest signed 64-bit value; values that round up to 2 to the
** power 63 as doubles give the largest double below it, so an integer result keeps the sign. */
double hexNumber(std::string_view digits)
{
    uint64_t value = 0;
    for (unsigned char c : digits) {
        // Setting bit 0x20 turns an upper-case hex letter into its lower-case form, so "F" and "f"
        // both give 15.
        unsigned digit = isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        // Tests before multiplying, so value * 16 + digit cannot pass INT64_MAX. For "1F" the
        // steps are 1, then 1 * 16 + 15 = 31.
        if (value > (uint64_t(INT64_MAX) - digit) / 16)
            return kLargestSignedDouble;
        value = value * 16 + digit;
    }
    // The conversion can round upwards: 0x7FFFFFFFFFFFFFFF becomes 2 to the power 63 as a double,
    // which no longer fits a signed 64-bit integer. The minimum brings it back below that.
    return std::min(double(value), kLargestSignedDouble);
}

/* Digits, an optional "." and digits; "." alone reads as 0. */
double decimalNumber(std::string_view text)
{
    double value = 0;
    // from_chars ignores the locale, so the decimal separator is a dot everywhere. When it fails
    // it leaves value alone, which is what makes a lone "." read as 0.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Turns the text into tokens in one pass, left to right. On an error it records the byte range in
// the context and stops, leaving the tokens read so far in the vector.
class Tokenizer {
public:
    Tokenizer(ExprContext &context, std::string_view text) : m_context(context), m_text(text) {}

    int run(std::vector<Token> &tokens)
    {
        size_t i = 0;
        while (i < m_text.size()) {
            unsigned char c = m_text[i];
            if (c == '#') {
                // The line break itself is left for the next round, where it counts as white
                // space.
                while (i < m_text.size() && m_text[i] != '\n' && m_text[i] != '\r')
                    i++;
            } else if (c == ' ' || (c >= '\t' && c <= '\r')) {
                i++;
            } else if (int kind = singleByteToken(c)) {
                tokens.push_back({kind, int32_t(i), int32_t(i), 0, {}});
                i++;
            } else if (isDigit(c) || c == '.' || isLetter(c) || c == '_') {
                int rc = word(i, tokens);
                if (rc != 0)
                    return rc;
            } else {
                return fail(EXPR_ERROR_INVALIDCHAR, i, i);
            }
        }
        // Text made only of white space and comments ends here. No position is recorded, so the -1
        // set by exprParse stays.
        if (tokens.empty())
            return EXPR_ERROR_EMPTYEXPR;
        // The parser cuts statements at semicolons, so the last one must be closed too. The added
        // token sits just past the text: for "a+b" its offset is 3. It also ensures that an
        // unclosed parenthesis is met by a semicolon and reported.
        if (tokens.back().kind != TOKEN_SEMICOLON) {
            int32_t end = int32_t(m_text.size());
            tokens.push_back({TOKEN_SEMICOLON, end, end, 0, {}});
        }
        return 0;
    }

private:
    int fail(int code, size_t start, size_t end)
    {
        m_context.errorStart = int32_t(start);
        m_context.errorEnd = int32_t(end);
        return code;
    }

    size_t skip(size_t i, bool (*accept)(unsigned char)) const
    {
        while (i < m_text.size() && accept(m_text[i]))
            i++;
        return i;
    }

    /* A number or an identifier starting at i; advances i past it. */
    int word(size_t &i, std::vector<Token> &tokens)
    {
        const size_t start = i;
        Token token{TOKEN_NUMBER, int32_t(start), 0, 0, {}};
        if (isLetter(m_text[i]) || m_text[i] == '_') {
            token.kind = TOKEN_IDENTIFIER;
            // The first byte is known to be a letter or an underscore, so the wider name test can
            // run from there and take digits and dots as well.
            i = skip(i, isNameByte);
        } else if (m_text.substr(i, 2) == "0x" && i + 2 < m_text.size() &&
                   isHexDigit(m_text[i + 2])) {
            // The prefix counts only with a lower-case "x" and a hex digit after it. Otherwise
            // "0x" gives the number 0 followed by the identifier "x", which the parser then
            // rejects.
            i = skip(i + 2, isHexDigit);
        } else {
            // There is no exponent form: "1e5" becomes the number 1 and the identifier "e5". A
            // second dot also ends the number, so "1.2.3" gives 1.2 and .3.
            i = skip(i, isDigit);
            if (i < m_text.size() && m_text[i] == '.')
                i = skip(i + 1, isDigit);
        }
        // The length limit holds for numbers as well as names. Here i is already past the word,
        // hence i - 1 as its last byte.
        if (i - start > EXPR_MAX_IDENTIFIER)
            return fail(EXPR_ERROR_BADIDENTIFIER, start, i - 1);
        std::string_view text = m_text.substr(start, i - start);
        token.end = int32_t(i - 1);
        // A decimal number holds only digits and a dot, so an "x" in second place is enough to
        // recognise the hex form.
        if (token.kind == TOKEN_IDENTIFIER)
            token.name = text;
        else if (text.size() > 2 && text[1] == 'x')
            token.number = hexNumber(text.substr(2));
        else
            token.number = decimalNumber(text);
        tokens.push_back(token);
        return 0;
    }

    ExprContext &m_context;
    std::string_view m_text;
};

/* ---- parse ---- */

/* Binding levels of the binary operators, loosest first; 0 for any other token. */
enum Level { LEVEL_NONE = 0, LEVEL_ADD_SUBTRACT, LEVEL_MULTIPLY_DIVIDE, LEVEL_POWER };

/* What a scan of one token range found at parenthesis depth 0 (token indexes, -1 for none). */
struct Scan {
    // open and close describe only the first parenthesis pair of the range, which is enough: a
    // value, a call or a parenthesised range can have just one at depth 0. assign and sign also
    // keep the first one found.
    int open = -1, close = -1, assign = -1, sign = -1;
    int loosest = LEVEL_NONE; /* the loosest binary operator's level */
};

// Builds the tree by recursion over index ranges of the token vector, without copying tokens.
// statements() drives it, range() counts the depth, split() picks the rule, and the remaining
// methods build one kind of node each, going back to range() for their parts.
class Parser {
public:
    Parser(ExprContext &context, const std::vector<Token> &tokens)
        : m_context(context), m_tokens(tokens), m_match(tokens.size(), -1)
    {
    }

    /* Cuts the tokens into statements, pairing the parentheses of each on the way. */
    int statements(ExprTreeNode &root)
    {
        root.kind = NODE_STATEMENTS;
        std::vector<int> open;
        int first = 0;
        for (int i = 0; i < int(m_tokens.size()); i++) {
            int kind = m_tokens[i].kind;
            if (kind == TOKEN_OPEN) {
                open.push_back(i);
            } else if (kind == TOKEN_CLOSE) {
                // A ")" with nothing open is reported at once; an open "(" without a partner shows
                // only at the next semicolon, where open is not empty.
                if (open.empty())
                    return failTokens(EXPR_ERROR_UNMATCHEDPAREN, i, i);
                m_match[open.back()] = i;
                m_match[i] = open.back();
                open.pop_back();
            } else if (kind == TOKEN_SEMICOLON) {
                // This also refuses an empty statement, as in "a;;b", and a semicolon between
                // parentheses. Past this point every pair of the statement is in m_match, which
                // range() needs for stepping over parentheses.
                if (!open.empty() || i == first)
                    return failTokens(EXPR_ERROR_SYNTAX, i, i);
                root.children.emplace_back();
                int rc = range(first, i - 1, root.children.back());
                if (rc != 0)
                    return rc;
                first = i + 1;
            }
        }
        return 0;
    }

private:
    int fail(int code, int32_t start, int32_t end)
    {
        m_context.errorStart = start;
        m_context.errorEnd = end;
        return code;
    }

    int failTokens(int code, int first, int last)
    {
        // The reported range runs from the first byte of one token to the last byte of another.
        return fail(code, m_tokens[first].start, m_tokens[last].end);
    }

    int kindAt(int i) const { return m_tokens[i].kind; }

    // A "+" or "-" is a sign at the start of its range or right after an operator. In "a - -b" the
    // first minus follows a name and is binary, the second follows a minus and is a sign. Opening
    // parentheses and commas need no case, as a range inside a call or a pair starts just after
    // them.
    bool isUnary(int first, int i) const
    {
        if (i == first)
            return true;
        switch (kindAt(i - 1)) {
        case TOKEN_PLUS:
        case TOKEN_MINUS:
        case TOKEN_MULTIPLY:
        case TOKEN_DIVIDE:
        case TOKEN_ASSIGN:
        case TOKEN_POWER:
            return true;
        default:
            return false;
        }
    }

    /* The level of token i as a binary operator of the range starting at first. */
    int levelAt(int first, int i) const
    {
        switch (kindAt(i)) {
        case TOKEN_PLUS:
        case TOKEN_MINUS:
            return isUnary(first, i) ? LEVEL_NONE : LEVEL_ADD_SUBTRACT;
        case TOKEN_MULTIPLY:
        case TOKEN_DIVIDE:
            return LEVEL_MULTIPLY_DIVIDE;
        case TOKEN_POWER:
            return LEVEL_POWER;
        default:
            return LEVEL_NONE;
        }
    }

    /* One pass over the range's depth-0 tokens; parenthesised parts are stepped over whole
    ** (ranges are balanced: statements are checked, and every part is cut at depth 0). */
    void scan(int first, int last, Scan &found) const
    {
        for (int i = first; i <= last; i++) {
            const int kind = kindAt(i);
            if (kind == TOKEN_OPEN) {
                // Later pairs are skipped but not recorded. In "(a)(b)" close is then not the last
                // token, which split() takes as a syntax error.
                if (found.open < 0) {
                    found.open = i;
                    found.close = m_match[i];
                }
                // Lands on the closing parenthesis, and the loop's own step moves past it.
                i = m_match[i];
            } else if (kind == TOKEN_ASSIGN) {
                if (found.assign < 0)
                    found.assign = i;
            } else if (const int level = levelAt(first, i)) {
                // Levels grow with binding strength, so the smallest one seen is the place to
                // split. In "a*b+c^d" that is the level of "+".
                if (found.loosest == LEVEL_NONE || level < found.loosest)
                    found.loosest = level;
            } else if ((kind == TOKEN_PLUS || kind == TOKEN_MINUS) && found.sign < 0) {
                found.sign = i;
            }
        }
    }

    /* Opens one more nesting level for the range starting at token first. */
    int enter(int first)
    {
        // This bound also limits how deep evaluation and the freeing of the tree recurse, since
        // the tree cannot nest deeper than the parse did.
        if (m_depth >= EXPR_MAX_DEPTH)
            return failTokens(EXPR_ERROR_TOODEEP, first, first);
        m_depth++;
        return 0;
    }

    /* Parses the tokens first to last into node, one nesting level deeper. */
    int range(int first, int last, ExprTreeNode &node)
    {
        // An empty range comes from a call with a missing argument, as in "f(a,)". No position is
        // recorded for it.
        if (first > last)
            return EXPR_ERROR_UNKNOWN;
        const int depth = m_depth;
        int rc = enter(first);
        if (rc == 0)
            rc = split(first, last, node);
        // split() may have opened several levels for signs and parentheses without closing them;
        // restoring the saved depth drops all of them, also after an error.
        m_depth = depth;
        return rc;
    }

    /* Signs and outer parentheses are taken off in a loop, each a nesting level of its own; a
    ** row of operators of one level becomes one chain node. */
    int split(int first, int last, ExprTreeNode &node)
    {
        ExprTreeNode *target = &node;
        Scan found;
        scan(first, last, found);
        for (;;) {
            // The order of these tests is the precedence. A binary operator is tried before a
            // sign, so a sign binds tighter than "^": "-2^2" splits at "^" into -2 and 2 and gives
            // 4.
            if (found.assign >= 0)
                return assignment(first, last, found.assign, *target);
            if (found.loosest != LEVEL_NONE)
                return chain(first, last, found.loosest, *target);
            // No binary operator is left at depth 0, so what remains is signs followed by one
            // operand.
            if (found.sign >= 0) {
                if (found.sign != first)
                    return failTokens(EXPR_ERROR_UNKNOWN, found.sign, found.sign);
                if (first == last)
                    return EXPR_ERROR_UNKNOWN;
                // Signs are taken off in a loop, without recursion here, but "-----a" still nests
                // five nodes that evaluate() must descend, so each one counts as a level.
                int rc = enter(first + 1);
                if (rc != 0)
                    return rc;
                if (kindAt(first) == TOKEN_MINUS) {
                    target->kind = NODE_NEGATE;
                    target->children.resize(1);
                    // Further parsing fills the operand of the new node. The pointer stays valid
                    // because this vector is not resized again.
                    target = &target->children[0];
                }
                first++; /* a sign is followed only by further signs and one operand */
                // A new scan is not needed: the other findings still hold without the sign, and
                // only the next token decides whether another sign follows.
                found.sign = kindAt(first) == TOKEN_PLUS || kindAt(first) == TOKEN_MINUS ? first : -1;
                continue;
            }
            if (found.open < 0)
                return value(first, last, *target);
            // Something stands before the parenthesis, so this can only be a call, and its closing
            // parenthesis has to end the range.
            if (found.open > first)
                return found.close == last ? call(first, last, found.open, *target)
                                           : fail(EXPR_ERROR_SYNTAX, -1, -1);
            if (found.close != last)
                return fail(EXPR_ERROR_SYNTAX, -1, -1);
            // An empty pair "()" is an error here; a function name before it takes the branch
            // above, where no arguments are allowed.
            if (last == first + 1)
                return failTokens(EXPR_ERROR_SYNTAX, first, last);
            int rc = enter(first + 1);
            if (rc != 0)
                return rc;
            first++;
            last--;
            // The inner range has had no scan yet, as the outer one stepped over it whole.
            found = Scan();
            scan(first, last, found);
        }
    }

    static int nodeKind(int token)
    {
        switch (token) {
        case TOKEN_PLUS: return NODE_ADD;
        case TOKEN_MINUS: return NODE_SUBTRACT;
        case TOKEN_MULTIPLY: return NODE_MULTIPLY;
        case TOKEN_DIVIDE: return NODE_DIVIDE;
        default: return NODE_POWER;
        }
    }

    /* The range's depth-0 operators of level, grouping to the left: the operands in order, the
    ** operators between them. Each operator is checked against the part it would split, from
    ** the last one on, before any operand is parsed. */
    int chain(int first, int last, int level, ExprTreeNode &node)
    {
        // Collects the token index of each operator of this level. For "a-b+c" starting at token 0
        // that is 1 and 3, giving the operands a, b, c and the operators subtract, add.
        std::vector<int> at;
        for (int i = first; i <= last; i++) {
            if (kindAt(i) == TOKEN_OPEN)
                i = m_match[i];
            else if (levelAt(first, i) == level)
                at.push_back(i);
        }
        for (size_t j = at.size(); j-- > 0;) {
            // The part an operator would split ends before the next operator of the same level. In
            // "a**b" the first "*" has its part end at itself, so it lacks a right operand and is
            // reported.
            const int end = j + 1 < at.size() ? at[j + 1] - 1 : last;
            if (at[j] == first || at[j] == end)
                return failTokens(EXPR_ERROR_SYNTAX, at[j], at[j]);
        }
        node.kind = NODE_CHAIN;
        node.operators.reserve(at.size());
        for (int i : at)
            node.operators.push_back(nodeKind(kindAt(i)));
        // All operands are made before any is parsed, so the references handed to range() are not
        // moved by a growing vector.
        node.children.resize(at.size() + 1);
        int start = first;
        for (size_t j = 0; j <= at.size(); j++) {
            const int end = j < at.size() ? at[j] - 1 : last;
            int rc = range(start, end, node.children[j]);
            if (rc != 0)
                return rc;
            // Skips the operator: end is the last token of the operand, end + 1 the operator and
            // end + 2 the next operand.
            start = end + 2;
        }
        return 0;
    }

    // Constants are looked up before variables by both callers that read a name, so a constant
    // hides a variable of the same name.
    ExprValueEntry *constant(int i) const
    {
        return m_context.constants ? findEntry(m_context.constants, m_tokens[i].name) : nullptr;
    }

    /* The double of the variable that token i names, added with 0 when absent. */
    int variable(int i, double *&address)
    {
        ExprValList *variables = m_context.variables;
        if (!variables)
            return fail(EXPR_ERROR_NOVARLIST, -1, -1);
        ExprValueEntry *entry = findEntry(variables, m_tokens[i].name);
        if (!entry) {
            // The name is copied because addValue needs a terminated string and the token only
            // views part of the text. The variable stays in the list even when the rest of the
            // parse fails.
            int rc = addValue(variables, std::string(m_tokens[i].name).c_str(), 0, nullptr);
            if (rc != 0)
                return rc;
            entry = variables->first;
        }
        address = entry->address();
        return 0;
    }

    int value(int first, int last, ExprTreeNode &node)
    {
        // Two operands side by side, as in "a b", end up here: nothing in the range was an
        // operator or a parenthesis.
        if (first != last)
            return fail(EXPR_ERROR_UNKNOWN, -1, -1);
        if (kindAt(first) == TOKEN_NUMBER) {
            node.kind = NODE_NUMBER;
            node.number = m_tokens[first].number;
            return 0;
        }
        if (kindAt(first) != TOKEN_IDENTIFIER)
            return failTokens(EXPR_ERROR_UNKNOWN, first, first);
        node.kind = NODE_VARIABLE;
        if (ExprValueEntry *entry = constant(first)) {
            // The tree keeps the address and not the number, so a constant whose value is changed
            // later is read with its new value.
            node.address = entry->address();
            return 0;
        }
        return variable(first, node.address);
    }

    int assignment(int first, int last, int at, ExprTreeNode &node)
    {
        // The target has to be exactly one token before the "=", so "a+b=c" fails, and something
        // must follow it.
        if (at != first + 1 || at == last)
            return failTokens(EXPR_ERROR_SYNTAX, at, at);
        if (kindAt(first) != TOKEN_IDENTIFIER)
            return failTokens(EXPR_ERROR_SYNTAX, first, at);
        if (constant(first))
            return failTokens(EXPR_ERROR_CONSTANTASSIGN, first, at);
        node.kind = NODE_ASSIGN;
        int rc = variable(first, node.address);
        if (rc != 0)
            return rc;
        node.children.resize(1);
        // In "a=b=3" the rest "b=3" is parsed as a range of its own and becomes the assigned
        // value, which makes assignment group to the right.
        return range(at + 1, last, node.children[0]);
    }

    struct Argument {
        int first, last;
        bool reference;
    };

    /* The comma-separated parts between the parentheses at open and last. */
    int arguments(int open, int last, std::vector<Argument> &parts) const
    {
        // Separates a call without arguments from one with a single empty argument; without this
        // test "f()" would get one empty part.
        if (open + 1 == last)
            return 0;
        int start = open + 1;
        for (int i = open + 1; i < last; i++) {
            int kind = kindAt(i);
            if (kind == TOKEN_OPEN)
                i = m_match[i];
            else if (kind == TOKEN_COMMA) {
                parts.push_back({start, i - 1, start < i && kindAt(start) == TOKEN_AMPERSAND});
                // An "&" is valid only as the first token of an argument. The token before i
                // exists, since i starts behind the opening parenthesis.
                start = i + 1;
            } else if (kind == TOKEN_AMPERSAND && kindAt(i - 1) != TOKEN_OPEN &&
                       kindAt(i - 1) != TOKEN_COMMA) {
                return EXPR_ERROR_SYNTAX;
            }
        }
        parts.push_back({start, last - 1, start < last && kindAt(start) == TOKEN_AMPERSAND});
        return 0;
    }

    static bool within(int count, int minimum, int maximum)
    {
        return (minimum < 0 || count >= minimum) && (maximum < 0 || count <= maximum);
    }

    int reference(const Argument &part, ExprTreeNode &node)
    {
        // A reference is exactly "&" and one name, so "&(a)" and "&a+1" are refused.
        if (part.last != part.first + 1 || kindAt(part.last) != TOKEN_IDENTIFIER)
            return fail(EXPR_ERROR_SYNTAX, -1, -1);
        if (constant(part.last))
            return fail(EXPR_ERROR_REFCONSTANT, m_tokens[part.first].start,
                        m_tokens[part.last].start);
        double *address = nullptr;
        // Refers to the variable's double itself, creating the variable if needed, so the function
        // can write its result there.
        int rc = variable(part.last, address);
        if (rc == 0)
            node.refs.push_back(address);
        return rc;
    }

    int call(int first, int last, int open, ExprTreeNode &node)
    {
        if (open != first + 1 || kindAt(first) != TOKEN_IDENTIFIER)
            return failTokens(EXPR_ERROR_SYNTAX, open - 1, open);
        // The function is looked up while parsing, and its pointer and type are copied into the
        // node. Clearing or freeing the function list later does not affect a parsed tree.
        const FunctionEntry *entry =
            m_context.functions ? findEntry(m_context.functions, m_tokens[first].name) : nullptr;
        if (!entry || (!entry->function && entry->type == 0))
            return failTokens(EXPR_ERROR_NOSUCHFUNCTION, first, first);
        std::vector<Argument> parts;
        if (arguments(open, last, parts) != 0)
            return fail(EXPR_ERROR_SYNTAX, -1, -1);
        int references = 0;
        for (const Argument &part : parts)
            references += part.reference;
        // Value and reference arguments are counted against separate limits: "random(0,1,&s)" has
        // two values and one reference. Their order relative to each other is not kept, as they go
        // to separate vectors.
        int values = int(parts.size()) - references;
        if (!within(values, entry->minArgs, entry->maxArgs) ||
            !within(references, entry->minRefs, entry->maxRefs))
            return failTokens(EXPR_ERROR_BADNUMBERARGUMENTS, first, last);
        node.kind = NODE_FUNCTION;
        node.function = entry->function;
        node.builtin = entry->type;
        node.children.reserve(values);
        for (const Argument &part : parts) {
            int rc;
            if (part.reference) {
                rc = reference(part, node);
            } else {
                node.children.emplace_back();
                rc = range(part.first, part.last, node.children.back());
            }
            if (rc != 0)
                return rc;
        }
        return 0;
    }

    ExprContext &m_context;
    const std::vector<Token> &m_tokens;
    std::vector<int> m_match; /* the other parenthesis of each pair */
    int m_depth = 0;
};

/* ---- evaluation ---- */

int evaluate(ExprContext *context, ExprTreeNode &node, double &result);

/* Stores f()'s answer; EXPR_ERROR_OUTOFRANGE when it set errno. */
template <class F> int checked(double &result, F f)
{
    // The math functions set errno on an error but do not reset it, so an old value would look
    // like a new failure.
    errno = 0;
    // The result is stored even when the call fails; callers must go by the returned code.
    result = f();
    return errno != 0 ? EXPR_ERROR_OUTOFRANGE : 0;
}

/* The seed step of "rand" and "random": advances *seed, returns a number from 0 to 0x7FFF. */
uint32_t nextRandom(double *seed)
{
    // Converting a double outside the signed 64-bit range, or a NaN, to an integer is undefined in
    // C++, so such seeds use this value. A state near the top can round up to 2 to the power 63
    // when stored and takes this path on the next call.
    int64_t s = INT64_MIN;
    if (*seed >= -9223372036854775808.0 && *seed < 9223372036854775808.0)
        s = int64_t(*seed);
    // Unsigned arithmetic makes the overflow wrap in a defined way. From seed 0 the new state is
    // 2531011, and shifting that by 16 bits gives 38.
    uint64_t next = uint64_t(s) * 214013u + 2531011u;
    *seed = double(int64_t(next));
    return (uint32_t(next) >> 16) & 0x7FFF;
}

std::atomic<int32_t> randomizeCounter{0};

void randomize(double *seed)
{
    // The counter makes two calls within one clock tick and one second get different seeds, and
    // being atomic it does so across threads too.
    uint64_t counter = uint64_t(int64_t(++randomizeCounter));
    uint64_t mixed = (uint64_t(std::clock()) + counter + 1024) * uint64_t(std::time(nullptr));
    *seed = double(mixed);
}

/* "if", "select", "for", "many" and the built-ins of any argument count. */
int controlBuiltin(ExprContext *context, ExprTreeNode &node, double &result)
{
    std::vector<ExprTreeNode> &args = node.children;
    const size_t count = args.size();
    double a = 0, v = 0;
    // The first argument is evaluated for each of these built-ins: condition, selector, start
    // step, x of the polynomial or first number. The other arguments are evaluated only as the
    // function needs them.
    int rc = count > 0 ? evaluate(context, args[0], a) : EXPR_ERROR_UNKNOWN;
    if (rc != 0)
        return rc;
    size_t chosen = 0;
    switch (node.builtin) {
    case F_IF:
        // Only the chosen branch is evaluated later, so assignments in the other one do not
        // happen.
        chosen = a != 0 ? 1 : 2;
        break;
    case F_SELECT:
        // select(-2,10,20,30) picks 10, and a zero selector picks 20. Without the fourth argument
        // a positive selector also takes the third one.
        chosen = a < 0 ? 1 : a == 0 || count < 4 ? 2 : 3;
        break;
    case F_MANY:
        result = a;
        for (size_t i = 1; i < count && rc == 0; i++)
            rc = evaluate(context, args[i], result);
        return rc;
    case F_FOR:
        // The arguments are start, test, step and then the body. With s at 0,
        // for(i=0,below(i,3),i=i+1,s=s+i) runs the body for i of 0, 1 and 2 and gives 3. When the
        // body does not run, result keeps what it held. A test that stays true ends only through
        // an error or the break callback, which evaluate() asks through visit().
        while (count >= 3 && (rc = evaluate(context, args[1], v)) == 0 && v != 0) {
            for (size_t i = 3; i < count && rc == 0; i++)
                rc = evaluate(context, args[i], result);
            if (rc == 0)
                rc = evaluate(context, args[2], v);
            if (rc != 0)
                break;
        }
        return rc;
    case F_POLY: {
        double sum = 0;
        for (size_t i = 1; i < count; i++) {
            if ((rc = evaluate(context, args[i], v)) != 0)
                return rc;
            // The coefficients run from the highest power down to the constant: poly(2,3,4,5) is 3
            // * 4 + 4 * 2 + 5 = 25.
            sum += v * std::pow(a, double(count - 1 - i));
        }
        result = sum;
        return 0;
    }
    default: { /* min, max, avg */
        double running = a;
        for (size_t i = 1; i < count; i++) {
            if ((rc = evaluate(context, args[i], v)) != 0)
                return rc;
            if (node.builtin == F_AVG)
                running += v;
            else if (node.builtin == F_MIN ? v < running : v > running)
                running = v;
        }
        result = node.builtin == F_AVG ? running / double(count) : running;
        return 0;
    }
    }
    // Protects against an entry registered with looser argument limits than kBuiltins gives it.
    if (chosen >= count)
        return EXPR_ERROR_UNKNOWN;
    rc = evaluate(context, args[chosen], v);
    if (rc == 0)
        result = v;
    return rc;
}

/* fmod of a whole a from 0 to 2^53 by a whole b from 1 to 2^53, where the remainder of the
** integers is the same and much quicker: grammars take digits and bytes apart with mod. */
bool wholeRemainder(double a, double b, double &result)
{
    const double kWhole = 9007199254740992.0;
    // Written so that a NaN fails the tests. A negative zero is refused as well, because fmod
    // would keep its sign and the integer remainder would not. Below 2 to the power 53 both
    // conversions to integers are exact, so mod(17,5) gives 17 % 5 = 2.
    if (std::signbit(a) || !(a < kWhole) || !(b >= 1 && b < kWhole) || a != std::floor(a) ||
        b != std::floor(b))
        return false;
    result = double(int64_t(a) % int64_t(b));
    return true;
}

/* The built-ins that take their value arguments (at most 5) evaluated in order. */
int mathBuiltin(ExprTreeNode &node, const double *x, double &result)
{
    const double a = x[0], b = x[1], c = x[2], d = x[3], e = x[4];
    double *seed = node.refs.empty() ? nullptr : node.refs[0];
    switch (node.builtin) {
    case F_ABS: result = a >= 0 ? a : -a; return 0;
    case F_MOD:
        if (wholeRemainder(a, b, result))
            return 0;
        // Takes the remaining cases: fractions, negative or huge numbers and a zero divisor. The
        // remainder has the sign of the first argument, so mod(-7,3) is -1.
        return checked(result, [&] { return std::fmod(a, b); });
    case F_IPART: return checked(result, [&] { double i; std::modf(a, &i); return i; });
    case F_FPART: return checked(result, [&] { double i; return std::modf(a, &i); });
    case F_POW: return checked(result, [&] { return std::pow(a, b); });
    case F_SQRT: return checked(result, [&] { return std::sqrt(a); });
    case F_SIN: return checked(result, [&] { return std::sin(a); });
    case F_SINH: return checked(result, [&] { return std::sinh(a); });
    case F_ASIN: return checked(result, [&] { return std::asin(a); });
    case F_COS: return checked(result, [&] { return std::cos(a); });
    case F_COSH: return checked(result, [&] { return std::cosh(a); });
    case F_ACOS: return checked(result, [&] { return std::acos(a); });
    case F_TAN: return checked(result, [&] { return std::tan(a); });
    case F_TANH: return checked(result, [&] { return std::tanh(a); });
    case F_ATAN: return checked(result, [&] { return std::atan(a); });
    case F_ATAN2: return checked(result, [&] { return std::atan2(a, b); });
    case F_LOG: return checked(result, [&] { return std::log10(a); });
    case F_POW10: return checked(result, [&] { return std::pow(10.0, a); });
    case F_LN: return checked(result, [&] { return std::log(a); });
    case F_EXP: return checked(result, [&] { return std::exp(a); });
    case F_LOGN: {
        errno = 0;
        double la = std::log(a), lb = std::log(b);
        // A base of 1 has the logarithm 0 and would divide by zero without setting errno, so it is
        // tested separately. logn(8,2) gives 3.
        if (errno != 0 || lb == 0)
            return EXPR_ERROR_OUTOFRANGE;
        result = la / lb;
        return 0;
    }
    case F_CEIL: result = std::ceil(a); return 0;
    case F_FLOOR: result = std::floor(a); return 0;
    case F_RAND:
        if (!seed)
            return EXPR_ERROR_UNKNOWN;
        // Dividing by 32768 keeps the result below 1, whereas "random" divides by 32767 and can
        // therefore reach both of its limits.
        result = nextRandom(seed) / 32768.0;
        return 0;
    case F_RANDOM:
        if (!seed)
            return EXPR_ERROR_UNKNOWN;
        result = nextRandom(seed) / 32767.0 * (b - a) + a;
        return 0;
    case F_RANDOMIZE:
        if (!seed)
            return EXPR_ERROR_UNKNOWN;
        // Only the seed changes; result is left as the caller set it.
        randomize(seed);
        return 0;
    case F_DEG: result = a * 180 / kPi; return 0;
    case F_RAD: result = a * kPi / 180; return 0;
    case F_RECTTOPOLR: return checked(result, [&] { return std::sqrt(a * a + b * b); });
    case F_RECTTOPOLA: {
        double angle;
        if (checked(angle, [&] { return std::atan2(b, a); }) != 0)
            return EXPR_ERROR_OUTOFRANGE;
        // atan2 answers from -pi to pi; negative angles are moved up one turn. For x = 0 and y =
        // -1 the angle -pi/2 becomes 3 * pi / 2.
        result = angle < 0 ? angle + 2 * kPi : angle;
        return 0;
    }
    case F_POLTORECTX: return checked(result, [&] { return a * std::cos(b); });
    case F_POLTORECTY: return checked(result, [&] { return a * std::sin(b); });
    case F_EQUAL: result = a == b ? 1 : 0; return 0;
    case F_ABOVE: result = a > b ? 1 : 0; return 0;
    case F_BELOW: result = a < b ? 1 : 0; return 0;
    case F_CLIP: result = a < b ? b : a > c ? c : a; return 0;
    case F_CLAMP: {
        double r;
        if (checked(r, [&] { return std::fmod(a - b, c - b); }) != 0)
            return EXPR_ERROR_OUTOFRANGE;
        // Wraps the value into the interval instead of cutting it off as "clip" does:
        // clamp(370,0,360) is 10, and clamp(-30,0,360) has the remainder -30 and gives 330.
        result = r < 0 ? c + r : b + r;
        return 0;
    }
    // Maps e from the interval a to b onto the interval c to d: pntchange(0,10,100,200,5) is 5 /
    // 10 * 100 + 100 = 150. An empty source interval gives a, which avoids a division by zero.
    case F_PNTCHANGE: result = b - a == 0 ? a : (e - a) / (b - a) * (d - c) + c; return 0;
    case F_AND: result = a != 0 && b != 0 ? 1 : 0; return 0;
    case F_OR: result = a != 0 || b != 0 ? 1 : 0; return 0;
    case F_NOT: result = a == 0 ? 1 : 0; return 0;
    default: return EXPR_ERROR_UNKNOWN;
    }
}

int builtin(ExprContext *context, ExprTreeNode &node, double &result)
{
    // These receive their arguments unevaluated, because they choose among them, repeat them or
    // accept any number. The rest get plain numbers.
    switch (node.builtin) {
    case F_IF: case F_SELECT: case F_FOR: case F_MANY:
    case F_MIN: case F_MAX: case F_AVG: case F_POLY:
        return controlBuiltin(context, node, result);
    default:
        break;
    }
    // Filled with zeros because mathBuiltin reads all five whatever the function takes. Arguments
    // beyond the fifth are still evaluated, for their side effects and errors, but dropped.
    double x[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < node.children.size(); i++) {
        double v = 0;
        int rc = evaluate(context, node.children[i], v);
        if (rc != 0)
            return rc;
        if (i < 5)
            x[i] = v;
    }
    return mathBuiltin(node, x, result);
}

/* Lowers the break counter; asks the break callback when it was below 1. */
int visit(ExprContext *context)
{
    int32_t counter = context->breakCounter--;
    // With a break count of N the callback is asked on one visit and then not for the next N, so
    // once in N + 1 visits; with 0 it is asked on each visit. The counter carries on from one
    // evaluation to the next.
    if (counter >= 1)
        return 0;
    context->breakCounter = context->breakCount;
    return context->breakFunc && context->breakFunc(context) ? EXPR_ERROR_BREAK : 0;
}

int binaryOperation(int kind, double left, double right, double &result)
{
    switch (kind) {
    case NODE_ADD: result = left + right; return 0;
    case NODE_SUBTRACT: result = left - right; return 0;
    case NODE_MULTIPLY: result = left * right; return 0;
    case NODE_DIVIDE:
        // Tested here because a floating-point division by zero would silently give an infinity or
        // a NaN.
        if (right == 0)
            return EXPR_ERROR_DIVBYZERO;
        result = left / right;
        return 0;
    default: return checked(result, [&] { return std::pow(left, right); });
    }
}

/* Visits as the binary nodes of the chain would: all operators first (the chain's own visit
** counts for one), then the operands from the left, each applied when it is known. */
int chainOperation(ExprContext *context, ExprTreeNode &node, double &result)
{
    // For "a+b-c" this makes one visit on top of the chain's own, and the three operands add
    // theirs: five, as many as the binary tree would have. That keeps the break callback at the
    // same pace.
    for (size_t i = 1; i < node.operators.size(); i++)
        if (int rc = visit(context); rc != 0)
            return rc;
    double running = 0;
    int rc = evaluate(context, node.children[0], running);
    for (size_t i = 0; rc == 0 && i < node.operators.size(); i++) {
        double right = 0;
        rc = evaluate(context, node.children[i + 1], right);
        // running is passed by value as the left operand and by reference as the result, so it can
        // be both.
        if (rc == 0)
            rc = binaryOperation(node.operators[i], running, right, running);
    }
    if (rc == 0)
        result = running;
    return rc;
}

// Recursive evaluator for all node kinds. result is written as parts complete, so after an error
// it may hold an intermediate value; callers that need the old one pass a local variable.
int evaluate(ExprContext *context, ExprTreeNode &node, double &result)
{
    int rc = visit(context);
    if (rc != 0)
        return rc;
    switch (node.kind) {
    case NODE_STATEMENTS:
        // Each statement writes into the same result, so the last one to store a value decides the
        // answer.
        for (ExprTreeNode &statement : node.children)
            if ((rc = evaluate(context, statement, result)) != 0)
                return rc;
        return 0;
    case NODE_CHAIN:
        return chainOperation(context, node, result);
    case NODE_NEGATE: {
        double operand = 0;
        rc = evaluate(context, node.children[0], operand);
        if (rc == 0)
            result = -operand;
        return rc;
    }
    case NODE_NUMBER:
        result = node.number;
        return 0;
    case NODE_VARIABLE:
        // Reads through the pointer at this moment, so changes made to an external double since
        // the parse are seen.
        result = *node.address;
        return 0;
    case NODE_ASSIGN:
        rc = evaluate(context, node.children[0], result);
        // The variable changes only when its value was computed without error; an assignment also
        // yields that value, which lets "a=b=3" work.
        if (rc == 0)
            *node.address = result;
        return rc;
    case NODE_FUNCTION:
        // Owners' functions get the argument nodes unevaluated and call exprEvalNode for those
        // they want, in any order and as often as they like.
        if (node.function)
            return node.function(context, node.children.data(), int(node.children.size()),
                                 node.refs.data(), int(node.refs.size()), &result);
        return builtin(context, node, result);
    default:
        return EXPR_ERROR_UNKNOWN;
    }
}

struct BuiltinRow {
    const char *name;
    int minArgs, maxArgs, refs;
};

/* In code order, 1 to 49; -1: no limit. */
const BuiltinRow kBuiltins[] = {
    {"abs", 1, 1, 0},        {"mod", 2, 2, 0},        {"ipart", 1, 1, 0},
    {"fpart", 1, 1, 0},      {"min", 1, -1, 0},       {"max", 1, -1, 0},
    {"pow", 2, 2, 0},        {"sqrt", 1, 1, 0},       {"sin", 1, 1, 0},
    {"sinh", 1, 1, 0},       {"asin", 1, 1, 0},       {"cos", 1, 1, 0},
    {"cosh", 1, 1, 0},       {"acos", 1, 1, 0},       {"tan", 1, 1, 0},
    {"tanh", 1, 1, 0},       {"atan", 1, 1, 0},       {"atan2", 2, 2, 0},
    {"log", 1, 1, 0},        {"pow10", 1, 1, 0},      {"ln", 1, 1, 0},
    {"exp", 1, 1, 0},        {"logn", 2, 2, 0},       {"ceil", 1, 1, 0},
    {"floor", 1, 1, 0},      {"rand", 0, 0, 1},       {"random", 2, 2, 1},
    {"randomize", 0, 0, 1},  {"deg", 1, 1, 0},        {"rad", 1, 1, 0},
    {"recttopolr", 2, 2, 0}, {"recttopola", 2, 2, 0}, {"poltorectx", 2, 2, 0},
    {"poltorecty", 2, 2, 0}, {"if", 3, 3, 0},         {"select", 3, 4, 0},
    {"equal", 2, 2, 0},      {"above", 2, 2, 0},      {"below", 2, 2, 0},
    {"avg", 1, -1, 0},       {"clip", 3, 3, 0},       {"clamp", 3, 3, 0},
    {"pntchange", 5, 5, 0},  {"poly", 2, -1, 0},      {"and", 2, 2, 0},
    {"or", 2, 2, 0},         {"not", 1, 1, 0},        {"for", 4, -1, 0},
    {"many", 1, -1, 0},
};

struct ConstantRow {
    const char *name;
    double value;
};

const ConstantRow kConstants[] = {
    {"M_E", 2.718281828459045},     {"M_LOG2E", 1.4426950408889634},
    {"M_LOG10E", 0.4342944819032518}, {"M_LN2", 0.6931471805599453},
    {"M_LN10", 2.302585092994046},  {"M_PI", 3.141592653589793},
    {"M_PI_2", 1.5707963267948966}, {"M_PI_4", 0.7853981633974483},
    {"M_1_PI", 0.3183098861837907}, {"M_2_PI", 0.6366197723675814},
    {"M_1_SQRTPI", 0.56418958354776}, {"M_2_SQRTPI", 1.1283791670955126},
    {"M_SQRT2", 1.4142135623730951}, {"M_1_SQRT2", 0.7071067811865476},
};

} // namespace

// The lists are borrowed: they must stay alive while the context parses or evaluates, and exprFree
// leaves them alone. Any of them may be null; parsing then fails only if a function or a variable
// is needed.
int exprCreate(ExprContext **context, ExprFuncList *functions, ExprValList *variables,
               ExprValList *constants, ExprBreakFuncType breakFunc, void *userData)
{
    if (!context)
        return EXPR_ERROR_NULLPOINTER;
    auto *made = new (std::nothrow) ExprContext;
    if (!made)
        return EXPR_ERROR_MEMORY;
    made->functions = functions;
    made->variables = variables;
    made->constants = constants;
    made->breakFunc = breakFunc;
    made->userData = userData;
    *context = made;
    return 0;
}

int exprParse(ExprContext *context, const char *text)
{
    if (!context || !text)
        return EXPR_ERROR_NULLPOINTER;
    // A context takes one text. After a parse, good or bad, exprClear has to come before the next
    // one.
    if (context->failed)
        return EXPR_ERROR_ALREADYPARSEDBAD;
    if (context->parsed)
        return EXPR_ERROR_ALREADYPARSEDGOOD;
    // Marks "no position", which remains for errors that record none.
    context->errorStart = context->errorEnd = -1;
    int rc;
    try {
        std::vector<Token> tokens;
        rc = Tokenizer(*context, text).run(tokens);
        if (rc == 0) {
            // After an error the unfinished tree stays in root until it is cleared, but exprEval
            // refuses it because parsed is not set.
            context->root = std::make_unique<ExprTreeNode>();
            rc = Parser(*context, tokens).statements(*context->root);
        }
    } catch (const std::bad_alloc &) {
        rc = EXPR_ERROR_MEMORY;
    }
    (rc == 0 ? context->parsed : context->failed) = 1;
    return rc;
}

int exprEval(ExprContext *context, double *result)
{
    if (!context)
        return EXPR_ERROR_NULLPOINTER;
    if (!context->parsed || !context->root)
        return EXPR_ERROR_BADEXPR;
    double dropped = 0;
    // Evaluates straight into the caller's double. A null result is allowed for expressions run
    // only for their assignments.
    return evaluate(context, *context->root, result ? *result : dropped);
}

// For owners' functions, to evaluate one of the argument nodes they received. index has to stay
// below the argument count passed along with the nodes, since only negative values are caught
// here.
int exprEvalNode(ExprContext *context, ExprTreeNode *nodes, int index, double *result)
{
    if (!context || !nodes || !result)
        return EXPR_ERROR_NULLPOINTER;
    if (index < 0)
        return EXPR_ERROR_UNKNOWN;
    return evaluate(context, nodes[index], *result);
}

// Makes the context ready for another text. The variables the old text created and their values
// stay in the list, as do the break settings and the user data.
int exprClear(ExprContext *context)
{
    if (context) {
        context->root.reset();
        context->parsed = context->failed = 0;
    }
    return 0;
}

int exprFree(ExprContext *context)
{
    delete context;
    return 0;
}

ExprFuncList *exprGetFuncList(ExprContext *context)
{
    return context ? context->functions : nullptr;
}

ExprValList *exprGetVarList(ExprContext *context)
{
    return context ? context->variables : nullptr;
}

ExprValList *exprGetConstList(ExprContext *context)
{
    return context ? context->constants : nullptr;
}

ExprBreakFuncType exprGetBreakFunc(ExprContext *context)
{
    return context ? context->breakFunc : nullptr;
}

void *exprGetUserData(ExprContext *context)
{
    return context ? context->userData : nullptr;
}

void exprSetUserData(ExprContext *context, void *userData)
{
    if (context)
        context->userData = userData;
}

// Asks the callback directly, without touching the break counter, so a long-running owner's
// function can check for itself whether to stop.
int exprGetBreakResult(ExprContext *context)
{
    return context && context->breakFunc ? context->breakFunc(context) : 0;
}

int exprSetBreakCount(ExprContext *context, int count)
{
    if (!context)
        return EXPR_ERROR_NULLPOINTER;
    // Negative counts are taken as positive. INT_MIN has no positive counterpart in an int, so
    // negating it would overflow.
    context->breakCount = count == INT_MIN ? INT_MAX : count < 0 ? -count : count;
    // Lets a shorter interval take effect at once instead of after the old countdown.
    if (context->breakCounter > context->breakCount)
        context->breakCounter = context->breakCount;
    return 0;
}

int exprGetErrorPosition(ExprContext *context, int32_t *start, int32_t *end)
{
    if (!context || !start || !end)
        return EXPR_ERROR_NULLPOINTER;
    *start = context->errorStart;
    *end = context->errorEnd;
    return 0;
}

int exprGetVersion(int *major, int *minor)
{
    if (!major || !minor)
        return EXPR_ERROR_NULLPOINTER;
    *major = 2;
    *minor = 7;
    return 0;
}

// Accepts one or more name bytes; null and empty names are refused. All names entering a list pass
// through here.
bool exprValidIdent(const char *name)
{
    if (!name || !*name)
        return false;
    for (; *name; name++)
        if (!isNameByte(static_cast<unsigned char>(*name)))
            return false;
    return true;
}

int exprFuncListCreate(ExprFuncList **list)
{
    if (!list)
        return EXPR_ERROR_NULLPOINTER;
    *list = new (std::nothrow) ExprFuncList;
    return *list ? 0 : EXPR_ERROR_MEMORY;
}

int exprFuncListAdd(ExprFuncList *list, const char *name, ExprFuncType function, int minArgs,
                    int maxArgs, int minRefs, int maxRefs)
{
    return addFunction(list, name, function, 0, minArgs, maxArgs, minRefs, maxRefs);
}

int exprFuncListAddType(ExprFuncList *list, const char *name, int type, int minArgs, int maxArgs,
                        int minRefs, int maxRefs)
{
    return addFunction(list, name, nullptr, type, minArgs, maxArgs, minRefs, maxRefs);
}

int exprFuncListGet(ExprFuncList *list, const char *name, ExprFuncType *function, int *type,
                    int *minArgs, int *maxArgs, int *minRefs, int *maxRefs)
{
    if (!list || !name)
        return EXPR_ERROR_NULLPOINTER;
    // Each output pointer below is optional; none is written when the name is missing.
    const FunctionEntry *entry = *name ? findEntry(list, name) : nullptr;
    if (!entry)
        return EXPR_ERROR_NOTFOUND;
    if (function)
        *function = entry->function;
    if (type)
        *type = entry->type;
    if (minArgs)
        *minArgs = entry->minArgs;
    if (maxArgs)
        *maxArgs = entry->maxArgs;
    if (minRefs)
        *minRefs = entry->minRefs;
    if (maxRefs)
        *maxRefs = entry->maxRefs;
    return 0;
}

// Meant for a list that holds none of these names yet: a duplicate stops it with the "already
// exists" code, and the built-ins added before it remain in the list.
int exprFuncListInit(ExprFuncList *list)
{
    int code = 1;
    for (const BuiltinRow &row : kBuiltins) {
        int rc = exprFuncListAddType(list, row.name, code++, row.minArgs, row.maxArgs, row.refs,
                                     row.refs);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// Removes the entries themselves, unlike exprValListClear, which keeps them. Trees parsed earlier
// still work, as they hold copies of what they need.
int exprFuncListClear(ExprFuncList *list)
{
    if (list)
        freeEntries(list);
    return 0;
}

int exprFuncListFree(ExprFuncList *list)
{
    exprFuncListClear(list);
    delete list;
    return 0;
}

int exprValListCreate(ExprValList **list)
{
    if (!list)
        return EXPR_ERROR_NULLPOINTER;
    *list = new (std::nothrow) ExprValList;
    return *list ? 0 : EXPR_ERROR_MEMORY;
}

int exprValListAdd(ExprValList *list, const char *name, double value)
{
    return addValue(list, name, value, nullptr);
}

// The list does not own the double and does not change it on registration. It must stay alive as
// long as the list or a tree that uses the name.
int exprValListAddAddress(ExprValList *list, const char *name, double *address)
{
    if (!address)
        return EXPR_ERROR_NULLPOINTER;
    return addValue(list, name, 0, address);
}

int exprValListSet(ExprValList *list, const char *name, double value)
{
    int rc;
    // For an entry with an external address this writes the caller's own double. Constants have no
    // protection here; only assignments and references in expressions are refused.
    if (ExprValueEntry *entry = lookUpValue(list, name, &rc))
        *entry->address() = value;
    return rc;
}

int exprValListGet(ExprValList *list, const char *name, double *value)
{
    if (!value)
        return EXPR_ERROR_NULLPOINTER;
    int rc;
    if (ExprValueEntry *entry = lookUpValue(list, name, &rc))
        *value = *entry->address();
    return rc;
}

int exprValListGetAddress(ExprValList *list, const char *name, double **address)
{
    if (!address)
        return EXPR_ERROR_NULLPOINTER;
    int rc;
    ExprValueEntry *entry = lookUpValue(list, name, &rc);
    *address = entry ? entry->address() : nullptr;
    return rc;
}

// Walks the list from the newest entry to the oldest: start with previous null, then pass back the
// entry returned until null comes. The name belongs to the entry, and entries added during a walk
// go to the front and are not met.
ExprValueEntry *exprValListGetNext(ExprValList *list, const char **name, double *value,
                                   double **address, ExprValueEntry *previous)
{
    if (!list)
        return nullptr;
    ExprValueEntry *entry = previous ? previous->next : list->first;
    if (entry) {
        if (name)
            *name = entry->name.c_str();
        if (value)
            *value = *entry->address();
        if (address)
            *address = entry->address();
    }
    return entry;
}

int exprValListInit(ExprValList *list)
{
    for (const ConstantRow &row : kConstants) {
        int rc = exprValListAdd(list, row.name, row.value);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int exprValListClear(ExprValList *list)
{
    // Sets the values to 0, external doubles included, but keeps the entries, so the addresses
    // held by parsed trees remain valid and the trees can be evaluated again.
    if (list)
        for (ExprValueEntry *entry = list->first; entry; entry = entry->next)
            *entry->address() = 0;
    return 0;
}

// Ends the life of the doubles held in the list. Trees that refer to them must not be evaluated
// afterwards; external doubles are left alone.
int exprValListFree(ExprValList *list)
{
    if (list)
        freeEntries(list);
    delete list;
    return 0;
}

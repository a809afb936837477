// Expression evaluator: parse failures with their codes and offsets, variables through a
// resolver ("unlimited", not found, "this." names, order), the result types, messages to the
// log, setting variables and the break check.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dvexpeval.h"
#include "germanlocale.h"
#include "tracecapture.h"

namespace {

// A log source whose messages the test reads.
class CapturedLog {
public:
    // The destination and the source hang on the same log, so a message sent to `source` ends up
    // in write(). `this` is handed over as the destination's context, which create() turns into
    // the record.
    CapturedLog()
    {
        EXPECT_EQ(LogCreate(&m_log), 0);
        EXPECT_EQ(LogSetSeverityMask(m_log, 63), 0);
        EXPECT_EQ(LogDestCreate(&m_dest, 0, &kFunctions, this), 0);
        EXPECT_EQ(LogAttachDest(m_log, m_dest), 0);
        EXPECT_EQ(LogSrcCreate(&source), 0);
        EXPECT_EQ(LogAttachSrc(m_log, source), 0);
    }
    // Goes in the reverse order of creation: first the source that feeds the log, then the
    // destination, and last the log that both were attached to.
    ~CapturedLog()
    {
        LogSrcDestroy(source);
        LogDestDestroy(m_dest);
        LogDestroy(m_log);
    }
    // The log destination holds this object's address, so a copy would leave messages arriving at
    // the original while both destructors destroy the same handles.
    CapturedLog(const CapturedLog &) = delete;
    CapturedLog &operator=(const CapturedLog &) = delete;

    LOGSRC *source = nullptr;
    std::vector<std::string> messages;

private:
    // The record is the CapturedLog itself. Nothing is allocated here, so there is nothing for a
    // closing callback to free.
    static RC create(void **record, void *context)
    {
        *record = context;
        return 0;
    }
    // The checks on tag, severity and number run for every captured message. A test that uses this
    // log therefore also fails when the evaluator logs something other than an error numbered 1
    // under "EXP".
    static RC write(void *record, const LOG_POS *, const char *tag, const char *text,
                    LOG_SEVERITY severity, int number, bool)
    {
        EXPECT_STREQ(tag, "EXP");
        EXPECT_EQ(severity, SEVERITY_ERROR);
        EXPECT_EQ(number, 1);
        static_cast<CapturedLog *>(record)->messages.emplace_back(text);
        return 0;
    }
    static constexpr LOGDEST_FUNCTIONS kFunctions = {create, nullptr, write, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr};
    LOG *m_log = nullptr;
    LOGDEST *m_dest = nullptr;
};

// Variables the resolver knows, and the names it was asked for.
struct Resolver {
    // Keys are spelled as the evaluator asks for them, with "this." where the expression has it:
    // "this.a" and "a" are different entries.
    std::map<std::string, double> known;
    // Grows with every call and is not cleared between evaluations.
    std::vector<std::string> asked;

    // An unknown name is no failure: the call returns 0 with *found false, and the evaluator logs
    // the name and goes on with 0. A code other than 0 would end the evaluation instead, as
    // failingResolver shows.
    static RC resolve(EXPEVAL *, HSTRING name, VALUE *value, void *context, bool *found)
    {
        auto *self = static_cast<Resolver *>(context);
        const std::string text = StringGetUtf8String(name);
        self->asked.push_back(text);
        auto it = self->known.find(text);
        *found = it != self->known.end();
        return *found ? ValueSetNumberFloat(value, it->second) : 0;
    }
};

// Returns a new string that the caller has to release with StringDestroy.
HSTRING text(const char *utf8)
{
    HSTRING string = nullptr;
    EXPECT_EQ(StringCreateFromUtf8String(&string, nullptr, utf8), 0);
    return string;
}

// An evaluator with a captured log, and a value for its results.
class Evaluator {
public:
    Evaluator()
    {
        EXPECT_EQ(ExpressionEvaluatorCreate(&evaluator, log.source), 0);
        EXPECT_EQ(ValueCreate(&value), 0);
    }
    ~Evaluator()
    {
        EXPECT_EQ(ExpressionEvaluatorDestroy(evaluator), 0);
        EXPECT_EQ(ValueDestroy(value), 0);
    }
    Evaluator(const Evaluator &) = delete;
    Evaluator &operator=(const Evaluator &) = delete;

    // The handle is released as soon as the parse returns, so whatever the tests do afterwards,
    // reading the stored text included, has to work without the caller's string.
    RC parse(const char *expression)
    {
        HSTRING string = text(expression);
        RC rc = ExpressionEvaluatorParse(evaluator, string);
        StringDestroy(string);
        return rc;
    }

    // Without a resolver the function pointer is null, which is not the same as a resolver that
    // knows no names: "unlimited" changes its value, and missing variables are not reported.
    RC evaluate(VALUE_TYPE type, Resolver *resolver = nullptr)
    {
        return ExpressionEvaluatorEvaluate(evaluator, log.source,
                                           resolver ? Resolver::resolve : nullptr, resolver,
                                           value, type);
    }

    // Reads signed results as well as floating ones. No test expects -999, so a query that stored
    // nothing cannot pass for a result.
    double asFloat()
    {
        double d = -999;
        EXPECT_EQ(ValueQueryNumberFloat(value, &d), 0);
        return d;
    }

    // Copies the names out in the evaluator's own order, which tests compare directly. A null
    // array counts as no names.
    std::vector<std::string> names()
    {
        DYNAMIC_ARRAY *array = nullptr;
        EXPECT_EQ(ExpressionEvaluatorQueryVariables(evaluator, &array), 0);
        std::vector<std::string> result;
        for (int32_t i = 0; array && i < array->cUsedEntries; i++)
            result.emplace_back(StringGetUtf8String(static_cast<HSTRING *>(array->pEntries)[i]));
        return result;
    }

    // Declared first, so log.source exists before the constructor body hands it to the evaluator,
    // and the log is still there when the destructor body destroys the evaluator.
    CapturedLog log;
    EXPEVAL *evaluator = nullptr;
    VALUE *value = nullptr;
};

struct ParseCase {
    const char *name;
    const char *text;
    RC rc;
    // Zero-based offsets with the end included: "foo(1)" reports 0 to 2, the three letters of foo.
    // Both are -1 when the failure has no position, and a missing parenthesis is reported one past
    // the last character, 6 for the six characters of "1 + (2".
    int32_t start, end;
};

const ParseCase kParseCases[] = {
    {"leftover_tokens_have_no_code", "1 2", RC_EVAL_PARSE, -1, -1},
    {"invalid_character", "1 $ 2", 1005, 2, 2},
    {"open_parenthesis_at_end", "1 + (2", 1011, 6, 6},
    {"empty_text", "", 1009, -1, -1},
    {"unknown_function", "foo(1)", 1014, 0, 2},
    {"argument_count", "sin(1, 2)", 1015, 0, 8},
    {"assignment_to_constant", "M_PI = 3", 1021, 0, 5},
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.name;
}

class EvaluatorParse : public testing::TestWithParam<ParseCase> {};

TEST_P(EvaluatorParse, FailsWithCodeOffsetsAndMessage)
{
    const ParseCase &c = GetParam();
    Evaluator e;
    ASSERT_EQ(e.parse(c.text), c.rc);
    // -9 is neither an offset nor the -1 of a missing position, so an expected -1 must have been
    // written by the query.
    int32_t start = -9, end = -9;
    ASSERT_EQ(ExpressionEvaluatorQueryErrorPositions(e.evaluator, &start, &end), 0);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
    const char *codeText = nullptr;
    ErrorQueryText(c.rc, &codeText);
    ASSERT_EQ(e.log.messages.size(), 1u);
    EXPECT_EQ(e.log.messages[0],
              std::string("Expression parser error: '") + codeText + "': '" + c.text + "'");
    // A failed parse leaves nothing to evaluate; the code is the same as when nothing was parsed
    // at all.
    EXPECT_EQ(e.evaluate(VALUE_NUMBER_SIGNED), RC_INVALID_CONTEXT);
}

INSTANTIATE_TEST_SUITE_P(Evaluator, EvaluatorParse, testing::ValuesIn(kParseCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Evaluator, EvaluateBeforeParseIsRefusedAndTraced)
{
    TraceCapture trace;
    Evaluator e;
    // The 77 is a marker: finding it again below shows that the refused evaluation left the result
    // value alone.
    ASSERT_EQ(ValueSetNumberUnsigned(e.value, 77), 0);
    EXPECT_EQ(e.evaluate(VALUE_NUMBER_UNSIGNED), RC_INVALID_CONTEXT);
    EXPECT_TRUE(trace.contains("Expression is not parsed"));
    uint64_t u = 0;
    ASSERT_EQ(ValueQueryNumberUnsigned(e.value, &u), 0);
    EXPECT_EQ(u, 77u);
    bool contains = true;
    ASSERT_EQ(ExpressionEvaluatorQueryContainsVars(e.evaluator, &contains), 0);
    EXPECT_FALSE(contains);
    DYNAMIC_ARRAY *names = nullptr;
    // Asking whether there are variables succeeds without a parse and says no, but asking for
    // their names is refused.
    EXPECT_EQ(ExpressionEvaluatorQueryVariables(e.evaluator, &names), RC_INVALID_CONTEXT);
}

TEST(Evaluator, FailedParseKeepsTextAndLaterParseKeepsOffsets)
{
    Evaluator e;
    ASSERT_EQ(e.parse("1 $ 2"), 1005);
    HSTRING stored = nullptr;
    ASSERT_EQ(ExpressionEvaluatorQueryExpression(e.evaluator, &stored), 0);
    EXPECT_STREQ(StringGetUtf8String(stored), "1 $ 2");
    ASSERT_EQ(e.parse("6 * 7"), 0);
    int32_t start = 0, end = 0;
    ASSERT_EQ(ExpressionEvaluatorQueryErrorPositions(e.evaluator, &start, &end), 0);
    // These are still the offsets of the "$" from the first parse. A successful parse does not
    // reset them, so they mean something only right after a failed one.
    EXPECT_EQ(start, 2);
    EXPECT_EQ(end, 2);
    ASSERT_EQ(e.evaluate(VALUE_NUMBER_SIGNED), 0);
    int64_t s = 0;
    ASSERT_EQ(ValueQueryNumberSigned(e.value, &s), 0);
    EXPECT_EQ(s, 42);
}

struct ResultCase {
    const char *name;
    const char *text;
    VALUE_TYPE type;
    uint64_t bits; // the stored number's bits as unsigned
};

// Results are doubles before they are stored. Just below 2^63 doubles lie 1024 apart, so
// 0x7FFFFFFFFFFFFC00, which is 2^63 - 1024, is the largest one there; below 2^64 the step is 2048,
// giving 0xFFFFFFFFFFFFF800. A result too large for the wanted type is stored as
// 0x8000000000000000, while -1 wanted as unsigned keeps its signed bits and becomes UINT64_MAX.
const ResultCase kResultCases[] = {
    {"unsigned_truncates", "7 / 2", VALUE_NUMBER_UNSIGNED, 3},
    {"unsigned_minus_one", "-1", VALUE_NUMBER_UNSIGNED, UINT64_MAX},
    {"unsigned_above_int64_exact", "2^63 + 2^62", VALUE_NUMBER_UNSIGNED, 0xC000000000000000u},
    {"unsigned_beyond", "2^64", VALUE_NUMBER_UNSIGNED, 0x8000000000000000u},
    {"signed_truncates_toward_zero", "-7 / 2", VALUE_NUMBER_SIGNED, uint64_t(-3)},
    {"signed_beyond", "2^63", VALUE_NUMBER_SIGNED, 0x8000000000000000u},
    // Literals at and beyond the 64-bit limits: hex numbers saturate below 2^63, decimal
    // numbers are exact doubles that follow the rules above.
    {"hex_largest_signed", "0x7FFFFFFFFFFFFFFF", VALUE_NUMBER_SIGNED, 0x7FFFFFFFFFFFFC00u},
    {"hex_beyond_signed", "0x8000000000000000", VALUE_NUMBER_SIGNED, 0x7FFFFFFFFFFFFC00u},
    {"hex_beyond_64_bits", "0x123456789ABCDEF01", VALUE_NUMBER_SIGNED, 0x7FFFFFFFFFFFFC00u},
    {"hex_beyond_64_bits_unsigned", "0xFFFFFFFFFFFFFFFFF", VALUE_NUMBER_UNSIGNED, 0x7FFFFFFFFFFFFC00u},
    {"hex_beyond_64_bits_negated", "-0xFFFFFFFFFFFFFFFFF", VALUE_NUMBER_SIGNED, uint64_t(-0x7FFFFFFFFFFFFC00)},
    {"hex_exact_below_the_top", "0x7FFFFFFFFFFFF800", VALUE_NUMBER_SIGNED, 0x7FFFFFFFFFFFF800u},
    {"decimal_largest_below_the_top", "9223372036854774784", VALUE_NUMBER_SIGNED, 0x7FFFFFFFFFFFFC00u},
    {"decimal_smallest_signed", "-9223372036854775808", VALUE_NUMBER_SIGNED, 0x8000000000000000u},
    {"decimal_beyond_signed", "9223372036854775808", VALUE_NUMBER_SIGNED, 0x8000000000000000u},
    {"decimal_beyond_64_bits_unsigned", "18446744073709551616", VALUE_NUMBER_UNSIGNED, 0x8000000000000000u},
    {"decimal_largest_unsigned", "18446744073709549568", VALUE_NUMBER_UNSIGNED, 0xFFFFFFFFFFFFF800u},
};

TEST(Evaluator, StoresResultByWantedType)
{
    for (const ResultCase &c : kResultCases) {
        SCOPED_TRACE(c.name);
        Evaluator e;
        ASSERT_EQ(e.parse(c.text), 0);
        ASSERT_EQ(e.evaluate(c.type), 0);
        VALUE_TYPE type = 0;
        uint64_t bits = 0;
        ASSERT_EQ(ValueQueryType(e.value, &type), 0);
        EXPECT_EQ(type, c.type);
        // Reading a signed result as unsigned gives its two's complement bits, so one column
        // serves both types: -7 / 2 is -3.5, cut to -3, and compares as 0xFFFFFFFFFFFFFFFD.
        ASSERT_EQ(ValueQueryNumberUnsigned(e.value, &bits), 0);
        EXPECT_EQ(bits, c.bits);
    }
}

TEST(Evaluator, NotANumberIsTheSmallestSigned)
{
    Evaluator e;
    ASSERT_EQ(e.parse("n"), 0);
    ASSERT_EQ(ValueSetNumberFloat(e.value, NAN), 0);
    // The NaN comes in through a variable, and the parse has to come first because a name can be
    // set only once the expression has it.
    ASSERT_EQ(ExpressionEvaluatorSetVar(e.evaluator, "n", e.value), 0);
    ASSERT_EQ(e.evaluate(VALUE_NUMBER_SIGNED), 0);
    int64_t s = 0;
    ASSERT_EQ(ValueQueryNumberSigned(e.value, &s), 0);
    EXPECT_EQ(s, INT64_MIN);
}

TEST(Evaluator, FloatAndOtherWantedTypes)
{
    Evaluator e;
    ASSERT_EQ(e.parse("1 / 4"), 0);
    ASSERT_EQ(e.evaluate(VALUE_NUMBER_FLOAT), 0);
    EXPECT_EQ(e.asFloat(), 0.25);
    // A wanted type that is not a number still evaluates with success but stores nothing, so the
    // boolean put here must survive.
    ASSERT_EQ(ValueSetBoolean(e.value, true), 0);
    ASSERT_EQ(e.evaluate(VALUE_STRING), 0);
    VALUE_TYPE type = 0;
    ASSERT_EQ(ValueQueryType(e.value, &type), 0);
    EXPECT_EQ(type, VALUE_BOOLEAN);
    // The result value may be null too: the expression is evaluated and its number dropped.
    EXPECT_EQ(ExpressionEvaluatorEvaluate(e.evaluator, nullptr, nullptr, nullptr, nullptr,
                                          VALUE_NUMBER_SIGNED),
              0);
}

TEST(Evaluator, UnlimitedIsMinusOneOnlyWithResolver)
{
    Evaluator e;
    Resolver resolver;
    ASSERT_EQ(e.parse("unlimited"), 0);
    ASSERT_EQ(e.evaluate(VALUE_NUMBER_UNSIGNED, &resolver), 0);
    uint64_t u = 0;
    ASSERT_EQ(ValueQueryNumberUnsigned(e.value, &u), 0);
    EXPECT_EQ(u, UINT64_MAX);
    // The evaluator supplies the -1 itself and does not ask the resolver for this name.
    EXPECT_TRUE(resolver.asked.empty());
    ASSERT_EQ(e.evaluate(VALUE_NUMBER_SIGNED, &resolver), 0);
    EXPECT_EQ(e.asFloat(), -1);

    // With no resolver "unlimited" is an ordinary variable that nobody set, so it reads as 0.
    Evaluator plain;
    ASSERT_EQ(plain.parse("unlimited"), 0);
    ASSERT_EQ(plain.evaluate(VALUE_NUMBER_SIGNED), 0);
    EXPECT_EQ(plain.asFloat(), 0);
}

TEST(Evaluator, AssignedVariableIsStillAskedAndReported)
{
    Evaluator e;
    Resolver resolver;
    ASSERT_EQ(e.parse("x = 4; x * 2"), 0);
    ASSERT_EQ(e.evaluate(VALUE_NUMBER_SIGNED, &resolver), 0);
    EXPECT_EQ(e.asFloat(), 8);
    // The resolver is asked for x although the expression assigns it. The miss is logged, and the
    // assignment then still gives 4 * 2 = 8.
    EXPECT_EQ(e.log.messages, std::vector<std::string>{"Variable 'x' not found"});
}

TEST(Evaluator, VariablesComeFromTheResolverInReverseOrder)
{
    Evaluator e;
    Resolver resolver;
    resolver.known["b"] = 7;
    ASSERT_EQ(e.parse("this.a + b"), 0);
    bool contains = false;
    ASSERT_EQ(ExpressionEvaluatorQueryContainsVars(e.evaluator, &contains), 0);
    EXPECT_TRUE(contains);
    ASSERT_EQ(e.evaluate(VALUE_NUMBER_SIGNED, &resolver), 0);
    // The unknown this.a counts as 0, so the sum is 0 + 7.
    EXPECT_EQ(e.asFloat(), 7);
    EXPECT_EQ(resolver.asked, (std::vector<std::string>{"b", "this.a"}));
    EXPECT_EQ(e.log.messages, std::vector<std::string>{"Variable 'this.a' not found"});
    // The list of names drops the "this." that the resolver was asked with.
    EXPECT_EQ(e.names(), (std::vector<std::string>{"b", "a"}));

    // Every evaluation asks again.
    resolver.known["this.a"] = 1.5;
    ASSERT_EQ(e.evaluate(VALUE_NUMBER_FLOAT, &resolver), 0);
    EXPECT_EQ(e.asFloat(), 8.5);
}

TEST(Evaluator, ConstantsAndFunctionsAreNoVariables)
{
    Evaluator e;
    ASSERT_EQ(e.parse("M_PI * sin(1)"), 0);
    bool contains = true;
    ASSERT_EQ(ExpressionEvaluatorQueryContainsVars(e.evaluator, &contains), 0);
    EXPECT_FALSE(contains);
    EXPECT_TRUE(e.names().empty());
}

RC failingResolver(EXPEVAL *, HSTRING, VALUE *, void *, bool *found)
{
    *found = false;
    return RC_INCONSISTENT_STATE;
}

TEST(Evaluator, ResolverFailureStopsTheEvaluation)
{
    Evaluator e;
    ASSERT_EQ(e.parse("a + 1"), 0);
    ASSERT_EQ(ValueSetNumberSigned(e.value, 5), 0);
    EXPECT_EQ(ExpressionEvaluatorEvaluate(e.evaluator, nullptr, failingResolver, nullptr,
                                          e.value, VALUE_NUMBER_SIGNED),
              RC_INCONSISTENT_STATE);
    // The resolver's own code comes back unchanged, and the value keeps its earlier 5.
    EXPECT_EQ(e.asFloat(), 5);
}

TEST(Evaluator, EvaluationFailureIsLoggedToTheCallersSource)
{
    Evaluator e;
    ASSERT_EQ(e.parse("1 / 0"), 0);
    ASSERT_EQ(ValueSetNumberSigned(e.value, 5), 0);
    EXPECT_EQ(e.evaluate(VALUE_NUMBER_SIGNED), 1018);
    EXPECT_EQ(e.log.messages, std::vector<std::string>{
                                  "Expression parser error: 'Attempted a division by zero': "
                                  "'1 / 0'"});
    EXPECT_EQ(e.asFloat(), 5);
    // Without a source the message is dropped.
    EXPECT_EQ(ExpressionEvaluatorEvaluate(e.evaluator, nullptr, nullptr, nullptr, nullptr,
                                          VALUE_NUMBER_SIGNED),
              1018);
    // The count stays at 1 although the evaluator was created with log.source: evaluation errors
    // go to the source passed to the call, with no fallback to the one from creation.
    EXPECT_EQ(e.log.messages.size(), 1u);
}

TEST(Evaluator, SetVarChangesOnlyNamedVariables)
{
    Evaluator e;
    ASSERT_EQ(ValueSetNumberUnsigned(e.value, 20), 0);
    // Before a parse there are no names to set, which has its own code; a name the parsed
    // expression lacks gives 1003 below.
    EXPECT_EQ(ExpressionEvaluatorSetVar(e.evaluator, "a", e.value), 1002);
    ASSERT_EQ(e.parse("a + 1"), 0);
    ASSERT_EQ(ExpressionEvaluatorSetVar(e.evaluator, "a", e.value), 0);
    EXPECT_EQ(ExpressionEvaluatorSetVar(e.evaluator, "b", e.value), 1003);
    EXPECT_EQ(e.log.messages.back(), "Expression parser error: 'Item not found in a list'");
    ASSERT_EQ(e.evaluate(VALUE_NUMBER_SIGNED), 0);
    EXPECT_EQ(e.asFloat(), 21);
}

// Global because the check is registered with a null context. The test sets it back to 0 before
// use, so that a repeated run counts from the start.
int breakChecks = 0;

bool stopAfterThree(void *)
{
    return ++breakChecks >= 3;
}

TEST(Evaluator, BreakCheckStopsAnEndlessLoop)
{
    breakChecks = 0;
    Evaluator e;
    ASSERT_EQ(ExpressionEvaluatorSetBreakCheck(e.evaluator, stopAfterThree, nullptr), 0);
    // The loop condition is the constant 1, so the break check is what ends this evaluation.
    ASSERT_EQ(e.parse("for(i = 0, 1, i = i + 1, i)"), 0);
    EXPECT_EQ(e.evaluate(VALUE_NUMBER_SIGNED), 1020);
    // Exactly three calls: once the check has returned true it is not asked again.
    EXPECT_EQ(breakChecks, 3);
    EXPECT_EQ(e.log.messages.size(), 1u);
}

TEST(Evaluator, NumbersDoNotFollowAGermanLocale)
{
    // German numbers use a decimal comma, so a parser that followed the locale would not read
    // "0.5" as one half. Declared before the evaluator, this object stays alive until after it is
    // destroyed.
    GermanNumbers german;
    ASSERT_TRUE(german.active()) << "no German locale could be made";
    Evaluator e;
    ASSERT_EQ(e.parse("0.5 + 1.25"), 0);
    ASSERT_EQ(e.evaluate(VALUE_NUMBER_FLOAT), 0);
    EXPECT_EQ(e.asFloat(), 1.75);
}

TEST(Evaluator, NullArgumentsAreRefused)
{
    TraceCapture trace;
    Evaluator e;
    EXPECT_EQ(ExpressionEvaluatorParse(e.evaluator, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ExpressionEvaluatorParse(nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ExpressionEvaluatorDestroy(nullptr), RC_INVALID_PARAMETER);
    EXPECT_TRUE(trace.contains("Encountered error 'Invalid Parameter' ('11')"));
}

} // namespace

// Numbers handed in the order the variables are named give what a resolver giving the same
// numbers gives, "unlimited" staying -1; another count of numbers is refused.
TEST(Evaluator, NumbersInTheOrderOfTheNamesActAsAResolver)
{
    struct Case {
        const char *expression;
        std::vector<double> numbers; // by ExpressionEvaluatorQueryVariables
        VALUE_TYPE type;
    };
    // The expected results come from the resolver run, not from the table. For instance 10 / 4
    // stays 2.5 as a float, and -3 wanted as unsigned wraps to 2^64 - 3. The number given for
    // "unlimited" only fills its place in the count, since -1 is used instead.
    const Case cases[] = {
        {"Length + 12", {13}, VALUE_NUMBER_SIGNED},
        {"this.a - b * 2", {7, 1.5}, VALUE_NUMBER_SIGNED},
        {"a / 4", {10}, VALUE_NUMBER_FLOAT},
        {"a - unlimited", {5, 99}, VALUE_NUMBER_UNSIGNED},
        {"-a", {3}, VALUE_NUMBER_UNSIGNED},
        {"2 * 3", {}, VALUE_NUMBER_SIGNED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        Evaluator byNumbers, byResolver;
        ASSERT_EQ(byNumbers.parse(c.expression), 0);
        ASSERT_EQ(byResolver.parse(c.expression), 0);
        const std::vector<std::string> names = byNumbers.names();
        ASSERT_EQ(names.size(), c.numbers.size());
        Resolver resolver;
        for (size_t i = 0; i < names.size(); ++i) {
            resolver.known[names[i]] = c.numbers[i];
            // names() leaves out "this." but the resolver is asked with it, so both spellings are
            // entered and either one finds the number.
            resolver.known["this." + names[i]] = c.numbers[i];
        }
        ASSERT_EQ(byResolver.evaluate(c.type, &resolver), 0);
        ASSERT_EQ(ExpressionEvaluatorEvaluateNumbers(byNumbers.evaluator, byNumbers.log.source,
                                                     c.numbers.data(), c.numbers.size(),
                                                     byNumbers.value, c.type),
                  0);
        EXPECT_EQ(ValueCompare(byNumbers.value, byResolver.value), 0)
            << byNumbers.asFloat() << " against " << byResolver.asFloat();
        // Numbers handed in directly count as found, so no "not found" message may appear.
        EXPECT_TRUE(byNumbers.log.messages.empty());
    }
    Evaluator e;
    ASSERT_EQ(e.parse("a + b"), 0);
    const double one = 1;
    // Two names but one number. The count has to match exactly; a missing number is not taken as
    // 0.
    EXPECT_EQ(ExpressionEvaluatorEvaluateNumbers(e.evaluator, nullptr, &one, 1, e.value,
                                                 VALUE_NUMBER_SIGNED),
              RC_INVALID_PARAMETER);
    Evaluator unparsed;
    // One number is also the wrong count for an evaluator without names, yet the code reported is
    // the one for the missing parse.
    EXPECT_EQ(ExpressionEvaluatorEvaluateNumbers(unparsed.evaluator, nullptr, &one, 1,
                                                 unparsed.value, VALUE_NUMBER_SIGNED),
              RC_INVALID_CONTEXT);
}

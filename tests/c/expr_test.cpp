// Expression library: one table of texts with their values or their failures and offsets,
// the built-ins' argument counts, the variable list a parse builds, the break callback, owners'
// functions and the list operations.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr.h"

namespace {

// A context over a function list with the built-ins, a variable list and the constants.
class Expression {
public:
    // Builds the lists first, because the context is created over them. Functions and constants
    // are filled with the built-in entries, while the variable list starts empty, so whatever a
    // test finds there came from its own parse or its own calls.
    Expression(ExprBreakFuncType breakFunc = nullptr)
    {
        EXPECT_EQ(exprFuncListCreate(&functions), 0);
        EXPECT_EQ(exprFuncListInit(functions), 0);
        EXPECT_EQ(exprValListCreate(&variables), 0);
        EXPECT_EQ(exprValListCreate(&constants), 0);
        EXPECT_EQ(exprValListInit(constants), 0);
        EXPECT_EQ(exprCreate(&context, functions, variables, constants, breakFunc, nullptr), 0);
    }
    // Releases the context before the lists it was created over.
    ~Expression()
    {
        exprFree(context);
        exprFuncListFree(functions);
        exprValListFree(variables);
        exprValListFree(constants);
    }
    // The members are raw owning pointers, so a copy would free the same context and lists a
    // second time.
    Expression(const Expression &) = delete;
    Expression &operator=(const Expression &) = delete;

    double variable(const char *name)
    {
        // An unlikely start value, which is returned when the name is missing, so the caller's own
        // comparison fails along with the recorded error.
        double value = -12345;
        EXPECT_EQ(exprValListGet(variables, name, &value), 0) << name;
        return value;
    }

    // The variable list's names, newest first.
    std::vector<std::string> variableNames()
    {
        std::vector<std::string> names;
        const char *name = nullptr;
        // Passing null as the last argument asks for the first entry, passing an entry asks for
        // the one after it, and a null result ends the walk.
        for (ExprValueEntry *e = exprValListGetNext(variables, &name, nullptr, nullptr, nullptr);
             e; e = exprValListGetNext(variables, &name, nullptr, nullptr, e))
            names.emplace_back(name);
        return names;
    }

    std::pair<int32_t, int32_t> errorPosition()
    {
        // Starts at -9 because -1 is a real answer, meaning that there is no position. An output
        // left unwritten can thus be told apart.
        int32_t start = -9, end = -9;
        EXPECT_EQ(exprGetErrorPosition(context, &start, &end), 0);
        return {start, end};
    }

    // Open to the tests, which hand these pointers directly to the library functions under test.
    ExprFuncList *functions = nullptr;
    ExprValList *variables = nullptr;
    ExprValList *constants = nullptr;
    ExprContext *context = nullptr;
};

// One row of the table: a text, the code its parse must give, and then either the error position
// or the result of evaluating it.
struct TextCase {
    // Becomes part of the generated test name, so it has to be unique and may contain only
    // letters, digits and underscores.
    const char *name;
    std::string text;
    int parseCode;
    // Zero-based byte offsets, with the end included. In M_PI = 3 the failure covers 0 to 5, from
    // the M to the equals sign. A pair of -1 means that the failure has no position.
    int32_t errorStart, errorEnd; // checked when the parse fails
    int evalCode;
    double value; // checked when the evaluation succeeds
};

// GoogleTest finds this function by the argument's type and prints a row by its name; some of the
// texts are hundreds of thousands of characters long.
void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

const double kPi = 3.141592653589793;
// Rows that expect this code also expect the position -1, -1.
const int kUnknown = EXPR_ERROR_UNKNOWN;

// Joins count copies of a piece, so repeated("-(", 3) gives -(-(-( and a count of zero gives an
// empty text. It builds the long inputs for the depth limits.
std::string repeated(const std::string &piece, int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += piece;
    return text;
}

// A row that must parse and evaluate: both codes are 0, and the error offsets are placeholders
// that are never looked at.
TextCase parsed(const char *name, std::string text, double value)
{
    return {name, std::move(text), 0, 0, 0, 0, value};
}

// A row whose parse must fail. Its evaluation code and value stay unused, because the test stops
// after checking the failure.
TextCase failsParse(const char *name, std::string text, int code, int32_t start, int32_t end)
{
    return {name, std::move(text), code, start, end, 0, 0};
}

// A row that parses without error and fails only when evaluated, as 1/0 does.
TextCase failsEval(const char *name, std::string text, int code)
{
    return {name, std::move(text), 0, 0, 0, code, 0};
}

// Some results need a second look. In -2^2 the sign is applied first, giving 4, and 2^3^2 is 8^2,
// or 64. Where clip stops at a bound, clamp wraps around: 7 in 0 to 5 becomes 2, and -1 becomes 4.
// A for call yields its last body value, here 2 * 2. In the depth rows the offset is the limit
// times the length of one piece: each abs( takes four bytes, so the refused name starts at 4 *
// EXPR_MAX_DEPTH and ends two bytes later.
const TextCase kTextCases[] = {
    // Statements and tokens.
    failsParse("empty_text", "", EXPR_ERROR_EMPTYEXPR, -1, -1),
    failsParse("only_blanks", " \t\r\n\v\f", EXPR_ERROR_EMPTYEXPR, -1, -1),
    failsParse("only_comment", "# nothing here", EXPR_ERROR_EMPTYEXPR, -1, -1),
    parsed("final_semicolon", "1;", 1),
    parsed("comment_skips_to_line_end", "# \xC3\xA9 ignored\r2 # and this", 2),
    parsed("last_statement_counts", "1; 2; 3", 3),
    failsParse("lone_semicolon", ";", EXPR_ERROR_SYNTAX, 0, 0),
    failsParse("empty_statement", "1;;2", EXPR_ERROR_SYNTAX, 2, 2),
    failsParse("open_at_semicolon", "(1; 2)", EXPR_ERROR_SYNTAX, 2, 2),
    failsParse("open_at_text_end", "1 + (2", EXPR_ERROR_SYNTAX, 6, 6),
    failsParse("stray_close", "1)", EXPR_ERROR_UNMATCHEDPAREN, 1, 1),
    failsParse("two_numbers", "1 2", kUnknown, -1, -1),
    failsParse("dollar_between", "1 $ 2", EXPR_ERROR_INVALIDCHAR, 2, 2),
    failsParse("dollar_in_name", "a$b", EXPR_ERROR_INVALIDCHAR, 1, 1),
    failsParse("byte_above_127", "1 + \xC3\xA9", EXPR_ERROR_INVALIDCHAR, 4, 4),
    failsParse("exponent_is_a_name", "1e3", kUnknown, -1, -1),
    // Numbers.
    parsed("hex", "0x1F", 31),
    parsed("hex_lower_digits", "0xff + 0xAbC", 255 + 2748),
    failsParse("hex_needs_lower_x", "0X1F", kUnknown, -1, -1),
    // Hex numbers stop at the largest double below 2^63, which converts back into int64.
    parsed("hex_largest_int64", "0x7FFFFFFFFFFFFFFF", 0x1.fffffffffffffp62),
    parsed("hex_beyond_int64", "0xFFFFFFFFFFFFFFFF", 0x1.fffffffffffffp62),
    parsed("hex_rounding_up_to_2_pow_63", "0x7FFFFFFFFFFFFE00", 0x1.fffffffffffffp62),
    parsed("hex_exact_below_the_top", "0x7FFFFFFFFFFFF800", 0x1.ffffffffffffep62),
    parsed("leading_point", ".5", 0.5),
    parsed("trailing_point", "5.", 5),
    parsed("lone_point", ".", 0),
    // Operators: precedence and grouping.
    parsed("sign_binds_tighter_than_power", "-2^2", 4),
    parsed("power_groups_left", "2^3^2", 64),
    parsed("negative_exponent", "2^-1", 0.5),
    parsed("division_groups_left", "8/2/2", 2),
    parsed("subtraction_groups_left", "1 - 2 - 3", -4),
    parsed("product_before_sum", "2 + 3 * 4 - 6 / 2", 11),
    parsed("parentheses", "(2 + 3) * ((4))", 20),
    parsed("minus_minus", "1 - -2", 3),
    parsed("plus_sign_dropped", "+5 * +2", 10),
    failsParse("operator_at_end", "1 +", EXPR_ERROR_SYNTAX, 2, 2),
    failsParse("operator_at_start", "* 2", EXPR_ERROR_SYNTAX, 0, 0),
    failsParse("empty_parentheses", "()", EXPR_ERROR_SYNTAX, 0, 1),
    failsParse("parentheses_then_more", "(1) 2", EXPR_ERROR_SYNTAX, -1, -1),
    failsParse("sign_alone", "-", kUnknown, -1, -1),
    failsEval("divide_by_zero", "1/0", EXPR_ERROR_DIVBYZERO),
    failsEval("zero_by_zero", "0/0", EXPR_ERROR_DIVBYZERO),
    failsEval("power_pole", "0^-1", EXPR_ERROR_OUTOFRANGE),
    failsEval("power_of_negative_base", "(-8)^(1/3)", EXPR_ERROR_OUTOFRANGE),
    // Assignments.
    parsed("assignments_in_sequence", "a = 3; b = a * 2; b", 6),
    parsed("assignment_groups_right", "a = b = 1; a + b", 2),
    failsParse("assign_to_constant", "M_PI = 3", EXPR_ERROR_CONSTANTASSIGN, 0, 5),
    failsParse("assign_after_sum", "a + 1 = 2", EXPR_ERROR_SYNTAX, 6, 6),
    failsParse("assign_to_number", "1 = 2", EXPR_ERROR_SYNTAX, 0, 2),
    failsParse("assign_nothing", "a =", EXPR_ERROR_SYNTAX, 2, 2),
    // Calls.
    failsParse("function_without_parentheses", "sin 1", kUnknown, -1, -1),
    failsParse("too_many_arguments", "sin(1, 2)", EXPR_ERROR_BADNUMBERARGUMENTS, 0, 8),
    failsParse("too_few_arguments", "sin()", EXPR_ERROR_BADNUMBERARGUMENTS, 0, 4),
    failsParse("unknown_function", "foo(1)", EXPR_ERROR_NOSUCHFUNCTION, 0, 2),
    failsParse("value_for_reference", "rand(seed)", EXPR_ERROR_BADNUMBERARGUMENTS, 0, 9),
    failsParse("constant_as_reference", "rand(&M_PI)", EXPR_ERROR_REFCONSTANT, 5, 6),
    failsParse("reference_to_number", "rand(&1)", EXPR_ERROR_SYNTAX, -1, -1),
    failsParse("ampersand_inside_part", "random(1 &s, 2)", EXPR_ERROR_SYNTAX, -1, -1),
    failsParse("number_before_call", "2 sin(0)", EXPR_ERROR_SYNTAX, 2, 5),
    failsParse("call_then_more", "sin(1) 2", EXPR_ERROR_SYNTAX, -1, -1),
    failsParse("empty_argument", "max(1,,2)", kUnknown, -1, -1),
    parsed("call_inside_call", "max(min(4, 2), abs(-3))", 3),
    parsed("function_name_as_variable", "sin + 1", 1),
    // Built-ins.
    parsed("abs", "abs(-3) + abs(2)", 5),
    parsed("mod_keeps_sign", "mod(-7, 3)", -1),
    failsEval("mod_by_zero", "mod(1, 0)", EXPR_ERROR_OUTOFRANGE),
    parsed("ipart", "ipart(-2.5)", -2),
    parsed("fpart", "fpart(-2.5)", -0.5),
    parsed("max_of_three", "max(3, 1, 7)", 7),
    parsed("min_of_one", "min(2)", 2),
    parsed("pow", "pow(2, 10)", 1024),
    parsed("sqrt", "sqrt(16)", 4),
    failsEval("sqrt_of_negative", "sqrt(-1)", EXPR_ERROR_OUTOFRANGE),
    parsed("trigonometry", "sin(0) + cos(0) + tan(0) + sinh(0) + cosh(0) + tanh(0)", 2),
    parsed("inverse_trigonometry", "asin(1) + acos(1) + atan(1)", kPi / 2 + kPi / 4),
    failsEval("asin_outside_domain", "asin(2)", EXPR_ERROR_OUTOFRANGE),
    parsed("atan2_y_then_x", "atan2(1, 0)", kPi / 2),
    parsed("log_base_10", "log(1000)", 3),
    parsed("pow10", "pow10(2)", 100),
    parsed("ln", "ln(M_E)", 1),
    failsEval("ln_of_zero", "ln(0)", EXPR_ERROR_OUTOFRANGE),
    parsed("exp", "exp(0)", 1),
    failsEval("exp_overflow", "exp(1000)", EXPR_ERROR_OUTOFRANGE),
    parsed("logn", "logn(8, 2)", 3),
    failsEval("logn_base_one", "logn(8, 1)", EXPR_ERROR_OUTOFRANGE),
    parsed("ceil_floor", "ceil(1.2) + floor(-1.2)", 0),
    parsed("deg", "deg(M_PI)", 180),
    parsed("rad", "rad(180)", kPi),
    parsed("recttopolr", "recttopolr(3, 4)", 5),
    parsed("recttopola_below_axis", "recttopola(1, -1)", 5.497787143782138),
    parsed("recttopola_origin", "recttopola(0, 0)", 0),
    parsed("poltorect", "poltorectx(2, 0) + poltorecty(2, M_PI_2)", 4),
    parsed("comparisons", "equal(1, 1) + above(2, 1) * 10 + below(2, 1) * 100", 11),
    parsed("avg", "avg(1, 2)", 1.5),
    parsed("clip_above", "clip(5, 0, 3)", 3),
    parsed("clip_below", "clip(-1, 0, 3)", 0),
    parsed("clamp_above", "clamp(7, 0, 5)", 2),
    parsed("clamp_below", "clamp(-1, 0, 5)", 4),
    parsed("pntchange", "pntchange(0, 10, 0, 100, 5)", 50),
    parsed("pntchange_empty_span", "pntchange(3, 3, 0, 100, 5)", 3),
    parsed("poly", "poly(2, 1, 0, 1)", 5),
    parsed("and_or_not", "and(1, 0) + or(1, 0) * 10 + not(0) * 100 + not(3) * 1000", 110),
    parsed("many", "many(1, 2, 3)", 3),
    parsed("select_zero", "select(0, 1, 2)", 2),
    parsed("select_positive_three", "select(5, 1, 2)", 2),
    parsed("select_positive_four", "select(5, 1, 2, 3)", 3),
    parsed("select_negative", "select(-1, 1, 2, 3)", 1),
    parsed("if_skips_untaken", "if(0, 1/0, 2) + if(1, 3, 1/0)", 5),
    parsed("select_skips_untaken", "select(1, 1/0, 1/0, 4)", 4),
    failsEval("if_fails_in_taken", "if(1, 1/0, 2)", EXPR_ERROR_DIVBYZERO),
    parsed("for_loop", "for(i = 0, below(i, 3), i = i + 1, i * 2)", 4),
    parsed("for_never_entered", "7; for(i = 0, 0, i = i + 1, 5)", 7),
    parsed("rand_from_zero", "rand(&s)", 38.0 / 32768),
    parsed("random_span", "random(0, 32767, &s)", 38),
    parsed("randomize_seeds", "randomize(&s); a = s; randomize(&s); equal(a, s) + not(s)", 0),
    // Limits.
    parsed("name_of_255", "a" + std::string(254, 'b') + " = 2", 2),
    failsParse("name_of_256", "a" + std::string(255, 'b'), EXPR_ERROR_BADIDENTIFIER, 0, 255),
    failsParse("number_of_256", std::string(256, '1'), EXPR_ERROR_BADIDENTIFIER, 0, 255),
    parsed("nesting_at_limit", std::string(EXPR_MAX_DEPTH - 1, '-') + "1", -1),
    failsParse("nesting_beyond_limit", std::string(2000, '-') + "1", EXPR_ERROR_TOODEEP,
               EXPR_MAX_DEPTH, EXPR_MAX_DEPTH),
    parsed("parentheses_at_limit",
           std::string(EXPR_MAX_DEPTH - 1, '(') + "1" + std::string(EXPR_MAX_DEPTH - 1, ')'), 1),
    failsParse("parentheses_beyond_limit", std::string(100000, '(') + "1" + std::string(100000, ')'),
               EXPR_ERROR_TOODEEP, EXPR_MAX_DEPTH, EXPR_MAX_DEPTH),
    failsParse("calls_beyond_limit", repeated("abs(", 2000) + "1" + std::string(2000, ')'),
               EXPR_ERROR_TOODEEP, 4 * EXPR_MAX_DEPTH, 4 * EXPR_MAX_DEPTH + 2),
    failsParse("signs_and_parentheses_beyond_limit", repeated("-(", 600) + "1" + std::string(600, ')'),
               EXPR_ERROR_TOODEEP, EXPR_MAX_DEPTH, EXPR_MAX_DEPTH),
    failsParse("assignments_beyond_limit", repeated("a=", 2000) + "1", EXPR_ERROR_TOODEEP,
               2 * EXPR_MAX_DEPTH, 2 * EXPR_MAX_DEPTH),
    parsed("long_sum_is_flat", "0" + repeated("+1", 100000), 100000),
    parsed("long_mixed_row_is_flat", "1" + repeated("*2/2-1+1", 50000) + "^2", 1),
    parsed("long_row_inside_parentheses", "((" + repeated("1-", 100000) + "1))", -99999),
    failsEval("division_by_zero_late_in_a_row", repeated("1*", 5000) + "1/0", EXPR_ERROR_DIVBYZERO),
};

// The fixture carries no state; each row builds its own Expression, so no variable or parse state
// passes from one text to the next.
class ExprText : public testing::TestWithParam<TextCase> {};

TEST_P(ExprText, ParsesAndEvaluates)
{
    const TextCase &c = GetParam();
    Expression e;
    ASSERT_EQ(exprParse(e.context, c.text.c_str()), c.parseCode);
    // A failed parse must report its position and leave the context unusable: evaluating it gives
    // EXPR_ERROR_BADEXPR. Returning here keeps the row's unused evaluation fields out of the
    // checks.
    if (c.parseCode != 0) {
        EXPECT_EQ(e.errorPosition(), std::make_pair(c.errorStart, c.errorEnd));
        EXPECT_EQ(exprEval(e.context, nullptr), EXPR_ERROR_BADEXPR);
        return;
    }
    double value = 0;
    ASSERT_EQ(exprEval(e.context, &value), c.evalCode);
    if (c.evalCode == 0) {
        // Allows a difference of a few units in the last place, which results such as sums of
        // inverse sines and cosines need.
        EXPECT_DOUBLE_EQ(value, c.value);
    }
}

// Makes one test per row and uses the row's name as suffix in place of a running number, so a
// single text can be run by a filter.
INSTANTIATE_TEST_SUITE_P(Expr, ExprText, testing::ValuesIn(kTextCases),
                         [](const auto &i) { return std::string(i.param.name); });

// Checks every built-in by name for its type code, then parses a call with a wrong number of value
// arguments. The names are listed in the order of their codes, beginning with abs at 1, so an
// entry moved or inserted here shifts all the codes after it.
TEST(Expr, BuiltinsHaveTheirCodesAndRefuseWrongArgumentCounts)
{
    const char *const names[] = {
        "abs", "mod", "ipart", "fpart", "min", "max", "pow", "sqrt", "sin", "sinh",
        "asin", "cos", "cosh", "acos", "tan", "tanh", "atan", "atan2", "log", "pow10",
        "ln", "exp", "logn", "ceil", "floor", "rand", "random", "randomize", "deg", "rad",
        "recttopolr", "recttopola", "poltorectx", "poltorecty", "if", "select", "equal",
        "above", "below", "avg", "clip", "clamp", "pntchange", "poly", "and", "or", "not",
        "for", "many"};
    Expression e;
    int code = 1;
    for (const char *name : names) {
        SCOPED_TRACE(name);
        int type = 0, minArgs = 0, maxArgs = 0, minRefs = 0, maxRefs = 0;
        // Deliberately not null, and never called. Built-ins are identified by their type code and
        // have no function pointer, so the lookup must overwrite this with null.
        ExprFuncType function = reinterpret_cast<ExprFuncType>(1);
        ASSERT_EQ(exprFuncListGet(e.functions, name, &function, &type, &minArgs, &maxArgs,
                                  &minRefs, &maxRefs),
                  0);
        EXPECT_EQ(type, code++);
        EXPECT_EQ(function, nullptr);
        // One value argument too many where there is a maximum, else one too few.
        int count = maxArgs >= 0 ? maxArgs + 1 : minArgs - 1;
        // Writes the call as text. For sin, which takes exactly one value, count is 2 and the
        // result is sin(1, 1).
        std::string call = std::string(name) + "(";
        for (int i = 0; i < count; i++)
            call += i ? ", 1" : "1";
        // Adds as many references as the function requires, so that the number of values is the
        // only thing wrong. The comma is left out only before the very first argument: a count of
        // 0 gives (&r), a count of 1 gives (1, &r).
        for (int i = 0; i < minRefs; i++)
            call += (count + i) ? ", &r" : "&r";
        call += ")";
        // A new context for each name, because one that has failed a parse refuses the next until
        // it is cleared. The lists are shared and stay with e.
        ExprContext *context = nullptr;
        ASSERT_EQ(exprCreate(&context, e.functions, e.variables, e.constants, nullptr, nullptr),
                  0);
        EXPECT_EQ(exprParse(context, call.c_str()), EXPR_ERROR_BADNUMBERARGUMENTS) << call;
        int32_t start = -9, end = -9;
        exprGetErrorPosition(context, &start, &end);
        EXPECT_EQ(start, 0);
        // The error spans the whole call, from the first letter of the name to the closing
        // parenthesis. For sin(1, 1), nine characters long, the end is 8.
        EXPECT_EQ(end, int32_t(call.size() - 1));
        exprFree(context);
    }
    // The counter began at 1 and rose once per name, so 50 means that 49 built-ins were checked.
    EXPECT_EQ(code, 50);
}

TEST(Expr, VariablesKeepTheirValuesAndOrder)
{
    Expression e;
    // Parsing alone enters the names into the variable list, in the order they are met, and this.c
    // shows that a name may contain a dot.
    ASSERT_EQ(exprParse(e.context, "a = 3; b = a * 2; this.c + b"), 0);
    EXPECT_EQ(e.variableNames(), (std::vector<std::string>{"this.c", "b", "a"}));
    double value = 0;
    ASSERT_EQ(exprEval(e.context, &value), 0);
    // Nothing has assigned this.c, so it counts as 0 and the sum is 0 + 6.
    EXPECT_EQ(value, 6);
    EXPECT_EQ(e.variable("a"), 3);
    EXPECT_EQ(e.variable("b"), 6);

    // The owner's values are read at each evaluation.
    ASSERT_EQ(exprValListSet(e.variables, "this.c", 10), 0);
    // Evaluates the same parse again. The assignments run once more and give b the value 6, and
    // the owner's 10 is added to it.
    ASSERT_EQ(exprEval(e.context, &value), 0);
    EXPECT_EQ(value, 16);

    // Reference arguments write back: the seed advances from one evaluation to the next.
    Expression r;
    ASSERT_EQ(exprParse(r.context, "rand(&s)"), 0);
    ASSERT_EQ(exprEval(r.context, &value), 0);
    // The seed starts at 0, as a new variable does, and one step multiplies it by 214013 and adds
    // 2531011.
    EXPECT_EQ(r.variable("s"), 2531011);
    ASSERT_EQ(exprEval(r.context, &value), 0);
    // The second step gives 541671788154, which is beyond 32 bits. The .0 makes the expected value
    // a double calculation, and the match shows that the stored seed is not cut down to 32 bits.
    EXPECT_EQ(r.variable("s"), 2531011.0 * 214013 + 2531011);
}

// A name found among the constants or used as a function call must not be entered as a variable,
// so the variable list is still empty after the parse.
TEST(Expr, ConstantsAndFunctionsAreNoVariables)
{
    Expression e;
    ASSERT_EQ(exprParse(e.context, "M_PI * sin(1)"), 0);
    EXPECT_TRUE(e.variableNames().empty());
    double value = 0;
    ASSERT_EQ(exprEval(e.context, &value), 0);
    EXPECT_DOUBLE_EQ(value, kPi * std::sin(1));
}

// The first statement is complete before the second one fails. The names it added are not taken
// back, so an owner who clears the context and parses again will still find x and y in the list.
TEST(Expr, FailedParseKeepsTheVariablesItAdded)
{
    Expression e;
    EXPECT_EQ(exprParse(e.context, "x + y; 1 +"), EXPR_ERROR_SYNTAX);
    EXPECT_EQ(e.variableNames(), (std::vector<std::string>{"y", "x"}));
}

TEST(Expr, DividingByNotANumberGivesNotANumber)
{
    Expression e;
    // The variable is added before the parse, which then finds it and keeps its value instead of
    // entering a new one.
    ASSERT_EQ(exprValListAdd(e.variables, "n", std::numeric_limits<double>::quiet_NaN()), 0);
    ASSERT_EQ(exprParse(e.context, "1 / n"), 0);
    double value = 0;
    ASSERT_EQ(exprEval(e.context, &value), 0);
    // Not a number is not equal to zero, so the division is carried out and gives no
    // EXPR_ERROR_DIVBYZERO. The result needs isnan, as it is unequal even to itself.
    EXPECT_TRUE(std::isnan(value));
}

// Takes one context through its states: not parsed, parsed with an error, cleared, and parsed
// successfully. A second parse is refused in both parsed states, each with its own code, even if
// the new text is valid.
TEST(Expr, ParseStatesRefuseSecondParseUntilCleared)
{
    Expression e;
    EXPECT_EQ(exprEval(e.context, nullptr), EXPR_ERROR_BADEXPR);
    ASSERT_EQ(exprParse(e.context, "1 +"), EXPR_ERROR_SYNTAX);
    EXPECT_EQ(exprParse(e.context, "1"), EXPR_ERROR_ALREADYPARSEDBAD);
    ASSERT_EQ(exprClear(e.context), 0);
    ASSERT_EQ(exprParse(e.context, "2"), 0);
    EXPECT_EQ(exprParse(e.context, "3"), EXPR_ERROR_ALREADYPARSEDGOOD);
    // The refused parse of 3 must leave the context as it was: no error position is set, and the
    // evaluation below still gives 2.
    EXPECT_EQ(e.errorPosition(), std::make_pair(-1, -1));
    double value = 0;
    ASSERT_EQ(exprEval(e.context, &value), 0);
    EXPECT_EQ(value, 2);
    // The context already holds a good parse, yet the null text is what gets reported, so the
    // pointers are checked before the state.
    EXPECT_EQ(exprParse(e.context, nullptr), EXPR_ERROR_NULLPOINTER);
    EXPECT_EQ(exprParse(nullptr, "1"), EXPR_ERROR_NULLPOINTER);
    EXPECT_EQ(exprEval(nullptr, &value), EXPR_ERROR_NULLPOINTER);
}

// Every list is optional. What depends on a missing one fails when it is met during the parse,
// while numbers and operators work without any. The clear between the attempts is needed because a
// failed parse blocks the next.
TEST(Expr, ParsesWithoutLists)
{
    ExprContext *context = nullptr;
    ASSERT_EQ(exprCreate(&context, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(exprParse(context, "sin(1)"), EXPR_ERROR_NOSUCHFUNCTION);
    exprClear(context);
    EXPECT_EQ(exprParse(context, "a"), EXPR_ERROR_NOVARLIST);
    exprClear(context);
    EXPECT_EQ(exprParse(context, "a = 1"), EXPR_ERROR_NOVARLIST);
    exprClear(context);
    ASSERT_EQ(exprParse(context, "1 + 2"), 0);
    double value = 0;
    ASSERT_EQ(exprEval(context, &value), 0);
    EXPECT_EQ(value, 3);
    exprFree(context);
}

// Shared by the tests that use countingBreak, so each of them has to reset both counters before it
// evaluates anything.
int breakCalls = 0;
int breakAfter = 0; // the call that answers "stop"

int countingBreak(ExprContext *)
{
    // Counts first and compares afterwards: with breakAfter at 3 the answers are 0, 0, 1, and
    // every later call also says stop.
    return ++breakCalls >= breakAfter ? 1 : 0;
}

TEST(Expr, BreakCallbackIsAskedEveryCountPlusOneVisits)
{
    breakCalls = 0;
    // Far more than the few calls made here, so the callback only counts and never stops the
    // evaluation.
    breakAfter = 1000;
    Expression e(countingBreak);
    // A negative count works like its positive value: with 2, the callback is asked at one visit
    // and then skipped for two.
    ASSERT_EQ(exprSetBreakCount(e.context, -2), 0);
    ASSERT_EQ(exprParse(e.context, "1 + 2"), 0); // four nodes: statements, add, 1, 2
    double value = 0;
    ASSERT_EQ(exprEval(e.context, &value), 0);
    EXPECT_EQ(breakCalls, 2); // visits 1 and 4
    // Another four nodes make visits 5 to 8, and only visit 7 is due. If the counter restarted
    // with each evaluation, there would be two calls again.
    ASSERT_EQ(exprEval(e.context, &value), 0);
    EXPECT_EQ(breakCalls, 3); // the counter carries over: visit 7
    // Asks the callback directly, without regard to the visit counter, which is why the number of
    // calls rises by one.
    EXPECT_EQ(exprGetBreakResult(e.context), 0);
    EXPECT_EQ(breakCalls, 4);
}

// The loop's condition is the constant 1, so only the callback can end it. With a count of 50 it
// is asked at visits 1, 52 and 103, and the third answer stops the evaluation with
// EXPR_ERROR_BREAK.
TEST(Expr, BreakCallbackStopsEndlessLoop)
{
    breakCalls = 0;
    breakAfter = 3;
    Expression e(countingBreak);
    ASSERT_EQ(exprSetBreakCount(e.context, 50), 0);
    ASSERT_EQ(exprParse(e.context, "for(i = 0, 1, i = i + 1, i)"), 0);
    double value = 0;
    EXPECT_EQ(exprEval(e.context, &value), EXPR_ERROR_BREAK);
    EXPECT_EQ(breakCalls, 3);
    // The variable keeps the value it had reached when the loop was broken off, which shows that
    // the loop really ran before the stop.
    EXPECT_GT(e.variable("i"), 10);
}

// An owner's function: twice the sum of its value arguments, counting calls in its reference.
int twice(ExprContext *context, ExprTreeNode *nodes, int nodeCount, double **refs, int refCount,
          double *result)
{
    double sum = 0;
    for (int i = 0; i < nodeCount; i++) {
        double v = 0;
        // Arguments arrive as unevaluated nodes, so the function decides when each is computed. An
        // error is handed back unchanged, which lets the caller of exprEval see the original code.
        int rc = exprEvalNode(context, nodes, i, &v);
        if (rc != 0)
            return rc;
        sum += v;
    }
    for (int i = 0; i < refCount; i++)
        *refs[i] += 1;
    *result = 2 * sum;
    return 0;
}

TEST(Expr, OwnerFunctionsEvaluateTheirOwnArguments)
{
    Expression e;
    // The limits are at least one value with no upper bound, written as -1, and from zero to one
    // reference.
    ASSERT_EQ(exprFuncListAdd(e.functions, "twice", twice, 1, -1, 0, 1), 0);
    ASSERT_EQ(exprParse(e.context, "twice(1, 2, &calls) + twice(4)"), 0);
    double value = 0;
    ASSERT_EQ(exprEval(e.context, &value), 0);
    // The calls give 2 * (1 + 2) = 6 and 2 * 4 = 8. Only the first one passes the reference, so
    // calls ends at 1.
    EXPECT_EQ(value, 14);
    EXPECT_EQ(e.variable("calls"), 1);

    Expression failing;
    ASSERT_EQ(exprFuncListAdd(failing.functions, "twice", twice, 1, -1, 0, 1), 0);
    // The division is part of a valid text and fails only when twice evaluates its argument, so
    // the parse must succeed.
    ASSERT_EQ(exprParse(failing.context, "twice(1/0)"), 0);
    EXPECT_EQ(exprEval(failing.context, &value), EXPR_ERROR_DIVBYZERO);
}

TEST(Expr, FunctionListRefusesBadNamesAndOrdersLimits)
{
    ExprFuncList *list = nullptr;
    ASSERT_EQ(exprFuncListCreate(&list), 0);
    // Both pairs of limits are given the wrong way round. The list stores them in order, 3 and 1
    // as 1 and 3, 2 and 0 as 0 and 2, which the lookup below confirms.
    EXPECT_EQ(exprFuncListAdd(list, "f", twice, 3, 1, 2, 0), 0);
    EXPECT_EQ(exprFuncListAdd(list, "f", twice, 0, 0, 0, 0), EXPR_ERROR_ALREADYEXISTS);
    EXPECT_EQ(exprFuncListAdd(list, "a-b", twice, 0, 0, 0, 0), EXPR_ERROR_BADIDENTIFIER);
    EXPECT_EQ(exprFuncListAddType(list, "", 1, 0, 0, 0, 0), EXPR_ERROR_BADIDENTIFIER);
    // A negative limit means that there is none, so such a pair must not be sorted: 4 and -1 stays
    // at least four with no maximum, and does not become -1 and 4.
    EXPECT_EQ(exprFuncListAddType(list, "g", 1, -1, 5, 4, -1), 0);
    int limits[4] = {};
    ASSERT_EQ(exprFuncListGet(list, "f", nullptr, nullptr, &limits[0], &limits[1], &limits[2],
                              &limits[3]),
              0);
    EXPECT_EQ(std::vector<int>(limits, limits + 4), (std::vector<int>{1, 3, 0, 2}));
    ASSERT_EQ(exprFuncListGet(list, "g", nullptr, nullptr, &limits[0], &limits[1], &limits[2],
                              &limits[3]),
              0);
    EXPECT_EQ(std::vector<int>(limits, limits + 4), (std::vector<int>{-1, 5, 4, -1}));
    EXPECT_EQ(exprFuncListGet(list, "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              EXPR_ERROR_NOTFOUND);
    // Clearing a function list removes its entries, unlike clearing a value list, which keeps the
    // names and resets the values.
    ASSERT_EQ(exprFuncListClear(list), 0);
    EXPECT_EQ(exprFuncListGet(list, "f", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              EXPR_ERROR_NOTFOUND);
    EXPECT_EQ(exprFuncListFree(list), 0);
    EXPECT_EQ(exprFuncListFree(nullptr), 0);
}

TEST(Expr, ValueListBindsOwnersDoubles)
{
    ExprValList *list = nullptr;
    ASSERT_EQ(exprValListCreate(&list), 0);
    // Remains the test's own variable. The list stores only its address, so it has to stay alive
    // as long as the list uses it.
    double bound = 7;
    ASSERT_EQ(exprValListAdd(list, "own", 1.5), 0);
    ASSERT_EQ(exprValListAddAddress(list, "bound", &bound), 0);
    EXPECT_EQ(exprValListAdd(list, "own", 2), EXPR_ERROR_ALREADYEXISTS);
    EXPECT_EQ(exprValListAdd(list, "", 2), EXPR_ERROR_BADIDENTIFIER);

    double value = 0, *address = nullptr;
    ASSERT_EQ(exprValListGet(list, "bound", &value), 0);
    EXPECT_EQ(value, 7);
    // Setting the value by name writes through the stored address, so the change appears in bound
    // itself.
    ASSERT_EQ(exprValListSet(list, "bound", 9), 0);
    EXPECT_EQ(bound, 9);
    ASSERT_EQ(exprValListGetAddress(list, "bound", &address), 0);
    EXPECT_EQ(address, &bound);
    EXPECT_EQ(exprValListGetAddress(list, "none", &address), EXPR_ERROR_NOTFOUND);
    // The variable held the address of bound from the lookup before, so a null here shows that a
    // failed lookup clears the output.
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(exprValListSet(list, "none", 1), EXPR_ERROR_NOTFOUND);

    // Newest first.
    const char *name = nullptr;
    ExprValueEntry *entry = exprValListGetNext(list, &name, &value, nullptr, nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(name, "bound");
    entry = exprValListGetNext(list, &name, &value, nullptr, entry);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(name, "own");
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(exprValListGetNext(list, &name, &value, nullptr, entry), nullptr);

    // Keeps both entries and sets their values to 0. This reaches the owner's variable as well, so
    // clearing a list also resets every double bound to it.
    ASSERT_EQ(exprValListClear(list), 0);
    EXPECT_EQ(bound, 0);
    ASSERT_EQ(exprValListGet(list, "own", &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(exprValListFree(list), 0);
}

TEST(Expr, ConstantsAndVersion)
{
    Expression e;
    double value = 0;
    ASSERT_EQ(exprValListGet(e.constants, "M_1_SQRTPI", &value), 0);
    // Compared exactly, because the constant is stored with just these fourteen decimals and not
    // as the nearest double to the true value.
    EXPECT_EQ(value, 0.56418958354776);
    ASSERT_EQ(exprValListGet(e.constants, "M_SQRT2", &value), 0);
    EXPECT_EQ(value, std::sqrt(2.0));
    int count = 0;
    // Every output may be null when only the entries themselves matter, as in this count.
    for (ExprValueEntry *c = exprValListGetNext(e.constants, nullptr, nullptr, nullptr, nullptr);
         c; c = exprValListGetNext(e.constants, nullptr, nullptr, nullptr, c))
        count++;
    EXPECT_EQ(count, 14);
    int major = 0, minor = 0;
    ASSERT_EQ(exprGetVersion(&major, &minor), 0);
    // Folds both parts into one number, so version 2.7 gives 2 * 10 + 7 = 27.
    EXPECT_EQ(major * 10 + minor, 27);
}

} // namespace

// Expression library: parse time against the size of the text, for the shapes a hostile or a
// generated grammar can give a length attribute: deep parentheses (refused past the nesting
// limit), long rows of operators, many distinct names. Every shape should grow linearly.
#include <string>

#include <benchmark/benchmark.h>

#include "expr.h"

namespace {

std::string repeated(const std::string &piece, int64_t count)
{
    std::string text;
    for (int64_t i = 0; i < count; i++)
        text += piece;
    return text;
}

std::string nestedParentheses(int64_t pairs)
{
    return std::string(size_t(pairs), '(') + "1" + std::string(size_t(pairs), ')');
}

std::string flatSum(int64_t terms)
{
    return "0" + repeated("+1", terms);
}

std::string distinctNames(int64_t names)
{
    std::string text = "0";
    for (int64_t i = 0; i < names; i++)
        text += "+a" + std::to_string(i);
    return text;
}

/* One parse of text per iteration into a fresh context and variable list. */
void parseEach(benchmark::State &state, const std::string &text)
{
    ExprFuncList *functions = nullptr;
    ExprValList *constants = nullptr;
    exprFuncListCreate(&functions);
    exprFuncListInit(functions);
    exprValListCreate(&constants);
    exprValListInit(constants);
    int rc = 0;
    for (auto _ : state) {
        ExprValList *variables = nullptr;
        exprValListCreate(&variables);
        ExprContext *context = nullptr;
        exprCreate(&context, functions, variables, constants, nullptr, nullptr);
        rc = exprParse(context, text.c_str());
        exprFree(context);
        exprValListFree(variables);
    }
    state.SetLabel(rc == 0 ? "parsed" : "refused: code " + std::to_string(rc));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    exprValListFree(constants);
    exprFuncListFree(functions);
}

void BM_ParseNestedParentheses(benchmark::State &state)
{
    parseEach(state, nestedParentheses(state.range(0)));
}
BENCHMARK(BM_ParseNestedParentheses)->RangeMultiplier(10)->Range(100, 100000)->Complexity();

void BM_ParseFlatSum(benchmark::State &state)
{
    parseEach(state, flatSum(state.range(0)));
}
BENCHMARK(BM_ParseFlatSum)->RangeMultiplier(10)->Range(100, 100000)->Complexity();

void BM_ParseDistinctNames(benchmark::State &state)
{
    parseEach(state, distinctNames(state.range(0)));
}
BENCHMARK(BM_ParseDistinctNames)->RangeMultiplier(10)->Range(100, 100000)->Complexity();

} // namespace

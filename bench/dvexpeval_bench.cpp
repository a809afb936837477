// Expression evaluator: one parse, then many evaluations of a short expression with one
// variable that a resolver supplies (the parser's use for lengths and repeat counts).
#include <benchmark/benchmark.h>

#include "dvexpeval.h"

namespace {

RC resolveLength(EXPEVAL *, HSTRING, VALUE *value, void *, bool *found)
{
    *found = true;
    return ValueSetNumberUnsigned(value, 100);
}

void BM_EvaluateWithOneVariable(benchmark::State &state)
{
    EXPEVAL *evaluator = nullptr;
    VALUE *result = nullptr;
    HSTRING text = nullptr;
    ExpressionEvaluatorCreate(&evaluator, nullptr);
    ValueCreate(&result);
    StringCreateFromUtf8String(&text, nullptr, "this.length * 8 + 16");
    if (ExpressionEvaluatorParse(evaluator, text) != 0) {
        state.SkipWithError("parse failed");
        return;
    }
    for (auto _ : state) {
        ExpressionEvaluatorEvaluate(evaluator, nullptr, resolveLength, nullptr, result,
                                    VALUE_NUMBER_SIGNED);
        benchmark::DoNotOptimize(result);
    }
    int64_t number = 0;
    ValueQueryNumberSigned(result, &number);
    if (number != 816)
        state.SkipWithError("wrong result");
    state.SetItemsProcessed(state.iterations());
    StringDestroy(text);
    ValueDestroy(result);
    ExpressionEvaluatorDestroy(evaluator);
}
BENCHMARK(BM_EvaluateWithOneVariable);

} // namespace

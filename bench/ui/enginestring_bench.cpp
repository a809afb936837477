// A name of 32 UTF-16 units to an engine string and back, as every property of a grammar
// node crosses. Baseline: a deep copy of the same QString.
#include <benchmark/benchmark.h>

#include <QString>

#include "shell/EngineString.h"

namespace {

const QString kName = QStringLiteral("StructureElementNameOf32Units_xy");

void BM_QStringDeepCopyBaseline(benchmark::State &state)
{
    for (auto _ : state) {
        QString copy(kName.constData(), kName.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QStringDeepCopyBaseline);

void BM_EngineStringRoundTrip(benchmark::State &state)
{
    for (auto _ : state) {
        const EngineString engine = EngineString::fromQString(kName);
        QString back = engine.toQString();
        benchmark::DoNotOptimize(back.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineStringRoundTrip);

} // namespace

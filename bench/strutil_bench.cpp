// Engine strings: the short-lived strings of grammars and logs (made, read, dropped), comparison
// as sorted collections use it, and code-page text read as UTF-8.
#include <string>

#include <benchmark/benchmark.h>

#include "strutil.h"

namespace
{

// Made from UTF-8, read as UTF-16 (as the user interface does) and dropped, on a factory made
// with the given flags: 0 (default), a pool (grammars) or a pool without locks (logs).
void BM_MakeReadDrop(benchmark::State &state)
{
    STRINGFACTORY *factory = nullptr;
    StringFactoryCreate(&factory, nullptr, uint32_t(state.range(0)));
    for (auto _ : state) {
        HSTRING s = nullptr;
        StringCreateFromUtf8String(&s, factory, "element name");
        benchmark::DoNotOptimize(StringGetUnicodeString(s));
        StringDestroy(s);
    }
    StringFactoryDestroy(factory);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeReadDrop)
    ->Arg(0)
    ->Arg(STRINGFACTORY_STRING_POOL)
    ->Arg(STRINGFACTORY_STRING_POOL | STRINGFACTORY_NO_MUTEX);

void BM_CompareEqualUtf8(benchmark::State &state)
{
    HSTRING a = nullptr, b = nullptr;
    std::string text(size_t(state.range(0)), 'k');
    StringCreateFromUtf8String(&a, nullptr, text.c_str());
    StringCreateFromUtf8String(&b, nullptr, text.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(StringCompare(a, b));
    StringDestroy(a);
    StringDestroy(b);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CompareEqualUtf8)->Arg(16)->Arg(1024);

// A line of code-page bytes set and read as UTF-8: a conversion through the factory's
// converter and ICU's UTF-8 writer each time.
void BM_CodepageToUtf8(benchmark::State &state)
{
    HSTRING s = nullptr;
    StringCreate(&s, nullptr);
    std::string bytes(size_t(state.range(0)), '\xe9');
    for (auto _ : state) {
        StringSetCodepageStringWithLength(s, "windows-1252", bytes.data(), bytes.size());
        benchmark::DoNotOptimize(StringGetUtf8String(s));
    }
    StringDestroy(s);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CodepageToUtf8)->Arg(64)->Arg(64 << 10);

} // namespace

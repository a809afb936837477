// The interface's text codecs: Base64 both ways, bytes to hex text and back, and bytes decoded
// in a code page, over 64 KiB of random bytes.
#include <benchmark/benchmark.h>

#include <QRandomGenerator>

#include "file/StringFactory.h"
#include "shell/Base64.h"
#include "shell/HexStringFormatter.h"

namespace {

// Measures codec throughput with Google Benchmark, all fed from one shared buffer of 65,536 bytes.
// The buffer is filled on the first call and never changed afterwards, so pointers into it stay
// valid, and the fixed seed gives each run the same bytes. Work on raw bytes goes through
// overBytes, which times a callable and counts those bytes, while the two text decoders prepare
// their input before their own loop and count its characters.
const QByteArray &randomBytes()
{
    static const QByteArray bytes = [] {
        QByteArray b(64 * 1024, Qt::Uninitialized);
        QRandomGenerator random(1);
        for (char &c : b)
            c = char(random.bounded(256));
        return b;
    }();
    return bytes;
}

template <class Work> void overBytes(benchmark::State &state, Work work)
{
    // DoNotOptimize makes the result count as used; without it the optimiser could drop a call
    // whose value nobody reads.
    for (auto _ : state)
        benchmark::DoNotOptimize(work());
    state.SetBytesProcessed(int64_t(state.iterations()) * randomBytes().size());
}

void BM_Base64Encode(benchmark::State &state)
{
    overBytes(state, [] { return Base64::encode(randomBytes()); });
}
BENCHMARK(BM_Base64Encode);

void BM_Base64Decode(benchmark::State &state)
{
    const QString text = Base64::encode(randomBytes());
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64::decode(text));
    // Counts characters of text, about four for three raw bytes, so this rate doesn't compare
    // directly with the encoder's.
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(BM_Base64Decode);

void BM_HexFromData(benchmark::State &state)
{
    overBytes(state, [] { return StringFactory::hexFromData(randomBytes()); });
}
BENCHMARK(BM_HexFromData);

void BM_StringForBytesWithSpaces(benchmark::State &state)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(randomBytes().constData());
    overBytes(state, [bytes] {
        return HexStringFormatter::stringForBytes(bytes, size_t(randomBytes().size()), true);
    });
}
BENCHMARK(BM_StringForBytesWithSpaces);

void BM_DataFromHex(benchmark::State &state)
{
    const QString hex = StringFactory::hexFromData(randomBytes());
    for (auto _ : state)
        benchmark::DoNotOptimize(StringFactory::dataFromHex(hex));
    state.SetBytesProcessed(int64_t(state.iterations()) * hex.size());
}
BENCHMARK(BM_DataFromHex);

void BM_StringFromBytesLatin1(benchmark::State &state)
{
    // Built before the loop, so its construction stays out of the measured time.
    StringFactory factory;
    const auto *bytes = reinterpret_cast<const uint8_t *>(randomBytes().constData());
    const QString latin1 = QStringLiteral("ISO_8859-1:1987");
    overBytes(state, [&] {
        return factory.stringFromBytes(bytes, size_t(randomBytes().size()), latin1, true);
    });
}
BENCHMARK(BM_StringFromBytesLatin1);

} // namespace

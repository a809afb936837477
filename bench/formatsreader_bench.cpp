// Formats catalogue: a formats.xml of 5,000 formats (about 1 MB) read from memory; the baseline
// is libxml2's text reader walking the same document without building anything.
#include <string>

#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>

#include "formatsreader.h"

namespace
{

// The text is built on the first call and kept until the program ends, so the returned reference
// stays valid and both benchmarks read identical bytes.
const std::string &catalogue()
{
    static const std::string xml = [] {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<formats>\n";
        for (int i = 0; i < 5000; i++) {
            const std::string n = std::to_string(i);
            // Every number-bearing field differs between entries. For i = 7 the short name is f7
            // and the extension list is "f7, g7,h7", with a space after the first comma but not
            // the second, so the reader meets both spellings.
            text += "<format>\n  <name long=\"Format number " + n + "\" short=\"f" + n +
                    "\"/>\n  <type uti=\"org.example.format" + n + "\" mimetype=\"application/x-f" + n +
                    "\" extension=\"f" + n + ", g" + n + ",h" + n + "\"/>\n  <grammar url=\"https://"
                    "grammars.example.org/formats/f" + n + ".grammar\" applink=\"grammar://x/f" + n +
                    "\"/>\n  <specification>spec</specification>\n  <description>A description of "
                    "format " + n + ", one line long, in plain words.</description>\n</format>\n";
        }
        return text + "</formats>\n";
    }();
    return xml;
}

void BM_FormatsRead(benchmark::State &state)
{
    // Fetched before the loop, so building the text is never timed.
    const std::string &xml = catalogue();
    for (auto _ : state) {
        FORMATS *formats = nullptr;
        if (FormatsReadFromMemory(xml.data(), xml.size(), nullptr, &formats) != 0)
            state.SkipWithError("read failed");
        state.PauseTiming(); // freeing the catalogue is not part of the read
        FormatsDestroy(formats);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(xml.size()));
}

// Creating and freeing the reader are timed along with the walk. xmlTextReaderRead returns 1 while
// it has a node, so any other result ends the loop, and DoNotOptimize keeps the node type query
// from being dropped.
void BM_BaselineReaderWalk(benchmark::State &state)
{
    const std::string &xml = catalogue();
    for (auto _ : state) {
        xmlTextReaderPtr reader = xmlReaderForMemory(xml.data(), int(xml.size()), ".", nullptr, XML_PARSE_NONET);
        while (xmlTextReaderRead(reader) == 1)
            benchmark::DoNotOptimize(xmlTextReaderNodeType(reader));
        xmlFreeTextReader(reader);
    }
    // Counted from the input size as in BM_FormatsRead, which makes the two rates directly
    // comparable.
    state.SetBytesProcessed(state.iterations() * int64_t(xml.size()));
}

BENCHMARK(BM_FormatsRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineReaderWalk)->Unit(benchmark::kMillisecond);

} // namespace

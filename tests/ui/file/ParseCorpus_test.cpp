// The corpus grammars read from disk and chosen in a document stand-in, so that they run through
// the parse controller on the mapping queue over files made on this machine: the outline shows
// the file's structure and the results, exported as XML, show what Python's zipfile, struct and
// wave and readelf read in the same files.
#include <QFile>

#include "corpusfacts.h"
#include "parsetest.h"

namespace {

struct CorpusRun {
    const char *grammar; // in tests/data/grammars
    std::string script;   // makes the files and prints their facts
    const char *file;
    FactsOfExport facts; // null: the mapping fails
    const char *root;    // the name of the outline's first row
};

void PrintTo(const CorpusRun &run, std::ostream *out) { *out << run.file; }

const CorpusRun kRuns[] = {
    {"zip", kZipScript, "complete.zip", ZipFacts, "ZIP File [0]"},
    {"elf64", kElfScript, "true.elf", ElfFacts, "ELF File [0]"},
    {"gif", kGifScript, "complete.gif", GifFacts, "GIF File [0]"},
    {"bmp", kBmpScript, "complete.bmp", BmpFacts, "Bitmap File [0]"},
    {"wav", kWavScript, "odd_chunk.wav", WavFacts, "WAVE File [0]"},
    {"gif", kGifScript, "version_unknown.gif", nullptr, nullptr},
    {"bmp", kBmpScript, "header_size_past_end.bmp", nullptr, nullptr},
    {"wav", kWavScript, "not_wave.wav", nullptr, nullptr},
};

class ParseCorpus : public testing::TestWithParam<CorpusRun> {
protected:
    TempFolder folder;
};

TEST_P(ParseCorpus, ResultsShowWhatTheMachinesToolsRead)
{
    const CorpusRun &run = GetParam();
    const auto expected = FactsByFile(PythonLines(folder, run.script));
    ParseHost host(folder.file(run.file));
    LoadedGrammar grammar(QString::fromLatin1(run.grammar) + QStringLiteral(".grammar"));
    ASSERT_NE(grammar.grammar, nullptr);
    host.controller->switchToGrammar(grammar.grammar, true);
    ASSERT_TRUE(host.waitForRun());

    if (!run.facts) {
        EXPECT_EQ(host.controller->grammarState(), ParseController::ParseFailed);
        EXPECT_FALSE(host.resultsVisible);
        EXPECT_TRUE(host.messages.hasText("Failed to map structures"));
        return;
    }
    ASSERT_EQ(host.controller->grammarState(), ParseController::ResultsShown);
    EXPECT_TRUE(host.resultsVisible);
    EXPECT_EQ(host.hexView()->results(), host.controller->results());
    const QModelIndex top = host.controller->resultsModel()->index(0, 0);
    EXPECT_EQ(top.siblingAtColumn(ResultsModel::NameColumn).data().toString(),
              QString::fromLatin1(run.root));
    host.outline->expand(top);
    saveScreenshot(&host, QStringLiteral("parse-corpus-") + QString::fromLatin1(run.grammar));

    const QString path = QString::fromStdString(folder.file("export.xml"));
    QString reason;
    ASSERT_TRUE(host.controller->exportResults(path, 2, &reason)) << reason.toStdString();
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    ExportedResults exported;
    const std::string xml = written.readAll().toStdString();
    exported.parse(xml);
    const auto facts = expected.find(run.file);
    ASSERT_NE(facts, expected.end()) << "the script printed no facts";
    EXPECT_FALSE(facts->second.empty());
    EXPECT_EQ(run.facts(exported), facts->second) << xml;
}

INSTANTIATE_TEST_SUITE_P(Files, ParseCorpus, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<CorpusRun> &info) {
                             std::string name = info.param.file;
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace

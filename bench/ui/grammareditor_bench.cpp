// The grammar editor over a grammar of 1,000 structures with 20 elements each (read once,
// outside the timings): the outline's model and first paint, expanding every structure, and
// filling a combo box with the 1,000 base-structure choices of one structure. Baselines: the
// grammar array's own walk over the structures, and a combo filled with 1,000 fixed texts.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QTreeView>

#include "grammar/GrammarArray.h"
#include "grammar/GrammarDocument.h"
#include "grammar/GrammarOutlineModel.h"
#include "grammar/StructureNode.h"
#include "shell/AppFolders.h"

namespace {

// Together these make 1,000 structures and 1,000 * 20 = 20,000 elements, 21,000 nodes in the
// generated text.
const int kStructures = 1000;
const int kElements = 20;

// Makes the one application on the first call and returns it afterwards. It is never deleted, so
// no widget teardown depends on the order in which statics end.
QApplication &application()
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // static and not locals of the lambda.
    static int argc = 1;
    static char name[] = "grammareditor_bench";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        // The platform is chosen inside the QApplication constructor, so the variable has to be
        // set before it. With offscreen the benchmarks need no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto *made = new QApplication(argc, argv);
        AppFolders::setShareFolder(QStringLiteral(QUILVAR_SHARE_FOLDER));
        return made;
    }();
    return *app;
}

// Writes, reads and keeps the grammar on the first call. All later callers share the same
// document, so a benchmark that changed it would alter the figures of those after it.
GrammarDocument &document()
{
    static GrammarDocument *read = [] {
        // Benchmarks that only call document() get their application through this line, before
        // they build a widget.
        application();
        const QString path = QDir::temp().filePath(QStringLiteral("grammareditor_bench.grammar"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">\n"
                          "<grammar name=\"Generated\" start=\"id:1\" author=\"bench\">\n";
        // Structures take the ids 1 to 1000, so elements start at 1001 and end at 21000 without a
        // clash. The first element of structure 3, for example, gets 1001 + 2 * 20 = 1041.
        int id = kStructures + 1;
        for (int s = 1; s <= kStructures; ++s) {
            text += "<structure name=\"S" + QByteArray::number(s) + "\" id=\"" +
                    QByteArray::number(s) + "\">\n";
            for (int e = 0; e < kElements; ++e)
                text += "<number name=\"n" + QByteArray::number(e) + "\" id=\"" +
                        QByteArray::number(id++) + "\" type=\"integer\" length=\"4\"/>\n";
            text += "</structure>\n";
        }
        text += "</grammar>\n</gfmt>\n";
        file.write(text);
        file.close();
        auto *made = new GrammarDocument;
        // A grammar that was not read, or read only in part, would give fast but meaningless
        // timings, so the run stops here.
        if (made->readFromPath(path) != 0 || made->grammarArray()->count() != kStructures)
            qFatal("bench grammar not read");
        return made;
    }();
    return *read;
}

void BM_GrammarArrayWalk(benchmark::State &state)
{
    GrammarArray *array = document().grammarArray();
    for (auto _ : state)
        for (int i = 0; i < array->count(); ++i)
            benchmark::DoNotOptimize(array->objectAtIndex(i)->name());
}
BENCHMARK(BM_GrammarArrayWalk)->Unit(benchmark::kMillisecond);

void BM_OutlineModelAndFirstPaint(benchmark::State &state)
{
    GrammarArray *array = document().grammarArray();
    for (auto _ : state) {
        QTreeView view;
        // With uniform heights the view measures one row and not each of them, which matters with
        // a thousand rows or more.
        view.setUniformRowHeights(true);
        view.resize(300, 600);
        GrammarOutlineModel model(array);
        view.setModel(&model);
        // grab() lays out and paints the view into a pixmap although it is never shown. The
        // teardown of model and view at the end of the round is timed as well.
        benchmark::DoNotOptimize(view.grab());
    }
}
BENCHMARK(BM_OutlineModelAndFirstPaint)->Unit(benchmark::kMillisecond);

void BM_OutlineExpandAll(benchmark::State &state)
{
    GrammarArray *array = document().grammarArray();
    for (auto _ : state) {
        // Every round needs a collapsed tree with a fresh model, because the last round left its
        // own expanded. Building it and the first paint stay out of the timing.
        state.PauseTiming();
        QTreeView view;
        view.setUniformRowHeights(true);
        view.resize(300, 600);
        GrammarOutlineModel model(array);
        view.setModel(&model);
        view.grab();
        state.ResumeTiming();
        // The children are fetched first because expandAll() does not fetch them itself; rows not
        // yet loaded would stay without their elements.
        for (int i = 0; i < model.rowCount(); ++i)
            model.fetchMore(model.index(i, 0));
        view.expandAll();
        benchmark::DoNotOptimize(view.grab());
    }
}
BENCHMARK(BM_OutlineExpandAll)->Unit(benchmark::kMillisecond);

void BM_ComboOfFixedTexts(benchmark::State &state)
{
    application();
    QStringList texts;
    // The texts are built before the loop, so the baseline times only the combo box.
    // BM_BaseStructureCombo builds its texts inside the loop, so its extra time covers fetching
    // the choices and making the list.
    for (int i = 0; i < kStructures; ++i)
        texts.append(QStringLiteral("S%1").arg(i));
    for (auto _ : state) {
        QComboBox combo;
        combo.addItems(texts);
        benchmark::DoNotOptimize(combo.count());
    }
}
BENCHMARK(BM_ComboOfFixedTexts)->Unit(benchmark::kMillisecond);

void BM_BaseStructureCombo(benchmark::State &state)
{
    NodeRef<StructureNode> node = document().grammarArray()->objectAtIndex(kStructures / 2);
    for (auto _ : state) {
        QTimer::singleShot(0, [] {}); // the node keeps its choices until the loop turns
        // Without this turn of the loop, later rounds would reuse the choices of the first and
        // time only the filling. The empty timer above gives the loop an event to handle.
        QCoreApplication::processEvents();
        QComboBox combo;
        QStringList texts;
        const int count = node->countOfSuperStructures();
        for (int i = 0; i < count; ++i)
            texts.append(node->objectInSuperStructuresAtIndex(i).toString());
        combo.addItems(texts);
        benchmark::DoNotOptimize(combo.count());
    }
    // Reported so that a reader can check that the combo box was filled with about as many choices
    // as the baseline has texts.
    state.counters["choices"] = node->countOfSuperStructures();
}
BENCHMARK(BM_BaseStructureCombo)->Unit(benchmark::kMillisecond);

} // namespace

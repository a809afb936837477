// File > Revert to Saved of a grammar that an open file uses: the file takes the grammar read
// again, and follows the edits made after the revert.
#include <gtest/gtest.h>


#include "file/documenttest.h"
#include "file/parsetest.h"
#include "grammar/GrammarArray.h"
#include "grammar/GrammarDocument.h"
#include "grammar/StructureElementNode.h"
#include "grammar/StructureNode.h"
#include "hookguard.h"
#include "shell/QuilvarDocumentController.h"
#include "waituntil.h"

namespace {

// Whether the export of the file's results as XML holds text (false while no results are shown).
bool exportHolds(ReferenceDocument &file, const TempFolder &folder, const QString &text)
{
    ParseController *parse = file.parseController();
    if (!parse || parse->grammarState() != ParseController::ResultsShown)
        return false;
    const QString path = QString::fromStdString(folder.file("results.xml"));
    QString reason;
    if (!parse->exportResults(path, 2, &reason))
        return false;
    QFile xml(path);
    return xml.open(QIODevice::ReadOnly) && QString::fromUtf8(xml.readAll()).contains(text);
}

} // namespace

TEST(GrammarRevert, AnOpenFileFollowsTheGrammarReadAgain)
{
    Settings::shared()->setValue(QStringLiteral("ParseAutomatically"), true);
    TempFolder folder;
    QuilvarDocumentController documents(*Settings::shared());
    const QString grammarPath = QString::fromStdString(folder.write("records.grammar", kRecordsGrammar));
    auto *grammar = new GrammarDocument;
    documents.addDocument(grammar);
    ASSERT_EQ(grammar->readFromPath(grammarPath), 0);
    std::unique_ptr<ReferenceDocument> opened = openDocumentWindow(folder.write("records.bin", recordBytes(20)));
    ReferenceDocument *file = opened.release();
    documents.addDocument(file);
    file->switchToGrammar(grammar->grammar(), true);
    const auto shows = [&](const char *name) {
        return waitUntil([&] { return exportHolds(*file, folder, QStringLiteral("name=\"%1\"").arg(QLatin1String(name))); },
                         std::chrono::seconds(60));
    };
    ASSERT_TRUE(shows("Value"));

    // An edit, then File > Revert to Saved.
    StructureNode::forHandle(grammar->grammarArray()->objectAtIndex(1)->handle())
        ->objectInChildrenAtIndex(0)->setName(QStringLiteral("Edited"));
    ASSERT_TRUE(grammar->isModified());
    {
        HookGuard ask(DorvaneDocument::prompts().askRevert, [](DorvaneDocument &) { return true; });
        ASSERT_TRUE(grammar->revertDocumentToSaved());
    }
    EXPECT_EQ(file->appliedGrammar(), grammar->grammar());
    ASSERT_TRUE(shows("Value"));

    // The edit after the revert reaches the file.
    grammar->grammarArray()->objectAtIndex(1)->objectInChildrenAtIndex(0)->setName(QStringLiteral("Renamed"));
    EXPECT_TRUE(shows("Renamed")) << "the file keeps the grammar of before the revert";
    Settings::shared()->remove(QStringLiteral("ParseAutomatically"));
}

// The checksum panel over a stand-in document: selections joined in order, the byte-count
// text, restarts on selection changes, and its window.
#include <gtest/gtest.h>

#include <QFile>
#include <QTest>
#include <QTreeWidget>

#include "file/ChecksumEntry.h"
#include "file/ChecksumPanel.h"
#include "file/ChecksumPanelController.h"
#include "TestSelectionSource.h"
#include "uitest.h"

namespace {

// Each entry gets all of data in a single update, and final() has to run before value() is read.
// The list keeps the order of panelEntries(), so a test can compare it with panel.values() in one
// step.
QStringList valuesOf(const QByteArray &data)
{
    QStringList values;
    for (const auto &entry : ChecksumEntry::panelEntries()) {
        entry->updateWithBytes(reinterpret_cast<const uint8_t *>(data.constData()),
                               uint64_t(data.size()));
        entry->final();
        values << entry->value();
    }
    return values;
}

QByteArray programBytes()
{
    QFile file(QStringLiteral("/usr/bin/ls"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Only the first value is looked at: an empty list and a list whose first value is blank both
// count as having none. The waits below poll this.
bool hasValues(const ChecksumPanelController &panel)
{
    return !panel.values().isEmpty() && !panel.values().first().isEmpty();
}

TEST(ChecksumPanelController, HashesTheSelectionsJoinedInOrder)
{
    const QByteArray data = programBytes();
    TestSelectionSource document(data);
    ChecksumPanelController panel(&document);
    // A null text skips the byte-count check, as the size of the program file differs between
    // systems. The second case lists its ranges out of offset order, and its text is their sum: 70
    // + 3 + 20000 = 20073.
    const struct {
        QList<BYTEARRAYRANGE> ranges;
        QByteArray joined;
        const char *text;
    } cases[] = {
        {{{0, uint64_t(data.size())}}, data, nullptr},
        {{{500, 70}, {10, 3}, {9000, 20000}}, data.mid(500, 70) + data.mid(10, 3) + data.mid(9000, 20000),
         "20073 selected bytes"},
        {{{3, 1}}, data.mid(3, 1), "1 selected byte"},
        {{{7, 0}}, QByteArray(), "0 selected bytes"},
    };
    panel.setActive(true);
    for (const auto &c : cases) {
        document.select(c.ranges);
        if (c.text) {
            EXPECT_EQ(panel.selectedBytesText(), QString::fromLatin1(c.text));
        }
        // No event has been processed since select(), so the values of the previous case must
        // already be gone here. Otherwise the wait below would end at once on stale values.
        EXPECT_FALSE(hasValues(panel)) << "values wait for the pass";
        ASSERT_TRUE(QTest::qWaitFor([&] { return hasValues(panel); }, 10000));
        EXPECT_EQ(panel.values(), valuesOf(c.joined));
    }
}

TEST(ChecksumPanelController, ShowsOnlyTheLastSelectionsValues)
{
    const QByteArray data(64 << 20, 'q');
    TestSelectionSource document(data);
    ChecksumPanelController panel(&document);
    QList<QStringList> shown;
    // A change to blank values is left out, so shown holds one list for each finished result.
    QObject::connect(&panel, &ChecksumPanelController::valuesChanged, [&] {
        if (hasValues(panel))
            shown << panel.values();
    });
    panel.setActive(true);
    document.select({{0, uint64_t(data.size())}});
    panel.update();
    // The second selection follows without a return to the event loop. It covers offsets 1 to 3 of
    // a run of the same letter, hence the expected "qqq".
    document.select({{1, 3}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasValues(panel); }, 20000));
    QTest::qWait(50); // before checking that the first selection's values never show
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], valuesOf("qqq"));
}

TEST(ChecksumPanelController, IgnoresTheSelectionWhileHidden)
{
    TestSelectionSource document("abc");
    ChecksumPanelController panel(&document);
    // setActive(true) is not called in this test, so this selection must start no pass and set no
    // byte-count text.
    document.select({{0, 3}});
    // Waits past the restart delay before checking that nothing was computed.
    QTest::qWait(2 * ChecksumPanelController::kRestartDelayMs);
    EXPECT_FALSE(hasValues(panel));
    EXPECT_TRUE(panel.selectedBytesText().isEmpty());
}

TEST(ChecksumPanel, ListsTheValuesInItsWindow)
{
    TestSelectionSource document("abc");
    document.select({{0, 3}});
    ChecksumPanel window(&document);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasValues(window.controller()); }, 10000));
    auto *table = window.findChild<QTreeWidget *>();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->topLevelItemCount(), 15);
    EXPECT_EQ(table->topLevelItem(1)->text(0), QStringLiteral("CRC32"));
    // This is the CRC-32 of the three bytes "abc", so the row shows the selection's own bytes.
    EXPECT_EQ(table->topLevelItem(1)->text(1), QStringLiteral("352441C2"));
    saveScreenshot(&window, QStringLiteral("checksum-panel"));
}

} // namespace

/*
 * Exercises the settings store through its public calls: defaults read from a file, stored values
 * laid over them, change signals, and the text forms of colours and fonts. Where a value has to
 * survive in the file, a test calls sync() and opens a second Settings on the same ini path, so
 * the answer cannot come from the first object's memory. The tests share no store, so they may run
 * in any order.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "shell/Settings.h"
#include "uitest.h"

namespace {

struct DefaultCase {
    const char *key;
    QVariant value;
};

// The registered defaults the spine relies on, as the shipped file gives them.
const DefaultCase kDefaults[] = {
    {"encoding", QStringLiteral("ISO_8859-1:1987")},
    {"TraceLevel", 0},
    {"traceLevel", 0},
    {"ShowStartupPanel", true},
    {"ShowRemoteGrammars", true},
    {"OpenedDocumentPreviously", false},
    {"WebSiteURL", QString()},
    {"FeedbackEMail", QString()},
};

} // namespace

TEST(Settings, RegistersTheShippedDefaults)
{
    TestSettings t;
    for (const DefaultCase &c : kDefaults) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        EXPECT_TRUE(t.settings->hasDefault(key));
        // Compared as text, so 0 matches "0" and true matches "true" whatever type the store
        // holds. An invalid value also reads as empty text, so the rows with an empty default rely
        // on hasDefault() above.
        EXPECT_EQ(t.settings->value(key).toString(), c.value.toString());
    }
}

// "TraceLevel" and "traceLevel" are two settings: a change of one leaves the other.
TEST(Settings, KeysDifferingInCaseStaySeparate)
{
    TestSettings t;
    t.settings->setValue(QStringLiteral("TraceLevel"), 3);
    t.settings->sync();
    Settings reread(t.iniPath, AppFolders::shareFolder() + QStringLiteral("/UserDefaults"));
    EXPECT_EQ(reread.value(QStringLiteral("TraceLevel")).toInt(), 3);
    EXPECT_EQ(reread.value(QStringLiteral("traceLevel")).toInt(), 0);
}

TEST(Settings, StoredValueWinsAndRemoveRestoresTheDefault)
{
    TestSettings t;
    const QString key = QStringLiteral("ShowStartupPanel");
    t.settings->setValue(key, false);
    t.settings->sync();
    Settings reread(t.iniPath, AppFolders::shareFolder() + QStringLiteral("/UserDefaults"));
    EXPECT_FALSE(reread.value(key).toBool());
    reread.remove(key);
    EXPECT_TRUE(reread.value(key).toBool());
    // A key with neither a stored value nor a default answers an invalid QVariant, which a caller
    // can tell from a stored false.
    EXPECT_FALSE(reread.value(QStringLiteral("NoSuchKey")).isValid());
}

// One signal for each change of the value that value() answers, none for a write or a
// removal that leaves it as it was, also against a value read back from the file as text.
TEST(Settings, SignalsOncePerRealChange)
{
    TestSettings t;
    const QString key = QStringLiteral("TraceLevel");
    QSignalSpy spy(t.settings.get(), &Settings::changed);
    t.settings->setValue(key, 0);  // the default again
    EXPECT_EQ(spy.count(), 0);
    t.settings->setValue(key, 2);
    // The text "2" equals the stored number 2, so only the step from 0 to 2 is counted.
    t.settings->setValue(key, QStringLiteral("2"));
    EXPECT_EQ(spy.count(), 1);
    t.settings->remove(key);
    EXPECT_EQ(spy.count(), 2);
    t.settings->remove(key);
    // Nothing was stored under this key, so its default still answers and no signal is due.
    t.settings->remove(QStringLiteral("ShowStartupPanel"));
    // Fatal on failure, because the two at() calls below need both entries.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), key);
    EXPECT_EQ(spy.at(1).at(0).toString(), key);
}

TEST(Settings, MissingDefaultsLeaveNoneAndAreTraced)
{
    TraceFileMark mark;
    QTemporaryDir folder;
    Settings settings(folder.filePath(QStringLiteral("s.ini")),
                      folder.filePath(QStringLiteral("UserDefaults")));
    EXPECT_FALSE(settings.hasDefault(QStringLiteral("encoding")));
    EXPECT_FALSE(settings.value(QStringLiteral("encoding")).isValid());
    EXPECT_NE(mark.since().find("No default settings in '" +
                                folder.filePath(QStringLiteral("UserDefaults")).toStdString() + "'"),
              std::string::npos);
}

TEST(Settings, ColoursAndFontsRoundTripInTheirTextForms)
{
    TestSettings t;
    t.settings->setColor(QStringLiteral("c"), QColor(0x12, 0xab, 0xcd, 0x80));
    // Alpha comes first: 0x80, then red 0x12, green 0xab and blue 0xcd, in upper-case digits.
    EXPECT_EQ(t.settings->value(QStringLiteral("c")).toString(), QStringLiteral("#8012ABCD"));
    EXPECT_EQ(t.settings->color(QStringLiteral("c")), QColor(0x12, 0xab, 0xcd, 0x80));
    QFont font(QStringLiteral("DejaVu Sans Mono"), 10);
    font.setBold(true);
    t.settings->setFont(QStringLiteral("f"), font);
    EXPECT_EQ(t.settings->value(QStringLiteral("f")).toString(), font.toString());
    EXPECT_EQ(t.settings->font(QStringLiteral("f")), font);
}

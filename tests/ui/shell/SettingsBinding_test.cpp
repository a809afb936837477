/*
 * Ties four kinds of control to one settings store and drives the pair in three stages: the
 * controls first show the stored values, then edits in the controls reach the store, then writes
 * and removals in the store reach the controls. One spy on the store's change signal covers the
 * last two stages, so its running count exposes an echo in either direction.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include "shell/SettingsBinding.h"
#include "uitest.h"

// Each control shows the setting, stores a user's edit, and follows a change made elsewhere
// without echoing it back as a second change.
TEST(SettingsBinding, ControlsAndSettingsFollowEachOther)
{
    TestSettings t;
    Settings &s = *t.settings;
    QCheckBox check;
    QSpinBox spin;
    // QSpinBox clamps to its range, 0 to 99 unless set, so without this the later -1 would show as
    // 0.
    spin.setRange(-1, 10);
    QLineEdit edit;
    QComboBox combo;
    combo.addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    SettingsBinding::bindCheckable(&check, &s, QStringLiteral("ShowStartupPanel"));
    SettingsBinding::bindSpinBox(&spin, &s, QStringLiteral("TraceLevel"));
    SettingsBinding::bindLineEdit(&edit, &s, QStringLiteral("encoding"));
    SettingsBinding::bindComboBoxIndex(&combo, &s, QStringLiteral("Choice"));

    EXPECT_TRUE(check.isChecked());
    EXPECT_EQ(spin.value(), 0);
    EXPECT_EQ(edit.text(), QStringLiteral("ISO_8859-1:1987"));
    EXPECT_EQ(combo.currentIndex(), 0);

    QSignalSpy changes(&s, &Settings::changed);
    check.click();
    spin.setValue(3);
    edit.setText(QStringLiteral("UTF-8"));
    // setText() does not emit editingFinished(), so the end of the user's edit is signalled by
    // hand.
    Q_EMIT edit.editingFinished();
    combo.setCurrentIndex(2);
    EXPECT_FALSE(s.value(QStringLiteral("ShowStartupPanel")).toBool());
    EXPECT_EQ(s.value(QStringLiteral("TraceLevel")).toInt(), 3);
    EXPECT_EQ(s.value(QStringLiteral("encoding")).toString(), QStringLiteral("UTF-8"));
    EXPECT_EQ(s.value(QStringLiteral("Choice")).toInt(), 2);
    EXPECT_EQ(changes.count(), 4);

    s.remove(QStringLiteral("ShowStartupPanel"));
    s.setValue(QStringLiteral("TraceLevel"), -1);
    s.remove(QStringLiteral("encoding"));
    s.setValue(QStringLiteral("Choice"), 1);
    EXPECT_TRUE(check.isChecked());
    EXPECT_EQ(spin.value(), -1);
    EXPECT_EQ(edit.text(), QStringLiteral("ISO_8859-1:1987"));
    EXPECT_EQ(combo.currentIndex(), 1);
    // Four edits and four store changes; a control writing back what it was just shown would raise
    // this.
    EXPECT_EQ(changes.count(), 8);
}

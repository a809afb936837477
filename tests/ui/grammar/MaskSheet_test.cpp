// The mask sheet: its logic on a number element of a grammar read from disk, and the window
// driven with QTest, grabbed into the build folder.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "elementnumber.h"
#include "grammar/FixedValue.h"
#include "grammar/MaskDialogController.h"
#include "grammar/MaskPanel.h"
#include "grammar/StructureElementNumberNode.h"
#include "grammar/StructureNode.h"
#include "grammartest.h"
#include "uitest.h"

namespace {

// Tests the editing of a bit mask on a number element, first through the sheet's controller alone
// and then through its window. The fixture looks up the child named Filter in the "Header Chunk"
// structure of png.grammar and hands it to the controller as its model. A test gives the
// controller a new mask in add mode, changes its digits or fixed values, and ends the sheet. What
// counts in the end is the element's own list of masks, which cancelling leaves as it was and OK
// extends.
class MaskSheet : public testing::Test {
protected:
    void SetUp() override
    {
        NodeRef<StructureNode> header = StructureNode::forHandle(png.structure(QStringLiteral("Header Chunk")));
        // The cast yields null for a child of another node type, so the assertion below catches
        // both a missing Filter and one that is no number element. A fatal failure here keeps the
        // test body from running.
        for (int i = 0; i < header->countOfChildren(); ++i)
            if (header->objectInChildrenAtIndex(i)->name() == QLatin1String("Filter"))
                filter = NodeRef<StructureElementNumberNode>(
                    qobject_cast<StructureElementNumberNode *>(header->objectInChildrenAtIndex(i).get()));
        ASSERT_TRUE(filter);
        sheet.setModel(filter.get());
    }

    // Each call makes a new BitMask, so a test can call this again after ending the sheet and
    // start from a fresh mask. The mask and the mode are set before the sheet is shown.
    void startAdding()
    {
        sheet.setBitMask(BitMask::inStructureElement(filter->handle()));
        sheet.setAddMode(true);
        sheet.showSheet();
    }

    // Declared first and so destroyed last: the node and the sheet below work on handles into this
    // grammar, and its destructor destroys it.
    LoadedGrammar png{QStringLiteral("png.grammar")};
    AlertRecorder alerts;
    NodeRef<StructureElementNumberNode> filter;
    MaskDialogController sheet;
};

} // namespace

TEST_F(MaskSheet, HexadecimalAndBinaryEchoEachOther)
{
    startAdding();
    sheet.setBinaryString(QStringLiteral("1010"));
    // Binary 1010 is 8 + 2 = 10, which is 0A in hexadecimal, padded to two digits.
    EXPECT_EQ(sheet.hexString(), QStringLiteral("0A"));
    EXPECT_EQ(sheet.tempBitMask()->value(), 10u);
    sheet.setHexString(QStringLiteral("ff"));
    EXPECT_EQ(sheet.binaryString(), QStringLiteral("11111111"));
    EXPECT_EQ(sheet.tempBitMask()->value(), 255u);
}

TEST_F(MaskSheet, DefaultFixedValuesDoubleAndThoseOutsideTheMaskAreRed)
{
    startAdding();
    // No values are given, so each addition picks its own default: 1 first, then twice the one
    // before.
    for (int i = 0; i < 4; ++i)
        sheet.addFixedValue();
    QStringList numbers;
    for (int row = 0; row < sheet.countOfFixedValues(); ++row)
        numbers << sheet.fixedValueText(row);
    EXPECT_EQ(numbers, (QStringList{"1", "2", "4", "8"}));
    sheet.setHexString(QStringLiteral("0F"));
    ASSERT_TRUE(sheet.setFixedValueText(0, QStringLiteral("3")));
    // A value outside the mask is still accepted and returns true; only its colour tells. Against
    // the mask 0F (15), 3 uses bits 0 and 1 and fits, while 16 is bit 4 and does not.
    ASSERT_TRUE(sheet.setFixedValueText(1, QStringLiteral("16")));
    EXPECT_NE(sheet.fixedValueColor(0), QColor(Qt::red));
    EXPECT_EQ(sheet.fixedValueColor(1), QColor(Qt::red));
}

TEST_F(MaskSheet, OkWithoutFixedValuesAddsOneNamedLikeTheMaskAndCancelChangesNothing)
{
    startAdding();
    sheet.setName(QStringLiteral("Low"));
    sheet.setHexString(QStringLiteral("3"));
    // False cancels: the name and digits entered above never reach the element.
    sheet.endSheet(false);
    EXPECT_EQ(filter->countOfMasks(), 0);

    startAdding();
    sheet.setName(QStringLiteral("Low"));
    sheet.setHexString(QStringLiteral("3"));
    sheet.endSheet(true);
    ASSERT_EQ(filter->countOfMasks(), 1);
    NodeRef<BitMask> added = filter->objectInMasksAtIndex(0);
    // No fixed value was added in the sheet, so OK supplied this one, with the mask's name and its
    // full value 3.
    ASSERT_EQ(added->countOfFixedValues(), 1);
    EXPECT_EQ(added->objectInFixedValuesAtIndex(0)->name(), QStringLiteral("Low"));
    EXPECT_EQ(added->objectInFixedValuesAtIndex(0)->value(), QStringLiteral("3"));
    // While a reference is held, asking for the same mask again must give the same node object,
    // not a second wrapper.
    EXPECT_EQ(filter->objectInMasksAtIndex(0).get(), added.get());
}

TEST_F(MaskSheet, ReplacingMasksCoversTheFourCases)
{
    // Creating a mask for the element does not list it there: after three creations and one
    // insertion the count is 1.
    NodeRef<BitMask> first = BitMask::inStructureElement(filter->handle());
    NodeRef<BitMask> second = BitMask::inStructureElement(filter->handle());
    NodeRef<BitMask> stranger = BitMask::inStructureElement(filter->handle());
    // A null old mask means add; a null new mask, as in the last call, means remove.
    filter->replaceBitMask(nullptr, first.get());
    EXPECT_EQ(filter->countOfMasks(), 1);
    filter->replaceBitMask(first.get(), second.get());
    EXPECT_EQ(filter->objectInMasksAtIndex(0).get(), second.get());
    // The stranger was never listed, so both calls must do nothing, whether they ask for removal
    // or for replacement. In particular the second must not fall back to adding first.
    filter->replaceBitMask(stranger.get(), nullptr);
    filter->replaceBitMask(stranger.get(), first.get());
    EXPECT_EQ(filter->countOfMasks(), 1);
    filter->replaceBitMask(second.get(), nullptr);
    EXPECT_EQ(filter->countOfMasks(), 0);
}

TEST_F(MaskSheet, AFixedValueTextIsReadInTheElementsDisplay)
{
    VALUE *added = nullptr;
    ASSERT_EQ(StructureElementAddFixedValueDefault(filter->handle(), &added), 0);
    NodeRef<FixedValue> fixed = FixedValue::forHandle(added, filter->handle());
    const QString before = fixed->value();
    // FF is no number in the element's initial display, so the text is refused with one beep and
    // the old value stays.
    EXPECT_FALSE(fixed->setValue(QStringLiteral("FF")));
    EXPECT_EQ(alerts.beeps, 1);
    EXPECT_EQ(fixed->value(), before);
    // With this display type the same text is read as hexadecimal, and the engine's own value
    // becomes 15 * 16 + 15 = 255.
    filter->setDisplayType(3);
    EXPECT_TRUE(fixed->setValue(QStringLiteral("FF")));
    uint64_t number = 0;
    ValueQueryNumberUnsigned(added, &number);
    EXPECT_EQ(number, 255u);
}

TEST_F(MaskSheet, TheWindowEchoesTypingAndDrawsMisfitsInRed)
{
    MaskPanel panel(&sheet);
    sheet.setBitMask(BitMask::inStructureElement(filter->handle()));
    sheet.setAddMode(true);
    panel.showSheet();
    panel.resize(420, 320);
    // Selecting everything makes the typed name replace the text already in the field instead of
    // being added to it.
    panel.nameField()->selectAll();
    QTest::keyClicks(panel.nameField(), QStringLiteral("Low nibble"));
    panel.hexField()->clear();
    QTest::keyClicks(panel.hexField(), QStringLiteral("0F"));
    EXPECT_EQ(panel.binaryField()->text(), QStringLiteral("00001111"));
    auto *add = panel.findChild<QPushButton *>(QStringLiteral("addFixedValue"));
    ASSERT_TRUE(add);
    QTest::mouseClick(add, Qt::LeftButton);
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(panel.fixedValuesTable()->rowCount(), 2);
    // These edits go through the controller, not the table, so the colours checked below also show
    // that the window follows changes made behind it.
    sheet.setFixedValueText(0, QStringLiteral("3"));
    sheet.setFixedValueText(1, QStringLiteral("16"));
    EXPECT_EQ(panel.fixedValuesTable()->item(1, 1)->foreground().color(), QColor(Qt::red));
    EXPECT_NE(panel.fixedValuesTable()->item(0, 1)->foreground().color(), QColor(Qt::red));
    EXPECT_EQ(panel.okButton()->toolTip(), QStringLiteral("Add mask"));
    saveScreenshot(&panel, QStringLiteral("MaskPanel"));
    QTest::mouseClick(panel.okButton(), Qt::LeftButton);
    ASSERT_EQ(filter->countOfMasks(), 1);
    EXPECT_EQ(filter->objectInMasksAtIndex(0)->name(), QStringLiteral("Low nibble"));
}

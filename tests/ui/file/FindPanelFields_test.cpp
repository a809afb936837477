// The find panel's hex and binary fields in the file window: what they let a user type, and
// their digits spaced in groups (pairs for hex, eights for bits) without inserted characters.
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>

#include "file/DocumentFindCommands.h"
#include "file/FindPanel.h"
#include "file/ReferenceDocumentCommands.h"
#include "filewindowtest.h"
#include "uitest.h"

namespace {

class FindPanelFields : public FileWindowTest {};

// The field as a plain line edit of the same size, font and text would draw it.
QImage ungrouped(const QLineEdit &field)
{
    QLineEdit plain;
    plain.setFont(field.font());
    plain.setText(field.text());
    plain.resize(field.size());
    plain.setCursorPosition(field.cursorPosition());
    return plain.grab().toImage();
}

TEST_F(FindPanelFields, DigitsAreTypedAndShownInGroups)
{
    open("AB");
    QTest::keyClick(view(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([this] {
        return document->findCommands() && document->findCommands()->panel() &&
               document->findCommands()->panel()->isVisible();
    }));
    FindPanel *panel = document->findCommands()->panel();
    panel->typeChoice()->setCurrentIndex(1);
    const struct {
        QLineEdit *field;
        const char *typed;
        const char *kept;
    } rows[] = {{panel->hexField(), "41g42", "4142"},
                {panel->binaryField(), "0100000121", "010000011"}};
    for (const auto &row : rows) {
        row.field->clear();
        row.field->setFocus();
        QTest::keyClicks(row.field, QString::fromLatin1(row.typed));
        EXPECT_EQ(row.field->text(), QLatin1String(row.kept)) << "only digits are taken";
        EXPECT_NE(row.field->grab().toImage(), ungrouped(*row.field))
            << row.kept << " is drawn in groups";
    }
    EXPECT_EQ(panel->hexField()->text(), QStringLiteral("0083")) << "the bits set the hex form";
    saveScreenshot(panel, QStringLiteral("find-panel-grouped-fields"));
}

// The code page beside the text field reads as the file window's chooser shows it, for the
// code page chosen there.
TEST_F(FindPanelFields, TheCodePageReadsAsTheFileWindowShowsIt)
{
    open("AB");
    QComboBox *chooser = document->commands()->encodingPopUpButton();
    ASSERT_TRUE(chooser);
    for (int step = 0; step < 2; ++step) {
        if (step > 0) {
            chooser->setFocus();
            QTest::keyClick(chooser, Qt::Key_Down);
        }
        const QString chosen = chooser->currentText();
        SCOPED_TRACE(chosen.toStdString());
        view()->setFocus();
        QTest::keyClick(view(), Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([this] {
            return document->findCommands() && document->findCommands()->panel() &&
                   document->findCommands()->panel()->isVisible();
        }));
        FindPanel *panel = document->findCommands()->panel();
        auto *label = panel->findChild<QLabel *>(QStringLiteral("encoding"));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), chosen);
        if (step == 0)
            EXPECT_NE(chosen, chooser->currentData().toString())
                << "the first code page shows another name than the engine's";
        panel->close();
    }
}

} // namespace

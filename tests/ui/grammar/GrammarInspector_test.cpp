// The grammar inspector's tables, colour buttons, referenced-grammar panel and the version
// sheet's buttons, driven with QTest in the grammar window on the offscreen platform, with
// screenshots of the pages and sheets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "elementgrammar.h"
#include "elementnumber.h"
#include "grammar/GrammarArray.h"
#include "grammar/GrammarDocument.h"
#include "grammar/GrammarDocumentWindow.h"
#include "grammar/GrammarInspector.h"
#include "grammar/GrammarOutlineModel.h"
#include "grammar/GrammarOutlineView.h"
#include "grammar/MaskPanel.h"
#include "grammar/ResourceInstaller.h"
#include "grammar/StructureElementNode.h"
#include "grammar/StructureNode.h"
#include "grammartest.h"
#include "mask.h"
#include "structure.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

// A new grammar in its window on screen, with one element of kind in its start structure
// selected (none: the structure).
struct InspectedGrammar {
    // Members are destroyed in reverse order of declaration, so start goes before the document it
    // points into. window is a bare pointer to the central widget of the document's window and is
    // valid only as long as document is.
    GrammarDocument document;
    GrammarDocumentWindow *window = nullptr;
    NodeRef<StructureNode> start;

    explicit InspectedGrammar(int kind = 0)
    {
        document.clearNewDocument();
        QMainWindow *main = document.window();
        main->resize(1000, 760);
        window = qobject_cast<GrammarDocumentWindow *>(main->centralWidget());
        start = document.grammarArray()->objectAtIndex(0);
        GrammarOutlineView *outline = window->outline();
        const QModelIndex structure = outline->outlineModel()->index(0, 0);
        if (kind) {
            // The element is appended to the structure directly, behind the outline's back. The
            // model therefore has to be refreshed and the structure's children fetched before row
            // 0 beneath it can be asked for and selected.
            start->appendStructureElementOfType(kind);
            outline->outlineModel()->refresh();
            outline->outlineModel()->fetchMore(structure);
            outline->setCurrentIndex(outline->outlineModel()->index(0, 0, structure));
        } else {
            outline->setCurrentIndex(structure);
        }
        // The window has to be on screen before a test looks up controls: shown() goes by
        // isVisible(), which is false for every child of a window not yet shown.
        main->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(main));
    }
    GrammarInspector *inspector() const { return window->inspector(); }
    // The first element of the start structure, which is the one the constructor appended. It is
    // queried anew on each call. A failed query is only recorded, because gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    STRUCTURE_ELEMENT *element() const
    {
        STRUCTURE_ELEMENT *element = nullptr;
        EXPECT_EQ(StructureQueryElementByIndex(start->handle(), 0, &element), 0);
        return element;
    }
    // The visible child of the inspector named name.
    template <typename Widget> Widget *shown(const QString &name) const
    {
        // findChildren also returns children that are hidden at the moment, so the visibility test
        // picks the one a user could reach. A disabled widget still counts as visible.
        for (Widget *w : inspector()->findChildren<Widget *>(name))
            if (w->isVisible())
                return w;
        ADD_FAILURE() << "no visible " << name.toStdString();
        return nullptr;
    }
    // button is an object name, since shown() searches by that, even where it reads like a
    // caption.
    void click(const QString &button) const { QTest::mouseClick(shown<QPushButton>(button), Qt::LeftButton); }
};

// Each row as "first=second" from columns 0 and 1, so cells Low and 0xF give "Low=0xF". Comparing
// the whole list checks the row count and order as well. Both cells need an item, because item()
// returns null for a cell without one.
QStringList rowsOf(const QTableWidget *table)
{
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r)
        rows.append(table->item(r, 0)->text() + QLatin1Char('=') + table->item(r, 1)->text());
    return rows;
}

// The visible child of window of type Dialog, or null when none is open. Dialogs that were closed
// but not yet deleted remain children, so they are passed over.
template <typename Dialog> Dialog *openDialog(QWidget *window)
{
    for (Dialog *dialog : window->findChildren<Dialog *>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace

TEST(GrammarInspector, FixedValueTableAddsEditsAndRemoves)
{
    AlertRecorder alerts;
    InspectedGrammar g(ELEMENT_NUMBER);
    auto *table = g.shown<QTableWidget>(QStringLiteral("fixedValues"));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->rowCount(), 0);
    g.click(QStringLiteral("Add Fixed Value"));
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->currentRow(), 0);
    // An item view puts its open cell editor into the viewport as a child, so finding a line edit
    // there shows that the new row went straight into editing.
    EXPECT_NE(table->viewport()->findChild<QLineEdit *>(), nullptr); // editing the name
    // Setting an item's text makes the table report a changed item, as a finished edit does, so
    // nothing has to be typed here.
    table->item(0, 0)->setText(QStringLiteral("Seven"));
    table->item(0, 1)->setText(QStringLiteral("7"));
    VALUE *value = nullptr;
    HSTRING name = nullptr;
    uint64_t number = 0;
    // The element itself is asked, not the table: this shows that both edits reached the grammar
    // and not just the cells.
    ASSERT_EQ(StructureElementQueryFixedValue(g.element(), 0, &value), 0);
    EXPECT_EQ(ValueQueryName(value, &name), 0);
    EXPECT_EQ(EngineString::toQString(name), QStringLiteral("Seven"));
    EXPECT_EQ(ValueQueryNumberUnsigned(value, &number), 0);
    EXPECT_EQ(number, 7u);
    // Not a number: refused, the stored value shown again.
    table->item(0, 1)->setText(QStringLiteral("zz"));
    // The count runs from the start of the test, so 1 also means that the two accepted edits above
    // made no beep.
    EXPECT_EQ(alerts.beeps, 1);
    EXPECT_EQ(rowsOf(table), QStringList({"Seven=7"}));
    saveScreenshot(g.document.window(), QStringLiteral("grammar-inspector-number-fixed-values"));
    table->setCurrentCell(0, 0);
    g.click(QStringLiteral("Remove Fixed Value"));
    EXPECT_EQ(table->rowCount(), 0);
    // Starting at -1 keeps a query that writes nothing from passing as a count of 0.
    int32_t count = -1;
    EXPECT_EQ(StructureElementQueryFixedValueCount(g.element(), &count), 0);
    EXPECT_EQ(count, 0);
}

TEST(GrammarInspector, MaskSheetAddsEditsAndRemovesMasks)
{
    InspectedGrammar g(ELEMENT_NUMBER);
    auto *masks = g.shown<QTableWidget>(QStringLiteral("masks"));
    ASSERT_TRUE(masks);
    g.click(QStringLiteral("Add Mask"));
    MaskPanel *sheet = g.inspector()->maskPanel();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // Selecting everything first makes the typed keys replace whatever the field holds when the
    // sheet opens.
    sheet->nameField()->selectAll();
    QTest::keyClicks(sheet->nameField(), QStringLiteral("Low"));
    sheet->hexField()->selectAll();
    QTest::keyClicks(sheet->hexField(), QStringLiteral("F"));
    saveScreenshot(sheet, QStringLiteral("grammar-inspector-mask-sheet"));
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    // The digit was typed as a bare F; the table shows the value with 0x in front.
    EXPECT_EQ(rowsOf(masks), QStringList({"Low=0xF"}));

    // Edited in place: the mask is replaced, not added.
    masks->setCurrentCell(0, 0);
    g.click(QStringLiteral("Edit Mask"));
    ASSERT_TRUE(sheet->isVisible());
    // The sheet must open filled from the chosen mask. Only the hex field is typed over below, so
    // the name Low in the next row check comes from this text.
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Low"));
    sheet->hexField()->selectAll();
    QTest::keyClicks(sheet->hexField(), QStringLiteral("F0"));
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    EXPECT_EQ(rowsOf(masks), QStringList({"Low=0xF0"}));
    saveScreenshot(g.document.window(), QStringLiteral("grammar-inspector-number-masks"));

    g.click(QStringLiteral("Remove Mask"));
    EXPECT_EQ(masks->rowCount(), 0);
    int32_t count = -1;
    EXPECT_EQ(StructureElementNumberQueryMaskCount(g.element(), &count), 0);
    EXPECT_EQ(count, 0);
}

TEST(GrammarInspector, ColourButtonsChooseAndReset)
{
    // Without a kind the structure itself is selected, and its page is the one with the colour
    // buttons.
    InspectedGrammar g;
    QPushButton *stroke = g.shown<QPushButton>(QStringLiteral("strokeColor"));
    ASSERT_TRUE(stroke);
    QTest::mouseClick(stroke, Qt::LeftButton);
    // The click returns while the dialog is still open, so the test can drive it from here without
    // a timer.
    auto *dialog = openDialog<QColorDialog>(g.document.window());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    saveScreenshot(dialog, QStringLiteral("grammar-inspector-colour-dialog"));
    dialog->setCurrentColor(QColor(0, 0, 255));
    dialog->accept();
    const RGBCOLOR *rgb = nullptr;
    ASSERT_EQ(StructureQueryStrokeColor(g.start->handle(), &rgb), 0);
    ASSERT_TRUE(rgb);
    // An exact comparison works here: 255 is the top of the 8-bit range and maps to exactly 1.0.
    EXPECT_EQ(rgb->blue, 1.0f);
    EXPECT_EQ(stroke->text(), QStringLiteral("#0000ff"));
    saveScreenshot(g.document.window(), QStringLiteral("grammar-inspector-structure-colours"));
    // Cancelled: nothing changes.
    QTest::mouseClick(stroke, Qt::LeftButton);
    dialog = openDialog<QColorDialog>(g.document.window());
    ASSERT_TRUE(dialog);
    dialog->setCurrentColor(QColor(0, 255, 0));
    dialog->reject();
    EXPECT_EQ(stroke->text(), QStringLiteral("#0000ff"));
    // Set to the opposite of what is expected, so the query has to write it. It is then false
    // going into the check after the reset, which expects true.
    bool inherited = true;
    EXPECT_EQ(StructureQueryStrokeColorInherited(g.start->handle(), &inherited), 0);
    EXPECT_FALSE(inherited);
    // Reset: inherited again.
    QTest::mouseClick(g.shown<QPushButton>(QStringLiteral("strokeColorReset")), Qt::LeftButton);
    EXPECT_EQ(StructureQueryStrokeColorInherited(g.start->handle(), &inherited), 0);
    EXPECT_TRUE(inherited);
    EXPECT_EQ(stroke->text(), QStringLiteral("derived"));
    // With the colour inherited there is nothing left to reset, so the button is still shown but
    // disabled.
    EXPECT_FALSE(g.shown<QPushButton>(QStringLiteral("strokeColorReset"))->isEnabled());
}

TEST(GrammarInspector, ChoosesTheReferencedGrammarInTheGrammarFolder)
{
    InspectedGrammar g(ELEMENT_GRAMMAR_REF);
    // The folder has to exist before the paths are compared: canonicalPath() gives an empty string
    // for a missing one.
    QDir().mkpath(ResourceInstaller::grammarFolder());
    const QString chosen = ResourceInstaller::grammarFolder() + QStringLiteral("/chosen.grammar");
    QFile::copy(QStringLiteral(QUILVAR_TEST_DATA "/grammars/png.grammar"), chosen);
    saveScreenshot(g.document.window(), QStringLiteral("grammar-inspector-grammar-reference"));
    g.click(QStringLiteral("selectReferencedGrammar"));
    auto *panel = openDialog<QFileDialog>(g.document.window());
    ASSERT_TRUE(panel);
    // Canonical paths resolve links and dots, so two spellings of the same folder compare equal.
    EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(ResourceInstaller::grammarFolder()).canonicalPath());
    EXPECT_EQ(panel->nameFilters(), QStringList({"Grammars (*.grammar)"}));
    panel->selectFile(chosen);
    // accept() is protected in QFileDialog but public in QDialog. Being virtual, the call through
    // the base still runs the file dialog's own version.
    static_cast<QDialog *>(panel)->accept();
    HSTRING text = nullptr;
    ASSERT_EQ(StructureElementGrammarRefQueryFileName(g.element(), &text), 0);
    EXPECT_EQ(QFileInfo(EngineString::toQString(text)).canonicalFilePath(), QFileInfo(chosen).canonicalFilePath());
    EXPECT_EQ(g.shown<QLineEdit>(QStringLiteral("referencedFileName"))->text(), EngineString::toQString(text));
    // QFile::copy does not overwrite, so a file left behind would make the copy of a later run
    // fail.
    QFile::remove(chosen);
}

// Records the addresses the version sheet opens.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // The handler is called by the slot's name through the meta-object, which is why the class
    // needs Q_OBJECT and the moc include at the end. Registration holds for the whole process:
    // until it is undone, https addresses come here instead of going to a browser.
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "record"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> opened;
public slots:
    void record(const QUrl &url) { opened.append(url); }
};

TEST(GrammarInspector, VersionSheetButtonsOpenTheDownloadPage)
{
    QTemporaryDir folder;
    const QString path = writeNewerGrammar(folder.path());
    // These settings are shared by the whole program, so the key is removed again after the loop.
    Settings::shared()->setValue(QStringLiteral("DownloadPageURL"), QStringLiteral("https://downloads.invalid/quilvar"));
    UrlRecorder recorder;
    struct Case {
        const char *button;
        int opened;
    };
    // Each case reads the grammar into a document of its own, since a message box closes on the
    // button clicked. Ignore comes before the last case, which still has to get its warning:
    // ignoring it in one document does not silence the next.
    for (const Case c : {Case{"Check for new version", 1}, Case{"Ignore", 0}, Case{"Go to Download Page", 1}}) {
        recorder.opened.clear();
        GrammarDocument document;
        ASSERT_EQ(document.readFromPath(path), 0);
        QMainWindow *main = document.window();
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
        QMessageBox *sheet = nullptr;
        // The sheet may come some time after the window is exposed, so it is polled for by object
        // name for up to 20 seconds.
        ASSERT_TRUE(waitUntil([&] {
            sheet = main->findChild<QMessageBox *>(QStringLiteral("versionWarning"));
            return sheet != nullptr;
        }, std::chrono::seconds(20))) << c.button;
        EXPECT_EQ(sheet->defaultButton()->text(), QStringLiteral("Check for new version"));
        if (QLatin1String(c.button) == QLatin1String("Ignore"))
            saveScreenshot(sheet, QStringLiteral("grammar-version-sheet"));
        QAbstractButton *button = nullptr;
        for (QAbstractButton *b : sheet->buttons())
            if (b->text() == QLatin1String(c.button))
                button = b;
        ASSERT_TRUE(button) << c.button;
        QTest::mouseClick(button, Qt::LeftButton);
        // This has to stop the test on a mismatch, because first() below must not be called on an
        // empty list.
        ASSERT_EQ(recorder.opened.size(), c.opened) << c.button;
        if (c.opened)
            EXPECT_EQ(recorder.opened.first(), QUrl(QStringLiteral("https://downloads.invalid/quilvar")));
    }
    Settings::shared()->remove(QStringLiteral("DownloadPageURL"));
}

#include "GrammarInspector_test.moc"

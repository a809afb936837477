// Every key of every node kind set through the inspector's own control with QTest: the grammar
// is saved, the saved file read with xmllint, and the value read back from the file through
// the engine. What each inspector page shows, with a screenshot of it.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTemporaryDir>
#include <QTest>

#include "element.h"
#include "file/parsetest.h"
#include "grammar/GrammarArray.h"
#include "grammar/GrammarDocument.h"
#include "grammar/GrammarDocumentWindow.h"
#include "grammar/GrammarInspector.h"
#include "grammar/GrammarOutlineModel.h"
#include "grammar/GrammarOutlineView.h"
#include "grammar/StructureElementNode.h"
#include "grammar/StructureNode.h"
#include "grammartest.h"
#include "structure.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

// Runs xmllint on the saved file and hands back what it prints, so the attribute text is judged by
// a reader other than the engine. Error output is not returned. The XPath string() function gives
// an empty text when nothing matches, so an absent attribute and an empty one look the same to the
// callers.
QString xpath(const QString &file, const QString &expression)
{
    QProcess xmllint;
    // The arguments go over as a list, without a shell, so the quotes and brackets inside an
    // expression arrive at xmllint unchanged.
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expression, file});
    xmllint.waitForFinished(60000);
    // The trim drops the line end that xmllint prints after the value; without it an exact
    // comparison with the expected text would fail. It would also hide blanks at either end of a
    // stored value.
    return QString::fromUtf8(xmllint.readAllStandardOutput()).trimmed();
}

// The elements of the start structure "Top", one of each kind, in this order; "Other" and
// "Base" are structures to refer to and extend.
const QList<QPair<int, QString>> kElements = {
    {ELEMENT_NUMBER, "Count"},   {ELEMENT_NUMBER, "N"},      {ELEMENT_STRING, "S"},
    {ELEMENT_OFFSET, "O"},       {ELEMENT_SCRIPT, "Sc"},     {ELEMENT_STRUCTURE_REF, "R"},
    {ELEMENT_BINARY, "B"},       {ELEMENT_GRAMMAR_REF, "G"}, {ELEMENT_CUSTOM, "C"},
    {ELEMENT_STRUCTURE, "Inner"},   {ELEMENT_NUMBER, "M"},
};

// A grammar made in the window: Top (start) with the elements above, Other and Base.
struct AuthoredGrammar {
    // Declared first, so it is destroyed last: the reference to Top is let go while the document
    // still exists. The window pointer is borrowed from the document's main window and is not
    // deleted here.
    GrammarDocument document;
    GrammarDocumentWindow *window = nullptr;
    NodeRef<StructureNode> top;

    // Builds the grammar through the document and node calls, not through the controls, so that a
    // test starts from known rows. Structures end up in the order Top 0, Other 1, Base 2, and an
    // element's row in Top equals its index in kElements; the tests below address both by number.
    AuthoredGrammar()
    {
        document.clearNewDocument();
        QMainWindow *main = document.window();
        main->resize(1000, 900);
        // The cast gives null if the central widget is of another class; select and shown use the
        // pointer without a check of their own.
        window = qobject_cast<GrammarDocumentWindow *>(main->centralWidget());
        top = document.grammarArray()->objectAtIndex(0);
        top->setName(QStringLiteral("Top"));
        for (const QString &name : {QStringLiteral("Other"), QStringLiteral("Base")}) {
            // The name is set on the row that was returned, so this loop does not itself assume
            // where a new structure lands.
            const int row = document.addEmptyStructure();
            document.grammarArray()->objectAtIndex(row)->setName(name);
        }
        for (const auto &[kind, name] : kElements) {
            top->appendStructureElementOfType(kind);
            // The new element is the last child, hence count minus one: after the first append the
            // count is 1 and row 0 is named Count.
            top->objectInChildrenAtIndex(top->countOfChildren() - 1)->setName(name);
        }
        main->show();
        // A fatal assertion cannot be used in a constructor, so a window that does not appear is
        // recorded as a failure and the test carries on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(main));
    }
    // Selects row element of Top in the outline (-1: Top itself).
    void select(int element)
    {
        // The model is refreshed first because nodes may have been added or renamed without the
        // outline. Indexes are taken after the refresh, and Top's children are fetched before one
        // of them is indexed, since a child not yet loaded would give an invalid index and select
        // nothing.
        GrammarOutlineView *outline = window->outline();
        outline->outlineModel()->refresh();
        const QModelIndex structure = outline->outlineModel()->index(0, 0);
        outline->outlineModel()->fetchMore(structure);
        outline->setCurrentIndex(element < 0 ? structure : outline->outlineModel()->index(element, 0, structure));
    }
    // Finds a control by its object name, which is the key it edits. The same name may belong to
    // controls of several pages, so the visible one is taken. Returns null when none is visible,
    // and the callers turn that into a failure.
    template <typename Widget> Widget *shown(const QString &name) const
    {
        for (Widget *w : window->inspector()->findChildren<Widget *>(name))
            if (w->isVisible())
                return w;
        return nullptr;
    }
};

// How a row sets its key.
enum class Edit { Line, Choice, Check, Reset };

// One row of the table: set a key in the window, then check it twice, once as text in the file and
// once as a value in the reloaded node. For the offset's additionalOffset, 16 is typed, the
// attribute must be 16, and the reloaded value must be the four characters backslash, 0, 2, 0;
// octal 20 is 16.
struct KeyCase {
    int element; // row in Top; -1 Top itself
    // Serves twice: as the object name of the control and as the name passed to the node's
    // value(). The two must therefore stay the same.
    const char *key;
    // Also settles which widget class is looked for: a line edit, a combo box or a check box for
    // the first three.
    Edit edit;
    // Left empty for a check box, where the edit is a single click.
    const char *input;      // the text typed or chosen
    const char *attribute;  // xpath of the attribute in the saved file
    // A final asterisk makes this a prefix: id:* accepts whatever follows id:, because the number
    // of a saved node is not fixed by the test.
    const char *written;    // its expected text
    const char *readBack;   // the key's value read from the saved file (a row: its entry's text)
};

// The entry a row choice's index names in the node read back.
QString entryOf(GrammarNode *node, const QString &key, int row)
{
    // The cast to a structure holds because the table uses this key on row 9 alone, which is
    // Inner, a structure. Use the key on another kind and the cast would be wrong.
    if (key == QLatin1String("countElementIndex"))
        return static_cast<StructureNode *>(node)->objectInPotentialCountElementsAtIndex(row);
    // Any other key falls to the list of size nodes, so a new row key ending in Index needs a
    // branch of its own here.
    const QString list = key == QLatin1String("relativeToNodeIndex") ? QStringLiteral("potentialRelativeToNodes")
                                                                     : QStringLiteral("potentialReferencedSizeNodes");
    // QList's value() gives an empty text for a row outside the list, such as -1 for no choice, so
    // a lost reference shows up as a mismatch instead of a crash.
    return node->value(list).toStringList().value(row);
}

// An attribute of the element named name, and of Top.
#define EL(name, attribute) "string(//*[@name='" name "']/@" attribute ")"
// Adjacent literals are joined at compile time: TOP("length") becomes
// string(//structure[@name='Top']/@length). EL matches a node of any tag by its name, so the names
// it is used with must be unique within the saved grammar.
#define TOP(attribute) "string(//structure[@name='Top']/@" attribute ")"

// The rows are applied from top to bottom to one grammar and checked after a single save, so a
// later row must not undo an earlier one. Order matters within an element too: the string type is
// set to Delimiter terminated before the delimiter is typed, because the delimiter field is
// disabled until then. A check box is clicked once, so its expected value is the opposite of its
// starting state: followNullReference ends as no, debug as yes.
const KeyCase kCases[] = {
    // offset
    {3, "referencedStructure", Edit::Choice, "Other", EL("O", "references"), "Other", "Other"},
    {3, "relativeToNodeIndex", Edit::Choice, "Count", EL("O", "relative-to"), "id:*", "Count"},
    {3, "referencedSizeNodeIndex", Edit::Choice, "Count", EL("O", "referenced-size"), "id:*", "Count"},
    {3, "additionalOffset", Edit::Line, "16", EL("O", "additional"), "16", "\\020"},
    {3, "followNullReference", Edit::Check, "", EL("O", "follownullreference"), "no", "false"},
    {3, "endian", Edit::Choice, "Little", EL("O", "endian"), "little", "3"},
    {3, "displayType", Edit::Choice, "Octal", EL("O", "display"), "octal", "4"},
    // structure
    {-1, "description", Edit::Line, "The top", "string(//structure[@name='Top']/description)", "The top", "The top"},
    {-1, "parentName", Edit::Choice, "Base", TOP("extends"), "Base", "Base"},
    {-1, "length", Edit::Line, "64", TOP("length"), "64", "64"},
    {-1, "repeatMin", Edit::Line, "2", TOP("repeatmin"), "2", "2"},
    {-1, "repeatMax", Edit::Line, "5", TOP("repeatmax"), "5", "5"},
    {-1, "elementOrder", Edit::Choice, "Variable", TOP("order"), "variable", "2"},
    {-1, "alignment", Edit::Choice, "4", TOP("alignment"), "4", "4"},
    {-1, "defaultEndian", Edit::Choice, "Little", TOP("endian"), "little", "3"},
    {-1, "defaultSigned", Edit::Choice, "Unsigned", TOP("signed"), "no", "1"},
    {-1, "defaultEncoding", Edit::Choice, "UTF-8", TOP("encoding"), "UTF-8", "UTF-8"},
    {-1, "value", Edit::Line, "Count", TOP("valueexpression"), "Count", "Count"},
    {-1, "debug", Edit::Check, "", TOP("debug"), "yes", "true"},
    {-1, "disabled", Edit::Check, "", TOP("disabled"), "yes", "true"},
    {9, "countElementIndex", Edit::Choice, "Count", "string(//structure[@name='Inner']/@repeat)", "id:*", "Count"},
    // every element (here a number)
    {1, "description", Edit::Line, "A number", "string(//*[@name='N']/description)", "A number", "A number"},
    {1, "numberType", Edit::Choice, "Float", EL("N", "type"), "float", "2"},
    {1, "lengthUnit", Edit::Choice, "Bits", EL("N", "lengthunit"), "bit", "1"},
    {1, "length", Edit::Line, "64", EL("N", "length"), "64", "64"},
    {1, "repeatMin", Edit::Line, "0", EL("N", "repeatmin"), "0", "0"},
    {1, "repeatMax", Edit::Line, "3", EL("N", "repeatmax"), "3", "3"},
    {1, "mustMatch", Edit::Check, "", EL("N", "mustmatch"), "yes", "true"},
    {1, "disabled", Edit::Check, "", EL("N", "disabled"), "yes", "true"},
    // number
    {0, "byteAlignment", Edit::Choice, "Left", EL("Count", "bytealignment"), "left", "2"},
    {0, "endian", Edit::Choice, "Little", EL("Count", "endian"), "little", "3"},
    {10, "signedType", Edit::Choice, "Signed", EL("M", "signed"), "yes", "2"},
    {0, "displayType", Edit::Choice, "Hexadecimal", EL("Count", "display"), "hex", "3"},
    {0, "value", Edit::Line, "7", EL("Count", "valueexpression"), "7", "7"},
    {0, "minValue", Edit::Line, "1", EL("Count", "minval"), "0x1", "0x1"},
    {0, "maxValue", Edit::Line, "9", EL("Count", "maxval"), "0x9", "0x9"},
    // string
    {2, "stringType", Edit::Choice, "Delimiter terminated", EL("S", "type"), "delimiter-terminated", "4"},
    {2, "delimiter", Edit::Line, "0D0A", EL("S", "delimiter"), "0D0A", "0D0A"},
    // code pages are chosen by the names users know; the engine's names are stored
    {2, "encoding", Edit::Choice, "ISO-8859-1", EL("S", "encoding"), "ISO_8859-1:1987", "ISO_8859-1:1987"},
    // script
    {4, "scriptEngine", Edit::Choice, "Python", "string(//*[@name='Sc']/script/source/@language)", "Python", "3"},
    // structure reference
    {5, "referencedStructure", Edit::Choice, "Other", EL("R", "structure"), "Other", "Other"},
    // grammar reference
    {7, "referencedFileExtension", Edit::Line, "gif", EL("G", "fileextension"), "gif", "gif"},
    {7, "referencedUTI", Edit::Line, "com.compuserve.gif", EL("G", "uti"), "com.compuserve.gif", "com.compuserve.gif"},
};

#undef EL
#undef TOP

// Opens the combo's list and clicks the entry text.
void chooseText(QComboBox *combo, const QString &text)
{
    // The match is exact and case-sensitive, and a missing text gives -1. A failed ASSERT leaves
    // this helper only; the calling test goes on with its next statement.
    const int target = combo->findText(text);
    ASSERT_GE(target, 0) << text.toStdString() << " not offered by " << combo->objectName().toStdString();
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    // The index is built in the column the combo displays, so that it names the entry whose text
    // was found.
    const QModelIndex index = view->model()->index(target, combo->modelColumn());
    // An entry further down a long list lies outside the viewport, and a click at its rectangle
    // would then miss; scrolling comes before the rectangle is asked for.
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    // The popup has to be gone before the current text is read and before the next control is
    // clicked, as an open popup takes the mouse.
    ASSERT_TRUE(waitUntil([&] { return !view->isVisible(); }, std::chrono::seconds(5)));
    EXPECT_EQ(combo->currentText(), text);
}

// Edits the line as a user would: click for the focus, clear, type, Return. The old text is
// removed first, so the result is exactly the given text, and Return makes the field report the
// edit as finished without the focus having to move.
void typeLine(QLineEdit *edit, const QString &text)
{
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace

// Works in two passes over the same table. The first sets the keys in the window; the grammar is
// then saved once; the second compares the file and a fresh load of it with the expected texts.
// Since saving comes after the last edit, the check also covers keys of one element that might
// disturb each other.
TEST(GrammarInspectorKeys, EveryKeyThroughItsControlIsSavedAndReadBack)
{
    QTemporaryDir folder;
    AuthoredGrammar g;
    for (const KeyCase &c : kCases) {
        // Adds the element and key to any failure inside this turn of the loop, also to those
        // raised in the helpers.
        SCOPED_TRACE(testing::Message() << "element " << c.element << " key " << c.key);
        // Done for each row, so the control is looked up again on the page of the right element
        // and no pointer is kept from an earlier row.
        g.select(c.element);
        const QString key = QString::fromLatin1(c.key);
        switch (c.edit) {
        case Edit::Line: {
            auto *edit = g.shown<QLineEdit>(key);
            ASSERT_TRUE(edit) << "no control";
            typeLine(edit, QString::fromUtf8(c.input));
            break;
        }
        case Edit::Choice: {
            auto *combo = g.shown<QComboBox>(key);
            ASSERT_TRUE(combo) << "no control";
            chooseText(combo, QString::fromUtf8(c.input));
            break;
        }
        case Edit::Check: {
            auto *check = g.shown<QCheckBox>(key);
            ASSERT_TRUE(check) << "no control";
            // Clicks near the left edge, where the box is drawn. The default point is the middle
            // of the widget, and in a check box stretched wider than its label that point does not
            // toggle it.
            QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(4, check->height() / 2));
            break;
        }
        case Edit::Reset:
            ASSERT_TRUE(g.shown<QPushButton>(key + QStringLiteral("Reset"))) << "no control";
            QTest::mouseClick(g.shown<QPushButton>(key + QStringLiteral("Reset")), Qt::LeftButton);
            break;
        }
    }
    const QString path = folder.filePath(QStringLiteral("keys.grammar"));
    ASSERT_TRUE(g.document.saveToPath(path));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Kept for the failure messages: the trace in the second pass prints the whole saved grammar.
    const QByteArray xml = saved.readAll();
    // Loaded from the path and not taken from the open document, so a key that was set but not
    // written cannot pass.
    LoadedGrammar read(path);
    const HSTRUCTURE top = read.structure(QStringLiteral("Top"));
    ASSERT_TRUE(top);
    NodeRef<StructureNode> topNode = StructureNode::forHandle(top);
    for (const KeyCase &c : kCases) {
        SCOPED_TRACE(testing::Message() << "element " << c.element << " key " << c.key << "\n" << xml.constData());
        const QString written = xpath(path, QString::fromLatin1(c.attribute));
        const QString expected = QString::fromUtf8(c.written);
        // With id:* expected, the last character is cut off and the attribute has to begin with
        // id:. Other rows must match in full.
        if (expected.endsWith(QLatin1Char('*')))
            EXPECT_TRUE(written.startsWith(expected.chopped(1))) << written.toStdString();
        else
            EXPECT_EQ(written, expected);
        // Children are found by the row they had in the window, so this also depends on the save
        // and load keeping the order of the elements.
        NodeRef<GrammarNode> node = c.element < 0 ? NodeRef<GrammarNode>(topNode)
                                                  : topNode->objectInChildrenAtIndex(c.element);
        ASSERT_TRUE(node);
        const QString key = QString::fromLatin1(c.key);
        const QVariant value = node->value(key);
        // A key ending in Index holds a position in a list of candidates, which says little by
        // itself, so the entry it points to is compared: Count, not a number. Other values are
        // compared as text, where a choice appears as its number, such as 3 for Little, and a
        // check box as true or false.
        EXPECT_EQ(key.endsWith(QLatin1String("Index")) ? entryOf(node.get(), key, value.toInt()) : value.toString(),
                  QString::fromUtf8(c.readBack));
    }
}

// Follows one key, the default byte order, through three states: taken from Base, set on Top
// itself, and taken from Base again after Reset. The node and the control are checked side by
// side.
TEST(GrammarInspectorKeys, AnInheritedValueIsGreyAndResetTakesTheBasesAgain)
{
    AuthoredGrammar g;
    g.select(-1);
    chooseText(g.shown<QComboBox>(QStringLiteral("parentName")), QStringLiteral("Base"));
    // Base is the third structure the fixture makes, hence row 2; the name check guards against a
    // change in that order.
    NodeRef<StructureNode> base = g.document.grammarArray()->objectAtIndex(2);
    ASSERT_EQ(base->name(), QStringLiteral("Base"));
    // 3 is Little, as in the defaultEndian row of the table. It is set on the node directly, so
    // the inspector, which shows Top, is not the one making the change.
    base->setValue(QStringLiteral("defaultEndian"), 3);
    // Setting the outline to the row it is already on would not count as a change of selection.
    // Going to an element and back makes the inspector show Top anew, with the value Base now has.
    g.select(0);
    g.select(-1);
    auto *endian = g.shown<QComboBox>(QStringLiteral("defaultEndian"));
    auto *reset = g.shown<QPushButton>(QStringLiteral("defaultEndianReset"));
    ASSERT_TRUE(endian && reset);
    // Top sets no byte order: Base's shows, grey, and there is nothing to reset.
    EXPECT_TRUE(g.top->value(QStringLiteral("endianInherited")).toBool());
    // The control carries the state in a property named inherited; the test reads that property
    // and leaves the look of the grey text to the screenshot.
    EXPECT_TRUE(endian->property("inherited").toBool());
    EXPECT_FALSE(reset->isEnabled());
    EXPECT_EQ(endian->currentText(), QStringLiteral("Little"));
    saveScreenshot(g.document.window(), QStringLiteral("grammar-inspector-inherited-endian"));
    // Big differs from the inherited Little, so the return to Little after Reset is visible in the
    // text.
    chooseText(endian, QStringLiteral("Big"));
    EXPECT_FALSE(g.top->value(QStringLiteral("endianInherited")).toBool());
    EXPECT_FALSE(endian->property("inherited").toBool());
    ASSERT_TRUE(reset->isEnabled());
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_TRUE(g.top->value(QStringLiteral("endianInherited")).toBool());
    EXPECT_EQ(endian->currentText(), QStringLiteral("Little"));
}

// Walks one string element through its types and checks which fields can be edited. Pascal comes
// after Delimiter terminated on purpose of the check: the delimiter must go from enabled back to
// disabled, not merely stay as it began.
TEST(GrammarInspectorKeys, StringTypeEnablesTheLengthAndTheDelimiter)
{
    AuthoredGrammar g;
    g.select(2);
    auto *type = g.shown<QComboBox>(QStringLiteral("stringType"));
    auto *length = g.shown<QLineEdit>(QStringLiteral("length"));
    auto *delimiter = g.shown<QLineEdit>(QStringLiteral("delimiter"));
    ASSERT_TRUE(type && length && delimiter);
    EXPECT_TRUE(length->isEnabled());
    EXPECT_FALSE(delimiter->isEnabled());
    chooseText(type, QStringLiteral("Zero terminated"));
    EXPECT_FALSE(length->isEnabled());
    chooseText(type, QStringLiteral("Delimiter terminated"));
    EXPECT_TRUE(delimiter->isEnabled());
    chooseText(type, QStringLiteral("Pascal"));
    EXPECT_TRUE(length->isEnabled());
    EXPECT_FALSE(delimiter->isEnabled());
}

// The expression 1/0 cannot be evaluated. One warning is expected, and the field must show its
// earlier text again, so the refused text does not stay on display as if it were stored.
TEST(GrammarInspectorKeys, ARefusedExpressionGivesWayToTheStoredValue)
{
    // Created before the window and destroyed after it, so it is in place for the whole life of
    // the grammar.
    AlertRecorder alerts;
    AuthoredGrammar g;
    g.select(1);
    auto *length = g.shown<QLineEdit>(QStringLiteral("length"));
    ASSERT_TRUE(length);
    const QString before = length->text();
    typeLine(length, QStringLiteral("1/0"));
    EXPECT_EQ(alerts.warnings.size(), 1);
    EXPECT_EQ(length->text(), before);
}

// Each inspector page shows the selected node's name and the controls of its kind, beside
// those every element has; a screenshot of each.
TEST(GrammarInspectorKeys, EachPageShowsTheControlsOfItsKind)
{
    // These are object names of widgets. The lists are compared in full with what is visible, so
    // adding, renaming or removing a named control in the inspector means changing them as well.
    const QStringList everyElement = {"name", "description", "length", "lengthReset", "lengthUnit",
                                      "repeatMin", "repeatMinReset", "repeatMax", "repeatMaxReset",
                                      "mustMatch", "disabled", "strokeColor", "strokeColorReset",
                                      "fillColor", "fillColorReset"};
    const QStringList number = {"numberType", "numberTypeReset", "byteAlignment", "byteAlignmentReset",
                                "endian", "endianReset", "signedType", "signedTypeReset", "displayType",
                                "displayTypeReset", "value", "valueReset", "minValue", "minValueReset",
                                "maxValue", "maxValueReset", "fixedValues", "Add Fixed Value",
                                "Remove Fixed Value", "masks", "Add Mask", "Edit Mask", "Remove Mask"};
    // Runs parallel to kElements: entry i describes the page of element i, which is why number
    // stands here three times, for Count, N and M. The entry for the inner structure has no
    // controls of its own because that row is compared with the separate structure list.
    const struct {
        const char *page; // the screenshot's name
        QStringList own;  // the controls beside those of every element
    } pages[] = {
        {"number", number},
        {"number", number},
        {"string", {"stringType", "stringTypeReset", "encoding", "encodingReset", "delimiter",
                    "delimiterReset", "fixedValues", "Add Fixed Value", "Remove Fixed Value"}},
        {"offset", {"referencedStructure", "relativeToNodeIndex", "referencedSizeNodeIndex",
                    "additionalOffset", "additionalOffsetReset", "followNullReference", "endian",
                    "endianReset", "displayType", "displayTypeReset", "value", "valueReset"}},
        {"script", {"scriptEngine", "script", "scriptApply"}},
        {"structref", {"referencedStructure"}},
        {"binary", {"fixedValues", "Add Fixed Value", "Remove Fixed Value"}},
        {"grammarref", {"referencedFileName", "selectReferencedGrammar", "referencedUTI",
                        "referencedFileExtension"}},
        {"custom", {"scriptName"}},
        {"inner-structure", {}},
        {"number", number},
    };
    // The inner structure's page is a structure's: none of the element controls but these.
    const QStringList structure = {"name", "description", "parentName", "buildingBlockName", "length",
                                   "lengthReset", "repeatMin", "repeatMinReset", "repeatMax",
                                   "repeatMaxReset", "countElementIndex", "elementOrder",
                                   "elementOrderReset", "alignment", "alignmentReset", "defaultEndian",
                                   "defaultEndianReset", "defaultSigned", "defaultSignedReset",
                                   "defaultEncoding", "defaultEncodingReset", "value", "valueReset",
                                   "debug", "debugReset", "disabled", "strokeColor", "strokeColorReset",
                                   "fillColor", "fillColorReset"};
    AuthoredGrammar g;
    // Collects the names of the visible widgets under the inspector. Unnamed ones are layout
    // parts, and the prefix qt_ marks children that Qt makes inside its own widgets, such as a
    // scroll area's viewport; neither belongs to the page's keys.
    const auto shownControls = [&g] {
        QStringList names;
        for (QWidget *w : g.window->inspector()->findChildren<QWidget *>())
            if (w->isVisible() && !w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
                names << w->objectName();
        names.sort();
        return names;
    };
    // Takes its list by value, as the sort works in place and the expected lists are constant.
    // Both sides are sorted because the order in which child widgets are found does not matter.
    const auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    g.select(-1);
    auto *name = g.shown<QLineEdit>(QStringLiteral("name"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), QStringLiteral("Top"));
    // Top's page gets a brief check here; the full list of structure controls is compared when the
    // loop reaches Inner.
    EXPECT_TRUE(shownControls().contains(QStringLiteral("elementOrder")));
    saveScreenshot(g.document.window(), QStringLiteral("grammar-inspector-page-structure"));
    // Must hold before the loop, which uses one row number for both tables.
    ASSERT_EQ(std::size(pages), size_t(kElements.size()));
    for (int row = 0; row < int(kElements.size()); ++row) {
        SCOPED_TRACE(kElements[row].second.toStdString());
        g.select(row);
        name = g.shown<QLineEdit>(QStringLiteral("name"));
        ASSERT_TRUE(name);
        EXPECT_EQ(name->text(), kElements[row].second);
        const QStringList expected =
            kElements[row].first == ELEMENT_STRUCTURE ? structure : everyElement + pages[row].own;
        // Compared as joined text so that a failure prints both lists in readable form. A name
        // that appears twice counts as a difference too.
        EXPECT_EQ(shownControls().join(u' ').toStdString(), sorted(expected).join(u' ').toStdString());
        saveScreenshot(g.document.window(), QStringLiteral("grammar-inspector-page-") + QLatin1String(pages[row].page));
    }
}

// The outline draws each kind's own icon; a grammar reference shares the structure
// reference's.
TEST(GrammarInspectorKeys, EachKindHasItsOwnIconInTheOutline)
{
    AuthoredGrammar g;
    // Needed for more than the selection: select also refreshes the model and fetches Top's
    // children, which are indexed by row below.
    g.select(0);
    GrammarOutlineModel *model = g.window->outline()->outlineModel();
    const QModelIndex top = model->index(0, 0);
    // Icons have no useful comparison, so each is drawn at 16 pixels and turned into an image,
    // which compares by its content.
    auto imageOf = [](const QModelIndex &index) {
        return index.data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
    };
    QHash<int, QImage> byKind;
    // Top's own icon stands for the structure kind, so the nested structure Inner has to match it
    // when its row comes up.
    byKind.insert(ELEMENT_STRUCTURE, imageOf(top));
    for (int row = 0; row < int(kElements.size()); ++row) {
        const QImage image = imageOf(model->index(row, 0, top));
        ASSERT_FALSE(image.isNull()) << row;
        const int kind = kElements[row].first;
        // A kind seen before must look the same again: Count puts in the number's icon, and N and
        // M are compared with it.
        if (byKind.contains(kind))
            EXPECT_EQ(byKind.value(kind), image) << row;
        byKind.insert(kind, image);
    }
    EXPECT_EQ(byKind.value(ELEMENT_GRAMMAR_REF), byKind.value(ELEMENT_STRUCTURE_REF));
    // Its sharing has just been checked; left in, it would fail the comparison of pairs below.
    byKind.remove(ELEMENT_GRAMMAR_REF);
    // The values and keys of an unchanged hash come in the same order, so the index i names the
    // kind that belongs to image i. Eight kinds remain here, which makes 28 pairs, each compared
    // once.
    const QList<QImage> images = byKind.values();
    for (int i = 0; i < int(images.size()); ++i)
        for (int j = i + 1; j < int(images.size()); ++j)
            EXPECT_NE(images[i], images[j]) << byKind.keys()[i] << " and " << byKind.keys()[j];
    saveScreenshot(g.document.window(), QStringLiteral("grammar-outline-icons"));
}

namespace {

// The new grammar's window, driven only through its outline menus, commands and inspector.
struct BlankGrammar {
    GrammarDocument document;
    GrammarDocumentWindow *window = nullptr;

    // Unlike AuthoredGrammar, names and adds nothing: the test starts from the state
    // clearNewDocument leaves and uses the structure at row 0.
    BlankGrammar()
    {
        document.clearNewDocument();
        QMainWindow *main = document.window();
        main->resize(1000, 900);
        window = qobject_cast<GrammarDocumentWindow *>(main->centralWidget());
        main->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(main));
    }
    GrammarOutlineModel *model() const { return window->outline()->outlineModel(); }
    // A path gives the row at each level: {0} is the first structure, {0, 1} its second child. The
    // tree is refreshed and expanded before the path is resolved, so that rows added a moment ago
    // can be found.
    void select(const QList<int> &path)
    {
        model()->refresh();
        window->outline()->expandAll();
        window->outline()->setCurrentIndex(model()->indexForPath(path));
    }
    // Append > title (> sub) on the row at path; the new element is then selected.
    void append(const QList<int> &path, const QString &title, const QString &sub = QString())
    {
        select(path);
        // The menu is handed over to the caller, so it is held here until the chosen action has
        // been triggered, then deleted on return.
        std::unique_ptr<QMenu> menu(window->outline()->appendMenuForRow(model()->indexForPath(path)));
        ASSERT_TRUE(menu);
        for (QAction *action : menu->actions()) {
            if (action->text() != title)
                continue;
            // Without a sub title the entry itself is the command; with one, the entry must carry
            // a submenu, as Offset does with the structures it can point to.
            if (sub.isEmpty()) {
                action->trigger();
                return;
            }
            for (QAction *item : action->menu()->actions())
                if (item->text() == sub) {
                    item->trigger();
                    return;
                }
        }
        // Reached when no entry matched, in the menu or in the submenu. The failure ends this
        // helper, not the test that called it.
        FAIL() << "no " << title.toStdString() << " " << sub.toStdString();
    }
    // Records a missing control as a failure itself, where the function of the same name in
    // AuthoredGrammar leaves that to its callers.
    template <typename Widget> Widget *shown(const QString &name) const
    {
        for (Widget *w : window->inspector()->findChildren<Widget *>(name))
            if (w->isVisible())
                return w;
        ADD_FAILURE() << "no visible " << name.toStdString();
        return nullptr;
    }
    void type(const QString &key, const QString &text) { typeLine(shown<QLineEdit>(key), text); }
    void choose(const QString &key, const QString &text) { chooseText(shown<QComboBox>(key), text); }
};

} // namespace

// A PNG grammar authored from nothing in the window, saved, applied to a PNG that Python made:
// the results export lists the chunks a Python walk finds.
TEST(GrammarAuthoring, APngGrammarMadeInTheWindowParsesAPngAsPythonWalksIt)
{
    TempFolder folder;
    BlankGrammar g;
    // Appending selects the new element, so from here on each group of type and choose calls
    // applies to the element appended just before it.
    g.select({0});
    g.type(QStringLiteral("name"), QStringLiteral("PNG File"));
    // The signature: eight bytes that must match.
    g.append({0}, QStringLiteral("Binary"));
    g.type(QStringLiteral("name"), QStringLiteral("Signature"));
    g.type(QStringLiteral("length"), QStringLiteral("8"));
    QTest::mouseClick(g.shown<QCheckBox>(QStringLiteral("mustMatch")), Qt::LeftButton, {}, QPoint(4, 8));
    // Adds one empty row to the table, which is then filled through its items: column 0 holds the
    // name, column 1 the bytes in hexadecimal. Sixteen digits make eight bytes, the length given
    // above.
    QTest::mouseClick(g.shown<QPushButton>(QStringLiteral("Add Fixed Value")), Qt::LeftButton);
    auto *fixed = g.shown<QTableWidget>(QStringLiteral("fixedValues"));
    ASSERT_TRUE(fixed && fixed->rowCount() == 1);
    fixed->item(0, 0)->setText(QStringLiteral("PNG"));
    fixed->item(0, 1)->setText(QStringLiteral("89504E470D0A1A0A"));
    // The chunks, repeated to the end.
    g.append({0}, QStringLiteral("Structure"));
    g.type(QStringLiteral("name"), QStringLiteral("Chunk"));
    g.type(QStringLiteral("repeatMax"), QStringLiteral("Unlimited"));
    // The fields are appended in the order a PNG chunk stores them: a four-byte length, a
    // four-byte type, the data and a four-byte checksum. A different order would read the wrong
    // bytes.
    g.append({0, 1}, QStringLiteral("Number"));
    g.type(QStringLiteral("name"), QStringLiteral("Length"));
    g.type(QStringLiteral("length"), QStringLiteral("4"));
    g.append({0, 1}, QStringLiteral("String"));
    g.type(QStringLiteral("name"), QStringLiteral("Type"));
    g.choose(QStringLiteral("stringType"), QStringLiteral("Fixed length"));
    g.type(QStringLiteral("length"), QStringLiteral("4"));
    g.append({0, 1}, QStringLiteral("Binary"));
    g.type(QStringLiteral("name"), QStringLiteral("Data"));
    // The length here is an expression naming the number element above. In a header chunk, whose
    // length field holds 13, Data covers 13 bytes and CRC starts right after them.
    g.type(QStringLiteral("length"), QStringLiteral("Length"));
    g.append({0, 1}, QStringLiteral("Number"));
    g.type(QStringLiteral("name"), QStringLiteral("CRC"));
    g.type(QStringLiteral("length"), QStringLiteral("4"));
    g.choose(QStringLiteral("displayType"), QStringLiteral("Hexadecimal"));
    // A structure of the other kinds: a float, an offset relative to a field, a Python script.
    g.window->action(QStringLiteral("addStructure"))->trigger();
    // Lets pending events run so that the window has taken in the new structure before its row is
    // selected.
    QApplication::processEvents();
    g.select({1});
    g.type(QStringLiteral("name"), QStringLiteral("Extras"));
    g.append({1}, QStringLiteral("Number"));
    g.type(QStringLiteral("name"), QStringLiteral("Ratio"));
    g.choose(QStringLiteral("numberType"), QStringLiteral("Float"));
    g.append({1}, QStringLiteral("Number"));
    g.type(QStringLiteral("name"), QStringLiteral("Base"));
    // The submenu entry is the name typed for the first structure at the start, so that naming has
    // to come earlier.
    g.append({1}, QStringLiteral("Offset"), QStringLiteral("PNG File"));
    g.type(QStringLiteral("name"), QStringLiteral("Pointer"));
    // Base is the number appended just before, not a structure; it has to exist before it can be
    // offered as the point the offset counts from.
    g.choose(QStringLiteral("relativeToNodeIndex"), QStringLiteral("Base"));
    g.append({1}, QStringLiteral("Script"));
    g.type(QStringLiteral("name"), QStringLiteral("Note"));
    g.choose(QStringLiteral("scriptEngine"), QStringLiteral("Python"));
    saveScreenshot(g.document.window(), QStringLiteral("grammar-authored-png"));

    const QString grammarPath = QString::fromStdString(folder.file("authored.grammar"));
    ASSERT_TRUE(g.document.saveToPath(grammarPath));
    const struct { const char *path; const char *expected; } kSaved[] = {
        {"string(//*[@name='Signature']/@mustmatch)", "yes"},
        {"string(//*[@name='Data']/@length)", "Length"},
        {"string(//*[@name='CRC']/@display)", "hex"},
        {"string(//*[@name='Type']/@type)", "fixed-length"},
        {"string(//*[@name='Ratio']/@type)", "float"},
        {"string(//*[@name='Note']/script/source/@language)", "Python"},
    };
    for (const auto &c : kSaved)
        EXPECT_EQ(xpath(grammarPath, QLatin1String(c.path)), QLatin1String(c.expected)) << c.path;
    // The reference is saved as an identifier and not as the name Base, so the prefix is all that
    // can be expected.
    EXPECT_TRUE(xpath(grammarPath, QStringLiteral("string(//*[@name='Pointer']/@relative-to)")).startsWith(QStringLiteral("id:")));

    const QString pngPath = QString::fromStdString(folder.file("three.png"));
    const QStringList walk = writePngWithPython(pngPath);
    // Fixes the number of chunks, so that an empty walk cannot agree with an empty export.
    ASSERT_EQ(walk.size(), 5);
    ParseHost host(pngPath.toStdString());
    LoadedGrammar read(grammarPath);
    // The parse uses the grammar loaded from the saved file, so what is tested includes the save
    // and not just the state of the window.
    host.controller->switchToGrammar(read.grammar, true);
    // The results are complete only once the run has ended, so the export waits for it.
    ASSERT_TRUE(host.waitForRun());
    const QString xmlPath = QString::fromStdString(folder.file("results.xml"));
    QString reason;
    ASSERT_TRUE(host.controller->exportResults(xmlPath, 2, &reason)) << reason.toStdString();
    // Both are lists of texts, so the chunks must agree in number, order and content.
    EXPECT_EQ(chunksOfExport(xmlPath), walk);
}

// The wheel turned over a number's page in a window short enough that the page scrolls: the
// page scrolls and no choice changes while none has the keyboard; a choice with the keyboard
// takes the wheel.
TEST(GrammarInspectorKeys, TheWheelScrollsThePageAndChangesNoChoiceWithoutTheKeyboard)
{
    AuthoredGrammar g;
    // The fixture opens at a height of 900; at 420 the number page no longer fits and gets a
    // scroll range, without which the test would prove nothing.
    g.document.window()->resize(900, 420);
    g.select(0);
    QCoreApplication::processEvents();
    // A scroll area places its widget inside a viewport, so the area itself is the inspector's
    // grandparent.
    auto *scroll = qobject_cast<QScrollArea *>(g.window->inspector()->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    QScrollBar *bar = scroll->verticalScrollBar();
    // The range is worked out when the layout has settled after the resize, hence the wait. A
    // maximum above 0 also means there is room to scroll in at least one direction.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; })) << "the page does not scroll";
    // Notes each visible choice as name=text, so a comparison before and after shows which one
    // moved.
    const auto choices = [&] {
        QStringList texts;
        for (QComboBox *combo : g.window->inspector()->findChildren<QComboBox *>())
            if (combo->isVisible())
                texts << combo->objectName() + u'=' + combo->currentText();
        return texts;
    };
    const QStringList before = choices();
    ASSERT_FALSE(before.isEmpty());
    // A second witness beside the texts: an edit to the grammar that goes on the undo stack would
    // raise this count.
    const int edits = g.document.undoStack()->count();
    // Clicks down, or up for negative clicks.
    const auto turn = [](QWidget *over, int clicks) {
        for (int k = 0; k < std::abs(clicks); ++k) {
            const QPoint at = over->rect().center();
            QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, clicks > 0 ? -120 : 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(over, &wheel);
        }
    };
    // Puts the keyboard in the outline, so that no choice has it during the loop.
    g.window->outline()->setFocus();
    for (QComboBox *combo : g.window->inspector()->findChildren<QComboBox *>()) {
        if (!combo->isVisible() || !combo->isEnabled())
            continue;
        SCOPED_TRACE(combo->objectName().toStdString());
        // Starts from the top each time, then scrolls just far enough to show the choice, so that
        // the pointer would really be over it.
        bar->setValue(0);
        scroll->ensureWidgetVisible(combo);
        const int scrolled = bar->value();
        // For a choice near the end the page may already be at its maximum, and turning down could
        // not move it; the wheel is then turned up instead.
        const bool down = scrolled < bar->maximum();
        turn(combo, down ? 10 : -10);
        EXPECT_NE(bar->value(), scrolled) << "the page did not scroll";
    }
    EXPECT_EQ(choices(), before);
    EXPECT_EQ(g.document.undoStack()->count(), edits) << "the wheel changed the grammar";
    saveScreenshot(g.document.window(), QStringLiteral("grammar-inspector-wheel"));

    auto *display = g.shown<QComboBox>(QStringLiteral("displayType"));
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(display->isEnabled());
    // Now the opposite case: with the focus, one notch down must move to the next entry. This
    // needs a current entry that is not the last in the list.
    display->setFocus();
    const QString chosen = display->currentText();
    turn(display, 1);
    EXPECT_NE(display->currentText(), chosen) << "the focused choice ignores the wheel";
}

// The hex view's context menu over parse results in a host window: what it offers where,
// elements made from selected bytes and handed to the new-element panel, enclosing elements in
// a new structure, and an insert while a parse runs. Grammars are read from files the tests
// write; the edited grammar is saved and read back with xmllint.
#include "file/HexViewContextMenu.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include "elementstring.h"
#include "file/PathBar.h"
#include "elementstructref.h"
#include "elementstructure.h"
#include "grammar/GrammarNode.h"
#include "grammar/NewElementPanel.h"
#include "grammartest.h"
#include "hookguard.h"
#include "parsetest.h"
#include "structure.h"
#include "structurewriter.h"

namespace {

// File: Magic (2), Rest (16, unused), Inner {A, B, a rest of 1}, Tail (2): 23 bytes.
std::string buildGrammar(const char *endian = "little")
{
    // Magic is at 0, Rest at 2 to 17, Inner at 18 to 20 and Tail at 21 and 22; the positions in
    // the tests rest on this. Byte 20 belongs to Inner but to none of its elements. Other is not
    // used by File and is there to be referenced. The byte order is spliced in between two raw
    // strings.
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24">
  <grammar name="Build" start="id:1">
    <structure name="File" id="1" endian=")") + endian + R"(" signed="no">
      <number name="Magic" id="2" length="2"/>
      <binary name="Rest" id="3" length="16" unused="yes"/>
      <structure name="Inner" id="4" length="3">
        <number name="A" id="5" length="1"/>
        <number name="B" id="6" length="1"/>
      </structure>
      <number name="Tail" id="7" length="2"/>
    </structure>
    <structure name="Other" id="20">
      <number name="X" id="21" length="1"/>
    </structure>
  </grammar>
</gfmt>
)";
}

// 32 bytes: 0, 1, 2, ...; bytes from 4 on replaced by rest.
std::string fileBytes(const std::string &rest = std::string())
{
    std::string bytes(32, '\0');
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = char(k);
    // Overwrites in place, so the file stays 32 bytes long. Position 4 lies inside Rest, and up to
    // 14 bytes stay within it.
    bytes.replace(4, rest.size(), rest);
    return bytes;
}

// A host window over a file, the grammar read from a file, and its results in the view.
struct MenuHost {
    explicit MenuHost(const std::string &bytes = fileBytes(), const std::string &grammarText = buildGrammar())
        : host(folder.write("data.bin", bytes)), grammar(folder, grammarText)
    {
        // A fixed 16 bytes per line keeps the byte positions on the same rows and columns whatever
        // width the window gets.
        view()->setBytesPerLinePreference(QStringLiteral("16"));
        parse();
    }
    // Puts the program's own hook back, so that one set by a test body does not stay in force
    // after the host is gone.
    ~MenuHost() { ParseController::installGrammarAboutToChangeHook(); }
    void parse()
    {
        // Parses on the calling thread's behalf without the controller and hands the results to
        // the view. They are given up here at once, yet tests read them later through
        // view()->results(), so the view has to keep a hold of its own.
        RESULTS *results = parseArray(grammar.get(), host.array.get());
        view()->setResults(results);
        ResultsDestroy(results);
    }
    HexView *view() const { return host.hexView(); }
    HexViewContextMenu *menu() const { return view()->contextMenu(); }
    // The middle of byte position's hex digits.
    QPointF pointOf(uint64_t position) const
    {
        // One character width into the byte is the border between its two digits, and half a line
        // down is the middle of its row. Position 20 is column 4 of row 1, so y is 1.5 lines. This
        // holds only while the view is scrolled to the top.
        const HexLayout &l = view()->layout();
        const uint64_t line = uint64_t(view()->bytesPerLine());
        return QPointF(l.hexByteX(int32_t(position % line)) + l.charIncrement(),
                       (double(position / line) + 0.5) * l.lineHeight());
    }
    // Both ends are included: 4 to 9 selects six bytes.
    void select(int64_t first, int64_t last) { host.selection.addSelection(first, last); }
    // The caller owns the menu. Opening it also tells the context menu object which place was
    // clicked, so several tests call this, drop the menu and go straight on to addStructureElement
    // or encloseInStructure.
    std::unique_ptr<QMenu> menuAt(uint64_t position) const
    {
        return std::unique_ptr<QMenu>(menu()->menuForPoint(pointOf(position), view()));
    }
    HSTRUCTURE structure(const char *name) const { return grammar.loaded.structure(QString::fromLatin1(name)); }
    NewElementPanelController *panel() const { return menu()->newElementPanel()->controller(); }

    // The order of these members matters: the data file and the grammar file are both written into
    // the folder, so it must be built first and is destroyed last.
    TempFolder folder;
    ParseHost host;
    GrammarFile grammar;
};

// Titles of a menu's items ("-" for separators), "*" after checked, "!" after disabled ones.
QStringList titles(const QMenu *menu)
{
    // Folds the state of each item into its title, so that one list comparison covers order, check
    // marks and enabled state. An item both checked and disabled ends in "*!".
    QStringList list;
    for (const QAction *item : menu->actions())
        list.append(item->isSeparator() ? QStringLiteral("-")
                                        : item->text() + (item->isChecked() ? "*" : "")
                                              + (item->isEnabled() ? "" : "!"));
    return list;
}

// Gives the first match, or null when there is none. Callers that trigger the result directly rely
// on the title being there.
QAction *itemTitled(const QMenu *menu, const QString &title)
{
    for (QAction *item : menu->actions())
        if (item->text() == title)
            return item;
    return nullptr;
}

QMenu *submenu(const QMenu *menu, const QString &title)
{
    // Null means either that no item has this title or that the item opens no submenu.
    QAction *item = itemTitled(menu, title);
    return item ? item->menu() : nullptr;
}

QString text(HSTRING string)
{
    return EngineString::toQString(string);
}

int64_t lengthOf(STRUCTURE_ELEMENT *element)
{
    // A failed query is reported but does not end the test; the length then stays at its starting
    // value unless the engine wrote one.
    int64_t length = 0;
    EXPECT_EQ(StructureElementQueryLength(element, &length, nullptr, nullptr), 0);
    return length;
}

// The name a string element stores for encoding.
std::string canonicalEncoding(const char *encoding)
{
    // The engine may store another spelling than the one passed in. A throwaway element shows
    // which, so tests can compare stored names without knowing the engine's table.
    STRUCTURE_ELEMENT *element = nullptr;
    const EngineString probe = EngineString::fromQString(QStringLiteral("probe"));
    EXPECT_EQ(StructureElementCreate(&element, ELEMENT_STRING, probe.handle(), true), 0);
    EXPECT_EQ(StructureElementStringSetEncoding(element, encoding), 0);
    const char *stored = nullptr;
    EXPECT_EQ(StructureElementStringQueryEncoding(element, &stored), 0);
    // Copied before the element is destroyed, because the stored name may live inside it.
    const std::string name = stored ? stored : "";
    StructureElementDestroy(element);
    return name;
}

QString xpath(const QString &file, const QString &expression)
{
    // The saved file is read by a separate program, so an error shared by the engine's writer and
    // reader cannot hide. string() of a missing node is empty, and so is the output when xmllint
    // cannot run; either one fails the comparison.
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expression, file});
    xmllint.waitForFinished(60000);
    return QString::fromUtf8(xmllint.readAllStandardOutput()).trimmed();
}

class HexViewContextMenuTest : public testing::Test {
protected:
    // The settings object is shared by all tests. This runs even after a failed ASSERT, so values
    // set by one test do not change the menus of the next.
    void TearDown() override
    {
        Settings::shared()->remove(QStringLiteral("LineOffsetFormat"));
        Settings::shared()->remove(QStringLiteral("HexViewConnectedToResults"));
        Settings::shared()->remove(QStringLiteral("ParseAutomatically"));
    }
};

} // namespace

TEST_F(HexViewContextMenuTest, OffersWhatFitsTheClickedPlace)
{
    MenuHost m;
    // Find gets a command here and is offered enabled. The four commands that act on a selection
    // get none and are expected disabled, marked "!".
    m.menu()->setCommand(HexViewContextMenu::Find, [] {});
    // Format 2 is the third entry, Octal, which the offset menu below must show as checked.
    Settings::shared()->setValue(QStringLiteral("LineOffsetFormat"), 2);
    Settings::shared()->setValue(QStringLiteral("HexViewConnectedToResults"), true);
    const QStringList insideTail = {"Find using selection...!", "Compare code pages...!",
                                    "Save selection...!",       "Fill selection...!",
                                    "Enclose in Structure",     "Connect to Results*"};
    // Unused bytes inside a selection offer the same items as used ones, with Insert in front.
    QStringList insideRest = insideTail;
    insideRest.prepend(QStringLiteral("Insert"));
    struct Case {
        const char *name;
        int64_t first, last; // selection (-1: none)
        uint64_t click;
        bool results;
        QStringList items;
    };
    // The two cases without a selection get no Insert although byte 3 is unused, so a click alone
    // is not enough. Bytes 20 and 24 belong to no element: 20 is left over in Inner, 24 lies after
    // Tail.
    const Case kCases[] = {
        {"outside_selection", -1, -1, 3, true, {"Find...", "Connect to Results*"}},
        {"outside_without_results", -1, -1, 3, false, {"Find..."}},
        {"unused_element_selected", 4, 9, 6, true, insideRest},
        {"structure_rest_selected", 20, 20, 20, true, insideRest},
        {"file_rest_selected", 24, 25, 24, true, insideRest},
        {"used_element_selected", 0, 1, 0, true, insideTail},
    };
    for (const Case &c : kCases) {
        m.host.selection.removeAllSelections();
        if (c.first >= 0)
            m.select(c.first, c.last);
        if (!c.results)
            m.view()->setResults(nullptr);
        // The temporary menu lives until this statement ends, long enough because titles copies
        // the strings.
        EXPECT_EQ(titles(m.menuAt(c.click).get()), c.items) << c.name;
        if (!c.results)
            m.parse();
    }

    // The offset column: the four formats, the current one marked; choosing one stores it.
    const std::unique_ptr<QMenu> formats(m.menu()->menuForPoint(QPointF(2, 5), m.view()));
    EXPECT_EQ(titles(formats.get()), QStringList({"Hex", "Decimal", "Octal*", "Line"}));
    // Decimal is entry 1. Both the stored setting and the view must follow at once, without a new
    // menu being opened.
    itemTitled(formats.get(), QStringLiteral("Decimal"))->trigger();
    EXPECT_EQ(Settings::shared()->value(QStringLiteral("LineOffsetFormat")).toInt(), 1);
    EXPECT_EQ(m.view()->lineOffsetFormat(), 1);

    // Insert lists every kind; references leave the clicked top-level structure out.
    m.host.selection.removeAllSelections();
    m.select(4, 9);
    const std::unique_ptr<QMenu> menu = m.menuAt(6);
    QMenu *insert = submenu(menu.get(), QStringLiteral("Insert"));
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(titles(insert), QStringList({"Binary", "Grammar Reference", "Number", "Offset", "String",
                                           "Structure", "Structure Reference"}));
    // Only Other is listed: File is the structure clicked in, and Inner is nested in it and not a
    // structure of the grammar's top level.
    EXPECT_EQ(titles(submenu(insert, QStringLiteral("Offset"))), QStringList({"Other"}));
    EXPECT_EQ(titles(submenu(insert, QStringLiteral("Structure Reference"))), QStringList({"Other"}));
    // The setting was true, so triggering the checked item switches it off.
    itemTitled(menu.get(), QStringLiteral("Connect to Results"))->trigger();
    EXPECT_FALSE(Settings::shared()->value(QStringLiteral("HexViewConnectedToResults")).toBool());
}

TEST_F(HexViewContextMenuTest, RightClickShowsTheMenuOverTheView)
{
    MenuHost m;
    m.select(4, 9);
    QStringList shown;
    // The timer is set before the event is sent because the menu runs its own event loop, and
    // sendEvent returns only once the menu has closed. What is done with the open menu therefore
    // has to happen in this callback.
    QTimer::singleShot(200, [&] {
        auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // ASSERT leaves just the lambda. The list then stays empty, and the checks after sendEvent
        // fail as well.
        ASSERT_NE(popup, nullptr);
        shown = titles(popup);
        QMenu *insert = submenu(popup, QStringLiteral("Insert"));
        popup->setActiveAction(itemTitled(popup, QStringLiteral("Insert")));
        // Opened by hand beside the first item, which is where Insert is expected, so that the
        // picture shows the submenu in place.
        insert->popup(popup->mapToGlobal(popup->actionGeometry(popup->actions().first()).topRight()));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(insert, 10000)) << "Insert did not open";
        saveScreenshot(popup, QStringLiteral("hexview-context-menu"));
        saveScreenshot(insert, QStringLiteral("hexview-context-menu-insert"));
        // Closing the popup ends its loop and lets the test go on.
        popup->close();
    });
    const QPoint at = m.pointOf(6).toPoint();
    // The event carries the point twice: in viewport coordinates, from which the clicked byte is
    // found, and on the screen.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, m.view()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(m.view()->viewport(), &event);
    EXPECT_EQ(shown.value(0), QStringLiteral("Insert"));
    // Insert, the four selection commands, Enclose in Structure and Connect to Results.
    EXPECT_EQ(shown.size(), 7);
}

TEST_F(HexViewContextMenuTest, NumberTakesFourOfSixBytesInTheStructuresByteOrder)
{
    // The same four bytes 78 56 34 12 read in both orders: 0x12345678 little endian, 0x78563412
    // big endian.
    struct Case {
        const char *endian;
        uint64_t value;
    };
    for (const Case c : {Case{"little", 0x12345678}, Case{"big", 0x78563412}}) {
        // Six bytes are selected, but the number takes the first four, so AA and BB must not show
        // up in its value.
        MenuHost m(fileBytes("\x78\x56\x34\x12\xAA\xBB"), buildGrammar(c.endian));
        m.select(4, 9);
        // Called for its effect: the click at 6 picks Rest as the element to insert into.
        m.menuAt(6);
        m.menu()->addStructureElement(ELEMENT_NUMBER);
        NewElementPanelController *panel = m.panel();
        EXPECT_EQ(panel->type(), ELEMENT_NUMBER);
        EXPECT_EQ(panel->size(), 4u) << c.endian;
        EXPECT_EQ(panel->position(), 4);
        EXPECT_EQ(panel->surroundingStructure(), QStringLiteral("File"));
        EXPECT_EQ(lengthOf(panel->hStructureElementToAdd()), 4);
        uint64_t number = 0;
        ASSERT_NE(panel->hFixedValue(), nullptr);
        EXPECT_EQ(ValueQueryNumberUnsigned(panel->hFixedValue(), &number), 0);
        EXPECT_EQ(number, c.value) << c.endian;
        EXPECT_TRUE(m.menu()->newElementPanel()->isVisible());
        EXPECT_EQ(m.menu()->newElementPanel()->windowTitle(),
                  QStringLiteral("Add Number of size 4 at position 4 to File"));
        if (QLatin1String(c.endian) == QLatin1String("little"))
            saveScreenshot(m.menu()->newElementPanel(), QStringLiteral("hexview-new-number-panel"));

        // Added with its value kept: Rest is split around it; the saved grammar shows it.
        m.menu()->newElementPanel()->findChild<QCheckBox *>()->setChecked(true);
        QTest::mouseClick(m.menu()->newElementPanel()->addButton(), Qt::LeftButton);
        HSTRUCTURE file = m.structure("File");
        // Rest covered 2 to 17. The new element at 4 leaves 2 bytes in front and 10 behind, and 2
        // + 4 + 10 is the old length of 16. The second part gets a counter to keep its name apart.
        EXPECT_EQ(ElementNames(file), (std::vector<std::string>{"Magic", "Rest", "<New Element>", "Rest-1", "Inner", "Tail"}));
        const std::string saved = m.folder.file("saved.grammar");
        EngineString path = EngineString::fromQString(QString::fromStdString(saved));
        // ASSERT, because the queries that follow need the file.
        ASSERT_EQ(GrammarWriteToFile(m.grammar.get(), "1.24", path.handle(), false), 0);
        const QString file_ = QString::fromStdString(saved);
        EXPECT_EQ(xpath(file_, "string(//structure[@name='File']/number[@name='<New Element>']/@length)"),
                  QStringLiteral("4"));
        EXPECT_EQ(xpath(file_, "string(//structure[@name='File']/binary[@name='Rest']/@length)"),
                  QStringLiteral("2"));
        EXPECT_EQ(xpath(file_, "string(//structure[@name='File']/binary[@name='Rest-1']/@length)"),
                  QStringLiteral("10"));
        // The value is saved in decimal: 0x12345678 is written as 305419896.
        EXPECT_EQ(xpath(file_, "string(//number[@name='<New Element>']//fixedvalue/@value)"),
                  QString::number(c.value));
    }
}

// Insert > Number on two unused bytes, a name typed and Return: the element is added under
// that name, and no colour dialog opens on the way.
TEST_F(HexViewContextMenuTest, ReturnInTheNewElementPanelAdds)
{
    MenuHost m;
    m.select(4, 5);
    const std::unique_ptr<QMenu> menu = m.menuAt(4);
    QMenu *insert = submenu(menu.get(), QStringLiteral("Insert"));
    ASSERT_NE(insert, nullptr);
    // Goes through the menu item itself, unlike the tests that call addStructureElement. The menu
    // is kept in a variable because the submenu and its actions must still exist here.
    itemTitled(insert, QStringLiteral("Number"))->trigger();
    NewElementPanel *panel = m.menu()->newElementPanel();
    ASSERT_TRUE(panel->isVisible());
    panel->activateWindow();
    // Key focus goes to the active window, so without this wait the name field might not have it
    // when the keys are sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    // A colour dialog would hold the key press in its own loop: it is counted and closed.
    int colourDialogs = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget())) {
            ++colourDialogs;
            dialog->reject();
        }
    });
    // The timer keeps firing inside a modal dialog's own loop, so a dialog that did open would be
    // closed within about 20 ms and the test would fail instead of hanging.
    closer.start(20);
    QLineEdit *name = panel->nameField();
    ASSERT_TRUE(waitUntil([name] { return name->hasFocus(); })) << "the name field takes the keys";
    // The field starts with a proposed name; selecting it makes the typed text replace it.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Size"));
    QTest::keyClick(name, Qt::Key_Return);
    closer.stop();
    EXPECT_EQ(colourDialogs, 0);
    EXPECT_FALSE(panel->isVisible());
    // Two bytes at 4 split Rest into 2 in front and 12 behind, and the new element carries the
    // typed name.
    EXPECT_EQ(ElementNames(m.structure("File")),
              (std::vector<std::string>{"Magic", "Rest", "Size", "Rest-1", "Inner", "Tail"}));
}

TEST_F(HexViewContextMenuTest, StringLengthKindFollowsTheSelectedBytes)
{
    struct Case {
        const char *name;
        const char *encoding;
        std::string bytes;
        STRING_LENGTH_TYPE kind;
    };
    // The lengths are given explicitly because a literal would otherwise end at its first zero.
    // "\x04" stands apart from "abc", since a, b and c are hex digits and would be read as part of
    // the escape.
    const Case kCases[] = {
        {"length_prefixed", "ISO-8859-1", std::string("\x04" "abc\0", 5), STRING_LENGTH_PASCAL},
        {"zero_terminated", "ISO-8859-1", std::string("ab\0", 3), STRING_LENGTH_ZERO_TERMINATED},
        {"two_zeros_fixed", "ISO-8859-1", std::string("ab\0\0", 4), STRING_LENGTH_FIXED},
        {"no_zero_fixed", "ISO-8859-1", std::string("abc"), STRING_LENGTH_FIXED},
        {"single_zero", "ISO-8859-1", std::string("\0", 1), STRING_LENGTH_ZERO_TERMINATED},
        {"utf16_fixed", "UTF-16LE", std::string("A\0B\0", 4), STRING_LENGTH_FIXED},
    };
    for (const Case &c : kCases) {
        MenuHost m(fileBytes(c.bytes));
        // Set before the element is made, because the new string takes its encoding from the view.
        m.view()->setEncoding(QString::fromLatin1(c.encoding));
        // The end of a selection is inclusive, hence the -1: three bytes are 4 to 6.
        m.select(4, 4 + int64_t(c.bytes.size()) - 1);
        m.menuAt(4);
        m.menu()->addStructureElement(ELEMENT_STRING);
        STRUCTURE_ELEMENT *element = m.panel()->hStructureElementToAdd();
        ASSERT_NE(element, nullptr) << c.name;
        STRING_LENGTH_TYPE kind = 0;
        const char *encoding = nullptr;
        EXPECT_EQ(StructureElementStringQueryType(element, &kind), 0);
        EXPECT_EQ(StructureElementStringQueryEncoding(element, &encoding), 0);
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_STREQ(encoding, canonicalEncoding(c.encoding).c_str()) << c.name;
        EXPECT_EQ(lengthOf(element), int64_t(c.bytes.size())) << c.name;
        // Unlike a number, a string is handed over without a fixed value.
        EXPECT_EQ(m.panel()->hFixedValue(), nullptr) << c.name;
        // Gives up the element that was never added before the host goes away.
        m.menu()->newElementPanel()->controller()->cancel();
    }
}

TEST_F(HexViewContextMenuTest, ReferencesStructuresAndSelectionsBeforeTheResult)
{
    MenuHost m;
    // A selection reaching back before the clicked result starts at the result.
    m.select(0, 7);
    m.menuAt(5);
    m.menu()->addStructureElement(ELEMENT_STRUCTURE_REF, QStringLiteral("Other"));
    NewElementPanelController *panel = m.panel();
    // The selection starts at 0 but Rest, which was clicked, starts at 2. Bytes 2 to 7 remain,
    // which makes 6.
    EXPECT_EQ(panel->position(), 2);
    EXPECT_EQ(panel->size(), 6u);
    HSTRUCTURE referenced = nullptr;
    EXPECT_EQ(StructureElementStructureRefQueryStructure(panel->hStructureElementToAdd(), &referenced), 0);
    // The very same structure of the grammar is referenced, not a copy of it.
    EXPECT_EQ(referenced, m.structure("Other"));

    m.host.selection.removeAllSelections();
    m.select(6, 9);
    m.menuAt(6);
    m.menu()->addStructureElement(ELEMENT_STRUCTURE);
    // The controller is the same object as before. The second request has replaced the reference,
    // which was never added and so is missing from the names below.
    EXPECT_EQ(panel->size(), 4u);
    HSTRING name = nullptr;
    EXPECT_EQ(StructureElementQueryName(panel->hStructureElementToAdd(), &name), 0);
    EXPECT_EQ(text(name), QStringLiteral("<new structure>"));
    QTest::mouseClick(m.menu()->newElementPanel()->addButton(), Qt::LeftButton);
    // The structure takes 6 to 9, so Rest keeps 4 bytes in front and Rest-1 has the 8 from 10 to
    // 17.
    EXPECT_EQ(ElementNames(m.structure("File")), (std::vector<std::string>{"Magic", "Rest", "<new structure>", "Rest-1", "Inner", "Tail"}));
}

TEST_F(HexViewContextMenuTest, EnclosesTheElementsUnderTheSelection)
{
    MenuHost m;
    // Counts the alerts, so that a refused command can be told from one that did nothing silently.
    AlertRecorder alerts;
    // Past the parsed bytes nothing is there to enclose.
    m.select(24, 27);
    m.menuAt(25);
    m.menu()->encloseInStructure();
    EXPECT_EQ(alerts.beeps, 1);
    EXPECT_EQ(ElementNames(m.structure("File")), (std::vector<std::string>{"Magic", "Rest", "Inner", "Tail"}));

    m.host.selection.removeAllSelections();
    // Byte 19 lies in the middle of Inner, which runs to 20. An element touched only in part is
    // enclosed whole.
    m.select(0, 19);
    const std::unique_ptr<QMenu> menu = m.menuAt(3);
    itemTitled(menu.get(), QStringLiteral("Enclose in Structure"))->trigger();
    HSTRUCTURE file = m.structure("File");
    EXPECT_EQ(ElementNames(file), (std::vector<std::string>{"<Enclosing Structure>", "Tail"}));
    STRUCTURE_ELEMENT *enclosing = nullptr;
    HSTRUCTURE inner = nullptr;
    // The enclosing element takes the place of the first one it holds, so it is at index 0.
    ASSERT_EQ(StructureQueryElementByIndex(file, 0, &enclosing), 0);
    ASSERT_EQ(StructureElementStructureQueryStructure(enclosing, &inner), 0);
    EXPECT_EQ(ElementNames(inner), (std::vector<std::string>{"Magic", "Rest", "Inner"}));

    // Again over Tail after a new parse: the name takes a counter.
    m.parse();
    m.host.selection.removeAllSelections();
    m.select(21, 22);
    m.menuAt(21);
    m.menu()->encloseInStructure();
    EXPECT_EQ(ElementNames(file), (std::vector<std::string>{"<Enclosing Structure>", "<Enclosing Structure-1>"}));
    // Still the one beep from the refused attempt, so neither successful call raised an alert.
    EXPECT_EQ(alerts.beeps, 1);
}

TEST_F(HexViewContextMenuTest, InsertDuringAParseWaitsForIt)
{
    // Many records after an unused header, so that a parse runs for a while.
    const std::string grammarText = R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24">
  <grammar name="Long" start="id:1">
    <structure name="File" id="1" endian="little" signed="no">
      <binary name="Header" id="2" length="16" unused="yes"/>
      <structref name="Record" id="3" structure="id:10" repeatmax="unlimited"/>
    </structure>
    <structure name="Record" id="10" endian="little" signed="no">
      <number name="Value" id="11" length="2"/>
      <string name="Tag" id="12" type="fixed-length" length="2"/>
    </structure>
  </grammar>
</gfmt>
)";
    // With this setting the controller parses again by itself when the grammar changes, which the
    // last part of the test waits for.
    Settings::shared()->setValue(QStringLiteral("ParseAutomatically"), true);
    // 16 header bytes, then 20000 records, so the mapping takes long enough to be interrupted.
    MenuHost m(std::string(16, 'h') + recordBytes(20000), grammarText);
    ParseController *parse = m.host.controller.get();
    int waited = 0;
    // Declared after the variables the hook captures by reference, so it runs before they are
    // destroyed and no later edit can call a hook that points at them.
    RestoredAtScopeEnd programHook(ParseController::installGrammarAboutToChangeHook);
    GrammarNode::setGrammarAboutToChangeHook([&](GRAMMAR *edited) {
        EXPECT_EQ(edited, m.grammar.get());
        ++waited;
        // The answer of the wait is passed back to the grammar code: the edit may go on only once
        // the running parse has stopped reading the grammar.
        return parse->cancelAndAwait();
    });
    parse->switchToGrammar(m.grammar.get(), true);
    ASSERT_TRUE(m.host.waitForRun());
    ASSERT_NE(m.view()->results(), nullptr);

    // The menu is up when a new parse starts (it takes the view's results away); then the
    // user chooses Insert.
    m.host.selection.removeAllSelections();
    m.select(4, 9);
    // The clicked element has to be remembered from this moment, because the results it was found
    // in are gone when Insert is chosen.
    m.menuAt(6);
    parse->runStructureMapper(false);
    EXPECT_EQ(m.view()->results(), nullptr);
    m.menu()->addStructureElement(ELEMENT_NUMBER);
    // At least once and not exactly once, as one insert may announce more than one change.
    EXPECT_GE(waited, 1);
    ASSERT_NE(m.panel()->hStructureElementToAdd(), nullptr);
    EXPECT_EQ(m.panel()->position(), 4);
    EXPECT_EQ(m.panel()->size(), 4u);
    QTest::mouseClick(m.menu()->newElementPanel()->addButton(), Qt::LeftButton);
    ASSERT_TRUE(m.host.waitForRun()); // the automatic parse of the changed grammar
    // Header covered 0 to 15; four bytes at 4 leave 4 in front and 8 behind.
    EXPECT_EQ(ElementNames(m.structure("File")), (std::vector<std::string>{"Header", "<New Element>", "Header-1", "Record"}));
    // The cancelled run must not leave a second root next to that of the new one.
    EXPECT_EQ(m.host.rootCount(), 1);
}

// Needs no fixture, because it changes no settings.
TEST(HexViewPathCells, NameEveryResultAroundThePosition)
{
    MenuHost m;
    // Belongs to the view, so it is not released here.
    RESULTS *results = m.view()->results();
    struct Case {
        uint64_t position;
        QStringList cells;
        QList<quint64> offsets;
    };
    // One cell for each level from File down, with the offset where that level starts. Byte 19 is
    // in File at 0, Inner at 18 and B at 19. Byte 28 lies after Tail, where the unused part starts
    // at 23. Byte 40 is past the 32 byte file and gives a single undefined cell at 0.
    const Case kCases[] = {
        {0, {"File[0]", "Magic[0]"}, {0, 0}},
        {5, {"File[0]", "<unused>"}, {0, 2}},
        {19, {"File[0]", "Inner[0]", "B[0]"}, {0, 18, 19}},
        {20, {"File[0]", "Inner[0]", "<unused>"}, {0, 18, 20}},
        {28, {"File[0]", "<unused>"}, {0, 23}},
        {40, {"<undefined>"}, {0}},
    };
    for (const Case &c : kCases) {
        QStringList texts;
        QList<quint64> offsets;
        for (const FileOffsetPathComponentCell &cell : pathComponentCells(results, int64_t(c.position))) {
            texts.append(cell.title);
            offsets.append(cell.fileOffset);
        }
        EXPECT_EQ(texts, c.cells) << c.position;
        EXPECT_EQ(offsets, c.offsets) << c.position;
    }
    // Without results there are no cells at all, not even an undefined one.
    EXPECT_TRUE(pathComponentCells(nullptr, 0).isEmpty());
}

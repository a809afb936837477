// The nodes of a grammar read from disk: identity and lifetime, key tables written and read
// back through the engine, the expression check, renaming, and the engine's change notices.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include "element.h"
#include "elementcustom.h"
#include "scripts.h"

#include <QFile>
#include <QTemporaryDir>
#include "elementoffset.h"
#include "grammarmgr.h"
#include "grammar/StructureElementNumberNode.h"
#include "grammar/StructureElementOffsetNode.h"
#include "grammar/StructureElementScriptNode.h"
#include "grammar/StructureElementStringNode.h"
#include "grammar/StructureNode.h"
#include "grammartest.h"
#include "shell/HexNumberFormatter.h"
#include "shell/Settings.h"
#include "tempfolder.h"
#include "uitest.h"

namespace {

// Looks through the children in order and returns the first with this name. The result is empty
// when no child matches, and also when the match is a nested structure, because the cast to an
// element node then gives null. Callers that use the result without a check rely on the name being
// in the grammar.
NodeRef<StructureElementNode> elementNamed(const NodeRef<StructureNode> &structure, const QString &name)
{
    for (int i = 0; i < structure->countOfChildren(); ++i) {
        NodeRef<GrammarNode> node = structure->objectInChildrenAtIndex(i);
        if (node && node->name() == name)
            return NodeRef<StructureElementNode>(qobject_cast<StructureElementNode *>(node.get()));
    }
    return {};
}

// Members are built in the order written and destroyed in reverse: the grammar must be open before
// the three nodes are looked up in it, and the nodes are released before it closes. Each test gets
// a grammar freshly loaded from disk, so edits in one test do not reach another.
class GrammarNodes : public testing::Test {
protected:
    LoadedGrammar png{QStringLiteral("png.grammar")};
    AlertRecorder alerts;
    NodeRef<StructureNode> header = StructureNode::forHandle(png.structure(QStringLiteral("Header Chunk")));
    NodeRef<StructureNode> other = StructureNode::forHandle(png.structure(QStringLiteral("Other Chunk")));
    NodeRef<StructureNode> file = StructureNode::forHandle(png.structure(QStringLiteral("PNG File")));
};

} // namespace

TEST_F(GrammarNodes, OneNodePerRecordAndTheKindPicksTheClass)
{
    // Looking up the same handle twice must give the same object, not an equal one, hence the
    // comparison of addresses.
    EXPECT_EQ(StructureNode::forHandle(header->handle()).get(), header.get());
    NodeRef<StructureElementNode> width = elementNamed(header, QStringLiteral("Width"));
    ASSERT_TRUE(width);
    EXPECT_EQ(StructureElementNode::forHandle(width->handle()).get(), width.get());
    EXPECT_TRUE(qobject_cast<StructureElementNumberNode *>(width.get()));
    EXPECT_TRUE(qobject_cast<StructureElementStringNode *>(elementNamed(header, QStringLiteral("Type")).get()));
    // The "Chunks" element of the file structure is a structure element: its structure's node.
    NodeRef<GrammarNode> chunks = file->objectInChildrenAtIndex(1);
    ASSERT_TRUE(qobject_cast<StructureNode *>(chunks.get()));
    auto *chunksNode = static_cast<StructureNode *>(chunks.get());
    // The element that holds the nested structure has no element node of its own; asking for one
    // gives an empty reference, so callers have to go through the structure's node.
    EXPECT_FALSE(StructureElementNode::forHandle(chunksNode->referencingElement()));
    EXPECT_EQ(chunksNode->enclosingStructure().get(), file.get());
    EXPECT_FALSE(StructureNode::forHandle(nullptr));
}

TEST_F(GrammarNodes, ARemovedStructureGetsANewNodeAndItsOldNodeAnswersNeutrally)
{
    NodeRef<StructureNode> chunks(static_cast<StructureNode *>(file->objectInChildrenAtIndex(1).get()));
    HSTRUCTURE handle = chunks->handle();
    HSTRUCTURE held = nullptr;
    // A second reference keeps the structure's record alive after it leaves the file, so that a
    // node can be asked for once more below.
    ASSERT_EQ(StructureCreateReference(&held, handle), 0);
    chunks->removeObjectFromEnclosing();
    EXPECT_EQ(file->countOfChildren(), 1);
    // Removal cuts the old node off from its record. From here it answers with defaults: an empty
    // length, a maximum of 1 and no children.
    EXPECT_EQ(chunks->handle(), nullptr);
    EXPECT_EQ(chunks->value(QStringLiteral("length")).toString(), QString());
    EXPECT_EQ(chunks->repeatMax(), QStringLiteral("1"));
    EXPECT_EQ(chunks->countOfChildren(), 0);
    NodeRef<StructureNode> again = StructureNode::forHandle(held);
    EXPECT_NE(again.get(), chunks.get());
    // The new node is let go before the test gives back its reference to the structure.
    again = {};
    EXPECT_EQ(StructureDestroy(held), 0);
}

TEST_F(GrammarNodes, StructureKeysWriteThroughTheEngineAndReadBack)
{
    // Rows run in order on one node, so a row can rest on the one before. An unknown base name
    // leaves "Other Chunk" from the previous row, and naming the header as its own base leaves it
    // without one. A length of 0 and the remaining length both read back as empty, and an invalid
    // colour reads as black.
    const struct {
        const char *key;
        QVariant written;
        QVariant read;
    } kRows[] = {
        {"description", QStringLiteral("the header"), QStringLiteral("the header")},
        {"length", QStringLiteral("13"), QStringLiteral("13")},
        {"length", GrammarNode::remainingString(), QString()},
        {"length", QStringLiteral("0"), QString()},
        {"repeatMin", QStringLiteral("2"), QStringLiteral("2")},
        {"repeatMax", QStringLiteral("Unlimited"), QStringLiteral("Unlimited")},
        {"repeatMax", QStringLiteral("7"), QStringLiteral("7")},
        {"defaultEndian", 1, 1},
        {"defaultSigned", 2, 2},
        {"alignment", 4, 4ULL},
        {"disabled", true, true},
        {"debug", true, true},
        {"strokeColor", QColor(255, 0, 0), QColor(255, 0, 0)},
        {"strokeColor", QColor(), QColor(0, 0, 0)},
        {"parentName", QStringLiteral("Other Chunk"), QStringLiteral("Other Chunk")},
        {"parentName", QStringLiteral("No Such Chunk"), QStringLiteral("Other Chunk")},
        {"parentName", StructureNode::noParentStructure(), StructureNode::noParentStructure()},
        {"parentName", QStringLiteral("Header Chunk"), StructureNode::noParentStructure()},
    };
    for (const auto &row : kRows) {
        // The result is true for each row, even where the base name is not taken, so it does not
        // tell whether the value held; the read on the next line does. A key that cannot be
        // written, such as displayValue below, gives false.
        EXPECT_TRUE(header->setValue(QString::fromLatin1(row.key), row.written)) << row.key;
        EXPECT_EQ(header->value(QString::fromLatin1(row.key)), row.read)
            << row.key << " " << header->value(QString::fromLatin1(row.key)).toString().toStdString();
    }
    EXPECT_EQ(header->value(QStringLiteral("displayValue")).toString(), QString());
    EXPECT_FALSE(header->setValue(QStringLiteral("displayValue"), QStringLiteral("x")));
    EXPECT_EQ(file->repeatMax(), QStringLiteral("1"));
    EXPECT_EQ(file->value(QStringLiteral("lengthOptions")).toStringList(),
              (QStringList{QString(), GrammarNode::remainingString()}));
    EXPECT_TRUE(file->value(QStringLiteral("isStartStructure")).toBool());
    EXPECT_EQ(file->endianEntries().first(), QStringLiteral("derived (Big)"));
}

TEST_F(GrammarNodes, NewElementNamesAreBracketedAndNumbered)
{
    // The index of the first appended element, since appending puts new children behind the
    // existing ones.
    const int before = other->countOfChildren();
    other->appendStructureElementOfType(ELEMENT_NUMBER);
    other->appendStructureElementOfType(ELEMENT_NUMBER);
    ASSERT_EQ(other->countOfChildren(), before + 2);
    EXPECT_EQ(other->objectInChildrenAtIndex(before)->name(), QStringLiteral("<new number>"));
    // The plain name is taken by the first element, so the second gets the suffix -1.
    EXPECT_EQ(other->objectInChildrenAtIndex(before + 1)->name(), QStringLiteral("<new number-1>"));
    // This merely proposes a name. No child is called that yet, so it comes without a number.
    EXPECT_EQ(other->uniqueElementName(), QStringLiteral("<new element>"));
}

TEST_F(GrammarNodes, ElementKeysWriteThroughTheEngineAndReadBack)
{
    NodeRef<StructureElementNode> data = elementNamed(other, QStringLiteral("Data"));
    auto crc = NodeRef<StructureElementNumberNode>(
        qobject_cast<StructureElementNumberNode *>(elementNamed(other, QStringLiteral("CRC")).get()));
    auto type = NodeRef<StructureElementStringNode>(
        qobject_cast<StructureElementStringNode *>(elementNamed(other, QStringLiteral("Type")).get()));
    ASSERT_TRUE(data && crc && type);
    // The rows hold plain pointers, kept valid by the three references above. Order matters, as
    // later rows read what earlier ones left: the minimum written as "10" reads back as 0x10,
    // which is 16, and after the switch to display type 5 the same 16 reads as 00010000. The
    // string rows likewise follow the string type: type 2 disables the length, type 4 enables the
    // delimiter.
    const struct {
        GrammarNode *node;
        const char *key;
        QVariant written;
        QVariant read;
    } kRows[] = {
        {data.get(), "length", GrammarNode::remainingString(), GrammarNode::remainingString()},
        {data.get(), "length", GrammarNode::actualString(), GrammarNode::actualString()},
        {data.get(), "length", qlonglong(9), QStringLiteral("9")},
        {data.get(), "repeatMax", QStringLiteral("Unlimited"), QStringLiteral("Unlimited")},
        {data.get(), "mustMatch", true, true},
        {crc.get(), "length", qlonglong(2), QStringLiteral("2")},
        {crc.get(), "minValue", QStringLiteral("10"), QStringLiteral("0x10")},
        {crc.get(), "displayType", 5, 5},
        {crc.get(), "minValue", QVariant(), QStringLiteral("00010000")},
        {crc.get(), "signedType", 2, 2},
        {type.get(), "stringType", 2, 2},
        {type.get(), "lengthOptions", QVariant(), QStringList{GrammarNode::actualString(), GrammarNode::remainingString()}},
        {type.get(), "lengthEnabled", QVariant(), false},
        {type.get(), "stringType", 4, 4},
        {type.get(), "delimiter", QStringLiteral("0D0A"), QStringLiteral("0D0A")},
        {type.get(), "delimiterEnabled", QVariant(), true},
        {type.get(), "encoding", QStringLiteral("UTF-8"), QStringLiteral("UTF-8")},
    };
    for (const auto &row : kRows) {
        // An invalid QVariant in the written column marks a row that is only read, to see the
        // effect of an earlier write.
        if (row.written.isValid())
            EXPECT_TRUE(row.node->setValue(QString::fromLatin1(row.key), row.written)) << row.key;
        EXPECT_EQ(row.node->value(QString::fromLatin1(row.key)), row.read)
            << row.key << " " << row.node->value(QString::fromLatin1(row.key)).toString().toStdString();
    }
    // The choices for a number are fixed byte counts, without the actual and remaining entries the
    // string offers above.
    EXPECT_EQ(crc->value(QStringLiteral("lengthOptions")).toStringList(),
              (QStringList{"1", "2", "3", "4", "8"}));
    EXPECT_FALSE(elementNamed(header, QStringLiteral("Width"))->value(QStringLiteral("minValue")).isNull());
}

TEST_F(GrammarNodes, AMinimumWrittenOnADerivedElementLeavesTheBaseElementAlone)
{
    NodeRef<StructureNode> derived = StructureNode::inGrammar(png.grammar);
    // The new structure takes over the header's elements when it gets its base, so its Width is a
    // separate element with a separate node.
    derived->setParentName(QStringLiteral("Header Chunk"));
    auto base = NodeRef<StructureElementNumberNode>(
        qobject_cast<StructureElementNumberNode *>(elementNamed(header, QStringLiteral("Width")).get()));
    auto copy = NodeRef<StructureElementNumberNode>(
        qobject_cast<StructureElementNumberNode *>(elementNamed(derived, QStringLiteral("Width")).get()));
    ASSERT_TRUE(base && copy);
    ASSERT_NE(base.get(), copy.get());
    // Before the write the copy shows the base element's minimum. Afterwards the two must differ:
    // 64 on the copy and still 1 on the base.
    ASSERT_EQ(copy->minValue(), QStringLiteral("1"));
    copy->setMinValue(QStringLiteral("64"));
    EXPECT_EQ(copy->minValue(), QStringLiteral("64"));
    EXPECT_EQ(base->minValue(), QStringLiteral("1"));
}

TEST_F(GrammarNodes, OffsetKeys)
{
    // Inserted at index 0, so the new offset is the first child and the existing ones move back by
    // one.
    other->insertOffset(QStringLiteral("End Chunk"), 0);
    auto offset = NodeRef<StructureElementOffsetNode>(
        qobject_cast<StructureElementOffsetNode *>(other->objectInChildrenAtIndex(0).get()));
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->value(QStringLiteral("referencedStructure")).toString(), QStringLiteral("End Chunk"));
    EXPECT_EQ(offset->value(QStringLiteral("additionalOffset")).toString(), QStringLiteral("0x0"));
    EXPECT_TRUE(offset->value(QStringLiteral("followNullReference")).toBool());
    // The number and its display are set separately. Display type 4 writes 8 in octal, which is
    // 10, so the text becomes \010; before that, zero was shown in hexadecimal as 0x0.
    offset->setValue(QStringLiteral("additionalOffset"), qlonglong(8));
    offset->setDisplayType(4);
    EXPECT_EQ(offset->value(QStringLiteral("additionalOffset")).toString(), QStringLiteral("\\010"));
}

TEST_F(GrammarNodes, CheckExpression)
{
    // An incomplete expression is refused without a word, while one that parses but cannot be
    // evaluated is refused with a warning.
    const struct {
        const char *text;
        bool accepted;
        int warnings;
    } kRows[] = {
        {"12", true, 0},
        {"12 +", false, 0},
        {"1 / 0", false, 1},
    };
    for (const auto &row : kRows) {
        // Emptied for each row so that the count belongs to that row alone. The warning of the
        // last row stays in the list for the checks after the loop.
        alerts.warnings.clear();
        EXPECT_EQ(header->checkExpression(QString::fromLatin1(row.text)), row.accepted) << row.text;
        EXPECT_EQ(alerts.warnings.size(), row.warnings) << row.text;
    }
    ASSERT_EQ(alerts.warnings.size(), 1);
    // The recorder joins title and message with a bar. The beginning and the end are compared,
    // which leaves the engine's own wording between them open.
    EXPECT_TRUE(alerts.warnings[0].startsWith(QStringLiteral("Error evaluating expression|")));
    EXPECT_TRUE(alerts.warnings[0].endsWith(QStringLiteral(" '1 / 0'")));
}

TEST_F(GrammarNodes, Renaming)
{
    SharedTestSettings settings;
    NodeRef<StructureNode> chunks(static_cast<StructureNode *>(file->objectInChildrenAtIndex(1).get()));
    // The name belongs to a sibling in the file structure, so the rename is refused with a warning
    // and the old name stays.
    chunks->setName(QStringLiteral("Signature"));
    EXPECT_EQ(chunks->name(), QStringLiteral("Chunks"));
    EXPECT_EQ(alerts.warnings, QStringList{QStringLiteral("Element with that name already exists|Duplicate element names are not allowed.")});
    alerts.warnings.clear();
    // Setting the name it already has must not count as a duplicate of itself.
    chunks->setName(QStringLiteral("Chunks"));
    EXPECT_TRUE(alerts.warnings.isEmpty());

    NodeRef<StructureElementNode> width = elementNamed(header, QStringLiteral("Width"));
    // Both names are accepted, yet the two renames together give exactly one warning; the list was
    // emptied above, so nothing older is counted.
    width->setName(QStringLiteral("Image Width"));
    width->setName(QStringLiteral("Image  Width"));
    EXPECT_EQ(width->name(), QStringLiteral("Image  Width"));
    EXPECT_EQ(alerts.warnings.size(), 1);
    // For an element a sibling's name is answered with a beep, unlike the structure above, and
    // again the old name stays.
    width->setName(QStringLiteral("Height"));
    EXPECT_EQ(alerts.beeps, 1);
    EXPECT_EQ(width->name(), QStringLiteral("Image  Width"));
}

TEST_F(GrammarNodes, EngineChangesMadeAsAScriptWouldAreAnnounced)
{
    // The spy has to listen before the changes are made. They go straight to the engine and past
    // the node's setters, so whatever it records came back from the engine.
    QSignalSpy changed(header.get(), &GrammarNode::changed);
    EngineString name = EngineString::fromQString(QStringLiteral("Renamed"));
    ASSERT_EQ(StructureSetName(header->handle(), name.handle()), 0);
    ASSERT_EQ(StructureSetDisabled(header->handle(), true), 0);
    ASSERT_EQ(StructureSetDebugInherited(header->handle(), false), 0);
    QStringList keys;
    // Each entry is one emission, and its first argument is the key. The test asks which keys
    // occur and not in what order or how often.
    for (const QList<QVariant> &call : changed)
        keys.append(call.at(0).toString());
    EXPECT_TRUE(keys.contains(QStringLiteral("name")));
    EXPECT_TRUE(keys.contains(QStringLiteral("disabled")));
    EXPECT_FALSE(keys.contains(QStringLiteral("debugInherited")));
    // One code can stand for several keys: a new base also alters the text shown for the
    // structure, so both are announced.
    EXPECT_EQ(StructureNode::keysForChange(STRUCTURE_CHANGE_PARENT),
              (QStringList{QStringLiteral("parentName"), QStringLiteral("displayValue")}));
    EXPECT_TRUE(StructureNode::keysForChange(STRUCTURE_CHANGE_REPEAT_COUNT_ELEMENT).isEmpty());
    EXPECT_EQ(StructureElementNode::keysForChange(32), QStringList{QStringLiteral("signedType")});
    // Codes with no key give an empty list, and this includes 50, the last entry of the element
    // table further down.
    for (int silent : {0, 12, 14, 17, 50})
        EXPECT_TRUE(StructureElementNode::keysForChange(silent).isEmpty()) << silent;
}

TEST_F(GrammarNodes, AChangeOnAWorkerArrivesOnTheMainThread)
{
    QThread *announced = nullptr;
    // With the node as context object the lambda runs in the node's thread, so the thread it
    // records tells where the notice was delivered.
    QObject::connect(header.get(), &GrammarNode::changed, header.get(),
                     [&](const QString &key) {
                         if (key == QLatin1String("description"))
                             announced = QThread::currentThread();
                     });
    // Read before the thread starts, so that the worker uses the engine's handle and does not
    // touch the node.
    HSTRUCTURE handle = header->handle();
    QThread *worker = QThread::create([handle] {
        EngineString text = EngineString::fromQString(QStringLiteral("from a worker"));
        StructureSetDescription(handle, text.handle());
    });
    worker->start();
    // Waiting blocks the main thread without running its event loop. The engine's change is
    // complete by now, but its notice is still queued, which is why nothing has been announced two
    // lines below.
    worker->wait();
    delete worker;
    EXPECT_EQ(announced, nullptr);
    // Delivers the queued notice, now on the main thread.
    QCoreApplication::processEvents();
    EXPECT_EQ(announced, QThread::currentThread());
}

TEST_F(GrammarNodes, InheritedTogglesAnnounceWillThenDidAlsoWithoutChange)
{
    auto crc = NodeRef<StructureElementNumberNode>(
        qobject_cast<StructureElementNumberNode *>(elementNamed(other, QStringLiteral("CRC")).get()));
    QStringList order;
    QObject::connect(crc.get(), &GrammarNode::aboutToChange, [&](const QString &k) { order << "will " + k; });
    QObject::connect(crc.get(), &GrammarNode::changed, [&](const QString &k) { order << "did " + k; });
    // The present state is read and written back, so the value does not change, yet both notices
    // must still go out. They carry the key endian, not endianInherited. Checking the first and
    // last entries leaves room for further notices in between.
    const bool state = crc->value(QStringLiteral("endianInherited")).toBool();
    crc->setValue(QStringLiteral("endianInherited"), state);
    EXPECT_EQ(order.first(), QStringLiteral("will endian"));
    EXPECT_EQ(order.last(), QStringLiteral("did endian"));
}

TEST_F(GrammarNodes, IndexAndIdentityRemovalOfChildren)
{
    NodeRef<StructureNode> chunks(static_cast<StructureNode *>(file->objectInChildrenAtIndex(1).get()));
    EXPECT_EQ(file->indexOfObject(chunks.get()), 1);
    NodeRef<StructureElementNode> width = elementNamed(header, QStringLiteral("Width"));
    // The element belongs to another structure, so its index here is -1.
    EXPECT_EQ(file->indexOfObject(width.get()), -1);
    // Removing a node that is not a child does nothing: the file structure keeps its two children.
    file->removeObjectIdenticalTo(width.get());
    EXPECT_EQ(file->countOfChildren(), 2);
    const int before = header->countOfChildren();
    header->removeObjectIdenticalTo(width.get());
    EXPECT_EQ(header->countOfChildren(), before - 1);
    // The count alone would not show which child went, so this makes sure the first one was left
    // in place.
    EXPECT_EQ(header->objectInChildrenAtIndex(0)->name(), QStringLiteral("Length"));
}

TEST_F(GrammarNodes, AMovedStructureKeepsItsBase)
{
    // This structure takes no part in the move. It is there to show that rearranging other
    // structures leaves its base alone.
    NodeRef<StructureNode> derived = StructureNode::inGrammar(png.grammar);
    derived->setParentName(QStringLiteral("End Chunk"));
    NodeRef<StructureNode> chunks(static_cast<StructureNode *>(file->objectInChildrenAtIndex(1).get()));
    chunks->insertStructureElementOfType(ELEMENT_STRUCTURE, 0);
    NodeRef<StructureNode> nested(static_cast<StructureNode *>(chunks->objectInChildrenAtIndex(0).get()));
    ASSERT_TRUE(nested);
    // A mark to recognise the structure by at its new place.
    nested->setValue(QStringLiteral("description"), QStringLiteral("moved"));
    // The structure is still a child of the Chunks structure at this point, so this is a move
    // between two parents and not the insertion of something new.
    file->insertObject(nested.get(), 0);
    EXPECT_EQ(file->objectInChildrenAtIndex(0)->value(QStringLiteral("description")).toString(), QStringLiteral("moved"));
    EXPECT_EQ(derived->parentName(), QStringLiteral("End Chunk"));
}

// Whether a custom element's value can be edited is read from its script's text: asking
// never runs the script (whose top level here would write a marker file).
TEST(GrammarNodesCustom, EditableIsDecidedWithoutRunningTheScript)
{
    QTemporaryDir folder;
    const QString marker = folder.filePath(QStringLiteral("ran"));
    // Each script writes the marker in its first statement, so running it at all would leave a
    // trace. A top-level definition makes the value editable, whether written as a function or, in
    // Lua, assigned to the name. The same name defined inside another function or a class does not
    // count.
    const struct {
        int language;
        QString source;
        bool editable;
    } kRows[] = {
        {SCRIPT_LANGUAGE_LUA, QStringLiteral("io.open('%1', 'w'):close()\nfunction fillByteRange(v, a, r)\nend\n").arg(marker), true},
        {SCRIPT_LANGUAGE_LUA, QStringLiteral("io.open('%1', 'w'):close()\nfillBitRange = function(v, a, r) end\n").arg(marker), true},
        {SCRIPT_LANGUAGE_LUA, QStringLiteral("io.open('%1', 'w'):close()\nfunction init()\n  function fillByteRange() end\nend\n").arg(marker), false},
        {SCRIPT_LANGUAGE_PYTHON, QStringLiteral("open('%1', 'w').close()\ndef fillByteRange(v, a, r):\n    pass\n").arg(marker), true},
        {SCRIPT_LANGUAGE_PYTHON, QStringLiteral("open('%1', 'w').close()\nclass T:\n    def fillByteRange(self):\n        pass\n").arg(marker), false},
    };
    for (const auto &row : kRows) {
        SCRIPT *script = nullptr;
        ASSERT_EQ(ScriptCreate(&script), 0);
        EngineString source = EngineString::fromQString(row.source);
        ASSERT_EQ(ScriptSetSource(script, source.handle()), 0);
        ASSERT_EQ(ScriptSetLanguage(script, row.language), 0);
        EngineString name = EngineString::fromQString(QStringLiteral("custom"));
        STRUCTURE_ELEMENT *element = nullptr;
        ASSERT_EQ(StructureElementCreateCustom(&element, name.handle(), script), 0);
        {
            // The inner block ends the node's life before the element and the script are destroyed
            // below.
            NodeRef<StructureElementNode> node = StructureElementNode::forHandle(element);
            EXPECT_EQ(node->value(QStringLiteral("displayValue")).toString(), QStringLiteral("Custom"));
            EXPECT_EQ(node->value(QStringLiteral("isEditable")).toBool(), row.editable) << row.source.toStdString();
            // Clears the wrapper set on the element while the node still exists, ahead of the
            // element being destroyed by hand.
            StructureElementSetWrapper(element, nullptr, nullptr, nullptr);
        }
        // The element goes before the script it was created with.
        EXPECT_EQ(StructureElementDestroy(element), 0);
        EXPECT_EQ(ScriptDestroy(script), 0);
    }
    // One marker serves for all the rows, so a single look at the end covers them together.
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(GrammarNodesScript, AnEmptySourceIsStoredAsEmpty)
{
    NodeRef<StructureElementScriptNode> node = StructureElementScriptNode::create(QStringLiteral("s"));
    node->setValue(QStringLiteral("script"), QString(QLatin1String("")));
    const QVariant source = node->value(QStringLiteral("script"));
    // Needed beside the comparison below: an invalid QVariant also converts to an empty QString,
    // so the text alone could not tell a stored empty source from no value.
    EXPECT_TRUE(source.isValid());
    EXPECT_EQ(source.toString(), QString());
    EXPECT_FALSE(node->value(QStringLiteral("isEditable")).toBool());
    StructureElementSetWrapper(node->handle(), nullptr, nullptr, nullptr);
}

// Every change code, sent straight through the engine as a script's change would be: the
// node announces the code's key (will, then did) or stays silent.
TEST_F(GrammarNodes, EveryChangeCodeAnnouncesItsKeyOrNothing)
{
    // The position in the table is the change code, and an empty list means that the code stays
    // silent. Inserting or leaving out an entry shifts the meaning of those after it. For example,
    // entry 29 holds two keys, parentName and displayValue.
    const QStringList structureKeys[] = {
        {}, {"floatingStructure"}, {"buildingBlockName"}, {"floating"}, {"alignment"},
        {"alignmentInherited"}, {}, {"debug"}, {}, {"defaultEncoding"}, {"encodingInherited"},
        {"defaultEndian"}, {"endianInherited"}, {"defaultSigned"}, {"signedInherited"},
        {"description"}, {"disabled"}, {"length"}, {"lengthInherited"}, {"lengthOffset"},
        {"lengthOffsetInherited"}, {"name"}, {}, {"repeatMin"}, {"repeatMinInherited"},
        {"repeatMax"}, {"repeatMaxInherited"}, {"elementOrder"}, {"elementOrderInherited"},
        {"parentName", "displayValue"}, {"value"}, {"valueInherited"}, {"fillColor"},
        {"fillColorInherited"}, {"strokeColor"}, {"strokeColorInherited"}, {"displayBold"},
        {"isLeaf"}, {}, {}, {}};
    // Indexed by code like the table above. Two codes may share a key: 26 and 28 both announce
    // fixedValues.
    const QStringList elementKeys[] = {
        {}, {"description"}, {"disabled"}, {"displayType"}, {}, {}, {}, {}, {}, {}, {},
        {"encoding"}, {}, {"endian"}, {}, {"followNullReference"}, {"length"}, {}, {"name"}, {},
        {}, {"parent"}, {"masks"}, {"mustMatch"}, {"minValue"}, {"maxValue"}, {"fixedValues"},
        {}, {"fixedValues"}, {}, {"repeatMin"}, {"repeatMax"}, {"signedType"}, {}, {"fillColor"},
        {}, {}, {"scriptEngine"}, {"stringType"}, {"strokeColor"}, {}, {}, {}, {}, {},
        {"relativeToNodeIndex"}, {}, {}, {"unused"}, {"value"}, {}};
    NodeRef<StructureElementNode> width = elementNamed(header, QStringLiteral("Width"));
    // Listens just for the duration of one change, so the result belongs to a single code. The
    // lambdas write to a local list by reference, which is why both connections must be cut before
    // the function returns.
    auto heard = [](GrammarNode *node, const std::function<void()> &change) {
        QStringList notices;
        auto will = QObject::connect(node, &GrammarNode::aboutToChange, [&](const QString &k) { notices << "will " + k; });
        auto did = QObject::connect(node, &GrammarNode::changed, [&](const QString &k) { notices << "did " + k; });
        change();
        QObject::disconnect(will);
        QObject::disconnect(did);
        return notices;
    };
    // The will notices for all keys come before the first did, because the engine is told of the
    // coming change and the finished one in two calls. Code 29 thus gives will parentName, will
    // displayValue, did parentName, did displayValue.
    auto expected = [](const QStringList &keys) {
        QStringList notices;
        for (const QString &key : keys)
            notices << "will " + key;
        for (const QString &key : keys)
            notices << "did " + key;
        return notices;
    };
    // The table's length sets the last code sent, so a code added to the engine is covered once it
    // has an entry here.
    for (int code = 1; code < int(std::size(structureKeys)); ++code)
        EXPECT_EQ(heard(header.get(), [&] {
                      StructureWillChange(header->handle(), STRUCTURE_CHANGE(code));
                      StructureDidChange(header->handle(), STRUCTURE_CHANGE(code));
                  }),
                  expected(structureKeys[code]))
            << "structure code " << code;
    // The element is a number, yet codes for other kinds, such as stringType, must be announced on
    // it too: the key depends on the code and not on the kind of element.
    for (int code = 0; code < int(std::size(elementKeys)); ++code)
        EXPECT_EQ(heard(width.get(), [&] {
                      StructureElementWillChange(width->handle(), code);
                      StructureElementDidChange(width->handle(), code);
                  }),
                  expected(elementKeys[code]))
            << "element code " << code;
}

// Colours of every element kind and of structures: a base structure that sets them, a
// structure extending it whose elements take them over, and a nested structure.
const char kColourGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24">
  <grammar name="Colours" start="id:1">
    <structure name="Base" id="1" fillcolor="ff0000" strokecolor="0000ff">
      <number name="N" id="2" length="1" fillcolor="ff0000" strokecolor="0000ff"/>
      <string name="S" id="3" type="fixed-length" length="1" fillcolor="ff0000" strokecolor="0000ff"/>
      <binary name="B" id="4" length="1" fillcolor="ff0000" strokecolor="0000ff"/>
      <offset name="O" id="5" length="1" references="id:30" fillcolor="ff0000" strokecolor="0000ff"/>
      <structref name="R" id="6" structure="id:30" fillcolor="ff0000" strokecolor="0000ff"/>
    </structure>
    <structure name="Derived" id="10" extends="id:1">
      <structure name="Nested" id="20">
        <number name="M" id="21" length="1"/>
      </structure>
    </structure>
    <structure name="Target" id="30">
      <number name="T" id="31" length="1"/>
    </structure>
  </grammar>
</gfmt>
)";

TEST(GrammarNodesColours, InheritedKeysReadAndSwitchTheEnginesInheritance)
{
    TempFolder folder;
    // The loader wants a file, so the text is written to a temporary folder first. The folder is
    // declared before the grammar and therefore outlives it.
    LoadedGrammar grammar(QString::fromStdString(folder.write("colours.grammar", kColourGrammar)));
    NodeRef<StructureNode> base = StructureNode::forHandle(grammar.structure(QStringLiteral("Base")));
    NodeRef<StructureNode> derived = StructureNode::forHandle(grammar.structure(QStringLiteral("Derived")));
    ASSERT_TRUE(base && derived);
    NodeRef<StructureNode> nested;
    // The derived structure also has the elements taken over from its base, so the nested one is
    // found by its class and not by a fixed index. The loop ends at the first structure it meets.
    for (int i = 0; i < derived->countOfChildren() && !nested; ++i)
        nested = NodeRef<StructureNode>(qobject_cast<StructureNode *>(derived->objectInChildrenAtIndex(i).get()));
    ASSERT_TRUE(nested);
    struct Row {
        NodeRef<GrammarNode> node;
        const char *where;
        bool inherited; // as read
        bool inheritsWhenOn; // with its own colour gone: a base, or an enclosing structure
        const char *notice; // the engine's key for a switch of fillColorInherited
    };
    // The base sets its own colours, so it starts as not inheriting, but it can inherit from the
    // grammar's root once they are gone. The other two set none and inherit from the start.
    std::vector<Row> rows = {
        {NodeRef<GrammarNode>(base.get()), "base structure (in the grammar's root)", false, true, "fillColorInherited"},
        {NodeRef<GrammarNode>(derived.get()), "derived structure", true, true, "fillColorInherited"},
        {NodeRef<GrammarNode>(nested.get()), "nested structure", true, true, "fillColorInherited"},
    };
    // Five element kinds, each in two places. In the base the colour is the element's own and
    // there is nothing behind it, so switching inheritance on still reads false. In the derived
    // structure the same element has the base's element behind it.
    for (const char *name : {"N", "S", "B", "O", "R"}) {
        rows.push_back({NodeRef<GrammarNode>(elementNamed(base, QString::fromLatin1(name)).get()), "own", false, false, "fillColor"});
        rows.push_back({NodeRef<GrammarNode>(elementNamed(derived, QString::fromLatin1(name)).get()), "taken over", true, true, "fillColor"});
    }
    for (const Row &row : rows) {
        ASSERT_TRUE(row.node) << row.where;
        // Adds the node's name and place to the failures reported in this pass, as the
        // expectations below are shared by all rows.
        SCOPED_TRACE(row.node->name().toStdString() + " " + row.where);
        for (const QString &key : {QStringLiteral("fillColor"), QStringLiteral("strokeColor")}) {
            const QString inheritedKey = key + QStringLiteral("Inherited");
            // What a node reports when no colour is set on it or inherited: white for the fill,
            // black for the stroke.
            const QColor unset = key == QLatin1String("fillColor") ? QColor(Qt::white) : QColor(Qt::black);
            // Read before anything is switched, as the value the later reads are compared with.
            const QColor inForce = row.node->value(key).value<QColor>();
            EXPECT_EQ(row.node->value(inheritedKey).toBool(), row.inherited) << key.toStdString();
            QStringList notices;
            auto will = QObject::connect(row.node.get(), &GrammarNode::aboutToChange,
                                         [&](const QString &k) { notices << "will " + k; });
            auto did = QObject::connect(row.node.get(), &GrammarNode::changed,
                                        [&](const QString &k) { notices << "did " + k; });
            // Off: the colour in force becomes the node's own.
            EXPECT_TRUE(row.node->setValue(inheritedKey, false));
            EXPECT_FALSE(row.node->value(inheritedKey).toBool());
            EXPECT_EQ(row.node->value(key).value<QColor>(), inForce);
            // On: the own colour goes.
            EXPECT_TRUE(row.node->setValue(inheritedKey, true));
            EXPECT_EQ(row.node->value(inheritedKey).toBool(), row.inheritsWhenOn);
            // An inheriting node gets back the colour it started with, while a node that had its
            // own falls back to the unset one. The fill of N in the base goes from red to white;
            // that of N in the derived structure is red throughout.
            EXPECT_EQ(row.node->value(key).value<QColor>(), row.inherited ? inForce : unset);
            QObject::disconnect(will);
            QObject::disconnect(did);
            // The table names the notices for the fill; replacing the word gives those for the
            // stroke, so fillColorInherited becomes strokeColorInherited.
            const QString notice = QString::fromLatin1(row.notice).replace(QStringLiteral("fillColor"), key);
            EXPECT_TRUE(notices.contains("will " + notice)) << notices.join(QLatin1Char(',')).toStdString();
            // For elements the engine announces the plain colour key, but the last notice is still
            // the key that was written, on elements and structures alike.
            EXPECT_EQ(notices.last(), "did " + inheritedKey);
        }
    }
}

// The base-structure choices are kept for an event-loop turn: an entry read after its
// structure went is the name it had.
TEST(GrammarNodesChoices, ASuperStructureEntryReadAfterItsStructureWentIsItsName)
{
    // Built by hand with its own manager and without a file, so that the grammar has just the two
    // structures made below.
    GRAMMARMANAGER *manager = nullptr;
    GRAMMAR *grammar = nullptr;
    ASSERT_EQ(GrammarManagerCreate(&manager), 0);
    ASSERT_EQ(GrammarCreate(&grammar, manager, 0), 0);
    {
        // The block releases the node before the grammar and its manager are destroyed.
        NodeRef<StructureNode> first = StructureNode::inGrammar(grammar);
        // Keeps the name and not the node; the structure itself stays in the grammar after the
        // temporary reference is gone.
        const QString second = StructureNode::inGrammar(grammar)->name();
        // The two choices are the entry for no base and the second structure; the structure asking
        // is not offered itself. This call also builds the list that the reads after the deletion
        // still use.
        ASSERT_EQ(first->countOfSuperStructures(), 2);
        ASSERT_EQ(GrammarDeleteNodeAtIndex(grammar, 1), 0);
        EXPECT_EQ(first->objectInSuperStructuresAtIndex(0).toString(), StructureNode::noParentStructure());
        EXPECT_EQ(first->objectInSuperStructuresAtIndex(1).toString(), second);
        // Ends the turn for which the list was kept. The next count builds it anew and finds just
        // the entry for no base.
        QCoreApplication::processEvents();
        EXPECT_EQ(first->countOfSuperStructures(), 1);
    }
    EXPECT_EQ(GrammarDestroy(grammar), 0);
    EXPECT_EQ(GrammarManagerDestroy(manager), 0);
}

TEST_F(GrammarNodes, RepeatCountElementChoices)
{
    NodeRef<StructureNode> outer = StructureNode::inGrammar(png.grammar);
    // Gives the outer structure three children: a number at 0, a string at 1 and a structure at 2.
    for (int kind : {ELEMENT_NUMBER, ELEMENT_STRING, ELEMENT_STRUCTURE})
        outer->appendStructureElementOfType(kind);
    NodeRef<StructureNode> nested(qobject_cast<StructureNode *>(outer->objectInChildrenAtIndex(2).get()));
    ASSERT_TRUE(nested);
    // The first choice stands for no count element, the second is the number. The string beside it
    // is not offered, as the check at the end also relies on.
    ASSERT_EQ(nested->countOfPotentialCountElements(), 2);
    EXPECT_EQ(nested->objectInPotentialCountElementsAtIndex(0), StructureNode::noParentStructure());
    EXPECT_EQ(nested->objectInPotentialCountElementsAtIndex(1), QStringLiteral("<new number>"));
    EXPECT_TRUE(nested->objectInPotentialCountElementsAtIndex(2).isNull());
    // With no element to offer, the entry for none is still there, so the count is 1 and not 0.
    EXPECT_EQ(header->countOfPotentialCountElements(), 1);

    STRUCTURE_ELEMENT *number = elementNamed(outer, QStringLiteral("<new number>"))->handle();
    // Rows build on each other: the first selects the number, the next two are out of range and
    // must leave it selected, and 0 takes it away.
    const struct {
        int written;
        int read;
        STRUCTURE_ELEMENT *element;
    } kRows[] = {
        {1, 1, number},
        {2, 1, number},  // past the choices: nothing changes
        {-1, 1, number}, // negative: nothing changes
        {0, 0, nullptr},
    };
    for (const auto &row : kRows) {
        // The write reports true even for an index that changes nothing, so the state has to be
        // read back.
        EXPECT_TRUE(nested->setValue(QStringLiteral("countElementIndex"), row.written));
        EXPECT_EQ(nested->value(QStringLiteral("countElementIndex")).toInt(), row.read) << row.written;
        STRUCTURE_ELEMENT *count = nullptr;
        // The engine is asked as well, so the index shown and the element actually set cannot
        // drift apart unnoticed.
        ASSERT_EQ(StructureQueryRepeatCountElement(nested->handle(), &count), 0);
        EXPECT_EQ(count, row.element) << row.written;
    }
    // An element that is not among the choices reads one past their end.
    ASSERT_EQ(StructureSetRepeatCountElement(nested->handle(), elementNamed(outer, QStringLiteral("<new string>"))->handle()), 0);
    // There are two choices, 0 and 1, so an element outside them reads as 2, which is distinct
    // from 0 for none.
    EXPECT_EQ(nested->countElementIndex(), 2);
}

TEST_F(GrammarNodes, CodePagesAreTheEnginesDefaultFactorys)
{
    const int count = header->countOfCodepages();
    QStringList pages;
    for (int i = 0; i < count; ++i)
        pages << header->objectInCodepagesAtIndex(i);
    // A lower bound keeps the test independent of the exact number of code pages.
    EXPECT_GT(count, 20);
    // On failure the first 40 names are printed to show what was found instead.
    EXPECT_TRUE(pages.contains(QStringLiteral("UTF-8"))) << pages.mid(0, 40).join(QLatin1Char(',')).toStdString();
    // The index one past the end gives a null string and no failure.
    EXPECT_TRUE(header->objectInCodepagesAtIndex(count).isNull());
}

TEST_F(GrammarNodes, OffsetChoiceLists)
{
    NodeRef<StructureNode> structure = StructureNode::inGrammar(png.grammar);
    for (int kind : {ELEMENT_NUMBER, ELEMENT_STRING, ELEMENT_NUMBER})
        structure->appendStructureElementOfType(kind);
    // Inserting at 2 gives the order number, string, offset, number. The offset thus has elements
    // on both sides, which the two lists below treat differently.
    structure->insertOffset(QStringLiteral("End Chunk"), 2);
    auto offset = NodeRef<StructureElementOffsetNode>(
        qobject_cast<StructureElementOffsetNode *>(structure->objectInChildrenAtIndex(2).get()));
    ASSERT_TRUE(offset);
    const QStringList relative = offset->value(QStringLiteral("potentialRelativeToNodes")).toStringList();
    // Elements before the offset are listed nearest first, hence the string ahead of the number.
    // Only the first four entries are compared.
    EXPECT_EQ(relative.mid(0, 4), (QStringList{"File Start", "End Chunk", "<new string>", "<new number>"}));
    // Here numbers alone are offered, from both sides of the offset and in the order of the
    // structure, behind an entry for using no element.
    EXPECT_EQ(offset->value(QStringLiteral("potentialReferencedSizeNodes")).toStringList(),
              (QStringList{"Size inside referenced structure", "<new number>", "<new number-1>"}));
    // Each row starts from the state the one before left. The index equal to the list's size is
    // one past its end and leaves 3 in place; the size list has three entries, so 3 is out of
    // range there and 2 stays.
    const struct {
        const char *key;
        int written;
        int read;
    } kRows[] = {
        {"relativeToNodeIndex", 3, 3},
        {"relativeToNodeIndex", int(relative.size()), 3}, // past the choices
        {"relativeToNodeIndex", 0, 0},
        {"referencedSizeNodeIndex", 2, 2},
        {"referencedSizeNodeIndex", 3, 2},
        {"referencedSizeNodeIndex", 1, 1},
    };
    for (const auto &row : kRows) {
        EXPECT_TRUE(offset->setValue(QString::fromLatin1(row.key), row.written));
        EXPECT_EQ(offset->value(QString::fromLatin1(row.key)).toInt(), row.read) << row.key << row.written;
    }
    // The last row chose index 1, the first entry after the one for no element, so the engine must
    // hold the first number.
    STRUCTURE_ELEMENT *size = nullptr;
    ASSERT_EQ(StructureElementOffsetQueryReferencedSizeElement(offset->handle(), &size), 0);
    EXPECT_EQ(size, elementNamed(structure, QStringLiteral("<new number>"))->handle());
    // An element no longer among the choices reads as the file start.
    ASSERT_EQ(StructureElementOffsetSetRelativeToElement(offset->handle(), elementNamed(header, QStringLiteral("Width"))->handle()), 0);
    EXPECT_EQ(offset->relativeToNodeIndex(), 0);
}

TEST_F(GrammarNodes, TheValueColumnsFormatterFollowsTheDisplay)
{
    other->insertOffset(QStringLiteral("End Chunk"), 0);
    NodeRef<StructureElementNode> offset(qobject_cast<StructureElementNode *>(other->objectInChildrenAtIndex(0).get()));
    // The same rules are checked on a number and on an offset, two element classes that both show
    // numbers.
    for (const NodeRef<StructureElementNode> &node : {elementNamed(other, QStringLiteral("CRC")), offset}) {
        ASSERT_TRUE(node);
        node->setDisplayType(3);
        auto *hex = qobject_cast<HexNumberFormatter *>(node->numberFormatter());
        ASSERT_TRUE(hex) << node->name().toStdString();
        EXPECT_TRUE(hex->display0x);
        EXPECT_EQ(node->displayType(), 3);
        node->setDisplayType(1);
        // Display type 1 needs no special formatter, so the node returns null and callers must
        // expect that.
        EXPECT_EQ(node->numberFormatter(), nullptr);
        node->setDisplayType(3);
        // Going back to type 3 must give the same object as before, so the formatter is kept and
        // not made anew at each switch.
        EXPECT_EQ(node->numberFormatter(), hex);
        // From here to the end of the loop body this local hides the fixture's member of the same
        // name.
        HexNumberFormatter other;
        node->setNumberFormatter(&other);
        EXPECT_EQ(node->numberFormatter(), &other);
    }
}

TEST_F(GrammarNodes, InsertedCustomElementsAreNamedAndDecodedByTheirScript)
{
    SCRIPT *script = nullptr;
    ASSERT_EQ(ScriptCreate(&script), 0);
    EngineString name = EngineString::fromQString(QStringLiteral("Decoder"));
    ASSERT_EQ(ScriptSetName(script, name.handle()), 0);
    // The name given to the script does not become the element's name: the element gets a standard
    // one, and the script's is read through the key scriptName.
    other->insertCustomElement(script, 1);
    NodeRef<GrammarNode> custom = other->objectInChildrenAtIndex(1);
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->name(), QStringLiteral("new custom element"));
    EXPECT_EQ(custom->value(QStringLiteral("scriptName")).toString(), QStringLiteral("Decoder"));
    // Also inserted at 1, which pushes the first custom element to 2. Index 1 below is therefore
    // the newer one, and it carries the number.
    other->insertCustomElement(script, 1);
    EXPECT_EQ(other->objectInChildrenAtIndex(1)->name(), QStringLiteral("new custom element-1"));
    // The test lets go of the script while both elements made from it are still in the grammar,
    // which closes later with the fixture.
    EXPECT_EQ(ScriptDestroy(script), 0);
}

// The road of a user editing a grammar file through the nodes: read it, rename, change
// lengths, add a mask through the mask sheet's logic, add fixed values, derive a structure,
// insert an offset, write a new file, and let xmllint check it against the schema.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "elementnumber.h"
#include "grammar/FixedValue.h"
#include "grammar/MaskDialogController.h"
#include "grammar/StructureElementNumberNode.h"
#include "grammar/StructureNode.h"
#include "grammartest.h"
#include "structurewriter.h"

namespace {

// Goes through the children in order and gives the first with this name. The reference is empty if
// there is none, or if the match is not an element, as the cast then gives null. The name is the
// current one, so a renamed element is found only under its new name.
NodeRef<StructureElementNode> child(const NodeRef<StructureNode> &structure, const QString &name)
{
    for (int i = 0; i < structure->countOfChildren(); ++i) {
        NodeRef<GrammarNode> node = structure->objectInChildrenAtIndex(i);
        if (node && node->name() == name)
            return NodeRef<StructureElementNode>(qobject_cast<StructureElementNode *>(node.get()));
    }
    return {};
}

// Evaluates one expression on the written file. string() of a missing attribute prints an empty
// line, which becomes an empty text after trimming and so fails against the expected value.
QString xpath(const QString &file, const QString &expression)
{
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expression, file});
    xmllint.waitForFinished();
    return QString::fromUtf8(xmllint.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(GrammarEditRoad, EditsThroughTheNodesReachTheWrittenFile)
{
    // Lives outside the block below, so it still holds the warnings of all edits when they are
    // checked at the end.
    AlertRecorder alerts;
    QTemporaryDir folder;
    const QString written = folder.filePath(QStringLiteral("edited.grammar"));
    {
        // The loaded grammar lives only inside this block. It is gone before the file is examined,
        // so the later checks rest on what was written and not on the nodes.
        LoadedGrammar png(QStringLiteral("png.grammar"));
        ASSERT_TRUE(png.grammar);
        NodeRef<StructureNode> header = StructureNode::forHandle(png.structure(QStringLiteral("Header Chunk")));
        NodeRef<StructureNode> other = StructureNode::forHandle(png.structure(QStringLiteral("Other Chunk")));
        ASSERT_TRUE(header && other);

        // Renaming does not change which structure the node stands for, so header is used further
        // on under its new name.
        header->setName(QStringLiteral("Image Header"));
        child(header, QStringLiteral("Width"))->setName(QStringLiteral("ImageWidth"));
        // Lengths are set here in three ways: as a number, as an expression over other elements,
        // and as the word for the remaining bytes. The file must hold them as 2, "Length * 2" and
        // "remaining".
        other->setLength(GrammarNode::remainingString());
        child(header, QStringLiteral("Height"))->setLength(qlonglong(2));
        child(other, QStringLiteral("Data"))->setLength(QStringLiteral("Length * 2"));
        child(other, QStringLiteral("Type"))->setLength(GrammarNode::remainingString());

        // Masks are handled by the number node, so the general element has to be cast; the
        // assertion below stops the test if Filter is missing or of another kind.
        auto filter = NodeRef<StructureElementNumberNode>(
            qobject_cast<StructureElementNumberNode *>(child(header, QStringLiteral("Filter")).get()));
        ASSERT_TRUE(filter);
        // The sheet's logic is driven without a user. Model, bit mask and mode are set before it
        // is shown, the fields are filled while it is open, and after endSheet(true) the number
        // has its mask.
        MaskDialogController sheet;
        sheet.setModel(filter.get());
        sheet.setBitMask(BitMask::inStructureElement(filter->handle()));
        sheet.setAddMode(true);
        sheet.showSheet();
        sheet.setName(QStringLiteral("LowNibble"));
        // Binary 1111 is 15, which the writer must put out as 0xF.
        sheet.setBinaryString(QStringLiteral("1111"));
        // Called twice, as a user would press the button twice; the written mask must then hold
        // two fixed values.
        sheet.addFixedValue();
        sheet.addFixedValue();
        sheet.endSheet(true);
        ASSERT_EQ(filter->countOfMasks(), 1);

        // Looked up as "ImageWidth", since the element was renamed above and "Width" would no
        // longer be found.
        NodeRef<StructureElementNode> width = child(header, QStringLiteral("ImageWidth"));
        VALUE *added = nullptr;
        // The engine creates the value and returns its handle. The node for it is made from this
        // handle together with that of the element that holds it.
        ASSERT_EQ(StructureElementAddFixedValueDefault(width->handle(), &added), 0);
        NodeRef<FixedValue> fixed = FixedValue::forHandle(added, width->handle());
        fixed->setName(QStringLiteral("Huge"));
        EXPECT_TRUE(fixed->setValue(QStringLiteral("4096")));

        NodeRef<StructureNode> derived = StructureNode::inGrammar(png.grammar);
        derived->setName(QStringLiteral("Derived Chunk"));
        // The parent is given by name, so "Other Chunk" must be the name the parent has at this
        // moment. In the file the link shows as an extends attribute.
        derived->setParentName(QStringLiteral("Other Chunk"));
        EXPECT_EQ(derived->parentName(), QStringLiteral("Other Chunk"));
        // Puts an offset that refers to "End Chunk" at the very front of the structure. The check
        // below finds it by that name.
        other->insertOffset(QStringLiteral("End Chunk"), 0);

        EngineString path = EngineString::fromQString(written);
        // Written while the grammar is still loaded; the block's end lets it go.
        ASSERT_EQ(GrammarWriteToFile(png.grammar, "1.24", path.handle(), false), 0);
    }
    EXPECT_TRUE(alerts.warnings.isEmpty()) << alerts.warnings.join(QLatin1Char('\n')).toStdString();

    QProcess schema;
    schema.start(QStringLiteral("xmllint"),
                 {QStringLiteral("--noout"), QStringLiteral("--schema"),
                  QStringLiteral(QUILVAR_SHARE_FOLDER "/grammar.xsd"), written});
    ASSERT_TRUE(schema.waitForFinished());
    EXPECT_EQ(schema.exitCode(), 0) << schema.readAllStandardError().toStdString();

    // Each expression proves one edit. A rename needs two of them: the new name occurs once and
    // the old one not at all, so the structure was renamed and not copied.
    const struct {
        const char *expression;
        const char *expected;
    } kEdits[] = {
        {"count(//structure[@name='Image Header'])", "1"},
        {"count(//structure[@name='Header Chunk'])", "0"},
        {"count(//structure[@name='Image Header']/number[@name='ImageWidth'])", "1"},
        {"string(//number[@name='Height']/@length)", "2"},
        {"string(//structure[@name='Other Chunk']/binary[@name='Data']/@length)", "Length * 2"},
        {"string(//structure[@name='Other Chunk']/@length)", "remaining"},
        {"string(//structure[@name='Other Chunk']/string[@name='Type']/@length)", "remaining"},
        {"string(//number[@name='Filter']/mask[@name='LowNibble']/@value)", "0xF"},
        {"count(//number[@name='Filter']/mask[@name='LowNibble']/fixedvalue)", "2"},
        {"string(//number[@name='ImageWidth']//fixedvalue[@name='Huge']/@value)", "4096"},
        {"count(//structure[@name='Derived Chunk'][@extends])", "1"},
        {"count(//structure[@name='Other Chunk']/offset[@name='End Chunk'])", "1"},
    };
    for (const auto &edit : kEdits)
        EXPECT_EQ(xpath(written, QString::fromLatin1(edit.expression)), QString::fromLatin1(edit.expected))
            << edit.expression;
}

// Saving an open grammar document as Ctrl+S does (the document's save, over its own file) keeps
// what derived structures add: Top2 extends Top, its nested Inner adds y, and its string s has
// a delimiter of its own (0D 0A over 00). The saved file is checked with xmllint --xpath.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "grammar/GrammarDocument.h"
#include "shell/scripttest.h"

namespace {

constexpr char kDerived[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\"><grammar name=\"Derived\" start=\"Top2\">"
    "<structure name=\"Top\"><structure name=\"Inner\"><number name=\"x\" length=\"1\"/></structure>"
    "<string name=\"s\" type=\"delimiter-terminated\" delimiter=\"00\"/></structure>"
    "<structure name=\"Top2\" extends=\"Top\"><structure name=\"Inner\"><number name=\"y\" length=\"2\"/>"
    "</structure><string name=\"s\" type=\"delimiter-terminated\" delimiter=\"0d0a\"/></structure>"
    "</grammar></gfmt>\n";

QString xpath(const QString &path, const QString &expression)
{
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expression, path});
    xmllint.waitForFinished(60000);
    return QString::fromUtf8(xmllint.readAllStandardOutput()).trimmed();
}

class GrammarSaveDerived : public testing::Test, public ScriptMenuSpine {};

TEST_F(GrammarSaveDerived, SavingKeepsWhatTheDerivedStructureAdds)
{
    const QString path = folder.filePath(QStringLiteral("derived.grammar"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kDerived);
    file.close();
    auto *document = qobject_cast<GrammarDocument *>(documents->openGrammarDocument(path));
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(document->save());
    const QString top2 = QStringLiteral("/gfmt/grammar/structure[@name='Top2']");
    EXPECT_EQ(xpath(path, QStringLiteral("count(%1/structure[@name='Inner']/number[@name='y'])").arg(top2)),
              QStringLiteral("1"));
    EXPECT_EQ(xpath(path, QStringLiteral("string(%1/string[@name='s']/@delimiter)").arg(top2)),
              QStringLiteral("0D0A"));
}

} // namespace

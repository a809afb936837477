// The class browser: class files in the documentation generator's format read from small
// fixtures, the exact pages they give, the palette's colours, and the pages the build made
// from the class headers checked against the Python scripting module.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>
#include <QCoreApplication>

#include "germanlocale.h"
#include "scripttest.h"
#include "shell/ClassBrowserController.h"
#include "shell/InteractiveScriptWindowController.h"
#include "waituntil.h"

namespace {

// Each method covers another shape: getLength has a detailed text and a result, insertByte has
// described parameters but no other detailed text, and the constructor has an empty type, escaped
// angle brackets and a parameter without a description.
const char kByteArrayClass[] = R"(<?xml version='1.0' encoding='UTF-8' standalone='no'?>
<doxygen version="1.9.4">
  <compounddef id="class_byte_array" kind="class" language="C++" prot="public">
    <compoundname>ByteArray</compoundname>
    <sectiondef kind="public-func">
      <memberdef kind="function" id="a1" prot="public" static="no">
        <type>long long</type>
        <definition>long long ByteArray::getLength</definition>
        <argsstring>()</argsstring>
        <name>getLength</name>
        <briefdescription><para>The number of bytes.</para></briefdescription>
        <detaileddescription>
          <para>Counts every byte &amp; more.</para>
          <para><simplesect kind="return"><para>the length in bytes</para></simplesect></para>
        </detaileddescription>
      </memberdef>
      <memberdef kind="function" id="a2" prot="public" static="no">
        <type>void</type>
        <argsstring>(long long position, int byte)</argsstring>
        <name>insertByte</name>
        <param><type>long long</type><declname>position</declname></param>
        <param><type>int</type><declname>byte</declname></param>
        <briefdescription><para>Inserts one byte.</para></briefdescription>
        <detaileddescription>
          <para><parameterlist kind="param">
            <parameteritem><parameternamelist><parametername>position</parametername></parameternamelist>
              <parameterdescription><para>where it goes</para></parameterdescription></parameteritem>
            <parameteritem><parameternamelist><parametername>byte</parametername></parameternamelist>
              <parameterdescription><para>its value</para></parameterdescription></parameteritem>
          </parameterlist></para>
        </detaileddescription>
      </memberdef>
      <memberdef kind="function" id="a3" prot="public" static="no">
        <type></type>
        <argsstring>(ByteArray&lt;T&gt; *other)</argsstring>
        <name>ByteArray</name>
        <param><type>ByteArray&lt;T&gt; *</type><declname>other</declname></param>
        <briefdescription><para>A new array.</para></briefdescription>
        <detaileddescription></detaileddescription>
      </memberdef>
    </sectiondef>
    <briefdescription><para>Editable bytes.</para></briefdescription>
    <detaileddescription>
      <para id="p1">The bytes of a <bold>file</bold>.</para>
      <para>Edits are undone as one step.<simplesect kind="see"><para>ByteView</para></simplesect></para>
    </detaileddescription>
  </compounddef>
</doxygen>
)";

// Gives each test an empty folder for class files and a fixed palette, so the number of classes
// and the colours in the pages depend only on the test.
class ClassBrowser : public testing::Test {
protected:
    // The palette belongs to the whole application, so the old one is kept for the destructor to
    // put back. The Base colour is half transparent to make the alpha value in the page visible.
    ClassBrowser()
    {
        QPalette palette = QGuiApplication::palette();
        m_saved = palette;
        palette.setColor(QPalette::Base, QColor(10, 20, 30, 128));
        palette.setColor(QPalette::Text, QColor(200, 210, 220));
        QGuiApplication::setPalette(palette);
    }
    ~ClassBrowser() override { QGuiApplication::setPalette(m_saved); }
    QString write(const char *name, const QByteArray &text)
    {
        return writeTestFile(folder.filePath(QString::fromLatin1(name)), text);
    }
    // The expected page around body, with the colours set in the constructor: an alpha of 128 is
    // 128/255, written 0.501961, and the opaque text colour gives 1.000000. A change to the
    // palette there has to be repeated here.
    static QString page(const QString &body)
    {
        return QStringLiteral("<html><head><style>body {  background-color: rgba(10,20,30,0.501961);"
                              "  color: rgba(200,210,220,1.000000);}</style></head><body>") +
               body + QStringLiteral("</body></html>");
    }

    QTemporaryDir folder;
    QPalette m_saved;
};

TEST_F(ClassBrowser, MethodPagesAsTheDocumentationGives)
{
    write("class_byte_array.xml", kByteArrayClass);
    ClassBrowserController browser(folder.path());
    ASSERT_EQ(browser.classes().size(), 1u);
    const ScriptClass &byteArray = *browser.classes().front();
    EXPECT_EQ(byteArray.name, QStringLiteral("ByteArray"));
    EXPECT_EQ(byteArray.description, QStringLiteral("Editable bytes."));
    // The page shows the detailed text instead of the brief one. Paragraph ids are dropped, inline
    // tags such as bold pass through as they stand, and the "see" section is left out.
    EXPECT_EQ(byteArray.verboseHTMLText(),
              page("<h1>ByteArray</h1><p>The bytes of a <bold>file</bold>.</p>"
                   "<p>Edits are undone as one step.</p>"));
    ASSERT_EQ(byteArray.methods().size(), 3u);
    // The detailed text replaces "The number of bytes.", and the return section moves out of it
    // under a heading of its own.
    EXPECT_EQ(byteArray.methods()[0]->verboseHTMLText(),
              page("<h2><i>long long</i> getLength</h2><p>Counts every byte &amp; more.</p>"
                   "<h4>Returns:</h4><p>the length in bytes</p>"));
    // The detailed description holds nothing but the parameter list, so the brief text fills the
    // page. Types come from the param elements and descriptions from the parameter list, matched
    // up in one entry.
    EXPECT_EQ(byteArray.methods()[1]->verboseHTMLText(),
              page("<h2><i>void</i> insertByte</h2><p>Inserts one byte.</p><h4>Parameters:</h4>"
                   "<p><i>long long</i> position<br/>where it goes</p><p><i>int</i> byte<br/>its value</p>"));
    // No return type: the name alone; no parameter list: parameters without descriptions.
    EXPECT_EQ(byteArray.methods()[2]->verboseHTMLText(),
              page("<h2>ByteArray</h2><p>A new array.</p><h4>Parameters:</h4>"
                   "<p><i>ByteArray&lt;T&gt; *</i> other<br/></p>"));
    // The name and the argsstring joined, which tells overloads apart in the outline.
    EXPECT_EQ(byteArray.methods()[1]->displayName(),
              QStringLiteral("insertByte(long long position, int byte)"));

    // The model has two levels: classes at the top and their methods as child rows, in the order
    // of the file.
    const QModelIndex classRow = browser.model()->index(0, 0);
    EXPECT_EQ(classRow.data(Qt::ToolTipRole).toString(), QStringLiteral("Editable bytes."));
    ASSERT_EQ(browser.model()->rowCount(classRow), 3);
    // Called directly in place of a click in the outline; the page shown must be that of the
    // selected method.
    browser.selectionChanged(browser.model()->index(0, 0, classRow));
    EXPECT_EQ(browser.text(), byteArray.methods()[0]->verboseHTMLText());
}

TEST_F(ClassBrowser, FilesThatDoNotParseOrDoNotFitAreLeftOut)
{
    write("class_broken.xml", "<doxygen><compounddef>");
    write("class_empty.xml", "<doxygen/>");
    // This copy and the next hold a good class but miss the "class_" start or the ".xml" end of
    // the file name, so they must not be read.
    write("struct_other.xml", kByteArrayClass);
    write("class_a.txt", kByteArrayClass);
    ClassBrowserController browser(folder.path());
    ASSERT_EQ(browser.classes().size(), 1u);
    // The one entry comes from class_empty.xml, which parses but describes no class. A name of
    // "ByteArray" here would mean that one of the two misnamed copies had been read.
    EXPECT_EQ(browser.classes().front()->name, QString());
}

TEST_F(ClassBrowser, WithoutClassFilesTheOutlineIsEmptyAndThePageBlank)
{
    ClassBrowserController browser(folder.path());
    EXPECT_EQ(browser.model()->rowCount(), 0);
    browser.windowDidLoad();
    EXPECT_EQ(browser.text(), page(QString()));
    // An invalid index stands for no selection and must keep the blank page.
    browser.selectionChanged(QModelIndex());
    EXPECT_EQ(browser.text(), page(QString()));
}

TEST_F(ClassBrowser, ColoursAreWrittenWithAPointUnderAGermanLocale)
{
    // With a decimal comma the alpha would read "0,501961", which rgba() would take as two values.
    // The expected text is a literal, so the locale cannot alter both sides alike.
    GermanNumbers german;
    EXPECT_EQ(ScriptBrowserNode::defaultText(), page(QString()));
}

// The classes and public methods of the scripting module, as its Python engine lists them:
// "Class method method ..." per line.
QMap<QString, QStringList> moduleClasses()
{
    InteractiveScriptWindowController console;
    // The console makes its engine in the background, so the engine may be asked for only once the
    // console no longer runs.
    EXPECT_TRUE(waitUntil([&] { return !console.isRunning(); })) << "the engine is made";
    SCRIPTENGINE *engine = console.scriptEnginePython();
    EXPECT_NE(engine, nullptr);
    NodeRef<Script> lister = NodeRef<Script>::adopt(new Script);
    lister->setLanguage(SCRIPT_LANGUAGE_PYTHON);
    // A class's __mro__ ends with object, so [-2] is the topmost class below it; the names found
    // there are taken out of every list as common to all. Names with a leading underscore and
    // attributes that cannot be called are dropped as well. A class with two methods a and b
    // prints "Class a b".
    lister->setSource(QStringLiteral(
        "import _dorvane\n"
        "base = set(dir(_dorvane.Dorvane.__mro__[-2]))\n"
        "for name in sorted(dir(_dorvane)):\n"
        "    kind = getattr(_dorvane, name)\n"
        "    if isinstance(kind, type) and not name.startswith('_') and name != 'SwigPyObject':\n"
        "        own = sorted(m for m in dir(kind) if not m.startswith('_') and m not in base\n"
        "                     and callable(getattr(kind, m)))\n"
        "        print(' '.join([name] + own))\n"));
    EXPECT_EQ(ScriptEngineLoad(engine, lister->handle()), 0);
    EXPECT_EQ(ScriptEngineEvaluate(engine), 0);
    // The printed lines are read from the console below, so the engine's remaining output is
    // flushed first and the event loop then gets a turn to deliver it.
    EXPECT_EQ(ScriptEngineFlushOutput(engine, SCRIPT_OUTPUT_STDOUT), 0);
    QCoreApplication::processEvents();
    QMap<QString, QStringList> classes;
    // The output ends with a line break; skipping empty parts keeps it from adding a class without
    // a name.
    for (const QString &line : console.output().split('\n', Qt::SkipEmptyParts)) {
        const QStringList words = line.split(' ');
        // A class without methods of its own still gets an entry, with an empty list, so its name
        // takes part in the comparison.
        classes[words.first()] = words.mid(1);
    }
    // Guards against a script that printed nothing, which would match an equally empty set of
    // pages.
    EXPECT_FALSE(classes.isEmpty());
    return classes;
}

TEST(ClassPages, ListExactlyTheClassesAndMethodsOfTheScriptingModule)
{
    ClassBrowserController browser; // the pages the build made
    QMap<QString, QStringList> pages;
    for (const auto &scriptClass : browser.classes()) {
        QStringList methods;
        for (const auto &method : scriptClass->methods()) {
            // A constructor is documented under its class's name, while Python has it as __init__,
            // which the script drops. It is left out of the comparison, but its description is
            // still checked.
            if (method->name != scriptClass->name)
                methods.append(method->name);
            EXPECT_FALSE(method->description.isEmpty()) << method->name.toStdString();
        }
        // The script prints its names sorted, so the pages' names need the same order. Overloads
        // have a page each but a single name in Python, hence the removal of duplicates.
        methods.sort();
        methods.removeDuplicates();
        pages[scriptClass->name] = methods;
    }
    const QMap<QString, QStringList> module = moduleClasses();
    // Both maps keep their keys sorted, so the joined names compare directly, and a failure shows
    // the two lists whole.
    EXPECT_EQ(QStringList(pages.keys()).join(' ').toStdString(),
              QStringList(module.keys()).join(' ').toStdString());
    // A class without a page yields an empty list here, so its methods show up as missing.
    for (auto it = module.cbegin(); it != module.cend(); ++it)
        EXPECT_EQ(pages.value(it.key()).join(' ').toStdString(), it.value().join(' ').toStdString())
            << it.key().toStdString();
}

// The pages the build made: every method has a detailed text, which its page shows, every
// parameter is described, and every method with a result says what it returns.
TEST(ClassPages, MethodPagesCarryParametersReturnsAndDetails)
{
    ClassBrowserController browser;
    const ScriptMethod *readUnsigned = nullptr;
    for (const auto &scriptClass : browser.classes())
        for (const auto &method : scriptClass->methods()) {
            // Names the class and method in each failure below, which the bare expectations would
            // not tell.
            SCOPED_TRACE((scriptClass->name + "." + method->name).toStdString());
            EXPECT_FALSE(method->detailedDescription.isEmpty());
            // A detailed text that only repeats the brief one counts as missing.
            EXPECT_NE(method->detailedDescription, method->description);
            for (const ScriptMethodParameter &parameter : method->parameters())
                EXPECT_FALSE(parameter.description.isEmpty()) << parameter.name.toStdString();
            // Constructors have an empty return type and are exempt, as are void methods.
            if (!method->returnType.isEmpty() && method->returnType != "void") {
                EXPECT_FALSE(method->returnDescription.isEmpty());
            }
            if (scriptClass->name == "ByteView" && method->name == "readUnsignedInt")
                readUnsigned = method.get();
        }
    // Stops the test here if the method was not found, since the next check dereferences the
    // pointer.
    ASSERT_NE(readUnsigned, nullptr);
    // One real page is compared word for word, so rewording this method's documentation means
    // changing the text here too. The prefix and suffix come from the node class, because this
    // test sets no palette and the colours are whatever the application has.
    EXPECT_EQ(readUnsigned->verboseHTMLText(),
              ScriptBrowserNode::htmlPrefix() +
                  "<h2><i>unsigned long long</i> readUnsignedInt</h2>"
                  "<p>Reads the length bytes at the position, 1 to 8 of them, as one number; ENDIAN_BIG takes "
                  "the first byte as the most significant one, and the order must be ENDIAN_BIG or "
                  "ENDIAN_LITTLE.</p><h4>Parameters:</h4>"
                  "<p><i>long long</i> position<br/>the position from the start, in bytes (in bits for the Bits "
                  "methods)</p><p><i>long long</i> length<br/>the number of bytes (of bits for the Bits "
                  "methods)</p><p><i>ENDIAN_TYPE</i> order<br/>the byte order, ENDIAN_BIG or ENDIAN_LITTLE</p>"
                  "<h4>Returns:</h4><p>the value read</p>" +
                  ScriptBrowserNode::htmlSuffix());
}

} // namespace

// The ELF template of tests/data opened as a grammar document (the import road) and applied to
// /bin/true through the structure mapper: the file header's fields are what readelf -h shows.
#include <gtest/gtest.h>

#include <QHash>
#include <QProcess>

#include <optional>

#include "file/parsetest.h"
#include "grammar/GrammarDocument.h"

namespace {

// "structure/.../element" of every element result under parent, with its unsigned value.
void collectValues(RESULT *parent, const QString &path, QHash<QString, uint64_t> *values)
{
    // A failing ASSERT returns only from the current call. A bad child deep in the tree is
    // reported, its own level stops there, and the levels above go on with their next child.
    int32_t count = 0;
    ASSERT_EQ(ResultQueryChildCount(parent, &count), 0);
    for (int32_t i = 0; i < count; ++i) {
        RESULT *result = nullptr;
        RESULT_TYPE type = 0;
        HSTRING name = nullptr;
        ASSERT_EQ(ResultQueryChildByIndex(parent, i, &result), 0);
        ASSERT_EQ(ResultQueryType(result, &type), 0);
        ASSERT_EQ(ResultQueryName(result, &name), 0);
        // The root is passed in with an empty path, so its own name never shows up and every path
        // starts with a slash. An element "e_type" in a structure "header" gets a path that ends
        // in "/header/e_type".
        const QString named = path + QLatin1Char('/') + EngineString::toQString(name);
        VALUE *value = nullptr;
        uint64_t number = 0;
        // Structures add no entry themselves, they only lengthen the path. An element whose value
        // is missing or cannot be read as an unsigned number is skipped without failing the test.
        // Repeated structures give the same path more than once, and the first value is the one
        // kept.
        if (type == RESULT_STRUCTURE_START_TYPE)
            collectValues(result, named, values);
        else if (type == RESULT_STRUCTURE_ELEMENT_TYPE && ResultQueryValue(result, &value) == 0
                 && value && ValueQueryNumberUnsigned(value, &number) == 0 && !values->contains(named))
            values->insert(named, number);
    }
}

// The value whose path ends with suffix.
std::optional<uint64_t> valueAt(const QHash<QString, uint64_t> &values, const QString &suffix)
{
    // QHash has no fixed order, so a suffix has to fit a single path for the answer to be
    // dependable. That is why the callers name the enclosing structure too.
    for (auto it = values.begin(); it != values.end(); ++it)
        if (it.key().endsWith(suffix))
            return it.value();
    return std::nullopt;
}

// readelf -h as "field" -> text after the colon.
QHash<QString, QString> readelfHeader(const QString &file)
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-h"), file});
    // The outcome is not checked here. Without readelf the output is empty and so is the hash,
    // which the test notices when it asks for the entry point.
    readelf.waitForFinished(60000);
    QHash<QString, QString> fields;
    for (const QString &line : QString::fromUtf8(readelf.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // Only the first colon splits the line, so a text with colons of its own stays whole.
        // Lines without a colon give -1 and are passed over, and of a repeated field name the
        // first line counts.
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && !fields.contains(line.left(colon).trimmed()))
            fields.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return fields;
}

// The leading number of a readelf text: "0x23d0", "64 (bytes into file)", "13".
uint64_t leadingNumber(const QString &text)
{
    const QString first = text.section(QLatin1Char(' '), 0, 0);
    bool ok = false;
    // "0x23d0" loses its prefix and is read in base 16 as 9168, while "64 (bytes into file)" was
    // cut at the space and is read as 64.
    const uint64_t number = first.startsWith(QLatin1String("0x")) ? first.mid(2).toULongLong(&ok, 16)
                                                                  : first.toULongLong(&ok, 10);
    EXPECT_TRUE(ok) << text.toStdString();
    return number;
}

} // namespace

TEST(BinaryTemplateElf, TemplateAppliedToBinTrueShowsTheReadelfHeader)
{
    const QString program = QStringLiteral("/bin/true");
    GrammarDocument document;
    ASSERT_EQ(document.readFromPath(QStringLiteral(QUILVAR_TEST_DATA "/bintemp/elf.bt")), 0);
    ASSERT_NE(document.grammar(), nullptr);
    TestArray array(program.toStdString());
    RESULTS *results = parseArray(document.grammar(), array.get());
    ASSERT_NE(results, nullptr);
    RESULT *root = nullptr;
    ASSERT_EQ(ResultsQueryRootResult(results, &root), 0);
    QHash<QString, uint64_t> values;
    collectValues(root, QString(), &values);
    // The hash holds copies of the names and numbers, so the result tree can go before the
    // comparison starts.
    ResultsDestroy(results);

    const QHash<QString, QString> readelf = readelfHeader(program);
    ASSERT_TRUE(readelf.contains(QStringLiteral("Entry point address")));
    // The table below expects class 2, the ELF number for 64-bit files, so another class stops the
    // test here.
    ASSERT_EQ(readelf.value(QStringLiteral("Class")), QStringLiteral("ELF64"));
    const QHash<QString, uint64_t> kTypes = {{"NONE", 0}, {"REL", 1}, {"EXEC", 2}, {"DYN", 3}, {"CORE", 4}};
    const QHash<QString, uint64_t> kMachines = {{"Intel 80386", 3}, {"Advanced Micro Devices X86-64", 62},
                                                {"AArch64", 183}, {"RISC-V", 243}};
    struct Field {
        const char *readelf;
        const char *path;
        // Zero means that the number is taken from the readelf text. Fields that readelf shows as
        // words carry their number here.
        uint64_t expected;
    };
    const QString data = readelf.value(QStringLiteral("Data"));
    // Type is cut at the first space, so "DYN (Shared object file)" is looked up as "DYN" and
    // gives 3. The defaults 99 and 999 are not zero, so a word the maps lack is compared as a
    // wrong number and not parsed as text.
    const Field kFields[] = {
        {"Class", "ident/file_class", 2},
        {"Data", "ident/data", data.contains(QLatin1String("little")) ? 1u : 2u},
        {"Type", "header/e_type", kTypes.value(readelf.value(QStringLiteral("Type")).section(QLatin1Char(' '), 0, 0), 99)},
        {"Machine", "header/e_machine", kMachines.value(readelf.value(QStringLiteral("Machine")), 999)},
        {"Entry point address", "header/e_entry/value", 0},
        {"Start of program headers", "header/e_phoff/value", 0},
        {"Start of section headers", "header/e_shoff/value", 0},
        {"Flags", "header/e_flags", 0},
        {"Size of this header", "header/e_ehsize", 0},
        {"Size of program headers", "header/e_phentsize", 0},
        {"Number of program headers", "header/e_phnum", 0},
        {"Size of section headers", "header/e_shentsize", 0},
        {"Number of section headers", "header/e_shnum", 0},
        {"Section header string table index", "header/e_shstrndx", 0},
    };
    // Sorted for the failure message only, as the order of the hash's keys is arbitrary.
    QStringList paths = values.keys();
    paths.sort();
    for (const Field &f : kFields) {
        const QString shown = readelf.value(QLatin1String(f.readelf));
        const uint64_t expected = f.expected ? f.expected : leadingNumber(shown);
        const std::optional<uint64_t> found = valueAt(values, QLatin1String(f.path));
        // A missing path ends the test, since there is nothing to dereference. A wrong value is
        // only recorded, so one run shows all fields that differ.
        ASSERT_TRUE(found.has_value()) << f.path << " not among " << paths.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(*found, expected) << f.readelf << ": " << shown.toStdString();
    }
}

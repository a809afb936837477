/*
 * Builds the list of code pages from the shared string factory: names that open the same ICU
 * converter are merged, then titled and sorted. The combo box functions store the engine's name as
 * item data and show the title, so the stored name survives a change of wording. Lookups compare
 * ICU converter names, which lets an alias find its entry. The list is built anew on each call.
 */
#include "file/CodepageList.h"

#include <QCollator>
#include <QComboBox>
#include <QHash>

#include <unicode/ucnv.h>

#include <algorithm>

#include "file/StringFactory.h"

namespace
{

// The code pages most files are in, first in every list.
const char *const kCommon[] = {
    "UTF-8",  "ISO-8859-1", "windows-1252", "US-ASCII",    "UTF-16LE",     "UTF-16BE",
    "UTF-16", "UTF-32LE",   "UTF-32BE",     "ISO-8859-15", "windows-1250", "windows-1251",
    "IBM437", "IBM850",     "macintosh",    "KOI8-R",      "Shift_JIS",    "EUC-JP",
    "GBK",    "GB18030",    "Big5",         "EUC-KR"};

// ICU's name of name in standard ("MIME", "IANA"), else null.
QString standardName(const QString &name, const char *standard)
{
    // ICU functions do nothing when status already holds an error, so it has to start at zero.
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray ascii = name.toLatin1();
    const char *found = ucnv_getStandardName(ascii.constData(), standard, &status);
    return U_SUCCESS(status) && found ? QString::fromLatin1(found) : QString();
}

// ICU's own name of the converter that name opens.
QString converterOf(const QString &name)
{
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray ascii = name.toLatin1();
    const char *converter = ucnv_getAlias(ascii.constData(), 0, &status);
    // A name that ICU does not know stands for itself, so it still gets a key of its own when
    // entries are merged.
    return U_SUCCESS(status) && converter ? QString::fromLatin1(converter) : name;
}

// The name the engine lists a converter under when it lists them all: IANA's, else ICU's.
bool isListingName(const QString &name)
{
    const QString iana = standardName(name, "IANA");
    return iana.isEmpty() || iana == name;
}

// The position in kCommon, 0 for "UTF-8" and 1 for "ISO-8859-1"; a title not found gets 22, the
// length of the array, and so sorts after them. The match is exact, case included.
int commonRank(const QString &title)
{
    const auto *found =
        std::find_if(std::begin(kCommon), std::end(kCommon),
                     [&](const char *common) { return title == QLatin1String(common); });
    return int(found - std::begin(kCommon));
}

} // namespace

namespace CodepageList
{

QList<Codepage> codepages()
{
    const StringFactory &factory = StringFactory::shared();
    // The factory also lists the aliases it was asked for ("ISO-8859-1" beside
    // "ISO_8859-1:1987"): one entry per converter, under the name of the full listing.
    QList<Codepage> list;
    // The values are indexes into list, valid because the list only grows during this loop and is
    // sorted afterwards.
    QHash<QString, int> byConverter;
    for (int i = 0; i < factory.countOfCodepages(); ++i) {
        const QString name = factory.objectInCodepagesAtIndex(i);
        const QString mime = standardName(name, "MIME");
        const Codepage codepage = {name, mime.isEmpty() ? name : mime};
        const auto known = byConverter.constFind(converterOf(name));
        if (known == byConverter.constEnd()) {
            byConverter.insert(converterOf(name), int(list.size()));
            list.append(codepage);
        } else if (isListingName(name)) {
            // The listing name takes over the entry of an alias met earlier, in the same place, so
            // the index in byConverter stays right.
            list[*known] = codepage;
        }
    }
    // Titles are counted before any is changed, so that all entries sharing a title are
    // recognised, not just the later ones.
    QHash<QString, int> shown;
    for (const Codepage &codepage : list)
        ++shown[codepage.title];
    for (Codepage &codepage : list)
        if (shown.value(codepage.title) > 1 && codepage.title != codepage.name)
            codepage.title += QStringLiteral(" (%1)").arg(codepage.name);
    QCollator collator(QLocale(QLocale::English));
    // Digits compare as numbers, so "IBM850" comes before "IBM1047".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Common titles differ in rank and keep the order of kCommon; the rest share one rank and fall
    // through to the collator.
    std::stable_sort(list.begin(), list.end(), [&](const Codepage &a, const Codepage &b) {
        const int rankA = commonRank(a.title), rankB = commonRank(b.title);
        return rankA != rankB ? rankA < rankB : collator.compare(a.title, b.title) < 0;
    });
    return list;
}

QString title(const QString &name)
{
    const QList<Codepage> list = codepages();
    const auto found = std::find_if(list.begin(), list.end(), [&](const Codepage &codepage) {
        return codepage.name == name || converterOf(codepage.name) == converterOf(name);
    });
    return found == list.end() ? name : found->title;
}

void fill(QComboBox *chooser, const QString &name)
{
    // clear() and the first addItem() change the current index; blocking keeps listeners from
    // taking that for a user's choice. It also covers the select() at the end.
    const QSignalBlocker blocker(chooser);
    chooser->clear();
    for (const Codepage &codepage : codepages()) {
        chooser->addItem(codepage.title, codepage.name);
        if (codepage.title != codepage.name)
            chooser->setItemData(chooser->count() - 1, codepage.name, Qt::ToolTipRole);
    }
    select(chooser, name);
}

bool select(QComboBox *chooser, const QString &name)
{
    // An exact name wins over an alias, and converters are compared only when it is absent. With
    // no match the current item stays selected.
    int index = chooser->findData(name);
    for (int i = 0; index < 0 && i < chooser->count(); ++i)
        if (converterOf(chooser->itemData(i).toString()) == converterOf(name))
            index = i;
    if (index >= 0)
        chooser->setCurrentIndex(index);
    return index >= 0;
}

} // namespace CodepageList

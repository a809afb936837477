#include "file/CodepageList.h"

#include <QCollator>
#include <QComboBox>
#include <QHash>

#include <unicode/ucnv.h>

#include <algorithm>

#include "file/StringFactory.h"

namespace {

// The code pages most files are in, first in every list.
const char *const kCommon[] = {"UTF-8",        "ISO-8859-1",   "windows-1252", "US-ASCII",
                               "UTF-16LE",     "UTF-16BE",     "UTF-16",       "UTF-32LE",
                               "UTF-32BE",     "ISO-8859-15",  "windows-1250", "windows-1251",
                               "IBM437",       "IBM850",       "macintosh",    "KOI8-R",
                               "Shift_JIS",    "EUC-JP",       "GBK",          "GB18030",
                               "Big5",         "EUC-KR"};

QString mimeName(const QString &name)
{
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray ascii = name.toLatin1();
    const char *mime = ucnv_getStandardName(ascii.constData(), "MIME", &status);
    return U_SUCCESS(status) && mime ? QString::fromLatin1(mime) : name;
}

int commonRank(const QString &title)
{
    const auto *found = std::find_if(std::begin(kCommon), std::end(kCommon),
                                     [&](const char *common) { return title == QLatin1String(common); });
    return int(found - std::begin(kCommon));
}

} // namespace

namespace CodepageList {

QList<Codepage> codepages()
{
    const StringFactory &factory = StringFactory::shared();
    QList<Codepage> list;
    QHash<QString, int> shown;
    for (int i = 0; i < factory.countOfCodepages(); ++i) {
        const QString name = factory.objectInCodepagesAtIndex(i);
        list.append({name, mimeName(name)});
        ++shown[list.last().title];
    }
    for (Codepage &codepage : list)
        if (shown.value(codepage.title) > 1 && codepage.title != codepage.name)
            codepage.title += QStringLiteral(" (%1)").arg(codepage.name);
    QCollator collator(QLocale(QLocale::English));
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(list.begin(), list.end(), [&](const Codepage &a, const Codepage &b) {
        const int rankA = commonRank(a.title), rankB = commonRank(b.title);
        return rankA != rankB ? rankA < rankB : collator.compare(a.title, b.title) < 0;
    });
    return list;
}

void fill(QComboBox *chooser, const QString &name)
{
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
    const int index = chooser->findData(name);
    if (index >= 0)
        chooser->setCurrentIndex(index);
    return index >= 0;
}

} // namespace CodepageList

// Code pages as users know them: the preferred MIME name shown, the engine's name kept, the
// common ones first; the choosers store the engine's name whatever they show.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCollator>
#include <QComboBox>
#include <QSet>

#include <unicode/ucnv.h>

#include <optional>

#include "file/CodepageList.h"
#include "file/StringFactory.h"
#include "shell/PreferencesController.h"
#include "shell/PreferencesWindow.h"
#include "shell/Settings.h"
#include "uitest.h"

namespace
{

struct TitleCase {
    const char *name; // the engine's
    const char *title;
};

const TitleCase kTitles[] = {
    {"ISO_8859-1:1987", "ISO-8859-1"},
    {"ANSI_X3.4-1968", "US-ASCII"},
    {"UTF-8", "UTF-8"},
    {"windows-1252", "windows-1252"},
    {"Shift_JIS", "Shift_JIS"},
    {"ISO_8859-2:1987", "ISO-8859-2"},
    {"UTF-16LE", "UTF-16LE"},
};

QString converterOf(const QString &name)
{
    UErrorCode status = U_ZERO_ERROR;
    const char *converter = ucnv_getAlias(name.toLatin1().constData(), 0, &status);
    return U_SUCCESS(status) && converter ? QString::fromLatin1(converter) : name;
}

QString titleOf(const QString &name)
{
    for (const Codepage &codepage : CodepageList::codepages())
        if (codepage.name == name)
            return codepage.title;
    return QStringLiteral("<not listed>");
}

} // namespace

TEST(CodepageList, ShowsTheNamesUsersKnow)
{
    for (const TitleCase &c : kTitles)
        EXPECT_EQ(titleOf(QString::fromLatin1(c.name)).toStdString(), c.title) << c.name;
}

TEST(CodepageList, ListsEveryCodePageOnceCommonOnesFirstThenSorted)
{
    // An alias asked for before ("ISO-8859-1") is listed by the factory beside its converter's
    // own entry; the list shows the converter once.
    const std::optional<QString> hex =
        StringFactory::shared().hexFromString(QStringLiteral("A"), QStringLiteral("ISO-8859-1"));
    EXPECT_EQ(hex.value_or(QString()), "41");
    const QList<Codepage> list = CodepageList::codepages();
    const StringFactory &factory = StringFactory::shared();
    QSet<QString> converters, titles;
    for (const Codepage &codepage : list) {
        converters.insert(converterOf(codepage.name));
        titles.insert(codepage.title);
    }
    EXPECT_EQ(converters.size(), list.size()) << "a converter listed twice";
    EXPECT_EQ(titles.size(), list.size()) << "two code pages look alike";
    for (int i = 0; i < factory.countOfCodepages(); ++i)
        EXPECT_TRUE(converters.contains(converterOf(factory.objectInCodepagesAtIndex(i))))
            << factory.objectInCodepagesAtIndex(i).toStdString();
    ASSERT_GE(list.size(), 30);
    EXPECT_EQ(list[0].title, "UTF-8");
    EXPECT_EQ(list[1].title, "ISO-8859-1");
    EXPECT_EQ(list[2].title, "windows-1252");
    EXPECT_EQ(list[3].title, "US-ASCII");
    // After the common ones, in the order of their titles (numbers by value).
    QCollator collator(QLocale(QLocale::English));
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto rest = std::find_if(list.begin(), list.end(),
                                   [](const Codepage &c) { return c.title == "EUC-KR"; });
    ASSERT_NE(rest, list.end());
    for (auto it = rest + 1; it + 1 < list.end(); ++it)
        EXPECT_LE(collator.compare(it->title, (it + 1)->title), 0) << it->title.toStdString();
    const auto position = [&](const char *title) {
        return std::find_if(list.begin(), list.end(),
                            [&](const Codepage &c) { return c.title == title; });
    };
    EXPECT_LT(position("ISO-8859-2"), position("ISO-8859-10"));
}

// The preferences show ISO-8859-1 for the stored ISO_8859-1:1987, and store windows-1252's
// engine name when it is chosen.
TEST(CodepageList, PreferencesChooserStoresTheEngineName)
{
    TestSettings t;
    PreferencesController controller(*t.settings);
    PreferencesWindow window(controller, *t.settings);
    QComboBox *encoding = window.findChild<QComboBox *>(QStringLiteral("encoding"));
    ASSERT_NE(encoding, nullptr);
    EXPECT_EQ(encoding->currentText(), "ISO-8859-1");
    EXPECT_EQ(encoding->currentData().toString(), "ISO_8859-1:1987");
    encoding->setCurrentIndex(encoding->findText(QStringLiteral("US-ASCII")));
    EXPECT_EQ(t.settings->value(QStringLiteral("encoding")).toString(), "ANSI_X3.4-1968");
    t.settings->setValue(QStringLiteral("encoding"), QStringLiteral("UTF-16LE"));
    EXPECT_EQ(encoding->currentText(), "UTF-16LE");
    encoding->showPopup();
    saveScreenshot(encoding->view()->window(), QStringLiteral("codepage-list-preferences"));
    encoding->hidePopup();
}

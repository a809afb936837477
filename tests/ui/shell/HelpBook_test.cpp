/*
 * Checks that help topics resolve to existing pages, with a fallback for unknown ones, and that
 * the built manual is a PDF.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "shell/HelpBook.h"

TEST(HelpBook, AnchorsLeadToTheirPage)
{
    // The fragment is the topic with a prefix: "Settings" gives Quilvar_Settings.
    const QUrl settings = HelpBook::anchorUrl(QStringLiteral("Settings"));
    EXPECT_TRUE(QFile::exists(settings.toLocalFile())) << settings.toString().toStdString();
    EXPECT_EQ(settings.fragment(), QStringLiteral("Quilvar_Settings"));
    // An unknown topic leads to the index page without a fragment, not to an empty URL.
    const QUrl unknown = HelpBook::anchorUrl(QStringLiteral("NoSuchTopic"));
    EXPECT_EQ(unknown.fileName(), QStringLiteral("index.html"));
    EXPECT_TRUE(unknown.fragment().isEmpty());
}

// The manual is a PDF made from the pages at build time.
TEST(HelpBook, ManualIsAPdfOfThePages)
{
    QFile manual(HelpBook::manualPath());
    ASSERT_TRUE(manual.open(QIODevice::ReadOnly));
    const QByteArray bytes = manual.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    EXPECT_TRUE(bytes.contains("/Type /Page")) << "no page";
    EXPECT_GT(bytes.size(), 2000);
}

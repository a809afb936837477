// Every help anchor that a window of the program opens is held by a help page: the anchors are
// collected from the program's sources, and each leads to its page rather than the index.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include "shell/HelpBook.h"

namespace {

// The topics of "Quilvar_<topic>" texts, of anchorUrl calls and of the preference pages'
// anchors in the sources under ui/.
QSet<QString> anchorsInSources()
{
    const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral(R"re("Quilvar_(\w+)")re")),
        QRegularExpression(QStringLiteral(R"re(anchorUrl\(QStringLiteral\("(\w+)"\)\))re")),
        QRegularExpression(QStringLiteral(R"re(QStringLiteral\("(Preferences_\w+)"\))re")),
    };
    QSet<QString> topics;
    QDirIterator files(QStringLiteral(QUILVAR_TEST_DATA "/../../ui"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (const QRegularExpression &pattern : patterns)
            for (const QRegularExpressionMatch &match : pattern.globalMatch(text))
                topics.insert(match.captured(1));
    }
    return topics;
}

} // namespace

TEST(HelpAnchors, EveryAnchorOfTheProgramIsOnAPage)
{
    const QSet<QString> topics = anchorsInSources();
    // The grammar editor's, a file window's and the preferences' anchors are among them.
    for (const char *expected : {"GrammarInfo", "GrammarDocument", "GrammarNumberElement", "Histogram",
                                 "GotoPosition", "Preferences_Limits"})
        EXPECT_TRUE(topics.contains(QLatin1String(expected))) << expected;
    for (const QString &topic : topics) {
        const QUrl url = HelpBook::anchorUrl(topic);
        EXPECT_EQ(url.fragment(), QStringLiteral("Quilvar_") + topic) << topic.toStdString();
        EXPECT_TRUE(QFile::exists(url.toLocalFile())) << topic.toStdString();
    }
}

// Helpers of the grammar-library suites: clean grammar folders, grammar files written from
// the PNG grammar of tests/data with another header, notices recorded, and the spine's
// shared services the library posts to.
#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <vector>

#include "grammar/GrammarManager.h"
#include "grammar/ResourceInstaller.h"
#include "shell/AppNotifications.h"
#include "shell/GrowlController.h"
#include "uitest.h"

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

class RecordedNotices : public NotificationSink {
public:
    RecordedNotices() : growl(this) { GrowlController::setShared(&growl); }
    ~RecordedNotices() override { GrowlController::setShared(nullptr); }
    void deliver(const QString &title, const QString &, const QString &kind) override
    {
        titles.append(title);
        kinds.append(kind);
    }
    QStringList titles, kinds;
    GrowlController growl;
};

// The PNG grammar with another name, identifier and extensions (empty: attribute left out).
inline QByteArray grammarText(const QString &name, const QString &uti, const QString &extensions)
{
    QFile png(QStringLiteral(QUILVAR_TEST_DATA "/grammars/png.grammar"));
    EXPECT_TRUE(png.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(png.readAll());
    QString header = QStringLiteral("<grammar name=\"%1\" start=\"id:1\" complete=\"yes\"").arg(name);
    if (!uti.isEmpty())
        header += QStringLiteral(" uti=\"%1\"").arg(uti);
    if (!extensions.isEmpty())
        header += QStringLiteral(" fileextension=\"%1\"").arg(extensions);
    text.replace(QRegularExpression(QStringLiteral("<grammar [^>]*>")), header + QLatin1Char('>'));
    return text.toUtf8();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

inline void writeGrammar(const QString &path, const QString &name, const QString &uti,
                         const QString &extensions)
{
    writeFile(path, grammarText(name, uti, extensions));
}

// Titles of a menu's items, in order, without their labels ("&1 PNG" is "PNG"); empty without
// a menu.
inline QStringList titles(const QMenu *menu)
{
    static const QRegularExpression number(QStringLiteral("^(&[0-9A-Z]|[0-9]+) "));
    QStringList list;
    if (menu)
        for (const QAction *action : menu->actions())
            list.append(action->text().remove(number));
    return list;
}

// Fresh grammar folders, the notification hub and recorded notices for each test; the
// program's grammar library is shared again afterwards.
class LibraryTest : public testing::Test {
protected:
    LibraryTest() : m_library(GrammarManager::sharedGrammarManager())
    {
        for (const QString &folder : {ResourceInstaller::grammarFolder(), ResourceInstaller::alternateGrammarFolder(),
                                      ResourceInstaller::scriptFolder()}) {
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
        }
        AppNotifications::setShared(&notifications);
    }
    ~LibraryTest() override
    {
        AppNotifications::setShared(nullptr);
        GrammarManager::setShared(m_library);
    }

    static QString grammarFolder() { return ResourceInstaller::grammarFolder(); }

    // A manager whose scan of the folders has ended and whose menu was rebuilt.
    std::unique_ptr<GrammarManager> scannedManager()
    {
        auto manager = std::make_unique<GrammarManager>(*settings.settings);
        manager->fillInstalledGrammarMenu();
        manager->waitForScan();
        QCoreApplication::processEvents();
        return manager;
    }

    TestSettings settings;
    AppNotifications notifications;
    RecordedNotices notices;

private:
    GrammarManager *m_library;
};

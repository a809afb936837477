// The file document's real window as the program makes it: the delegate's menu bar with the
// document controller's File items, the document's own menus and its tool bar, with the
// program's script manager. Items are found
// by their text path ("Edit/Insert Mode") with "&" and a closing "…" or "..." left out, so that
// mnemonics and the marks of items that ask more do not break a path.
#pragma once
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "file/HexView.h"
#include "file/ReferenceDocument.h"
#include "shell/MainMenu.h"
#include "shell/QuilvarDocumentController.h"
#include "programmenus.h"
#include "shell/scripttest.h"
#include "tempfolder.h"
#include "uitest.h"

// Opens chooser's list and chooses the item of that text with the keys, as a user does.
inline void choose(QComboBox *chooser, const QString &text)
{
    const int target = chooser->findText(text);
    ASSERT_GE(target, 0) << text.toStdString();
    chooser->showPopup();
    QAbstractItemView *list = chooser->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    for (int presses = 0; presses < chooser->count() && list->currentIndex().row() != target; ++presses)
        QTest::keyClick(list, target > list->currentIndex().row() ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(list->currentIndex().row(), target) << text.toStdString();
    QTest::keyClick(list, Qt::Key_Return);
}

class ProgramWindowTest : public testing::Test {
public:
    void SetUp() override
    {
        // Menu bars made while a test of this fixture runs get the controller's items, as the
        // program's do.
        documentMenus = std::make_unique<DocumentControllerMenus>();
        spine = std::make_unique<ScriptMenuSpine>();
        Settings::shared()->setValue(QStringLiteral("createBackupFiles"), -1);
        Settings::shared()->setValue(QStringLiteral("SuggestGrammars"), false);
        Settings::shared()->setValue(QStringLiteral("ShowStartupPanel"), false);
    }
    void TearDown() override
    {
        spine.reset();
        documentMenus.reset();
    }

    // Opens a file of these bytes through the document controller and shows its window with
    // the hex view focused.
    ReferenceDocument *open(const std::string &bytes, const std::string &name = "data.bin")
    {
        QString error;
        auto *document = qobject_cast<ReferenceDocument *>(spine->documents->openDocumentWithContentsOfURL(
            QString::fromStdString(folder.write(name, bytes)), true, &error));
        EXPECT_NE(document, nullptr) << error.toStdString();
        if (!document)
            return nullptr;
        QMainWindow *window = document->window();
        window->resize(1000, 560);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        document->hexView()->setFocus();
        return document;
    }

    // Closes the document without asking.
    void close(ReferenceDocument *document)
    {
        closeMenus();
        spine->documents->removeDocument(document);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The text a path names an item by.
    static QString plain(QString text)
    {
        text.remove(QLatin1Char('&'));
        for (const QString &mark : {QStringLiteral("…"), QStringLiteral("...")})
            if (text.endsWith(mark))
                text.chop(mark.size());
        return text;
    }

    // The menu bar's item of path "Menu/Submenu/Item", or null; with menus, the menus on the
    // way in order.
    static QAction *menuItem(QMainWindow *window, const QString &path,
                             QList<QMenu *> *menus = nullptr)
    {
        const QStringList names = path.split(QLatin1Char('/'));
        QList<QAction *> items = window->menuBar() ? window->menuBar()->actions() : QList<QAction *>();
        QAction *found = nullptr;
        for (const QString &name : names) {
            if (found) {
                if (!found->menu())
                    return nullptr;
                if (menus)
                    menus->append(found->menu());
                items = found->menu()->actions();
            }
            found = nullptr;
            for (QAction *item : items)
                if (!item->isSeparator() && plain(item->text()) == name)
                    found = item;
            if (!found)
                return nullptr;
        }
        return found;
    }

    // The tool bar's item of that text, or null.
    static QAction *toolbarItem(QMainWindow *window, const QString &text)
    {
        for (QToolBar *bar : window->findChildren<QToolBar *>())
            for (QAction *item : bar->actions())
                if (plain(item->text()) == text)
                    return item;
        return nullptr;
    }

    // Opens the menus of path as the user does, so that they update their items; the item
    // stays open to be read or chosen until closeMenus.
    QAction *openMenusTo(QMainWindow *window, const QString &path)
    {
        closeMenus();
        QAction *item = menuItem(window, path, &m_open);
        EXPECT_NE(item, nullptr) << "no menu item " << path.toStdString();
        QPoint at = window->mapToGlobal(QPoint(20, 20));
        for (QMenu *menu : m_open) {
            menu->popup(at);
            at += QPoint(40, 10);
        }
        return item;
    }
    void closeMenus()
    {
        while (!m_open.isEmpty())
            m_open.takeLast()->hide();
    }
    // Whether the item of path is enabled once its menus opened.
    bool enabledInMenu(QMainWindow *window, const QString &path)
    {
        QAction *item = openMenusTo(window, path);
        const bool enabled = item && item->isEnabled();
        closeMenus();
        return enabled;
    }
    // Chooses the item of path as the user does; false when it was disabled or missing.
    bool chooseMenuItem(QMainWindow *window, const QString &path)
    {
        QAction *item = openMenusTo(window, path);
        const bool enabled = item && item->isEnabled();
        closeMenus();
        if (enabled)
            item->trigger();
        return enabled;
    }

    TempFolder folder;
    // The program's delegate, document controller and script manager.
    std::unique_ptr<ScriptMenuSpine> spine;

private:
    std::unique_ptr<DocumentControllerMenus> documentMenus;
    QList<QMenu *> m_open;
};

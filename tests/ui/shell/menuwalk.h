// Walks a window's menu bar by keys, as a user without a mouse does: every menu opened with
// its Alt mnemonic, every enabled item reached with the arrow keys, mnemonics present and
// unique in their menu, no key on two items of the bar, and every enabled item chosen once by
// its mnemonic. Each chosen item must show the effect its row in the caller's table names; an
// item without a row, or whose effect is not seen, fails. A modal dialog an item opens is
// recorded and closed. Every opened menu is saved as a screenshot.
#pragma once
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <set>

#include "uitest.h"
#include "waituntil.h"

struct MenuEffect {
    // Runs before the item is chosen (a fixture of its own, a mark to compare with).
    std::function<void()> prepare;
    // Whether the item did what it should, after it was chosen (waited for).
    std::function<bool()> seen;
    // Undoes the effect (closes a window the item opened).
    std::function<void()> cleanUp;
};

class MenuWalk {
public:
    // Effects by "Menu/Item" (texts without "&"), sub-menus as "Menu/Sub/Item".
    using Table = std::map<QString, MenuEffect>;

    MenuWalk(QWidget *window, QMenuBar *bar, QString name)
        : m_window(window), m_bar(bar), m_name(std::move(name))
    {
    }

    // The modal dialogs the items opened, by window title (closed again at once).
    QStringList modals;

    void walk(const Table &effects)
    {
        ASSERT_NE(m_bar, nullptr) << m_name.toStdString() << " has no menu bar";
        std::set<QString> titles;
        for (QAction *top : m_bar->actions()) {
            if (!top->menu() || !top->isVisible())
                continue;
            const QString title = plain(top->text());
            const QKeySequence mnemonic = QKeySequence::mnemonic(top->text());
            EXPECT_FALSE(mnemonic.isEmpty())
                << m_name.toStdString() << ": menu " << title.toStdString() << " has no mnemonic";
            EXPECT_TRUE(m_barKeys.insert(mnemonic.toString()).second)
                << m_name.toStdString() << ": mnemonic of " << title.toStdString() << " taken";
            titles.insert(title);
            walkMenu(top, {}, effects);
        }
        for (const auto &[path, effect] : effects)
            EXPECT_TRUE(m_chosen.count(path)) << m_name.toStdString() << ": " << path.toStdString()
                                              << " was not chosen (missing or disabled)";
    }

private:
    static QString plain(QString text) { return text.remove(QLatin1Char('&')); }
    static Qt::Key keyOf(const QString &text)
    {
        const QKeySequence mnemonic = QKeySequence::mnemonic(text);
        return mnemonic.isEmpty() ? Qt::Key_unknown : Qt::Key(mnemonic[0].key());
    }

    // The item of menu with that text (without "&"); menus that rebuild on opening make new
    // items each time.
    static QAction *itemTitled(QMenu *menu, const QString &text)
    {
        for (QAction *item : menu->actions())
            if (!item->isSeparator() && plain(item->text()) == text)
                return item;
        return nullptr;
    }

    // Opens the top menu of top (and the sub-menus of path inside it); the innermost menu.
    QMenu *open(QAction *top, const QStringList &path)
    {
        if (!waitUntil([] { return !QApplication::activePopupWidget(); }, std::chrono::seconds(10)))
            ADD_FAILURE() << m_name.toStdString() << ": the last item's menus stay open";
        // Right after a menu closed the bar lets a mnemonic pass: pressed again until it opens.
        QMenu *menu = top->menu();
        const QDeadlineTimer deadline(std::chrono::seconds(10));
        do
            QTest::keyClick(m_window, keyOf(top->text()), Qt::AltModifier);
        while (!waitUntil([&] { return menu->isVisible(); }, std::chrono::milliseconds(500)) &&
               !deadline.hasExpired());
        if (!menu->isVisible()) {
            ADD_FAILURE() << m_name.toStdString() << ": Alt+"
                          << QKeySequence(keyOf(top->text())).toString().toStdString()
                          << " did not open " << plain(top->text()).toStdString();
            return nullptr;
        }
        for (const QString &text : path) {
            QAction *sub = itemTitled(menu, text);
            if (!sub || !sub->menu()) {
                ADD_FAILURE() << "no sub-menu " << text.toStdString();
                return nullptr;
            }
            QTest::keyClick(menu, keyOf(sub->text()));
            menu = sub->menu();
            if (!waitUntil([&] { return menu->isVisible(); }, std::chrono::seconds(2))) {
                ADD_FAILURE() << "the sub-menu " << text.toStdString() << " did not open";
                return nullptr;
            }
        }
        return menu;
    }

    // Escape closes the open menus one by one, as a user closes them.
    void closeMenus()
    {
        for (int i = 0; i < 5 && QApplication::activePopupWidget(); ++i)
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        while (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        // Escape from a menu leaves the bar highlighted for the arrow keys; one more leaves it.
        for (int i = 0; i < 3 && (m_bar->activeAction() || m_bar->hasFocus()); ++i)
            QTest::keyClick(m_bar, Qt::Key_Escape);
        QCoreApplication::processEvents();
    }

    void walkMenu(QAction *top, const QStringList &path, const Table &effects)
    {
        const QString prefix = (QStringList(plain(top->text())) + path).join(QLatin1Char('/'));
        QMenu *menu = open(top, path);
        if (!menu)
            return;
        QCoreApplication::processEvents();
        QString shot = m_name + QLatin1String("-menu-") + prefix;
        saveScreenshot(menu, shot.replace(QLatin1Char('/'), QLatin1Char('-'))
                                 .replace(QLatin1Char(' '), QLatin1Char('_')));
        std::set<QString> keys;
        QList<QAction *> items;
        for (QAction *item : menu->actions()) {
            if (item->isSeparator() || !item->isVisible())
                continue;
            const QString key = QKeySequence::mnemonic(item->text()).toString();
            EXPECT_FALSE(key.isEmpty())
                << m_name.toStdString() << ": "
                << (prefix + QLatin1Char('/') + plain(item->text())).toStdString()
                << " has no mnemonic";
            EXPECT_TRUE(keys.insert(key).second)
                << m_name.toStdString() << ": mnemonic " << key.toStdString() << " of "
                << (prefix + QLatin1Char('/') + plain(item->text())).toStdString() << " used twice";
            items.append(item);
            // A key on two items of one bar triggers neither.
            if (!item->shortcut().isEmpty() && !item->menu()) {
                const QString itemPath = prefix + QLatin1Char('/') + plain(item->text());
                const auto [taken, fresh] = m_shortcuts.emplace(item->shortcut().toString(), itemPath);
                EXPECT_TRUE(fresh || taken->second == itemPath)
                    << m_name.toStdString() << ": " << item->shortcut().toString().toStdString()
                    << " on " << taken->second.toStdString() << " and " << itemPath.toStdString();
            }
        }
        // The arrow keys reach every enabled item.
        std::set<QAction *> reached;
        for (int i = 0; i < 2 * items.size() + 2; ++i) {
            QTest::keyClick(menu, Qt::Key_Down);
            if (menu->activeAction())
                reached.insert(menu->activeAction());
        }
        for (QAction *item : items)
            if (item->isEnabled())
                EXPECT_TRUE(reached.count(item))
                    << m_name.toStdString() << ": " << plain(item->text()).toStdString()
                    << " not reached by the arrow keys";
        struct Row {
            QString text;
            bool enabled, sub;
        };
        QList<Row> rows;
        for (QAction *item : items)
            rows.append({plain(item->text()), item->isEnabled(), item->menu() != nullptr});
        closeMenus();
        for (const Row &row : rows) {
            if (row.sub)
                walkMenu(top, QStringList(path) << row.text, effects);
            else if (row.enabled)
                choose(top, path, row.text, prefix + QLatin1Char('/') + row.text, effects);
        }
    }

    void choose(QAction *top, const QStringList &path, const QString &text, const QString &itemPath,
                const Table &effects)
    {
        const auto row = effects.find(itemPath);
        if (row == effects.end()) {
            ADD_FAILURE() << m_name.toStdString() << ": no expected effect for "
                          << itemPath.toStdString();
            return;
        }
        if (row->second.prepare)
            row->second.prepare();
        QMenu *menu = open(top, path);
        QAction *item = menu ? itemTitled(menu, text) : nullptr;
        if (!item || !item->isEnabled()) {
            ADD_FAILURE() << m_name.toStdString() << ": " << itemPath.toStdString()
                          << " gone or disabled when chosen";
            closeMenus();
            return;
        }
        // A modal dialog runs its own loop inside the key press: close it from a timer.
        QTimer closer;
        connect(closer, [this] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                modals.append(modal->windowTitle());
                if (auto *dialog = qobject_cast<QDialog *>(modal))
                    dialog->reject();
                else
                    modal->close();
            }
        });
        closer.start(50);
        QTest::keyClick(menu, keyOf(item->text()));
        m_chosen.insert(itemPath);
        if (!row->second.seen)
            ADD_FAILURE() << m_name.toStdString() << ": " << itemPath.toStdString()
                          << " has no effect to check";
        else
            EXPECT_TRUE(waitUntil(row->second.seen, std::chrono::seconds(5)))
                << m_name.toStdString() << ": " << itemPath.toStdString() << " showed no effect";
        closer.stop();
        closeMenus();
        if (row->second.cleanUp)
            row->second.cleanUp();
        m_window->show(); // after an item that closed it (Close, or a document that opened)
        m_window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_window)) << "after " << itemPath.toStdString();
    }

    static void connect(QTimer &timer, std::function<void()> f)
    {
        QObject::connect(&timer, &QTimer::timeout, f);
    }

    QWidget *m_window;
    QMenuBar *m_bar;
    QString m_name;
    std::set<QString> m_barKeys;
    std::set<QString> m_chosen;
    std::map<QString, QString> m_shortcuts; // key to the item that has it
};

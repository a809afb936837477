/*
 * Keeps the shown state of the results columns in the settings alone, with no copy in the view.
 * The menu's check marks are read from there when the menu is built, and choosing an entry writes
 * the opposite value back. This code does not hide or show sections itself.
 */
#include "file/ResultsHeaderView.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>

#include "shell/Settings.h"

const QStringList &ResultsHeaderView::columnKeys()
{
    static const QStringList keys = {
        QStringLiteral("ShowResultsPositionColumn"), QStringLiteral("ShowResultsOffsetColumn"),
        QStringLiteral("ShowResultsLengthColumn"),   QStringLiteral("ShowResultsIndexColumn"),
        QStringLiteral("ShowResultsNameColumn"),     QStringLiteral("ShowResultsValueColumn")};
    return keys;
}

ResultsHeaderView::ResultsHeaderView(Settings *settings, QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent), m_settings(settings)
{
    setObjectName(QStringLiteral("ResultsHeaderView"));
    setSectionsClickable(false);
    bool any = false;
    // Toggling can switch off the last column too; the next header constructed then finds none
    // shown and turns them all on again.
    for (int column = 0; column < columnKeys().size(); ++column)
        any = any || columnShown(column);
    if (!any)
        for (const QString &key : columnKeys())
            m_settings->setValue(key, true);
}

bool ResultsHeaderView::columnShown(int column) const
{
    return m_settings->value(columnKeys().at(column)).toBool();
}

void ResultsHeaderView::toggleColumn(int column)
{
    m_settings->setValue(columnKeys().at(column), !columnShown(column));
}

QMenu *ResultsHeaderView::createMenu(QWidget *parent)
{
    // Must stay in the order of columnKeys(), since one column number picks both the title and the
    // setting.
    static const char *const titles[] = {"Position", "Offset", "Length", "Index", "Element", "Value"};
    auto *menu = new QMenu(QCoreApplication::translate("Localizable", "Results header view context menu"),
                           parent);
    for (int column = 0; column < columnKeys().size(); ++column) {
        QAction *action = menu->addAction(QCoreApplication::translate("Localizable", titles[column]));
        action->setCheckable(true);
        action->setChecked(columnShown(column));
        // triggered follows a user's choice and not setChecked, so setting the initial mark above
        // does not flip the setting.
        connect(action, &QAction::triggered, this, [this, column] { toggleColumn(column); });
    }
    return menu;
}

void ResultsHeaderView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createMenu(this);
    // popup() returns at once, so the menu has to live on the heap and delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

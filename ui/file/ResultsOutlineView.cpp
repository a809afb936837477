#include "file/ResultsOutlineView.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>

#include "file/ResultsHeaderView.h"
#include "shell/ImageAndTextCell.h"
#include "shell/Settings.h"

namespace {
QString localized(const char *text)
{
    return QCoreApplication::translate("Localizable", text);
}
} // namespace

ResultsOutlineView::ResultsOutlineView(Settings *settings, QWidget *parent)
    : QTreeView(parent), m_settings(settings), m_header(new ResultsHeaderView(settings, this)),
      m_connected(settings->value(QStringLiteral("ConnectResultViewToHexView")).toBool())
{
    setObjectName(QStringLiteral("ResultsOutlineView"));
    setHeader(m_header);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // The element's name with its row's icon; editing leaves the icon in view.
    setItemDelegateForColumn(ResultsModel::NameColumn, new ImageAndTextCell(this));
    connect(settings, &Settings::changed, this, &ResultsOutlineView::settingChanged);
}

void ResultsOutlineView::setResultsModel(ResultsModel *model)
{
    m_model = model;
    setModel(model);
    static const int widths[] = {110, 60, 60, 50, 160};
    for (int column = 0; column < ResultsModel::ColumnCount; ++column) {
        if (column < ResultsModel::ValueColumn)
            setColumnWidth(column, widths[column]);
        updateColumnHiddenStatus(column);
    }
}

void ResultsOutlineView::updateColumnHiddenStatus(int column)
{
    setColumnHidden(column, !m_header->columnShown(column));
}

void ResultsOutlineView::settingChanged(const QString &key)
{
    const int column = int(ResultsHeaderView::columnKeys().indexOf(key));
    if (column >= 0)
        updateColumnHiddenStatus(column);
}

void ResultsOutlineView::connectToHexView()
{
    m_connected = !m_connected;
    m_settings->setValue(QStringLiteral("ConnectResultViewToHexView"), m_connected);
}

void ResultsOutlineView::addFormatMenu(QMenu *menu, int column)
{
    static const char *const titles[] = {"Display Position", "Display Offset", "Display Length"};
    static const char *const submenus[] = {"Position display contextual submenu",
                                           "Offset display contextual submenu",
                                           "Length display contextual submenu"};
    static const char *const names[] = {"Hex", "Decimal", "Octal"};
    if (!m_model || column < ResultsModel::PositionColumn || column > ResultsModel::LengthColumn)
        return;
    QMenu *formats = menu->addMenu(localized(titles[column]));
    formats->setObjectName(localized(submenus[column]));
    for (int format = 0; format < 3; ++format) {
        QAction *action = formats->addAction(localized(names[format]));
        action->setCheckable(true);
        action->setChecked(m_model->columnFormat(column) == format);
        connect(action, &QAction::triggered, this, [this, column, format] {
            m_model->setColumnFormat(column, format);
            viewport()->update();
        });
    }
}

QMenu *ResultsOutlineView::createMenu(int column, QWidget *parent)
{
    auto *menu = new QMenu(localized("Results outline view context menu"), parent);
    QAction *connectAction = menu->addAction(localized("Connect to Hex View"));
    connectAction->setCheckable(true);
    connectAction->setChecked(m_connected);
    connect(connectAction, &QAction::triggered, this, &ResultsOutlineView::connectToHexView);
    QMenu *exportMenu = menu->addMenu(localized("Export"));
    exportMenu->setObjectName(localized("Export contextual submenu"));
    connect(exportMenu->addAction(localized("to Text")), &QAction::triggered, this,
            [this] { emit exportRequested(1); });
    connect(exportMenu->addAction(localized("to XML")), &QAction::triggered, this,
            [this] { emit exportRequested(2); });
    addFormatMenu(menu, column);
    return menu;
}

void ResultsOutlineView::contextMenuEvent(QContextMenuEvent *event)
{
    const int x = event->pos().x();
    const int column = x < 0 || x >= header()->length() ? -1 : columnAt(x);
    QMenu *menu = createMenu(column, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

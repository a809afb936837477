/*
 * Stores log messages in arrival order and serves them to Qt views as read-only text. Each change
 * to the rows is bracketed by the begin and end calls that keep attached views in step. Cell text
 * is made on request: data() turns the column number into an identifier and cellText() picks the
 * message field by it, so a new position format needs only a repaint signal.
 */
#include "shell/MessageLogModel.h"

#include <iterator>

namespace {

// Indexed by Column, so the order must follow that enum; cellText() compares against the same
// strings.
const char *const kIdentifiers[] = {"position", "module", "number", "severity", "message"};

} // namespace

QString MessageLogModel::columnIdentifier(int column)
{
    if (column < 0 || column >= ColumnCount)
        return {};
    return QString::fromLatin1(kIdentifiers[column]);
}

void MessageLogModel::append(QList<LogMessage> &&messages)
{
    // An empty batch must stop here, since its last row would come before its first.
    if (messages.isEmpty())
        return;
    const int first = int(m_messages.size());
    // The last row is inclusive: with 3 rows present and 2 arriving, first is 3 and last is 4.
    beginInsertRows({}, first, first + int(messages.size()) - 1);
    std::move(messages.begin(), messages.end(), std::back_inserter(m_messages));
    messages.clear();
    endInsertRows();
}

void MessageLogModel::clear()
{
    if (m_messages.empty())
        return;
    beginResetModel();
    m_messages.clear();
    endResetModel();
}

void MessageLogModel::setFilePosFormat(int format)
{
    if (format == m_filePosFormat)
        return;
    m_filePosFormat = format;
    // With no rows the lower index would be row -1, which is invalid.
    if (!m_messages.empty())
        emit dataChanged(index(0, Position), index(rowCount() - 1, Position));
}

int MessageLogModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(m_messages.size());
}

int MessageLogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString MessageLogModel::cellText(int row, const QString &identifier) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const LogMessage &m = m_messages[size_t(row)];
    // Format 0 passes true to position(); every other value passes false.
    if (identifier == QLatin1String("position"))
        return m.position(m_filePosFormat == 0);
    if (identifier == QLatin1String("module"))
        return m.module();
    if (identifier == QLatin1String("number"))
        return QString::number(m.messageID());
    if (identifier == QLatin1String("severity"))
        return m.severityString();
    if (identifier == QLatin1String("message"))
        return m.message();
    return {};
}

QVariant MessageLogModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    return cellText(index.row(), columnIdentifier(index.column()));
}

QVariant MessageLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    switch (section) {
    case Position:
        return tr("Position");
    case Module:
        return tr("Module");
    case Number:
        return tr("Number");
    case Severity:
        return tr("Severity");
    case Message:
        return tr("Message");
    default:
        return {};
    }
}

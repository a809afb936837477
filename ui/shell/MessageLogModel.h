// MessageLogModel: the messages of a message log as a table of five columns, "position",
// "module", "number", "severity" and "message". Main thread only; the controller hands it
// the messages that arrived from the logging threads in batches.
#pragma once
#include <QAbstractTableModel>
#include <QList>

#include <deque>

#include "shell/LogMessage.h"

class MessageLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Position, Module, Number, Severity, Message, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    static QString columnIdentifier(int column);

    void append(QList<LogMessage> &&messages);
    void clear();
    const LogMessage &message(int row) const { return m_messages[size_t(row)]; }

    // 0 hexadecimal, 1 decimal positions.
    int filePosFormat() const { return m_filePosFormat; }
    void setFilePosFormat(int format);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The text of one cell by column identifier; an unknown identifier gives "".
    QString cellText(int row, const QString &identifier) const;

private:
    std::deque<LogMessage> m_messages; // grows in blocks: no doubling slack
    int m_filePosFormat = 0;
};

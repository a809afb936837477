// The selections of a selection model as rows of first byte, last byte and length, each column
// shown in hexadecimal (0), decimal (1) or octal (2). Follows the model's changes.
#pragma once
#include <QAbstractTableModel>
#include <QPointer>

#include <array>

class SelectionController;

class SelectionsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Start = 0, End = 1, Length = 2 };
    enum Format { Hex = 0, Decimal = 1, Octal = 2 };

    explicit SelectionsTableModel(QObject *parent = nullptr);

    void setSelectionController(SelectionController *selection);
    void setFormat(int column, int format);
    int format(int column) const { return m_formats.at(size_t(column)); }
    // A number as a column of format shows it.
    static QString formatted(qint64 value, int format);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    void selectionsChanged();

    QPointer<SelectionController> m_selection;
    int m_rows = 0;
    std::array<int, 3> m_formats = {Hex, Hex, Hex};
};

// ResultsModel: the results tree of a parse for the results outline. Lazy: an index's pointer
// is the engine result itself, so rows exist only as far as a view asks for them, and one
// result is always one index. The model borrows the results; whoever destroys them first
// calls setResults(nullptr).
//
// Rows of a parent are handed to views in chunks (fetchMore), so a structure with a million
// children shows at once and only the rows scrolled to are ever made.
//
// Columns: position, offset, length, index, name, value. The number columns follow the
// formats of the outline (0 hex, 1 decimal, 2 octal). Values of editable element results are
// written back through the engine; a text that does not read as the element's kind beeps and
// leaves the bytes.
#pragma once
#include <QAbstractItemModel>
#include <QHash>

#include "results.h"

class ResultsModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { PositionColumn, OffsetColumn, LengthColumn, IndexColumn, NameColumn, ValueColumn,
                  ColumnCount };

    explicit ResultsModel(QObject *parent = nullptr);

    RESULTS *results() const { return m_results; }
    // Resets the model onto results (none: empty).
    void setResults(RESULTS *results);
    // The texts of every result may have changed: views read them again.
    void reannounce();

    int positionFormat() const { return m_formats[PositionColumn]; }
    int offsetFormat() const { return m_formats[OffsetColumn]; }
    int lengthFormat() const { return m_formats[LengthColumn]; }
    // The format of the position, offset or length column.
    int columnFormat(int column) const { return m_formats[column]; }
    void setColumnFormat(int column, int format);

    static RESULT *resultForIndex(const QModelIndex &index);
    // The index of a result of these results (invalid for the root or none), its rows and
    // those of its parents fetched as far as needed.
    QModelIndex indexForResult(RESULT *result);

    static QString displayName(RESULT *result);
    static QString displayValue(RESULT *result);
    static QString description(RESULT *result);
    // Writes text as the result's new value; false when it was refused (after a beep).
    static bool setDisplayValue(RESULT *result, const QString &text);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

private:
    static constexpr int kFetchChunk = 1000;

    RESULT *resultOrRoot(const QModelIndex &index) const;
    static int childCount(RESULT *owner);
    int fetchedCount(RESULT *owner) const;
    void fetchTo(const QModelIndex &parent, int count);
    // The index of a result whose row is fetched.
    QModelIndex fetchedIndex(RESULT *result) const;
    QString columnText(RESULT *result, int column) const;

    RESULTS *m_results = nullptr;
    RESULT *m_root = nullptr;
    QHash<RESULT *, int> m_fetched;
    int m_formats[3] = {0, 1, 1};
};

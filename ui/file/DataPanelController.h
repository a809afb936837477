// DataPanelController: the data inspector's logic and its table: the fourteen rows of
// DataDisplayValue with their values in both byte orders (columns "valueBE" and "valueLE"),
// decoded at the inspected range, and edited values written back as one undo step each.
//
// With "DecodeOnlySelectedData" only the selected bytes are decoded, else everything from the
// selection start to the end of the array. Integer input is read exactly when it is a plain
// literal and refused with a beep when it fits the row's size neither signed nor unsigned;
// any other input is evaluated as an expression.
#pragma once
#include <QAbstractTableModel>

#include <optional>

#include "dvexpeval.h"
#include "file/DataDisplayValue.h"
#include "file/SelectionSource.h"
#include "shell/EngineHandle.h"

class DataPanelController : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, ValueBE, ValueLE, ColumnCount };
    // The most bytes a row decodes (the binary row).
    static constexpr uint64_t kMaxDecodedBytes = 100;

    explicit DataPanelController(SelectionSource *source, QObject *parent = nullptr);
    ~DataPanelController() override;

    void setByteArray(BYTEARRAY *array);
    void setSelectedRange(BYTEARRAYRANGE range);
    BYTEARRAYRANGE selectedRange() const { return m_selectedRange; }
    // Reads the bytes at the range again and tells the table.
    void updateValues();
    BYTEARRAYRANGE rangeToDecode() const;
    bool decodeOnlySelectedData() const { return m_decodeOnlySelectedData; }

    std::optional<QString> valueForRow(int row, ENDIAN_TYPE order) const;
    QColor colorForRow(int row, ENDIAN_TYPE order) const;
    // Writes the text into the row's bytes at the selection position; false when nothing was
    // written (refusals beep).
    bool setValueForRow(int row, const QString &text, ENDIAN_TYPE order);

    static QString columnIdentifier(int column);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void settingChanged(const QString &key);
    void followSource();
    // Replaces the target range by bytes in one write bracket.
    bool replaceBytes(BYTEARRAYRANGE target, const QByteArray &bytes);
    bool writeNumber(const DataDisplayValue &row, BYTEARRAYRANGE target, const QString &text,
                     ENDIAN_TYPE order);
    // Evaluates the text into the temporary value with the row's type; false when it does not
    // evaluate or does not fit (a beep).
    bool evaluate(const DataDisplayValue &row, const QString &text);
    void beep() const;

    SelectionSource *const m_source;
    EngineHandle<BYTEARRAY *, ByteArrayDestroy> m_array;
    EngineHandle<BYTEVIEW *, ByteViewDestroy> m_view;
    EngineHandle<EXPEVAL *, ExpressionEvaluatorDestroy> m_evaluator;
    EngineHandle<VALUE *, ValueDestroy> m_tmpValue;
    BYTEARRAYRANGE m_selectedRange = {0, 0};
    QByteArray m_bytes; // the first bytes of rangeToDecode()
    bool m_decodeOnlySelectedData = false;
};

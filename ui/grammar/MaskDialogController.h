// MaskDialogController: the logic of the mask sheet. It edits a working copy of a mask (its
// name, its bits typed in hexadecimal or binary, each echoing the other, and its fixed values)
// and on OK hands it to the number element node: added in add mode, else in place of the
// mask being changed. Cancel discards the copy.
#pragma once
#include <QColor>
#include <QObject>

#include "grammar/BitMask.h"
#include "grammar/NodeRef.h"

class FixedValue;
class StructureElementNumberNode;

class MaskDialogController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MaskDialogController() override;

    void setModel(StructureElementNumberNode *model) { m_model = model; }
    void setBitMask(const NodeRef<BitMask> &mask) { m_bitMask = mask; }
    void setAddMode(bool addMode);
    bool addMode() const { return m_addMode; }
    void setValueDisplayType(int display) { m_valueDisplayType = display; }
    int valueDisplayType() const { return m_valueDisplayType; }

    // Starts a run on a copy of the mask.
    void showSheet();
    // Ends the run: OK (true) hands the copy to the model, cancel drops it.
    void endSheet(bool ok);

    BitMask *tempBitMask() const { return m_tempBitMask.get(); }
    QString name() const;
    void setName(const QString &name);
    QString hexString() const { return m_hexString; }
    void setHexString(const QString &hex);
    QString binaryString() const { return m_binaryString; }
    void setBinaryString(const QString &binary);

    int countOfFixedValues() const;
    QString fixedValueName(int row) const;
    QString fixedValueText(int row) const;
    QColor fixedValueColor(int row) const;
    void setFixedValueName(int row, const QString &name);
    bool setFixedValueText(int row, const QString &text);
    void addFixedValue();
    void removeFixedValue(int row);

    QString okButtonTooltip() const;
    QString cancelButtonTooltip() const;

signals:
    void hexStringChanged(const QString &hex);
    void binaryStringChanged(const QString &binary);
    void fixedValuesChanged();
    void addModeChanged(bool addMode);
    void finished(bool ok);

private:
    enum Change { Idle = 0, BinaryEdited = 1, HexEdited = 2 };

    NodeRef<FixedValue> fixedValueAt(int row) const;

    StructureElementNumberNode *m_model = nullptr;
    NodeRef<BitMask> m_bitMask;
    NodeRef<BitMask> m_tempBitMask;
    bool m_addMode = false;
    int m_valueDisplayType = 0;
    QString m_hexString;
    QString m_binaryString;
    Change m_changing = Idle;
    Change m_lastChange = Idle;
};

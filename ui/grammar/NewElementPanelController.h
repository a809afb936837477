// NewElementPanelController: the logic of the panel that turns selected bytes into a grammar
// element. The hex view hands it a prepared element, the structure that receives it, the
// element whose bytes hold the selection and the bytes skipped before the selection; the
// panel names and colours the element, may keep the selected value as a fixed value, and
// inserts it, splitting the covering element; a custom element's library script joins the
// grammar then. It owns the prepared element and value.
#pragma once
#include <QColor>
#include <QObject>

#include "element.h"
#include "structure.h"
#include "value.h"

class NewElementPanelController : public QObject {
    Q_OBJECT
public:
    explicit NewElementPanelController(QObject *parent = nullptr);
    ~NewElementPanelController() override;

    QString elementName() const { return m_elementName; }
    void setElementName(const QString &name) { m_elementName = name; }
    QColor elementColor() const { return m_elementColor; }
    void setElementColor(const QColor &color) { m_elementColor = color; }
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }
    quint64 size() const { return m_size; }
    void setSize(quint64 size) { m_size = size; }
    qint64 position() const { return m_position; }
    void setPosition(qint64 position) { m_position = position; }
    QString surroundingStructure() const { return m_surrounding; }
    void setSurroundingStructure(const QString &name) { m_surrounding = name; }
    bool addFixedValue() const { return m_addFixedValue; }
    void setAddFixedValue(bool add) { m_addFixedValue = add; }
    bool fixedValueAvailable() const { return m_fixedValue != nullptr; }

    void setHStructure(HSTRUCTURE structure) { m_structure = structure; }
    void setHStructureElementSplit(STRUCTURE_ELEMENT *split) { m_split = split; }
    // Takes over the caller's reference.
    void setHStructureElementToAdd(STRUCTURE_ELEMENT *element);
    STRUCTURE_ELEMENT *hStructureElementToAdd() const { return m_element; }
    void setSkippedBytes(quint64 skipped) { m_skipped = skipped; }
    // Takes over the caller's reference.
    void setHFixedValue(VALUE *value);
    VALUE *hFixedValue() const { return m_fixedValue; }

    static QString kindTitle(int type);
    QString title() const;
    // Reads the element's name into elementName; the title to show.
    QString prepareToShow();
    // Inserts the element; false (traced, everything kept) on a failure.
    bool addElement();
    // Drops the prepared element and value.
    void cancel();

signals:
    void fixedValueAvailableChanged();
    void finished();

private:
    void release();

    QString m_elementName;
    QColor m_elementColor;
    int m_type = 0;
    quint64 m_size = 0;
    qint64 m_position = 0;
    QString m_surrounding;
    bool m_addFixedValue = false;
    HSTRUCTURE m_structure = nullptr;
    STRUCTURE_ELEMENT *m_split = nullptr;
    STRUCTURE_ELEMENT *m_element = nullptr;
    quint64 m_skipped = 0;
    VALUE *m_fixedValue = nullptr;
};

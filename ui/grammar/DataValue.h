// DataValue: the wrapper of an engine value, registered with it while the wrapper lives: name,
// text form in a number display, description and type.
#pragma once
#include "grammar/NodeRef.h"
#include "shell/EngineWrapper.h"
#include "value.h"

#include <QVariant>

class DataValue : public EngineWrapper {
    Q_OBJECT
public:
    VALUE *handle() const { return m_value; }
    int type() const;
    QString name() const;
    void setName(const QString &name);
    // The text form in displayType(); null after a failure.
    QString value() const;
    // Stores input read for type in display; false (nothing stored) for a text that is not a
    // number in that display.
    bool setValue(const QVariant &input, int type, int display);
    bool setValue(const QVariant &input) { return setValue(input, type(), displayType()); }
    QString description() const;
    virtual int displayType() const { return m_displayType; }

signals:
    void changed(const QString &key);

protected:
    explicit DataValue(VALUE *value, int displayType = 0);
    ~DataValue() override;

private:
    VALUE *m_value = nullptr;
    int m_displayType = 0;
};

/*
 * Presents one engine value to the interface as a Qt object that can be read, renamed and edited.
 * Reading goes to the engine each time, since no text or number is cached here. An edit is first
 * turned from text or a number into the form its kind needs, then stored, and changed is emitted
 * only after the engine has accepted it. The two helpers in the unnamed namespace do the
 * conversion for whole numbers and yield nothing for text that does not parse, which stops the
 * edit before the engine is called.
 */
#include "grammar/DataValue.h"

#include <QCoreApplication>

#include "file/StringFactory.h"
#include "shell/EngineString.h"
#include "trace.h"

static const char kSource[] = "ui/grammar/DataValue";

DataValue::DataValue(VALUE *value, int displayType) : m_displayType(displayType)
{
    if (ValueCreateReference(&m_value, value) != RC_SUCCESS) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return;
    }
    // Registered without a count: the wrapper holds the value, so a counted registration
    // would keep both alive in a cycle. It unregisters itself when it goes.
    ValueSetWrapper(m_value, static_cast<EngineWrapper *>(this), nullptr);
}

DataValue::~DataValue()
{
    void *wrapper = nullptr;
    // Another wrapper may have been registered since; only this object's own entry is removed.
    if (m_value && ValueQueryWrapper(m_value, &wrapper) == RC_SUCCESS &&
        wrapper == static_cast<EngineWrapper *>(this))
        ValueSetWrapper(m_value, nullptr, nullptr);
    if (m_value && ValueDestroy(m_value) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(m_value, "ValueDestroy");
}

int DataValue::type() const
{
    // This is the answer when no engine value is held, and setValue refuses that kind.
    VALUE_TYPE kind = VALUE_NONE;
    if (m_value)
        ValueQueryType(m_value, &kind);
    return int(kind);
}

QString DataValue::name() const
{
    HSTRING name = nullptr;
    if (!m_value || ValueQueryName(m_value, &name) != RC_SUCCESS || !name)
        return QCoreApplication::translate("Localizable", "<unnamed>");
    return EngineString::toQString(name);
}

void DataValue::setName(const QString &name)
{
    EngineString engineName = EngineString::fromQString(name);
    if (const RC rc = ValueSetName(m_value, engineName.handle()); rc != RC_SUCCESS)
        TRACE_RC(rc);
    else
        emit changed(QStringLiteral("name"));
}

QString DataValue::value() const
{
    EngineString out = EngineString::fromQString(QString());
    if (!m_value || out.isNull())
        return QString();
    // The engine fills the string behind out, which therefore has to exist before the call;
    // displayType() is virtual, so a subclass can choose the display.
    if (const RC rc = ValueQueryStringRepresentation(m_value, out.handle(), displayType());
        rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    return out.toQString();
}

namespace {

// The number a text or number object gives in display; nothing for a text that is not one.
std::optional<uint64_t> unsignedFrom(const QVariant &input, int display)
{
    // A number object carries its value already, so display matters only for text: "10" gives 16
    // in hex, 2 in binary and 10 otherwise.
    if (input.typeId() != QMetaType::QString)
        return input.toULongLong();
    const QString text = input.toString().trimmed();
    if (display == NUMBER_DISPLAY_HEX)
        return StringFactory::unsignedLongLongFromHex(text);
    if (display == NUMBER_DISPLAY_BINARY)
        return StringFactory::unsignedLongLongFromBinary(text);
    bool ok = false;
    const uint64_t number = text.toULongLong(&ok);
    return ok ? std::optional<uint64_t>(number) : std::nullopt;
}

std::optional<int64_t> signedFrom(const QVariant &input, int display)
{
    if (input.typeId() != QMetaType::QString)
        return input.toLongLong();
    const QString text = input.toString().trimmed();
    if (display == NUMBER_DISPLAY_HEX) {
        // Read as unsigned first so that all 64 bits can be written out: "FFFFFFFFFFFFFFFF"
        // becomes -1.
        const auto bits = StringFactory::unsignedLongLongFromHex(text);
        return bits ? std::optional<int64_t>(int64_t(*bits)) : std::nullopt;
    }
    if (display == NUMBER_DISPLAY_BINARY)
        return StringFactory::longLongFromBinary(text);
    bool ok = false;
    const int64_t number = text.toLongLong(&ok);
    return ok ? std::optional<int64_t>(number) : std::nullopt;
}

} // namespace

bool DataValue::setValue(const QVariant &input, int kind, int display)
{
    RC rc = RC_SUCCESS;
    switch (kind) {
    case VALUE_BINARY: {
        const QByteArray bytes = StringFactory::dataFromHex(input.toString());
        // The engine takes the length in bits: "0AFF" gives two bytes and so 16.
        rc = ValueSetData(m_value, reinterpret_cast<const uint8_t *>(bytes.constData()),
                          uint64_t(bytes.size()) * 8, 0);
        break;
    }
    case VALUE_NUMBER_UNSIGNED: {
        const auto number = unsignedFrom(input, display);
        if (!number)
            return false;
        rc = ValueSetNumberUnsigned(m_value, *number);
        break;
    }
    case VALUE_NUMBER_SIGNED: {
        const auto number = signedFrom(input, display);
        if (!number)
            return false;
        rc = ValueSetNumberSigned(m_value, *number);
        break;
    }
    case VALUE_NUMBER_FLOAT: {
        bool ok = false;
        const double number = input.toDouble(&ok);
        if (!ok)
            return false;
        rc = ValueSetNumberFloat(m_value, number);
        break;
    }
    case VALUE_STRING: {
        EngineString text = EngineString::fromQString(input.toString());
        rc = ValueSetString(m_value, text.handle());
        break;
    }
    default:
        // Other kinds, VALUE_NONE among them, cannot be edited; nothing is stored and no signal is
        // sent.
        return false;
    }
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    // Sent after the store, so a receiver that calls value() reads the new one.
    emit changed(QStringLiteral("value"));
    return true;
}

QString DataValue::description() const
{
    HSTRING description = nullptr;
    if (!m_value || ValueQueryDescription(m_value, &description) != RC_SUCCESS || !description)
        return QString(QLatin1String(""));
    return EngineString::toQString(description);
}

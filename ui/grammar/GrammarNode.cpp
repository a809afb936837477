/*
 * Answers string-keyed reads and writes for a plain node and supplies the shared steps for edits,
 * change notices and colours. A read tries a static table of getters first and then the node's
 * fields, which come from one shared set of defaults until the first write gives the node its own
 * copy. An engine edit runs through write(), which asks the hook, makes the call and announces the
 * key only on success. Notices leave through announce(), either directly or, from another thread,
 * by a queued call. The hook is a single one for all nodes.
 */
#include "grammar/GrammarNode.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QThread>

#include "dvexpeval.h"
#include "grammar/UserAlerts.h"
#include "shell/EngineString.h"
#include "trace.h"
#include "grammar/GrammarIcons.h"

static const char kSource[] = "ui/grammar/GrammarNode";

namespace {

// The function-local static is built on first use, so the hook can be set or asked during static
// initialisation of another source file.
std::function<bool(GRAMMAR *)> &aboutToChangeHook()
{
    static std::function<bool(GRAMMAR *)> hook;
    return hook;
}

} // namespace

GrammarNode::GrammarNode() = default;

namespace {

// Serves two purposes: it answers reads of fields not yet written, and its key set is what
// setValue() accepts besides the name. A field added here becomes writable unless setValue()
// excludes it.
const QVariantHash &fieldDefaults()
{
    static const QVariantHash defaults = [] {
        QVariantHash fields;
        for (const char *key : {"displayValue", "parentName", "length", "repeatMin", "repeatMax",
                                "strokeColor", "fillColor", "value"})
            fields.insert(QString::fromLatin1(key), QVariant());
        for (const char *key : {"lengthInherited", "repeatMinInherited", "repeatMaxInherited",
                                "strokeColorInherited", "fillColorInherited", "debug",
                                "debugInherited", "disabled", "valueInherited"})
            fields.insert(QString::fromLatin1(key), false);
        return fields;
    }();
    return defaults;
}

} // namespace

// An unknown key gives an invalid QVariant from either hash.
QVariant GrammarNode::field(const QString &key) const
{
    return m_fields ? m_fields->value(key) : fieldDefaults().value(key);
}

QString GrammarNode::remainingString()
{
    return QCoreApplication::translate("Localizable", "Remaining");
}

QString GrammarNode::actualString()
{
    return QCoreApplication::translate("Localizable", "Actual");
}

// The palette is fetched on each call, so a changed colour scheme shows at the next repaint.
QColor GrammarNode::textColor() const
{
    const QPalette palette = QGuiApplication::palette();
    return disabled() ? palette.color(QPalette::Disabled, QPalette::WindowText)
                      : palette.color(QPalette::Active, QPalette::WindowText);
}

QVariant GrammarNode::value(const QString &key) const
{
    // The getters take the node as an argument and capture nothing, because one table serves all
    // nodes and Key holds plain function pointers.
    static const Keys<GrammarNode> keys = {
        {QStringLiteral("name"), {[](const GrammarNode &n) -> QVariant { return n.name(); }, nullptr}},
        {QStringLiteral("description"), {[](const GrammarNode &) -> QVariant { return QStringLiteral("Grammar Node Description"); }, nullptr}},
        {QStringLiteral("lengthUnit"), {[](const GrammarNode &) -> QVariant { return 0; }, nullptr}},
        {QStringLiteral("lengthOptions"), {[](const GrammarNode &) -> QVariant { return QStringList{remainingString()}; }, nullptr}},
        {QStringLiteral("isLeaf"), {[](const GrammarNode &n) -> QVariant { return n.countOfChildren() == 0; }, nullptr}},
        {QStringLiteral("displayBold"), {[](const GrammarNode &) -> QVariant { return false; }, nullptr}},
        {QStringLiteral("hasParent"), {[](const GrammarNode &) -> QVariant { return false; }, nullptr}},
        {QStringLiteral("insideBitField"), {[](const GrammarNode &) -> QVariant { return false; }, nullptr}},
        {QStringLiteral("isEditable"), {[](const GrammarNode &) -> QVariant { return false; }, nullptr}},
        {QStringLiteral("textColor"), {[](const GrammarNode &n) -> QVariant { return n.textColor(); }, nullptr}},
        {QStringLiteral("helpAnchor"), {[](const GrammarNode &) -> QVariant { return QStringLiteral("Quilvar_HowDoesItWork"); }, nullptr}},
        {QStringLiteral("icon"), {[](const GrammarNode &) -> QVariant { return GrammarIcons::named(QStringLiteral("GrammarNode")); }, nullptr}},
        {QStringLiteral("remainingString"), {[](const GrammarNode &) -> QVariant { return remainingString(); }, nullptr}},
        {QStringLiteral("actualString"), {[](const GrammarNode &) -> QVariant { return actualString(); }, nullptr}},
    };
    QVariant out;
    if (lookUp(keys, *this, key, &out))
        return out;
    return field(key);
}

bool GrammarNode::setValue(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("name")) {
        setName(value.toString());
        return true;
    }
    // displayValue has a default, so it can be read, but it is refused here as read-only. A
    // computed key such as icon is refused because it has no default.
    if (!fieldDefaults().contains(key) || key == QLatin1String("displayValue"))
        return false;
    // The whole set of defaults is copied, since field() looks only in m_fields once it exists;
    // with just the new key in it, a read of repeatMin after setting length would lose its entry.
    if (!m_fields)
        m_fields = std::make_unique<QVariantHash>(fieldDefaults());
    m_fields->insert(key, value);
    announce(key, false);
    return true;
}

NodeRef<GrammarNode> GrammarNode::clone() const
{
    return NodeRef<GrammarNode>::adopt(new GrammarNode);
}

void GrammarNode::removeObjectIdenticalTo(GrammarNode *)
{
    TraceInfo(nullptr, kSource, __LINE__, "Remove object");
}

// True only when both parsing and evaluation succeed. Empty results and parse errors stay silent
// towards the user; only a failed evaluation raises the alert.
bool GrammarNode::checkExpression(const QString &text) const
{
    EngineString expression = EngineString::fromQString(text);
    if (expression.isNull())
        return false;
    EXPEVAL *evaluator = nullptr;
    if (!succeeded(ExpressionEvaluatorCreate(&evaluator, nullptr), __LINE__))
        return false;
    bool accepted = false;
    if (succeeded(ExpressionEvaluatorParse(evaluator, expression.handle()), __LINE__)) {
        const RC rc = ExpressionEvaluatorEvaluate(evaluator, nullptr, nullptr, nullptr, nullptr, 0);
        accepted = rc == RC_SUCCESS;
        if (!accepted) {
            const char *codeText = nullptr;
            if (ErrorQueryText(rc, &codeText) != RC_SUCCESS || !codeText)
                codeText = "<unknown>";
            // The two-argument arg() fills both places in one pass, so a %1 typed in the
            // expression is shown as it stands and not replaced.
            UserAlerts::current().warn(
                tr("Error evaluating expression"),
                tr("%1 '%2'").arg(QString::fromUtf8(codeText), text));
        }
    }
    // Reached after a failed parse as well, so an evaluator that was created is released on every
    // path. A failure here is traced and leaves the answer alone.
    if (ExpressionEvaluatorDestroy(evaluator) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(evaluator, "ExpressionEvaluatorDestroy");
    return accepted;
}

void GrammarNode::setGrammarAboutToChangeHook(std::function<bool(GRAMMAR *)> hook)
{
    aboutToChangeHook() = std::move(hook);
}

bool GrammarNode::succeeded(RC rc, int line)
{
    return TraceSucceeded(kSource, line, rc);
}

// With no grammar or no hook there is nothing to ask, and the edit may go on.
bool GrammarNode::grammarAboutToChange(GRAMMAR *grammar)
{
    return !grammar || !aboutToChangeHook() || aboutToChangeHook()(grammar);
}

// The order matters: a refusal by the hook means call is never run, and a failed call emits
// nothing. The call runs before the return, so it may capture locals by reference, as writeColor()
// does.
bool GrammarNode::write(const QString &key, const std::function<RC()> &call)
{
    if (!grammarAboutToChange(grammar()) || !succeeded(call(), __LINE__))
        return false;
    announce(key, false);
    return true;
}

void GrammarNode::announce(const QString &key, bool willChange)
{
    // Held for the signal's span, so that an observer dropping the last hold deletes the
    // node only after it.
    NodeRef<GrammarNode> keep(this);
    if (willChange)
        emit aboutToChange(key);
    else
        emit changed(key);
}

void GrammarNode::engineNotice(const QString &key, bool willChange)
{
    if (QThread::currentThread() == thread()) {
        announce(key, willChange);
        return;
    }
    // A queued notice would arrive after the change it is meant to precede, so it is dropped.
    if (willChange)
        return;
    // The copy captured by the lambda keeps the node alive until the queued call has run in the
    // node's thread.
    NodeRef<GrammarNode> keep(this);
    QMetaObject::invokeMethod(this, [keep, key] { keep->announce(key, false); },
                              Qt::QueuedConnection);
}

QColor GrammarNode::colorFromRgb(const RGBCOLOR *rgb, const RGBCOLOR &fallback)
{
    const RGBCOLOR &c = rgb ? *rgb : fallback;
    return QColor::fromRgbF(c.red, c.green, c.blue);
}

// Leaves rgb untouched for an invalid colour, so the result must be checked before rgb is read.
// Alpha is not carried over.
bool GrammarNode::rgbFromColor(const QColor &color, RGBCOLOR *rgb)
{
    if (!color.isValid())
        return false;
    const QColor device = color.toRgb();
    *rgb = {float(device.redF()), float(device.greenF()), float(device.blueF())};
    return true;
}

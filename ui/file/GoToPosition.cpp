/*
 * Turns typed text into a target position. goToTarget first tries plainPosition and parses the
 * text as a formula only when that gives nothing; evaluate then computes the parsed formula. Both
 * ways meet in the same relative move and lower limit.
 */
#include "file/GoToPosition.h"

#include "file/StringFactory.h"
#include "shell/EngineHandle.h"
#include "shell/EngineString.h"
#include "trace.h"
#include "value.h"

static const char kSource[] = "ui/file/GoToPosition";

std::optional<int64_t> plainPosition(const QString &text)
{
    QString digits = text.trimmed();
    bool negative = false;
    if (digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+'))) {
        negative = digits.front() == QLatin1Char('-');
        digits.remove(0, 1);
    }
    int base = 10;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        digits.remove(0, 2);
    }
    if (digits.isEmpty())
        return std::nullopt;
    // Each character is checked because toLongLong alone would accept more, such as a second sign
    // in "+-5" or a second prefix in "0x0x10". In base 10 the letters a to f are refused here as
    // well.
    for (const QChar c : digits)
        if (StringFactory::hexDigitValue(c.unicode()) < 0 || (base == 10 && c.unicode() > '9'))
            return std::nullopt;
    bool ok = false;
    const qint64 magnitude = digits.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    return negative ? -magnitude : magnitude;
}

static std::optional<int64_t> evaluate(EXPEVAL *evaluator, LOGSRC *source)
{
    EngineHandle<VALUE *, ValueDestroy> value;
    RC rc = ValueCreate(value.out());
    // Each engine call runs only if the one before succeeded, so the first error code is the one
    // traced.
    if (!rc)
        rc = ExpressionEvaluatorEvaluate(evaluator, source, nullptr, nullptr, value.get(),
                                         VALUE_NUMBER_SIGNED);
    int64_t number = 0;
    if (!rc)
        rc = ValueQueryNumberSigned(value.get(), &number);
    if (rc) {
        TRACE_RC(rc);
        return std::nullopt;
    }
    return number;
}

GoToTarget goToTarget(EXPEVAL *evaluator, LOGSRC *source, const QString &text, int64_t caret)
{
    const QString trimmed = text.trimmed();
    GoToTarget target;
    if (trimmed.isEmpty())
        return target;
    const bool relative =
        trimmed.startsWith(QLatin1Char('+')) || trimmed.startsWith(QLatin1Char('-'));
    std::optional<int64_t> number = plainPosition(trimmed);
    if (!number) {
        // A number too large for 64 bits also arrives here, as plainPosition gives nothing for it.
        const EngineString expression = EngineString::fromQString(trimmed);
        if (ExpressionEvaluatorParse(evaluator, expression.handle()) != 0) {
            target.outcome = GoToTarget::ParseError;
            int32_t start = -1, end = -1;
            if (RC rc = ExpressionEvaluatorQueryErrorPositions(evaluator, &start, &end))
                TRACE_RC(rc);
            else if (start >= 0 && end >= 0)
                target.errorStart = start, target.errorEnd = end;
            return target;
        }
        number = evaluate(evaluator, source);
        if (!number) {
            target.outcome = GoToTarget::Failed;
            return target;
        }
    }
    int64_t position = *number;
    // The number keeps its sign, so it is simply added: with the caret at 100, "+5" gives 105 and
    // "-200" gives -100, which becomes 0 below. A sum beyond 64 bits ends at the largest position.
    if (relative && __builtin_add_overflow(caret, *number, &position))
        position = INT64_MAX;
    target.outcome = GoToTarget::Position;
    target.position = position < 0 ? 0 : position;
    return target;
}

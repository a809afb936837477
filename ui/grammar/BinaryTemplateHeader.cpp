/*
 * Reads descriptive fields out of a template's text and hands them to an engine grammar. Parsing
 * keeps a field null until a line supplies it, and applying relies on that null to tell the engine
 * to clear the field. Parsing touches no engine object, so a header can be read before a grammar
 * exists.
 */
#include "grammar/BinaryTemplateHeader.h"

#include <QRegularExpression>
#include <QStringList>

#include "shell/EngineString.h"
#include "trace.h"

static const char kSource[] = "ui/grammar/BinaryTemplateHeader";

BinaryTemplateHeader BinaryTemplateHeader::parse(const QString &text)
{
    BinaryTemplateHeader header;
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]+")),
                                         Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList parts = line.split(QLatin1Char(':'));
        if (parts.size() < 2 || parts[1].isEmpty())
            continue;
        const QString &key = parts[0];
        const QString value = parts[1].trimmed();
        // Keys match by substring, so characters before the word do no harm: "-- File: a.bt" gives
        // the value "a.bt".
        if (key.contains(QLatin1String("Author")))
            header.author = value;
        else if (key.contains(QLatin1String("Email")))
            header.email = value;
        else if (key.contains(QLatin1String("Purpose")))
            header.purpose = value;
        else if (key.contains(QLatin1String("File")) && header.file.isNull())
            header.file = value;
        if (!header.author.isNull() && !header.purpose.isNull())
            break;
    }
    return header;
}

RC BinaryTemplateHeader::applyTo(GRAMMAR *grammar) const
{
    const struct {
        RC (*set)(GRAMMAR *, HSTRING);
        const QString &value;
    } kSetters[] = {{GrammarSetAuthor, author},
                    {GrammarSetEmail, email},
                    {GrammarSetDescription, purpose},
                    {GrammarSetName, file}};
    for (const auto &setter : kSetters) {
        const EngineString value = EngineString::fromQString(setter.value);
        // A failure here leaves the fields set before it in the grammar.
        if (RC rc = setter.set(grammar, setter.value.isNull() ? nullptr : value.handle()))
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

/*
 * Sorts arguments into paths, links and refusals by the scheme that rawScheme() finds.
 * absoluteArguments() uses the same test, so a relative path it has made absolute is then routed
 * as a path to open.
 */
#include "shell/ArgumentRouting.h"

#include <QFileInfo>
#include <QUrl>

namespace {

bool isSchemeCharacter(QChar c)
{
    return (c.isLetterOrNumber() && c.unicode() < 128) || c == u'+' || c == u'-' || c == u'.';
}

} // namespace

QString ArgumentRouting::rawScheme(const QString &text)
{
    const qsizetype colon = text.indexOf(u':');
    // A colon at index 0 or none at all means no scheme, and so does a first character that is not
    // an ASCII letter, as in "12:30".
    if (colon < 1 || !(text[0].isLetter() && text[0].unicode() < 128))
        return QString();
    for (qsizetype i = 1; i < colon; i++)
        if (!isSchemeCharacter(text[i]))
            return QString();
    return text.left(colon);
}

RoutedArgument ArgumentRouting::route(const QString &argument)
{
    const QString scheme = rawScheme(argument);
    if (scheme == QLatin1String("file")) {
        const QUrl url(argument);
        if (url.isLocalFile() && url.toLocalFile().startsWith(u'/'))
            return {RoutedArgument::OpenPath, url.toLocalFile()};
        return {RoutedArgument::Refused, argument};
    }
    if (!scheme.isEmpty())
        return {RoutedArgument::Link, argument};
    if (argument.startsWith(u'/'))
        return {RoutedArgument::OpenPath, argument};
    return {RoutedArgument::Refused, argument};
}

QStringList ArgumentRouting::absoluteArguments(const QStringList &arguments)
{
    QStringList absolute;
    // Text with a scheme and empty arguments pass through unchanged.
    for (const QString &argument : arguments)
        absolute.append(rawScheme(argument).isEmpty() && !argument.isEmpty()
                            ? QFileInfo(argument).absoluteFilePath()
                            : argument);
    return absolute;
}

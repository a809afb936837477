// ArgumentRouting: what becomes of a command-line or socket argument.
//
// "file:" URLs give their path; text with a scheme (a letter, then letters, digits, "+",
// "-", "." before ":") is a link; an absolute path is opened; anything else is refused.
#pragma once
#include <QString>
#include <QStringList>

struct RoutedArgument {
    enum Kind { OpenPath, Link, Refused };
    Kind kind;
    QString text; // the path to open, the link's raw text, or the refused argument
};

namespace ArgumentRouting {

RoutedArgument route(const QString &argument);

// The arguments of a start, relative paths made absolute against the current folder.
QStringList absoluteArguments(const QStringList &arguments);

// The scheme of text as written (no case folding), or an empty string when it has none.
QString rawScheme(const QString &text);

} // namespace ArgumentRouting

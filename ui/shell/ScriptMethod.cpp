/*
 * Puts together the HTML page of a scripting method between htmlPrefix() and htmlSuffix(), leaving
 * out the parts that have no text.
 */
#include "shell/ScriptMethod.h"

#include <QCoreApplication>

QString ScriptMethod::verboseHTMLText() const
{
    QString page = htmlPrefix();
    // Escaping keeps a type such as List<int> from being read as a tag. The two-argument arg()
    // fills both places in one pass, so a "%2" inside the type stays as it is.
    if (!returnType.isEmpty())
        page += QStringLiteral("<h2><i>%1</i> %2</h2>")
                    .arg(returnType.toHtmlEscaped(), name.toHtmlEscaped());
    else
        page += QStringLiteral("<h2>%1</h2>").arg(name.toHtmlEscaped());
    // The detailed text replaces the short one; they are not shown together.
    const QString &text = detailedDescription.isEmpty() ? description : detailedDescription;
    if (!text.isEmpty())
        page += QStringLiteral("<p>%1</p>").arg(text);
    if (!m_parameters.isEmpty()) {
        page += QStringLiteral("<h4>%1</h4>")
                    .arg(QCoreApplication::translate("Localizable", "Parameters:"));
        for (const ScriptMethodParameter &parameter : m_parameters)
            page += QStringLiteral("<p><i>%1</i> %2<br/>%3</p>")
                        .arg(parameter.type.toHtmlEscaped(), parameter.name.toHtmlEscaped(),
                             parameter.description);
    }
    if (!returnDescription.isEmpty())
        page += QStringLiteral("<h4>%1</h4><p>%2</p>")
                    .arg(QCoreApplication::translate("Localizable", "Returns:"),
                         returnDescription);
    return page + htmlSuffix();
}

/*
 * Lists a class's methods in insertion order and renders its page. The returned pointers are
 * borrowed and live as long as the class.
 */
#include "shell/ScriptClass.h"

QList<const ScriptBrowserNode *> ScriptClass::children() const
{
    QList<const ScriptBrowserNode *> list;
    for (const auto &method : m_methods)
        list.append(method.get());
    return list;
}

QString ScriptClass::verboseHTMLText() const
{
    return htmlPrefix() + QStringLiteral("<h1>%1</h1><p>%2</p>")
                              .arg(name.toHtmlEscaped(), detailedDescription) +
           htmlSuffix();
}

// ScriptBrowserNode: the base of the class browser's nodes: a name, a brief and a detailed
// description, children, and the page shown for it.
//
// Pages are HTML in the colours of the palette's base and text roles; names, types and
// argument lists are escaped, detailed descriptions are the documentation's own markup.
#pragma once
#include <QList>
#include <QString>

class ScriptBrowserNode {
public:
    virtual ~ScriptBrowserNode() = default;

    QString name;
    QString description;
    QString detailedDescription;

    virtual QList<const ScriptBrowserNode *> children() const { return {}; }
    // The name and, for methods, the argument list: what the outline shows.
    virtual QString displayName() const { return name; }
    // "<i>name</i>".
    virtual QString verboseHTMLText() const;

    static QString htmlPrefix();
    static QString htmlSuffix();
    // The empty page.
    static QString defaultText();
};

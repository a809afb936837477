// ScriptMethod: one method of a scripting class in the class browser, with its page.
#pragma once
#include <QList>

#include "shell/ScriptBrowserNode.h"
#include "shell/ScriptMethodParameter.h"

class ScriptMethod : public ScriptBrowserNode {
public:
    QString arguments;
    QString returnType;
    QString returnDescription;

    void addParameter(const ScriptMethodParameter &parameter) { m_parameters.append(parameter); }
    const QList<ScriptMethodParameter> &parameters() const { return m_parameters; }

    QString displayName() const override { return name + arguments; }
    // Heading (return type and name), description, parameters, return description.
    QString verboseHTMLText() const override;

private:
    QList<ScriptMethodParameter> m_parameters;
};

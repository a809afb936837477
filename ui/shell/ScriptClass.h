// ScriptClass: one class of the scripting module in the class browser; its methods are its
// children.
#pragma once
#include <memory>
#include <vector>

#include "shell/ScriptBrowserNode.h"
#include "shell/ScriptMethod.h"

class ScriptClass : public ScriptBrowserNode {
public:
    void addMethod(std::unique_ptr<ScriptMethod> method) { m_methods.push_back(std::move(method)); }
    const std::vector<std::unique_ptr<ScriptMethod>> &methods() const { return m_methods; }

    QList<const ScriptBrowserNode *> children() const override;
    // Name as heading, then the detailed description.
    QString verboseHTMLText() const override;

private:
    std::vector<std::unique_ptr<ScriptMethod>> m_methods;
};

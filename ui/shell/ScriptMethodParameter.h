// ScriptMethodParameter: one parameter of a scripting method in the class browser.
#pragma once
#include <QString>

struct ScriptMethodParameter {
    QString name;
    QString type;
    QString description;
};

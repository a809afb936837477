/*
 * Has the engine write the Python holder's name into a zeroed local buffer, and replaces an empty
 * name with a translatable text.
 */
#include "shell/PythonHolder.h"

#include <QCoreApplication>

#include "dvscript.h"

QString pythonHolderLabel()
{
    char label[600] = {};
    ScriptEngineQueryPythonHolder(label, sizeof label);
    return QString::fromUtf8(label);
}

QString pythonHolderName()
{
    const QString name = pythonHolderLabel();
    return name.isEmpty() ? QCoreApplication::translate("PythonHolder", "another script") : name;
}

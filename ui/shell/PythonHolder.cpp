#include "shell/PythonHolder.h"

#include <QCoreApplication>

#include "dvscript.h"

QString pythonHolderName()
{
    char label[600] = {};
    ScriptEngineQueryPythonHolder(label, sizeof label);
    const QString name = QString::fromUtf8(label);
    return name.isEmpty() ? QCoreApplication::translate("PythonHolder", "another script") : name;
}

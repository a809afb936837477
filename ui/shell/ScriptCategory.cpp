/*
 * Names script types for display and announces additions and removals through the shared
 * notification hub. The base stores no scripts, so both methods only emit, and without a hub they
 * do nothing.
 */
#include "shell/ScriptCategory.h"

#include <QCoreApplication>

#include "shell/AppNotifications.h"
#include "shell/Script.h"

QString ScriptCategory::typeName(SCRIPT_TYPE type)
{
    // The untranslated name is also the lookup key in the "Localizable" context, so changing a
    // literal here loses its translation.
    const char *name = "Generic";
    switch (type) {
    case SCRIPT_TYPE_GRAMMAR: name = "Grammar"; break;
    case SCRIPT_TYPE_FILE: name = "File"; break;
    case SCRIPT_TYPE_PROCESS_RESULTS: name = "Results"; break;
    case SCRIPT_TYPE_ELEMENT: name = "Element"; break;
    case SCRIPT_TYPE_DATA_TYPE: name = "Data Type"; break;
    case SCRIPT_TYPE_SELECTION: name = "Selection"; break;
    default: break;
    }
    return QCoreApplication::translate("Localizable", name);
}

void ScriptCategory::addScript(Script *script)
{
    if (AppNotifications *hub = AppNotifications::shared())
        emit hub->scriptAdded(script);
}

void ScriptCategory::removeNode(ScriptTreeNode *node)
{
    if (AppNotifications *hub = AppNotifications::shared())
        emit hub->scriptRemoved(node);
}

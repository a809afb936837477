/*
 * Provides the defaults for script groups: adding does nothing, and asking for a category is
 * traced as unimplemented.
 */
#include "shell/ScriptGroup.h"

#include "trace.h"

static const char kSource[] = "ui/shell/ScriptGroup";

void ScriptGroup::addScript(Script *) {}

ScriptCategory *ScriptGroup::categoryForType(SCRIPT_TYPE type)
{
    TraceFatal(nullptr, kSource, __LINE__, "categoryForType not implemented: categoryForType: %d",
               int(type));
    return nullptr;
}

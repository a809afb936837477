/*
 * Sets up a read-only tree without a header, whose rows share one height.
 */
#include "shell/ScriptClassesOutlineView.h"

ScriptClassesOutlineView::ScriptClassesOutlineView(QWidget *parent) : QTreeView(parent)
{
    setObjectName(QStringLiteral("ScriptClassesOutlineView"));
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

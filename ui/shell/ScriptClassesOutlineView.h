// ScriptClassesOutlineView: the outline of the class browser: classes with their methods;
// a row's tool tip is its node's description.
#pragma once
#include <QTreeView>

class ScriptClassesOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit ScriptClassesOutlineView(QWidget *parent = nullptr);
};

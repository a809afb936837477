// SimpleStartPanelController: the start window without recent files: New File, New Compare,
// Open… and New Grammar.
#pragma once
#include "shell/GreetingWindow.h"

class SimpleStartPanelController : public GreetingWindow {
    Q_OBJECT
public:
    explicit SimpleStartPanelController(GreetingHost host, QWidget *parent = nullptr);

    // A new untitled file; on failure it is logged and the window stays.
    void newFile();
    // A new compare, the same way.
    void newCompare();
};

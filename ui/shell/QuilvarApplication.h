// The application object of Quilvar Pro: runs start-up, the main loop and the quit.
#pragma once
#include "shell/DorvaneApplication.h"

class QuilvarApplication : public DorvaneApplication {
    Q_OBJECT
public:
    QuilvarApplication(int &argc, char **argv);

    // The whole run: start-up, the main loop, teardown; returns the exit code.
    int run();
};

// The application object of Quilvar Pro: the whole run from the process services to their
// teardown.
#pragma once
#include "shell/DorvaneApplication.h"

class QuilvarApplication : public DorvaneApplication {
    Q_OBJECT
public:
    QuilvarApplication(int &argc, char **argv);

    // The program's icon, "quilvar-pro" from the icon theme.
    static QIcon menuAppImage();

    // Process services, the delegate, the main loop (launch finishes on its first turn), the
    // delegate's quit steps, then the teardown in reverse. Returns the exit code.
    int run();
};

// The program entry: the application object runs the start-up, the main loop and the quit.
#include "shell/QuilvarApplication.h"

int main(int argc, char **argv)
{
    QuilvarApplication application(argc, argv);
    return application.run();
}

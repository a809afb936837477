#include "shell/QuilvarApplication.h"

#include <QLabel>
#include <QMainWindow>

QuilvarApplication::QuilvarApplication(int &argc, char **argv) : DorvaneApplication(argc, argv)
{
}

int QuilvarApplication::run()
{
    QMainWindow window;
    window.setWindowTitle(welcomeDialogTitle());
    window.setCentralWidget(new QLabel(welcomeDialogTitle()));
    window.show();
    return exec();
}

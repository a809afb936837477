// End-to-end suites: the built program on a real X server (xvfb-run), driven with xdotool.
// The driver itself is a Qt program on that server, to take screenshots.
#include <gtest/gtest.h>

#include <QGuiApplication>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

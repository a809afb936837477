// Built only by the test ui_qtest_checks_refused, which expects the guard to stop it. The check
// sits in a void function, where Qt Test's macro would build without the guard.
#include <QTest>

static void checkReady()
{
    bool ready = true;
    QTRY_VERIFY(ready);
}

int main()
{
    checkReady();
    return 0;
}

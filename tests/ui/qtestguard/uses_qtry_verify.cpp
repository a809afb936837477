// Built only by the test ui_qtest_checks_refused, which expects the guard to stop it.
#include <QTest>

int main()
{
    bool ready = true;
    QTRY_VERIFY(ready);
    return 0;
}

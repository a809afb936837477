/*
 * One process-wide pointer selects the alert sink in use; it starts at a static message-box
 * implementation and is never null, because setting null restores that default, so current() can
 * dereference it unchecked.
 */
#include "grammar/UserAlerts.h"

#include <QApplication>
#include <QMessageBox>

namespace {

class MessageBoxAlerts : public UserAlerts {
public:
    void warn(const QString &message, const QString &informativeText) override
    {
        QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::Ok);
        box.setInformativeText(informativeText);
        box.exec();
    }
    void beep() override { QApplication::beep(); }
};

MessageBoxAlerts s_default;
UserAlerts *s_current = &s_default;

} // namespace

UserAlerts &UserAlerts::current()
{
    return *s_current;
}

void UserAlerts::setCurrent(UserAlerts *alerts)
{
    s_current = alerts ? alerts : &s_default;
}

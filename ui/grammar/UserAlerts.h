// UserAlerts: where the grammar nodes tell the user something (a modal warning, a beep).
// The default shows a modal QMessageBox and beeps through QApplication; tests install a
// recorder with setCurrent.
#pragma once
#include <QString>

class UserAlerts {
public:
    virtual ~UserAlerts() = default;
    // A modal warning with one "OK" button; returns when the user dismissed it.
    virtual void warn(const QString &message, const QString &informativeText) = 0;
    virtual void beep() = 0;

    static UserAlerts &current();
    // Null restores the default.
    static void setCurrent(UserAlerts *alerts);
};

// Analytics: the usage-reporting calls of the program. Nothing is collected or sent, and no
// secret is built in; the calls keep their places for a service configured later.
#pragma once
#include <QString>

namespace Analytics {

void start();
void trackEvent(const QString &name);
void setEnabled(bool enabled);
bool isEnabled();

} // namespace Analytics

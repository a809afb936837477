/*
 * Stores an on/off flag that starts off; start() and trackEvent() do nothing.
 */
#include "shell/Analytics.h"

namespace Analytics {

namespace {

bool enabled = false;

} // namespace

void start() {}

void trackEvent(const QString &) {}

void setEnabled(bool on)
{
    enabled = on;
}

bool isEnabled()
{
    return enabled;
}

} // namespace Analytics

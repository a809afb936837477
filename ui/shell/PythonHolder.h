// PythonHolder: what holds Python now (the engines' lock), as the thread that holds it names
// itself, for the windows that wait for it. Never waits for that lock.
#pragma once
#include <QString>

// The holder's name; empty for a thread without one, or when none holds it now.
QString pythonHolderLabel();
// The same, "another script" where that is empty.
QString pythonHolderName();

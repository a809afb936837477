// Two-way bindings of the usual controls to one setting each: the control shows the value,
// a user's edit stores it, and a change from elsewhere (changed(key)) updates the control.
#pragma once
#include <QString>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QSpinBox;
class Settings;

namespace SettingsBinding {

void bindCheckable(QAbstractButton *button, Settings *settings, const QString &key);
void bindSpinBox(QSpinBox *box, Settings *settings, const QString &key);
void bindLineEdit(QLineEdit *edit, Settings *settings, const QString &key);
// The setting holds the index of the chosen item.
void bindComboBoxIndex(QComboBox *box, Settings *settings, const QString &key);
// The setting holds the data of the chosen item (an int).
void bindComboBoxData(QComboBox *box, Settings *settings, const QString &key);
// The setting holds the text of the chosen item.
void bindComboBoxText(QComboBox *box, Settings *settings, const QString &key);

} // namespace SettingsBinding

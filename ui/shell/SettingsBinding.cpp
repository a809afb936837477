/*
 * Ties a control to a settings key in both directions. Every binder first calls follow, which
 * shows the stored value and keeps it current, and then connects the control's own signal to
 * setValue. Items and ranges belong in the control before it is bound, as changing them later can
 * itself emit a signal that is stored.
 */
#include "shell/SettingsBinding.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>

#include "shell/Settings.h"

namespace SettingsBinding {

namespace {

// Shows the value now and after every change of the key, without echoing it back.
template <typename Control, typename Show>
void follow(Control *control, Settings *settings, const QString &key, Show show)
{
    auto update = [control, settings, key, show] {
        // Blocks the control's signals while it is being set; otherwise showing a value would
        // write it straight back through the binder's connection.
        const QSignalBlocker blocker(control);
        show(settings->value(key));
    };
    update();
    // With the control as context the connection ends when the control is destroyed, so the
    // captured pointer is not used afterwards.
    QObject::connect(settings, &Settings::changed, control, [update, key](const QString &changed) {
        if (changed == key)
            update();
    });
}

} // namespace

void bindCheckable(QAbstractButton *button, Settings *settings, const QString &key)
{
    button->setCheckable(true);
    follow(button, settings, key, [button](const QVariant &v) { button->setChecked(v.toBool()); });
    QObject::connect(button, &QAbstractButton::toggled, settings,
                     [settings, key](bool on) { settings->setValue(key, on); });
}

void bindSpinBox(QSpinBox *box, Settings *settings, const QString &key)
{
    // The box clamps to its range, and with signals blocked the clamped number is not stored: 200
    // in a box up to 100 shows 100 while the setting stays 200 until an edit.
    follow(box, settings, key, [box](const QVariant &v) { box->setValue(v.toInt()); });
    QObject::connect(box, &QSpinBox::valueChanged, settings,
                     [settings, key](int value) { settings->setValue(key, value); });
}

void bindLineEdit(QLineEdit *edit, Settings *settings, const QString &key)
{
    follow(edit, settings, key, [edit](const QVariant &v) { edit->setText(v.toString()); });
    // Stores on Return or loss of focus, not on each keystroke, so half-typed text does not reach
    // other listeners.
    QObject::connect(edit, &QLineEdit::editingFinished, settings,
                     [edit, settings, key] { settings->setValue(key, edit->text()); });
}

void bindComboBoxIndex(QComboBox *box, Settings *settings, const QString &key)
{
    follow(box, settings, key, [box](const QVariant &v) { box->setCurrentIndex(v.toInt()); });
    QObject::connect(box, &QComboBox::currentIndexChanged, settings,
                     [settings, key](int index) { settings->setValue(key, index); });
}

void bindComboBoxData(QComboBox *box, Settings *settings, const QString &key)
{
    follow(box, settings, key,
           [box](const QVariant &v) {
               // Settings read back from the file are text: match the items' data as text.
               int found = -1;
               // Stops at the first match, so the lower item wins if two share the same data.
               // Without a match found stays -1 and the box shows no item.
               for (int i = 0; i < box->count() && found < 0; ++i)
                   if (box->itemData(i).toString() == v.toString())
                       found = i;
               box->setCurrentIndex(found);
           });
    QObject::connect(box, &QComboBox::currentIndexChanged, settings,
                     [box, settings, key](int index) {
                         // Index -1 has no item data, so clearing the choice leaves the setting as
                         // it was.
                         if (index >= 0)
                             settings->setValue(key, box->itemData(index));
                     });
}

void bindComboBoxText(QComboBox *box, Settings *settings, const QString &key)
{
    // A box that is not editable keeps its current item if none has this text; an editable one
    // takes the text as it is.
    follow(box, settings, key, [box](const QVariant &v) { box->setCurrentText(v.toString()); });
    QObject::connect(box, &QComboBox::currentTextChanged, settings,
                     [settings, key](const QString &text) { settings->setValue(key, text); });
}

} // namespace SettingsBinding

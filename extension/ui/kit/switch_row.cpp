/*
 * Puts a switch in a settings tile and reports wishes instead of changing itself. Taps on the row
 * and clicks on the switch both end in onToggle; the shown state changes for good only through
 * setOn.
 */
#include "extension/ui/kit/switch_row.h"

#include "extension/ui/kit/switch.h"

#include <QSignalBlocker>

namespace {
Switch *makeSwitch(bool checked)
{
    auto *s = new Switch();
    s->setChecked(checked);
    return s;
}
} // namespace

SwitchRow::SwitchRow(const QString &title, const QString &icon, const QString &subtitle, bool checked,
                     std::function<void(bool)> onToggle, QWidget *parent)
    : SettingsTile(title, icon, subtitle, makeSwitch(checked),
                   [this, onToggle] {
                       if (onToggle)
                           onToggle(!isOn());
                   },
                   parent)
{
    _switch = static_cast<Switch *>(trailing());
    _switch->setAccessibleName(title);
    // The switch reports the wish; the owner decides what it shows.
    connect(_switch, &QAbstractButton::clicked, this, [this, onToggle](bool) {
        const bool wanted = _switch->isChecked();
        // Qt has already flipped the switch, so it is put back before the callback; a setOn call
        // made inside onToggle then stands.
        setOn(!wanted);
        if (onToggle)
            onToggle(wanted);
    });
}

bool SwitchRow::isOn() const
{
    return _switch->isChecked();
}

void SwitchRow::setOn(bool on)
{
    // Keeps toggled from firing when the owner sets the state.
    const QSignalBlocker quiet(_switch);
    _switch->setChecked(on);
}

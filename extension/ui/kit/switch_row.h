#pragma once

#include "extension/ui/settings_tile.h"

#include <functional>

class Switch;

// A settings row with a switch at its end: a tap on the row or the switch calls `onToggle`
// with the new value. The row shows what setChecked gives it (the owner's stored value) and
// does not flip on its own, so a refused change leaves the switch as it was.
class SwitchRow : public SettingsTile {
    Q_OBJECT
public:
    SwitchRow(const QString &title, const QString &icon, const QString &subtitle, bool checked,
              std::function<void(bool)> onToggle, QWidget *parent = nullptr);

    Switch *toggle() const { return _switch; }
    bool isOn() const;
    void setOn(bool on);

private:
    Switch *_switch;
};

#pragma once

#include "extension/view_builder.h"

#include <QString>

// One settings section an extension contributes. Icons are Material icon names.
struct SettingsSection {
    QString id; // unique among sections
    QString icon;
    QString selectedIcon;
    QString title;
    ViewBuilder builder;
    bool leading = false; // listed before the built-in categories

    QString toString() const;
};

#pragma once

#include "features/settings/settings_entries.h"
#include "ui/screen_navigation.h"

#include <functional>

class QWidget;

// The only ways a section body changes the settings frame around it.
struct SettingsFrameCallbacks {
    std::function<void()> openAddInstance;
    std::function<void()> back;
    std::function<void()> addDone;
    std::function<void()> openPush;
};

// The body of a core category.
QWidget *buildSettingsBody(SettingsCategory category, const SettingsFrameCallbacks &frame, const ScreenNavigation &navigation);

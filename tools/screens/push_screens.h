#pragma once

#include <QString>

// The "Background push" relay page, opened from the notifications settings.
bool savePushScreens(const QString &out, const QString &suffix);

#pragma once

#include <QString>

// The add-on's AI channel card and its managed push panel.
bool saveAddonScreens(const QString &out, const QString &suffix);

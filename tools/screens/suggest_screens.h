#pragma once

#include <QString>

// Renders the mail detail with the AI suggestion dock under it (a finished suggestion in two
// columns) into "<out>/ai-suggest-dock-<suffix>.png", and the narrow suggestion page into
// "<out>/ai-suggest-page-<suffix>.png", for the theme installed now.
bool saveSuggestScreens(const QString &out, const QString &suffix);

#pragma once

#include <QString>

// Renders the search screen over a small index of Chinese and English mail, with the typed
// term highlighted in the hits, into "<out>/search-<suffix>.png".
bool saveSearchScreens(const QString &out, const QString &suffix);

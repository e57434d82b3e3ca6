#pragma once

#include <QString>

// The roaming section synced with its advanced group open ("roaming-…") and the six-digit
// comparison of a pairing ("roaming-sas-…").
bool saveRoamScreens(const QString &out, const QString &suffix);

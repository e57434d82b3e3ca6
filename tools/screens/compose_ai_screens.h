#pragma once

#include <QString>

// Renders the AI draft sheet and the pre-send check over a compose page into
// "<out>/ai-draft-sheet-<suffix>.png" and "<out>/preflight-sheet-<suffix>.png".
bool saveComposeAiScreens(const QString &out, const QString &suffix);

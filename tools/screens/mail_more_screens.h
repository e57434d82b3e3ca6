#pragma once

#include <QString>

// Renders the reminder sheet, a mail row's right-click menu, the send queue sheet opened from
// the bar under the mail list and the announcement of a newer release over the main window into
// "<out>/remind-sheet-<suffix>.png", "row-menu-…", "send-queue-…" and "update-banner-…" for the
// theme installed now.
bool saveMailMoreScreens(const QString &out, const QString &suffix);

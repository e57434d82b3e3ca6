#pragma once

#include <QString>

// Renders the settings screen into `out`: wide with the Instances entry and two instances,
// one of them needing a sign-in ("settings-instances-…"), and the narrow category list
// ("settings-narrow-…"); the Mailboxes, About and AI entries ("settings-mailboxes-…",
// "settings-about-…", "ai-settings-…") and the attachment cache ("attachment-cache-…").
bool saveSettingsScreens(const QString &out, const QString &suffix);

#pragma once

#include <QString>

// Renders the settings bodies of Fetching, Notifications (with do-not-disturb), Security (with
// the image proxy), Diagnostics against the fake orvale server, the add-instance page after a
// connection test and a later step of the background-push steps into "<out>/settings-fetching-
// <suffix>.png", "settings-notifications-…", "dnd-rules-…", "settings-security-…", "image-proxy-…",
// "diagnostics-…", "add-instance-…" and "push-relay-steps-…" for the theme installed now. The
// add-on's views join the process-wide extension registry on the first call.
bool saveSettingsMoreScreens(const QString &out, const QString &suffix);

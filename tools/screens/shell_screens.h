#pragma once

#include <QString>

// Renders the shell with demo mail, the compact home menu, the welcome view, the sign-in page
// and the start-up failure page into `out` ("<name>-light.png" / "<name>-dark.png" for the
// theme installed now, `suffix`). Each picture runs over its own seeded scratch database.
bool saveShellScreens(const QString &out, const QString &suffix);

// Renders the outbox (wide, a scheduled, a failed and an unknown entry, the first previewed)
// and the drafts page into `out` ("outbox-…", "drafts-…").
bool saveOutboxScreens(const QString &out, const QString &suffix);

// Renders the sign-in page of a second instance (the first one signed in) as "Add and sign in"
// opens it from Settings → Instances, with the instance's name and address and the way back,
// into "<out>/second-instance-sign-in-<suffix>.png".
bool saveSecondInstanceScreens(const QString &out, const QString &suffix);

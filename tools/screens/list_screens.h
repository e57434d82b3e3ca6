#pragma once

#include <QString>

// Renders the mail list with the selection pane, the starred list, the sync page and the
// mailbox filter panel into `out` ("<name>-<suffix>.png") over seeded scratch databases.
bool saveListScreens(const QString &out, const QString &suffix);

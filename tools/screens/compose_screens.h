#pragma once

#include <QString>

// Renders the compose page of a reply (recipient chips, the quoted mail, an attachment) in the
// shell into "<out>/compose-<suffix>.png" for the theme installed now.
bool saveComposeScreens(const QString &out, const QString &suffix);

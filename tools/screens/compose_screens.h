#pragma once

#include <QString>

// Renders the compose page of a reply (recipient chips, the quoted mail, an attachment) in the
// shell into "<out>/compose-<suffix>.png" for the theme installed now.
bool saveComposeScreens(const QString &out, const QString &suffix);

// Renders the compose page of a forward that starts with the forwarded mail's files: two
// attached from the attachment cache, one still on its way, into
// "<out>/forward-attachments-<suffix>.png".
bool saveForwardScreens(const QString &out, const QString &suffix);

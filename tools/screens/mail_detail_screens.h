#pragma once

#include <QString>

// Renders the mail detail (bar, header, a delivery notice, the code card, a body with a
// blocked remote image and the remote-content banner folded out, attachments) into
// "<out>/mail-detail-<suffix>.png" for the theme installed now.
bool saveMailDetailScreens(const QString &out, const QString &suffix);

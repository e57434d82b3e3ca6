#pragma once

#include <QString>

// Renders the mail detail (bar, header, a delivery notice, the code card, a body with a
// blocked remote image and the remote-content banner folded out, attachments) into
// "<out>/mail-detail-<suffix>.png" for the theme installed now.
bool saveMailDetailScreens(const QString &out, const QString &suffix);

// A newsletter laid out in columns (a flex header, two floated columns, inline-block buttons, a
// footer with floated links) in the mail detail: "<out>/mail-newsletter-columns-<suffix>.png".
bool saveMailNewsletterScreens(const QString &out, const QString &suffix);

// A mail whose body is a pre of 120,000 lines in the mail detail, scrolled to its end, where the
// view says only the start is shown: "<out>/mail-cut-short-<suffix>.png".
bool saveMailCutShortScreens(const QString &out, const QString &suffix);

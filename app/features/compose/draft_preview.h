#pragma once

#include <QString>

// The one-line preview of a stored draft body: its plain text without embeds, white space
// runs as one blank, trimmed. Empty for an empty body, and for text that still holds "insert"
// in double quotes (operation JSON that was read as plain text).
QString draftBodyPreview(const QString &storedContent);

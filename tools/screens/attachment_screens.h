#pragma once

#include <QString>

// Renders the attachment sheet over a window, the CSV page and the audio page (with a still
// player) into "<out>/attachment-sheet-<suffix>.png", "csv-viewer-…" and "audio-viewer-…" for
// the theme installed now.
bool saveAttachmentScreens(const QString &out, const QString &suffix);

#pragma once

#include <QSize>
#include <QString>

class ViewerPage;

// Renders the attachment sheet over a window, the CSV page and the audio page (with a still
// player) into "<out>/attachment-sheet-<suffix>.png", "csv-viewer-…" and "audio-viewer-…" for
// the theme installed now.
bool saveAttachmentScreens(const QString &out, const QString &suffix);

// Renders `page` in a window of its own (Chinese texts) once it has started; false when the
// file cannot be written.
bool savePage(ViewerPage *page, QSize size, const QString &path);

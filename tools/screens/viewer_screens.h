#pragma once

#include <QString>

// Renders the image, video, text, Markdown and mail-file pages into "<out>/image-viewer-<suffix>.png",
// "video-viewer-…", "text-viewer-…", "markdown-viewer-…" and "eml-viewer-…" for the theme
// installed now.
bool saveViewerScreens(const QString &out, const QString &suffix);

#pragma once

#include <QString>

// Renders the compose page's sheets and overlays — the sender sheet, the "/" menu, the link
// dialog, the image actions sheet, the AI polish, rewrite and reply sheets and the ghost-text
// continuation (answered by a fake AI provider on 127.0.0.1) — into "<out>/sender-sheet-
// <suffix>.png", "slash-menu-…", "link-dialog-…", "image-sheet-…", "polish-sheet-…",
// "rewrite-sheet-…", "reply-sheet-…" and "ghost-text-…" for the theme installed now.
bool saveComposeMoreScreens(const QString &out, const QString &suffix);

#pragma once

#include <QString>

// Renders the compose body editor with its toolbar, a formatted sample body and the floating
// format bar over a selection into "<out>/editor-<suffix>.png" for the theme installed now.
bool saveEditorScreens(const QString &out, const QString &suffix);

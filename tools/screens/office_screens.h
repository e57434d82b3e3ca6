#pragma once

#include <QString>

// Renders the Word, Excel and PowerPoint viewer pages over small documents written to a
// temporary folder into "<out>/docx-viewer-<suffix>.png", "xlsx-viewer-…" and "pptx-viewer-…".
bool saveOfficeScreens(const QString &out, const QString &suffix);

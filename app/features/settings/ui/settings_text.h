#pragma once

#include "extension/ui/kit/theme_colors.h"

#include <QString>

class QLabel;
class QWidget;

// A small wrapping text of the settings pages in a theme colour (labels above fields, hints
// under them, result lines); shown literally.
QLabel *settingsSmallText(const QString &text, ColorRole role, QWidget *parent = nullptr);

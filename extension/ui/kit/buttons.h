#pragma once

#include "extension/ui/kit/theme_colors.h"

#include <QToolButton>

class QPushButton;

enum class ButtonVariant { filled, tonal, outlined, text };

// A labelled button in one of the design's variants, optionally led by a Material icon. Its
// accessible name is its label.
QPushButton *makeButton(ButtonVariant variant, const QString &label, const QString &icon = {}, QWidget *parent = nullptr);

// A round icon-only button. The tooltip text is also its accessible name, so screen readers
// and UI automation find it.
class IconButton : public QToolButton {
    Q_OBJECT
public:
    IconButton(const QString &icon, const QString &tooltip, ThemeColor color = ColorRole::onSurfaceVariant,
               int iconSize = 24, QWidget *parent = nullptr);
};

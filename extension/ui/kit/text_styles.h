#pragma once

#include <QFont>

class QWidget;

// The named text styles of the design (sizes in logical pixels).
enum class TextStyle {
    displaySmall,
    headlineLarge,
    headlineMedium,
    headlineSmall,
    titleLarge,
    titleMedium,
    titleSmall,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelMedium,
    labelSmall,
};

// The font of `style` on top of the application font's family.
QFont textStyleFont(TextStyle style);
int textStylePixelSize(TextStyle style);

// A fixed-pitch font at `pixelSize` that also covers Chinese text.
QFont monospaceFont(int pixelSize);

// Sets `style` (optionally with another weight) on `widget`.
void applyTextStyle(QWidget *widget, TextStyle style, int weight = -1);

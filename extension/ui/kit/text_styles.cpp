/*
 * Maps each named text style to a size, weight and letter spacing, and lays these over the
 * application font. specOf holds the table that the other style functions read; monospaceFont
 * stands apart and starts from the system's fixed font.
 */
#include "extension/ui/kit/text_styles.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QWidget>

namespace {
struct StyleSpec {
    int pixelSize;
    QFont::Weight weight;
    qreal letterSpacing;
};

StyleSpec specOf(TextStyle style)
{
    switch (style) {
    case TextStyle::displaySmall: return {36, QFont::Normal, 0};
    case TextStyle::headlineLarge: return {32, QFont::Normal, 0};
    case TextStyle::headlineMedium: return {28, QFont::Normal, 0};
    case TextStyle::headlineSmall: return {24, QFont::Normal, 0};
    case TextStyle::titleLarge: return {22, QFont::Normal, 0};
    case TextStyle::titleMedium: return {16, QFont::Medium, 0.15};
    case TextStyle::titleSmall: return {14, QFont::Medium, 0.1};
    case TextStyle::bodyLarge: return {16, QFont::Normal, 0.5};
    case TextStyle::bodyMedium: return {14, QFont::Normal, 0.25};
    case TextStyle::bodySmall: return {12, QFont::Normal, 0.4};
    case TextStyle::labelLarge: return {14, QFont::Medium, 0.1};
    case TextStyle::labelMedium: return {12, QFont::Medium, 0.5};
    case TextStyle::labelSmall: return {11, QFont::Medium, 0.5};
    }
    // Reached only by a value outside the enum.
    return {14, QFont::Normal, 0};
}
} // namespace

int textStylePixelSize(TextStyle style)
{
    return specOf(style).pixelSize;
}

QFont textStyleFont(TextStyle style)
{
    const StyleSpec spec = specOf(style);
    QFont font = QGuiApplication::font();
    font.setPixelSize(spec.pixelSize);
    font.setWeight(spec.weight);
    // A zero leaves the application font's own spacing in place.
    if (spec.letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, spec.letterSpacing);
    return font;
}

QFont monospaceFont(int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Families are tried in order, so the system font comes first and the later ones supply glyphs
    // it lacks.
    font.setFamilies({font.family(), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono CJK SC"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(pixelSize);
    return font;
}

void applyTextStyle(QWidget *widget, TextStyle style, int weight)
{
    QFont font = textStyleFont(style);
    // Zero or less keeps the style's weight; QFont::Bold on labelLarge replaces its Medium.
    if (weight > 0)
        font.setWeight(QFont::Weight(weight));
    // This sends a FontChange event, on which labels with a line height work out their top margin
    // again.
    widget->setFont(font);
}

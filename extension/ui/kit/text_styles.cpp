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
    case TextStyle::DisplaySmall: return {36, QFont::Normal, 0};
    case TextStyle::HeadlineLarge: return {32, QFont::Normal, 0};
    case TextStyle::HeadlineMedium: return {28, QFont::Normal, 0};
    case TextStyle::HeadlineSmall: return {24, QFont::Normal, 0};
    case TextStyle::TitleLarge: return {22, QFont::Normal, 0};
    case TextStyle::TitleMedium: return {16, QFont::Medium, 0.15};
    case TextStyle::TitleSmall: return {14, QFont::Medium, 0.1};
    case TextStyle::BodyLarge: return {16, QFont::Normal, 0.5};
    case TextStyle::BodyMedium: return {14, QFont::Normal, 0.25};
    case TextStyle::BodySmall: return {12, QFont::Normal, 0.4};
    case TextStyle::LabelLarge: return {14, QFont::Medium, 0.1};
    case TextStyle::LabelMedium: return {12, QFont::Medium, 0.5};
    case TextStyle::LabelSmall: return {11, QFont::Medium, 0.5};
    }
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
    if (spec.letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, spec.letterSpacing);
    return font;
}

QFont monospaceFont(int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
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
    if (weight > 0)
        font.setWeight(QFont::Weight(weight));
    widget->setFont(font);
}

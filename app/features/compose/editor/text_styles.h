#pragma once

#include <QString>

#include <optional>

// The font-size ladder and colour check behind the editor's "size", "color" and "background"
// attributes; the toolbar writes only what the converters accept.

// The ladder key ("14", "16", "19", "24") nearest to a size in pixels; none for text that is
// no number or a number not above 0. Ties go to the smaller step; infinity gives "16".
std::optional<QString> clampFontSize(const QString &text);
// "14px" … "24px" for a ladder key, none otherwise.
std::optional<QString> fontSizeCss(const std::optional<QString> &key);
// The lower-cased colour when it is "#" and six hexadecimal digits, none otherwise.
std::optional<QString> safeHexColor(const std::optional<QString> &text);

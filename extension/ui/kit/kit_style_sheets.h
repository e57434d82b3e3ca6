#pragma once

#include "extension/theme_data.h"

#include <QColor>
#include <QString>

class QPushButton;
class QWidget;

// The style rules of the kit. The application sheet holds no colour of any theme, so it is set
// once; the few widgets whose rules carry colours (buttons, the message bar) hold them in small
// sheets of their own, and text inputs take theirs from the palette.
namespace KitStyleSheets {

// The application style sheet: the same text for every theme. Text inputs are outlined in
// the palette's Mid colour (Highlight while focused) with the corner radius named by their
// "kitRadius" property, which the kit keeps on every input.
QString application();

// The colour text inputs select in: the primary colour at 35 %. The kit keeps it as the
// highlight of every input's palette.
QColor inputSelection(const ThemeData &colors);

// Gives a text input the window colour of the palette as its background instead of none (an
// input over a translucent page), restyling the input alone.
void setInputOpaque(QWidget *input, bool opaque);

// The own sheet of a kit button of `variant` ("filled", "tonal", "outlined", "text").
QString button(const QString &variant, const ThemeData &colors);

// The own sheet of the message bar.
QString messageBar(const ThemeData &colors);

} // namespace KitStyleSheets

// Gives `button` style rules of its own. On a button from makeButton they follow the variant's
// rules in the button's sheet: declarations alone apply to the button in every state; rules
// with selectors need `QPushButton[kitButton]` to outweigh the variant's.
void setButtonStyleSheet(QPushButton *button, const QString &sheet);

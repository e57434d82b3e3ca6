#pragma once

#include "extension/theme_data.h"

#include <QString>

class QFrame;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// Fills `owner` with a frameless vertical scroll area holding a column of at most `maxWidth`
// logical pixels, centred horizontally (and vertically when `centreVertically`), and returns
// the column's layout (no margins, no spacing).
QVBoxLayout *buildCentredColumn(QWidget *owner, int maxWidth, bool centreVertically = true, int pageMargin = 24);

// A rounded card (12 px corners) on the theme's `background` role with a thin border, named
// `objectName`; its layout has 16 px margins.
QFrame *makeCard(QWidget *parent, const QString &objectName, ColorRole background = ColorRole::surfaceContainerLow);

// The heading of an error page in `column`: a 48 px error icon, the title and the explanation,
// centred. The two labels are returned through the out parameters.
void addErrorHeading(QVBoxLayout *column, const QString &title, const QString &explanation, QLabel **titleLabel,
                     QLabel **explanationLabel);

// Plain text in the small monospace font, selectable with mouse and keyboard, wrapping.
QLabel *selectableMonospaceLabel(const QString &text, QWidget *parent);

// A frameless scroll area around `content` that is as tall as the content up to `share` of
// its window's height (never below `minHeight`): a long text scrolls inside the box, and what
// comes below it on the page stays in sight.
QScrollArea *boundedScrollBox(QWidget *content, QWidget *parent, double share = 0.4, int minHeight = 96);

// Takes a widget out of sight at once and deletes it when control returns to the event loop
// (a rebuilt part of a screen never shows its old copy in between).
void retireWidget(QWidget *widget);

// A text field named `objectName` with a grey Material icon in front, at least `minHeight` high.
QLineEdit *iconTextField(QWidget *parent, const QString &objectName, const QString &icon, int minHeight);

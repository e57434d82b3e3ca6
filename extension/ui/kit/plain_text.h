#pragma once

#include <QString>

class QLabel;
class QWidget;

// Texts from mail or a server (names, subjects, addresses, error texts) never reach Qt's rich
// text engine as markup: either they are shown in a plain-text label, or escaped first.

// `text` escaped for rich text; line breaks become <br>.
QString escapeRichText(const QString &text);

// A label that shows `text` character for character (never interpreted as markup). With a
// line height (a factor of the font's size, e.g. 1.45) the escaped text is set as rich text
// with that line height; the label's accessible name is then the plain text.
QLabel *plainLabel(const QString &text, QWidget *parent = nullptr, qreal lineHeight = 0);

// Sets `text` on `label` as plainLabel does.
void setPlainText(QLabel *label, const QString &text, qreal lineHeight = 0);

// The text a label made by plainLabel shows, without markup.
QString plainTextOf(const QLabel *label);

#pragma once

#include <QString>

class QLabel;
class QWidget;

// Texts from mail or a server (names, subjects, addresses, error texts) never reach Qt's rich
// text engine as markup: either they are shown in a plain-text label, or escaped first.

// `text` escaped for rich text; line breaks become <br>.
QString escapeRichText(const QString &text);

// A label that shows `text` character for character (never interpreted as markup).
QLabel *plainLabel(const QString &text, QWidget *parent = nullptr);

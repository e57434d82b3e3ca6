#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// One declaration of a style attribute as CSS reads it.
struct CssDeclaration {
    QString name;   // lower case, escapes decoded
    QString value;  // trimmed, escapes decoded, without "!important"
    bool important = false;
};

// A style attribute's declarations the way a CSS parser reads them: comments ("/* … */") are
// nothing, ";" and ":" count only outside strings and parentheses, names and values have their
// escapes decoded ("n\6f ne" is "none") and "!important" is taken off the value and noted. Of
// several declarations of one name the one that wins is kept: an important one over any other,
// else the later one. Pieces without a name or a value are skipped.
QList<CssDeclaration> readCssDeclarations(QStringView style);

// Takes a trailing "!important" (any case, white space allowed after the "!") off `value`;
// whether there was one.
bool takeCssImportant(QStringView &value);

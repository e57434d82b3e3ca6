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

// Calls f(name, value) for each piece of a style attribute split at every ";" that has a name
// before its first ":" and a value after it (both trimmed, views into `style`), in order: the
// plain reading the view's own style filters share (no comments, escapes or strings read).
template<typename F>
void forEachStylePiece(QStringView style, F &&f)
{
    for (qsizetype from = 0; from <= style.size();) {
        qsizetype end = style.indexOf(u';', from);
        if (end < 0)
            end = style.size();
        const QStringView piece = style.sliced(from, end - from);
        from = end + 1;
        const qsizetype colon = piece.indexOf(u':');
        if (colon <= 0)
            continue;
        const QStringView name = piece.left(colon).trimmed();
        const QStringView value = piece.sliced(colon + 1).trimmed();
        if (!name.isEmpty() && !value.isEmpty())
            f(name, value);
    }
}

// Takes a trailing "!important" (any case, white space allowed after the "!") off `value`;
// whether there was one.
bool takeCssImportant(QStringView &value);

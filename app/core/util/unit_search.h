#pragma once

#include <QStringView>

#include <algorithm>
#include <string_view>

// Where the UTF-16 unit `c` first stands in `text` at or after `from`; -1 when nowhere. The
// answer of QStringView::indexOf(QChar(c), from), found by Qt's vectorised search of one unit
// directly: indexOf goes through the general string search first, whose setup costs about
// twice the search itself over the few characters between two tags (the passes over a rendered
// body make hundreds of thousands of such searches).
inline qsizetype indexOfUnit(QStringView text, char16_t c, qsizetype from = 0)
{
    if (from < 0)
        from = std::max<qsizetype>(0, from + text.size());
    if (from >= text.size())
        return -1;
    const char16_t *begin = text.utf16();
    const char16_t *end = begin + text.size();
    const char16_t *found = QtPrivate::qustrchr(QStringView(begin + from, end), c);
    return found == end ? -1 : found - begin;
}

// Whether any of the units of `units` stands in `text`: one pass over a short text (a CSS value,
// say) where a search per unit would each pay the search's setup.
inline bool containsAnyOf(QStringView text, std::u16string_view units)
{
    for (const QChar c : text) {
        if (units.find(c.unicode()) != std::u16string_view::npos)
            return true;
    }
    return false;
}

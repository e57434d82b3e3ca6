#pragma once

#include <QString>

// LIKE patterns are bound values like any other; a text taken literally inside one has its
// wildcards escaped. Use with "... LIKE ? ESCAPE '\'" (the escape character below).
inline constexpr QChar likeEscapeChar = u'\\';

// `text` with "%", "_" and the escape character escaped, to match itself literally.
QString escapeLike(const QString &text);

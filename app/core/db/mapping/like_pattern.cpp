/*
 * Prefixes LIKE wildcards with the escape character, so 50% becomes 50\% and matches a percent
 * sign.
 */
#include "core/db/mapping/like_pattern.h"

QString escapeLike(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 4);
    for (const QChar ch : text) {
        if (ch == u'%' || ch == u'_' || ch == likeEscapeChar)
            escaped += likeEscapeChar;
        escaped += ch;
    }
    return escaped;
}

/*
 * Turns typed or clicked text into one canonical pattern by stripping scheme, path, port and
 * trailing dots in that order, and only then checks the characters and shape of what is left.
 */
#include "features/mail_detail/external_allowlist.h"

#include <QRegularExpression>

std::optional<QString> normalizeDomainPattern(const QString &input)
{
    QString text = input.trimmed().toLower();
    if (text.isEmpty())
        return std::nullopt;
    const qsizetype scheme = text.indexOf(QStringLiteral("://"));
    if (scheme >= 0)
        text = text.mid(scheme + 3);
    else if (text.startsWith(QStringLiteral("//")))
        text = text.mid(2);
    static const QRegularExpression cut(QStringLiteral("[/:?#]"));
    const qsizetype end = text.indexOf(cut);
    if (end >= 0)
        text.truncate(end);
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (text.isEmpty())
        return std::nullopt;
    if (text.startsWith(QLatin1Char('.')))
        text.prepend(QLatin1Char('*'));
    static const QRegularExpression allowed(QStringLiteral("^[a-z0-9.*_-]+$"));
    if (!allowed.match(text).hasMatch())
        return std::nullopt;
    QString core = text;
    // "*.*" fails here with an empty core, "localhost" for want of a dot.
    core.remove(QLatin1Char('*')).remove(QLatin1Char('.'));
    if (core.isEmpty() || !text.contains(QLatin1Char('.')) || text.contains(QStringLiteral("..")))
        return std::nullopt;
    return text;
}

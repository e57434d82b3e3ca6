/*
 * Turns text entered for the remote-content allow list into a stored pattern, and tests hosts
 * against such patterns. The constructor normalises each text and compiles each pattern it keeps
 * once, so a host check only runs the ready matchers. The pattern list and the matcher list are
 * filled together, one entry each.
 */
#include "core/model/external_allowlist.h"

#include <QRegularExpression>

std::optional<QString> normalizeDomainPattern(const QString &input)
{
    QString text = input.trimmed().toLower();
    if (text.isEmpty())
        return std::nullopt;
    // The scheme goes before the cut below, which would otherwise stop at the scheme's own colon.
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
    // A leading dot asks for subdomains: .example.com is stored as *.example.com.
    if (text.startsWith(QLatin1Char('.')))
        text.prepend(QLatin1Char('*'));
    static const QRegularExpression allowed(QStringLiteral("^[a-z0-9.*_-]+$"));
    if (!allowed.match(text).hasMatch())
        return std::nullopt;
    // What is left without stars and dots must not be empty, which refuses *.* and the like.
    QString core = text;
    core.remove(QLatin1Char('*')).remove(QLatin1Char('.'));
    if (core.isEmpty() || !text.contains(QLatin1Char('.')) || text.contains(QStringLiteral("..")))
        return std::nullopt;
    return text;
}

DomainAllowList::DomainAllowList(const QStringList &patterns)
{
    for (const QString &text : patterns) {
        const std::optional<QString> pattern = normalizeDomainPattern(text);
        if (!pattern || _patterns.contains(*pattern))
            continue;
        _patterns.append(*pattern);
        // Only a-z 0-9 . * _ - survive normalising: escape the dots, widen the stars.
        QString expression = QRegularExpression::escape(*pattern);
        // The escaped star is what has to be replaced here. *.example.com matches a.example.com
        // but not example.com, whose text has no dot before "example".
        expression.replace(QStringLiteral("\\*"), QStringLiteral(".*"));
        _matchers.append(QRegularExpression(u'^' + expression + u'$', QRegularExpression::CaseInsensitiveOption));
    }
}

bool DomainAllowList::allows(const QString &host) const
{
    const QString normalised = host.trimmed().toLower();
    if (normalised.isEmpty())
        return false;
    for (const QRegularExpression &matcher : _matchers) {
        if (matcher.match(normalised).hasMatch())
            return true;
    }
    return false;
}

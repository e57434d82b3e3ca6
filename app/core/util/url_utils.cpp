/*
 * Builds addresses by plain text operations, without parsing or checking them as URLs. API bases
 * are kept without a trailing slash and storage bases with one, so a path or key can be appended
 * directly. ossBase picks the storage base, which resolveKey and substituteDomainToken then take
 * as their base.
 */
#include "core/util/url_utils.h"

namespace UrlUtils {

namespace {

QString withTrailingSlash(const QString &text)
{
    return text.endsWith(QLatin1Char('/')) ? text : text + QLatin1Char('/');
}

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace

QString normalizeApiBase(const QString &address)
{
    QString text = address.trimmed();
    if (text.isEmpty())
        return text;
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
        text.prepend(QLatin1String("https://"));
    // Slashes go before the "/api" test; otherwise "mail.example.com/api/" would miss it and end
    // in "/api/api".
    text = withoutTrailingSlashes(text);
    if (!text.endsWith(QLatin1String("/api")))
        text.append(QLatin1String("/api"));
    return text;
}

QString hostRoot(const QString &address)
{
    QString text = withoutTrailingSlashes(address.trimmed());
    // Four characters are the length of "/api"; only one is removed, and only at the end.
    if (text.endsWith(QLatin1String("/api")))
        text.chop(4);
    return text;
}

std::optional<QString> normalizeR2Domain(const std::optional<QString> &domain)
{
    if (!domain)
        return std::nullopt;
    QString text = domain->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
        text.prepend(QLatin1String("https://"));
    return withTrailingSlash(text);
}

QString ossBase(const QString &apiBase, const std::optional<QString> &r2Domain)
{
    if (auto normalized = normalizeR2Domain(r2Domain))
        return *normalized;
    return hostRoot(apiBase) + QLatin1String("/api/oss/");
}

QString resolveKey(const QString &key, const QString &base)
{
    // No key gives no address, rather than the bare storage base.
    if (key.isEmpty())
        return QString();
    if (key.startsWith(QLatin1String("http://")) || key.startsWith(QLatin1String("https://")))
        return key;
    return withTrailingSlash(base) + key;
}

QString substituteDomainToken(const QString &text, const QString &base)
{
    static const QString token = QStringLiteral("{{domain}}");
    if (text.isEmpty() || !text.contains(token))
        return text;
    QString out = text;
    out.replace(token, withTrailingSlash(base));
    return out;
}

} // namespace UrlUtils

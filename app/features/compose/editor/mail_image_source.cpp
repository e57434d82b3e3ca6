/*
 * Sorts an image source by its scheme into something to show, to fetch, to hold back or to give up
 * on. Data and content-id sources end as local bytes without asking the policy; the policy is
 * consulted for http and https alone.
 */
#include "features/compose/editor/mail_image_source.h"

#include "features/compose/editor/image_insert.h"
#include "features/mail_detail/external_resources.h"

#include <QUrl>

MailImageSource resolveMailImage(const QString &source, const ExternalResourcePolicy &policy,
                                 const QHash<QString, QByteArray> &cidImages)
{
    using Kind = MailImageSource::Kind;
    const QString trimmed = source.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QString lower = trimmed.left(8).toLower();
    if (lower.startsWith(QStringLiteral("data:"))) {
        if (auto bytes = decodeDataImage(trimmed))
            return {Kind::Bytes, *bytes, {}};
        return {Kind::Broken, {}, {}};
    }
    if (lower.startsWith(QStringLiteral("cid:"))) {
        // Decoding comes before the brackets are cut, since they may be escaped:
        // "cid:%3Clogo%40x%3E" becomes "<logo@x>", then "logo@x".
        QString id = QUrl::fromPercentEncoding(trimmed.mid(4).toUtf8()).trimmed();
        if (id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>')))
            id = id.mid(1, id.size() - 2);
        const auto found = cidImages.find(id);
        if (found == cidImages.end() || found->isEmpty())
            return {Kind::Broken, {}, {}};
        return {Kind::Bytes, *found, {}};
    }
    if (lower.startsWith(QStringLiteral("http://")) || lower.startsWith(QStringLiteral("https://"))) {
        if (policy.isBlocked(trimmed))
            return {Kind::Blocked, {}, policy.normalize(trimmed)};
        return {Kind::Remote, {}, policy.loadUrl(trimmed)};
    }
    return {Kind::Broken, {}, {}};
}

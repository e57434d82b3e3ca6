/*
 * Derives a profile's key from its host and address alone, so no local id enters it, and prepares
 * keys for comparison and logs.
 */
#include "core/db/draft_profile_key.h"

#include "core/model/profile.h"
#include "core/util/url_utils.h"

#include <QCryptographicHash>

QString draftProfileKey(const QString &hostRoot, const QString &email)
{
    // The line feed separates the parts: without it "ab" + "c" and "a" + "bc" would give one
    // digest.
    const QString material = hostRoot.toLower() + QLatin1Char('\n') + email.trimmed().toLower();
    return QString::fromLatin1(QCryptographicHash::hash(material.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString draftProfileKeyOf(const Profile &profile)
{
    return draftProfileKey(UrlUtils::hostRoot(profile.baseUrl), profile.email);
}

QString normalizeDraftProfileKey(const QString &key)
{
    return key.trimmed().toLower();
}

QString draftProfileKeyPrefix(const QString &key)
{
    const QString normalized = normalizeDraftProfileKey(key);
    if (normalized.size() <= 8)
        return normalized;
    return normalized.left(8) + QStringLiteral("…");
}

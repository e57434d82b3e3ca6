/*
 * Reads an attachment from its JSON record and answers the questions asked about it: its name,
 * address, owner and download state. The answers are computed from the fields at each call, so
 * they follow later changes to them.
 */
#include "core/model/mail_attachment.h"

#include "core/util/json_utils.h"
#include "core/util/url_utils.h"

MailAttachment MailAttachment::fromJson(const QJsonObject &json)
{
    using namespace JsonUtils;
    MailAttachment a;
    a.attId = intValue(json, QStringLiteral("attId"));
    a.emailId = intValue(json, QStringLiteral("emailId"));
    a.key = string(json, QStringLiteral("key"));
    a.filename = string(json, QStringLiteral("filename"));
    a.mimeType = stringOrNull(json, QStringLiteral("mimeType"));
    a.size = intValue(json, QStringLiteral("size"));
    a.type = int(intValue(json, QStringLiteral("type")));
    a.contentId = stringOrNull(json, QStringLiteral("contentId"));
    return a;
}

QString MailAttachment::displayName() const
{
    return filename.isEmpty() ? QStringLiteral("附件-") + QString::number(attId) : filename;
}

QString MailAttachment::url(const QString &ossBase) const
{
    return UrlUtils::resolveKey(key, ossBase);
}

std::optional<QString> MailAttachment::ownerIdOf(const std::optional<QString> &fallback) const
{
    // An empty profile id counts as not set. With profileId "" and fallback "p1" the owner is p1;
    // an empty fallback gives none.
    if (!profileId.isEmpty())
        return profileId;
    if (fallback && !fallback->isEmpty())
        return fallback;
    return std::nullopt;
}

bool MailAttachment::isDownloaded() const
{
    // Looks only at the recorded path, not at the disk.
    return localPath && !localPath->isEmpty();
}

bool MailAttachment::isDownloadable() const
{
    // An empty content id counts as none, so such a part stays downloadable unless its type is 1.
    return type != 1 && (!contentId || contentId->isEmpty());
}

QString MailAttachment::toString() const
{
    return QStringLiteral("MailAttachment(") + QString::number(attId) + QStringLiteral(", ") + filename
        + QStringLiteral(", ") + QString::number(size) + QLatin1Char(')');
}

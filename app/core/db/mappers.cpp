/*
 * Converts between the application's types and the database rows, without touching the database
 * itself. Lists and capabilities are stored as JSON text inside a column. Reading attachment paths
 * or capabilities tolerates damaged text by falling back to an empty list or an unprobed value. A
 * round trip is not exact: some fields exist on one side only, and some missing values come back
 * as empty ones or the reverse.
 */
#include "core/db/mappers.h"

#include "platform/json/json.h"

#include <QJsonArray>
#include <QJsonDocument>

QString encodeRecipients(const QList<Recipient> &recipients)
{
    // No recipients give a null string, not "[]"; encodeAttachmentPaths, in contrast, writes "[]"
    // for an empty list.
    if (recipients.isEmpty())
        return QString();
    QJsonArray array;
    for (const auto &recipient : recipients)
        array.append(recipient.toJson());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString encodeAttachmentPaths(const QStringList &paths)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact));
}

QStringList decodeAttachmentPaths(const QString &text)
{
    if (text.isEmpty())
        return {};
    // Text that does not parse and JSON that is not an array both end as an empty list.
    const QJsonValue parsed = tryParseJson(text.toUtf8());
    if (!parsed.isArray())
        return {};
    QStringList paths;
    for (const auto &item : parsed.toArray()) {
        // Items that are not strings are turned into text instead of being skipped, so the count
        // and order stay: ["a", 5, true, null] gives "a", "5", "true", "null". Nested arrays and
        // objects reach the last branch and become compact JSON, such as "[1]".
        if (item.isString())
            paths << item.toString();
        else if (item.isDouble())
            paths << QString::number(item.toDouble(), 'g', 16);
        else if (item.isBool())
            paths << (item.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        else if (item.isNull())
            paths << QStringLiteral("null");
        else
            paths << QString::fromUtf8(QJsonDocument::fromVariant(item.toVariant()).toJson(QJsonDocument::Compact));
    }
    return paths;
}

// Takes the mail by value so its strings can be moved into the row; a caller that passes a
// temporary or moves its own avoids copying the bodies.
DbMail mailToDb(MailRow row, const QDateTime &cachedAt)
{
    DbMail mail;
    mail.profileId = std::move(row.profileId);
    mail.emailId = row.emailId;
    mail.accountId = row.accountId;
    // A missing address is stored as empty text, and mailFromDb returns it as a present but empty
    // one.
    mail.mailboxEmail = std::move(row.mailboxEmail).value_or(QString());
    mail.type = row.type;
    mail.status = row.status;
    mail.sendEmail = std::move(row.sendEmail);
    mail.name = std::move(row.name);
    mail.subject = std::move(row.subject);
    mail.code = std::move(row.code);
    mail.toEmail = std::move(row.toEmail);
    mail.toName = std::move(row.toName);
    // The three recipient lists go into JSON columns, which mailFromDb reads back with
    // Recipient::listFromJson.
    mail.recipientJson = encodeRecipients(row.recipient);
    mail.ccJson = encodeRecipients(row.cc);
    mail.bccJson = encodeRecipients(row.bcc);
    mail.message = std::move(row.message);
    mail.unread = row.unread;
    mail.isStar = row.isStar;
    mail.starKnown = row.starKnown;
    mail.isDel = row.isDel;
    mail.content = std::move(row.content);
    mail.bodyText = std::move(row.text);
    mail.inReplyTo = std::move(row.inReplyTo);
    mail.relation = std::move(row.relation);
    mail.messageId = std::move(row.messageId);
    mail.resendEmailId = std::move(row.resendEmailId);
    mail.createTime = std::move(row.createTime);
    mail.hasFullBody = row.hasFullBody;
    // An invalid time means "no time" and leaves cachedAt without a value.
    mail.cachedAt = cachedAt.isValid() ? std::optional(cachedAt) : std::nullopt;
    return mail;
}

MailRow mailFromDb(const DbMail &row)
{
    MailRow mail;
    mail.profileId = row.profileId;
    mail.emailId = row.emailId;
    mail.accountId = row.accountId;
    mail.mailboxEmail = row.mailboxEmail;
    // The integer fields cast here are narrowed to int, so values written by other code must fit
    // that range.
    mail.type = int(row.type);
    mail.status = int(row.status);
    mail.sendEmail = row.sendEmail;
    mail.name = row.name;
    mail.subject = row.subject;
    mail.code = row.code;
    mail.toEmail = row.toEmail;
    mail.toName = row.toName;
    mail.recipient = Recipient::listFromJson(row.recipientJson);
    mail.cc = Recipient::listFromJson(row.ccJson);
    mail.bcc = Recipient::listFromJson(row.bccJson);
    mail.message = row.message;
    mail.unread = int(row.unread);
    mail.isStar = int(row.isStar);
    mail.starKnown = row.starKnown;
    mail.isDel = int(row.isDel);
    mail.content = row.content;
    mail.text = row.bodyText;
    mail.inReplyTo = row.inReplyTo;
    mail.relation = row.relation;
    mail.messageId = row.messageId;
    mail.resendEmailId = row.resendEmailId;
    mail.createTime = row.createTime;
    mail.hasFullBody = row.hasFullBody;
    // Neither value is taken from the row: a count of 0 here does not mean that the mail has no
    // attachments.
    mail.userId = 0;
    mail.attachmentCount = 0;
    return mail;
}

// The local path is copied as stored; whether the file still exists is not checked here.
MailAttachment attachmentFromDb(const DbAttachment &row)
{
    MailAttachment attachment;
    attachment.attId = row.attId;
    attachment.profileId = row.profileId;
    attachment.emailId = row.emailId;
    attachment.key = row.key;
    attachment.filename = row.filename;
    attachment.mimeType = row.mimeType;
    attachment.size = row.size;
    attachment.type = int(row.type);
    attachment.contentId = row.contentId;
    attachment.localPath = row.localPath;
    attachment.downloadedAt = row.downloadedAt;
    return attachment;
}

DbProfile profileToDb(const Profile &profile)
{
    DbProfile row;
    row.id = profile.id;
    row.baseUrl = profile.baseUrl;
    row.name = profile.name;
    row.email = profile.email;
    row.serverTitle = profile.serverTitle;
    row.userName = profile.userName;
    row.userId = profile.userId;
    // The counterpart of the test in profileFromDb: a missing base becomes empty text and is read
    // back as missing, so an explicitly empty base also returns as missing.
    row.ossBase = profile.ossBase.value_or(QString());
    row.sort = profile.sort;
    row.colorIndex = profile.colorIndex;
    row.needsLogin = profile.needsLogin;
    row.lastSyncAt = profile.lastSyncAt;
    row.createdAt = profile.createdAt;
    row.lastActiveAt = profile.lastActiveAt;
    return row;
}

Profile profileFromDb(const DbProfile &row)
{
    Profile profile;
    profile.id = row.id;
    profile.baseUrl = row.baseUrl;
    profile.name = row.name;
    profile.email = row.email;
    profile.serverTitle = row.serverTitle;
    profile.userName = row.userName;
    profile.userId = row.userId;
    // The column cannot hold null: an empty text stands for "not known yet".
    profile.ossBase = row.ossBase.isEmpty() ? std::nullopt : std::optional(row.ossBase);
    profile.sort = int(row.sort);
    profile.colorIndex = int(row.colorIndex);
    profile.needsLogin = row.needsLogin;
    profile.lastSyncAt = row.lastSyncAt;
    profile.createdAt = row.createdAt;
    profile.lastActiveAt = row.lastActiveAt;
    return profile;
}

// `now` becomes syncedAt, the one value that comes neither from the account nor from the profile
// id.
DbMailbox mailboxToDb(const QString &profileId, const MailboxAccount &account, const QDateTime &now)
{
    DbMailbox row;
    row.profileId = profileId;
    row.accountId = account.accountId;
    row.email = account.email;
    row.name = account.name;
    row.status = account.status;
    row.allReceive = account.allReceive;
    row.sort = account.sort;
    row.latestEmailTime = account.latestEmailTime;
    row.syncedAt = now;
    return row;
}

DbCapability capabilitiesToDb(const QString &profileId, const InstanceCapabilities &capabilities)
{
    DbCapability row;
    row.profileId = profileId;
    // The capabilities go into one JSON text. probedAt is also written to a column of its own, but
    // capabilitiesFromDb builds its result from the payload alone.
    row.payload = QString::fromUtf8(capabilities.toJson().toJson());
    row.probedAt = capabilities.probedAt;
    return row;
}

InstanceCapabilities capabilitiesFromDb(const DbCapability &row)
{
    const QJsonValue parsed = tryParseJson(row.payload.toUtf8());
    // Covers text that is not JSON as well as JSON of another kind, such as an array.
    if (!parsed.isObject())
        return InstanceCapabilities::unprobed();
    // An object can still hold fields that fromJson rejects by throwing. Catching that here lets a
    // load or a watch go on with an unprobed value instead of failing on one bad row.
    try {
        return InstanceCapabilities::fromJson(parsed);
    } catch (const std::exception &) {
        return InstanceCapabilities::unprobed();
    }
}

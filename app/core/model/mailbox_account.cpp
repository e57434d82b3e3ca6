/*
 * Converts mailbox accounts between server JSON and MailboxAccount, and finds accounts in a list.
 * fromJson() maps the fields without judging them; listFromJson() and fromLoginUserInfo() wrap it
 * and let through only objects whose accountId is above 0. byId() applies the same bound to the id
 * it looks for.
 */
#include "core/model/mailbox_account.h"

#include "core/util/json_utils.h"

#include <QJsonArray>

namespace {

// A default-constructed OrderedJson stands for null, so an absent text keeps its key in the
// output.
OrderedJson textOrNull(const std::optional<QString> &text)
{
    return text ? OrderedJson(*text) : OrderedJson();
}

} // namespace

MailboxAccount MailboxAccount::fromJson(const QJsonObject &json)
{
    using namespace JsonUtils;
    MailboxAccount a;
    a.accountId = intValue(json, QStringLiteral("accountId"));
    a.email = string(json, QStringLiteral("email"));
    a.name = string(json, QStringLiteral("name"));
    a.status = int(intValue(json, QStringLiteral("status")));
    a.userId = intValue(json, QStringLiteral("userId"));
    a.allReceive = int(intValue(json, QStringLiteral("allReceive")));
    a.sort = int(intValue(json, QStringLiteral("sort")));
    a.latestEmailTime = stringOrNull(json, QStringLiteral("latestEmailTime"));
    a.createTime = stringOrNull(json, QStringLiteral("createTime"));
    return a;
}

QList<MailboxAccount> MailboxAccount::listFromJson(const QJsonValue &json)
{
    QList<MailboxAccount> out;
    if (!json.isArray())
        return out;
    for (const auto &entry : json.toArray()) {
        // Unusable entries are skipped one at a time, so a bad entry does not cost the rest of the
        // list.
        if (!entry.isObject())
            continue;
        MailboxAccount a = fromJson(entry.toObject());
        if (a.accountId > 0)
            out.append(std::move(a));
    }
    return out;
}

std::optional<MailboxAccount> MailboxAccount::fromLoginUserInfo(const QJsonValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    MailboxAccount a = fromJson(json.toObject());
    // The id can be checked only after parsing, since fromJson() returns an account for whatever
    // object it gets.
    if (a.accountId <= 0)
        return std::nullopt;
    return a;
}

OrderedJson MailboxAccount::toJson() const
{
    // The keys are the ones fromJson() reads, so a key renamed on one side must be renamed on the
    // other.
    return OrderedJson::object({
        {QStringLiteral("accountId"), accountId},
        {QStringLiteral("email"), email},
        {QStringLiteral("name"), name},
        {QStringLiteral("status"), status},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("allReceive"), allReceive},
        {QStringLiteral("sort"), sort},
        {QStringLiteral("latestEmailTime"), textOrNull(latestEmailTime)},
        {QStringLiteral("createTime"), textOrNull(createTime)},
    });
}

QString MailboxAccount::toString() const
{
    return QStringLiteral("MailboxAccount(") + QString::number(accountId) + QStringLiteral(", ") + email + QLatin1Char(')');
}

namespace MailboxListX {

std::optional<MailboxAccount> primaryOrNull(const QList<MailboxAccount> &list)
{
    if (list.isEmpty())
        return std::nullopt;
    // The first match wins when several accounts carry the mark. If none does, the list's first
    // account stands in, so a non-empty list always gives a result.
    for (const auto &a : list)
        if (a.allReceive == 1)
            return a;
    return list.first();
}

std::optional<MailboxAccount> byId(const QList<MailboxAccount> &list, qint64 accountId)
{
    // Id 0 is the default of an unfilled account, so it must not match one that happens to be in
    // the list.
    if (accountId <= 0)
        return std::nullopt;
    for (const auto &a : list)
        if (a.accountId == accountId)
            return a;
    return std::nullopt;
}

} // namespace MailboxListX

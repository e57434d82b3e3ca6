#pragma once

#include "platform/json/json.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// One mailbox (account) of an instance.
struct MailboxAccount {
    qint64 accountId = 0;
    QString email;
    QString name;
    int status = 0;
    qint64 userId = 0;
    int allReceive = 0;                     // 1 marks the primary mailbox
    int sort = 0;
    std::optional<QString> latestEmailTime; // the server's text unchanged
    std::optional<QString> createTime;      // the server's text unchanged

    static MailboxAccount fromJson(const QJsonObject &json);
    // The mailboxes of the object entries of a list with accountId > 0, in order; else none.
    static QList<MailboxAccount> listFromJson(const QJsonValue &json);
    // The login mailbox of a signed-in user's "account" value, when it has accountId > 0.
    static std::optional<MailboxAccount> fromLoginUserInfo(const QJsonValue &json);

    // The nine keys in field order; integers as numbers, absent texts as null.
    OrderedJson toJson() const;
    // "MailboxAccount(3, a@b.c)".
    QString toString() const;

    bool operator==(const MailboxAccount &) const = default;
};

// Operations on a list of mailboxes.
namespace MailboxListX {
// null for an empty list, else the first mailbox with allReceive 1, else the first one.
std::optional<MailboxAccount> primaryOrNull(const QList<MailboxAccount> &list);
// null for ids of 0 or less, else the first mailbox with that id.
std::optional<MailboxAccount> byId(const QList<MailboxAccount> &list, qint64 accountId);
} // namespace MailboxListX

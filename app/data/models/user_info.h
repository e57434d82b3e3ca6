#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// What an instance reports about the signed-in user.
struct UserInfo {
    qint64 userId = 0;
    QString email;
    QString name;
    qint64 sendCount = 0;               // mails sent in the current quota period
    QStringList permKeys;
    std::optional<QJsonObject> account; // the login mailbox, in the shape of MailboxAccount
    std::optional<QJsonObject> role;

    // A value that is not an object gives the empty user.
    static UserInfo fromJson(const QJsonValue &json);

    // The login mailbox's "name" when present and not null (even if empty), else `name`.
    QString primaryAccountName() const;
    bool isSuperAdmin() const;
    bool hasPerm(const QString &key) const;
    // "UserInfo(1, a@b.c, perms=2)".
    QString toString() const;

    bool operator==(const UserInfo &) const = default;
};

// The role of the signed-in user, with its sending allowance.
struct UserRole {
    std::optional<qint64> roleId;
    QString name;
    std::optional<QString> description;
    qint64 sendCount = 0;               // the sending limit; 0 means no limit
    QString sendType = QStringLiteral("count"); // "count", "day", "ban", "internal"

    // A value that is not an object gives the default role.
    static UserRole fromJson(const QJsonValue &json);

    bool isDayQuota() const { return sendType == QLatin1String("day"); }
    // "UserRole(3, name, day/20)".
    QString toString() const;

    bool operator==(const UserRole &) const = default;
};

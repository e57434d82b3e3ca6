#pragma once

#include "platform/json/json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// One orvale instance the user added: server address plus the signed-in user.
struct Profile {
    QString id;                         // local id (UUID v4)
    QString baseUrl;                    // API base, normalised (ends with "/api")
    QString name;                       // user-given display name; may be empty
    QString email;                      // signed-in address; empty before the first sign-in
    QString serverTitle;
    QString userName;
    qint64 userId = 0;                  // 0 when not signed in
    std::optional<QString> ossBase;     // object-storage base; null/empty when not known yet
    int sort = 0;
    int colorIndex = 0;
    bool needsLogin = false;
    std::optional<QDateTime> lastSyncAt;   // UTC
    std::optional<QDateTime> createdAt;    // UTC
    std::optional<QDateTime> lastActiveAt; // UTC

    bool isLoggedIn() const;
    // name, else serverTitle, else email, else the host root of baseUrl.
    QString displayName() const;
    // The host root of baseUrl.
    QString host() const;
    // email, else the host root.
    QString subtitle() const;
    // The object-storage base for this instance given the site's r2Domain.
    QString resolveOssBase(const std::optional<QString> &r2Domain) const;

    // Fields copyWith may replace; unset members keep their value. Nullable fields take a
    // nested optional: `.ossBase = std::optional<QString>()` clears it.
    struct Changes {
        std::optional<QString> id{};
        std::optional<QString> baseUrl{};
        std::optional<QString> name{};
        std::optional<QString> email{};
        std::optional<QString> serverTitle{};
        std::optional<QString> userName{};
        std::optional<qint64> userId{};
        std::optional<std::optional<QString>> ossBase{};
        std::optional<int> sort{};
        std::optional<int> colorIndex{};
        std::optional<bool> needsLogin{};
        std::optional<std::optional<QDateTime>> lastSyncAt{};
        std::optional<std::optional<QDateTime>> createdAt{};
        std::optional<std::optional<QDateTime>> lastActiveAt{};
    };
    Profile copyWith(const Changes &changes) const;

    // The fourteen keys in field order; times as ISO-8601 UTC text or null.
    OrderedJson toJson() const;
    // Tolerant reader of the toJson form; missing or unreadable keys take the defaults.
    static Profile fromJson(const QJsonObject &json);
    // "Profile(id, baseUrl, email)".
    QString toString() const;

    bool operator==(const Profile &) const = default;
};
